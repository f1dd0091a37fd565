#include "engine/database/Registries.h"

#include <memory>

#include "engine/database/QuorDataManagerBase.h"
#include "engine/database/QuorDatabase.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/files/PFSManager.h"

namespace quor {

namespace {

struct Engine {
  TEngineRegistries lists;
  std::unique_ptr<TPFSManager> pfs;
  bool designMode = false;
  bool initialized = false;
};

// Never destroyed: objects that outlive the exit-time finalisation still unregister safely.
Engine& TheEngine() {
  static Engine* engine = new Engine;
  if (!engine->initialized) {
    engine->initialized = true;
    engine->designMode = false;
    engine->pfs = std::make_unique<TPFSManager>();
  }
  return *engine;
}

struct ExitFinaliser {
  ~ExitFinaliser() { FinalizeEngine(); }
} exitFinaliser;

bool finalizing = false;

}  // namespace

TEngineRegistries& EngineRegistries() { return TheEngine().lists; }

TPFSManager& PFSManager() { return *TheEngine().pfs; }

bool DesignMode() { return TheEngine().designMode; }

void SetDesignMode(bool value) { TheEngine().designMode = value; }

void FinalizeEngine() {
  Engine& engine = TheEngine();
  if (finalizing) return;
  finalizing = true;
  TEngineRegistries& lists = engine.lists;
  // Table storage objects first: closing a table writes what is still pending.
  while (!lists.dataManagers.empty()) delete lists.dataManagers.back();
  // Components belong to their owners; releasing their connections is what is due here.
  const std::vector<TQuorDatabase*> databases = lists.databases;
  for (TQuorDatabase* db : databases) {
    try {
      db->SetConnected(false);
    } catch (...) {
    }
  }
  lists.databases.clear();
  while (!lists.managers.empty()) delete lists.managers.back();
  engine.pfs.reset();
  engine.initialized = false;
  finalizing = false;
}

}  // namespace quor
