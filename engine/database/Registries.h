// The engine's global registries: database managers, database components, table storage
// objects and the one plain-file-system manager, with the design-mode flag.
//
// They come into being at the first use and are released by FinalizeEngine, which also runs at
// program exit. Registries hold non-owning pointers; every object removes itself when destroyed.
#pragma once

#include <vector>

namespace quor {

class TQuorDatabase;
class TQuorDatabaseManager;
class TQuorDataManagerBase;
class TPFSManager;

struct TEngineRegistries {
  std::vector<TQuorDatabaseManager*> managers;     // in creation order
  std::vector<TQuorDatabase*> databases;           // in creation order
  std::vector<TQuorDataManagerBase*> dataManagers;  // in creation order
};

// The registries, created (with a fresh plain-file-system manager, design mode off) when needed.
TEngineRegistries& EngineRegistries();
TPFSManager& PFSManager();

// Program end: frees the remaining table storage objects, disconnects and unregisters the
// remaining database components (they belong to their owners), frees the remaining database
// managers, then the plain-file-system manager, closing every file system left. Safe to call
// more than once; a later use starts afresh.
void FinalizeEngine();

// True while components run inside a form designer.
bool DesignMode();
void SetDesignMode(bool value);

}  // namespace quor
