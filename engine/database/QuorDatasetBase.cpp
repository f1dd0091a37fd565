/*
 * Picks the name a dataset's database is found by, then looks up the component by it at every
 * call.
 */
#include "engine/database/QuorDatasetBase.h"

#include "engine/database/QuorDatabase.h"

namespace quor {

std::string TQuorDatasetBase::DatabaseLookupName() const {
  std::string name = DatasetDatabaseFileName();
  return name.empty() ? DatasetDatabaseName() : name;
}

TQuorDatabase* TQuorDatasetBase::Database() const { return FindDatabase(DatabaseLookupName()); }

}  // namespace quor
