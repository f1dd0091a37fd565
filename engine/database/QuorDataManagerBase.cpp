/*
 * Enters each storage object in the engine registry on construction and takes it out on
 * destruction, so the registry keeps no pointer to a destroyed object.
 */
#include "engine/database/QuorDataManagerBase.h"

#include <algorithm>

#include "engine/database/Registries.h"

namespace quor {

TQuorDataManagerBase::TQuorDataManagerBase(std::string tableName, TQuorDatabaseManager* manager)
    : tableName_(std::move(tableName)), manager_(manager) {
  EngineRegistries().dataManagers.push_back(this);
}

TQuorDataManagerBase::~TQuorDataManagerBase() {
  auto& list = EngineRegistries().dataManagers;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

}  // namespace quor
