/*
 * Connects a database component to the manager for its directory or its single database file, and
 * keeps the list of live components that lookups by name search. SetConnected obtains the manager
 * through ConnectToManager and, for a database file, also requires that its container opens before
 * the component counts as connected. Disconnect undoes this and can be repeated. The setters for
 * names and paths disconnect first, so a path never changes under a live connection.
 */
#include "engine/database/QuorDatabase.h"

#include <algorithm>

#include "engine/container/ContainerDamage.h"
#include "engine/container/QSingleFileSystem.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/database/Registries.h"
#include "engine/files/PFSManager.h"
#include "engine/files/QSFSPlainFileSystem.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

namespace {

// A refused connection gives the manager back, so that a failed attempt leaves none behind.
TQuorDatabaseManager* ConnectToManager(const std::string& path, TQuorDatabase* database) {
  TQuorDatabaseManager* manager = GetDatabaseManager(path);
  try {
    manager->ConnectDatabase(database);
  } catch (...) {
    TQuorDatabaseManager::FreeIfIdle(manager);
    throw;
  }
  return manager;
}

}  // namespace

TQuorDatabase::TQuorDatabase(bool designing) {
  if (designing) SetDesignMode(true);
  EngineRegistries().databases.push_back(this);
}

// Exceptions from disconnecting are swallowed because one that left a destructor would end the
// program. The entry in the list is removed even then, so no lookup can return a dead object.
TQuorDatabase::~TQuorDatabase() {
  try {
    SetConnected(false);
  } catch (...) {
  }
  auto& list = EngineRegistries().databases;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TQuorDatabase::SetConnected(bool value) {
  if (!value) {
    Disconnect();
    return;
  }
  if (connected_) return;
  if (!directory_.empty()) {
    if (!os::DirectoryExists(directory_))
      throw Exception("TQuorDatabase.SetConnected - Directory \"" + directory_ + "\" doesn't exist.");
    manager_ = ConnectToManager(directory_, this);
  } else if (!databaseFileName_.empty()) {
    if (!inMemory_ && !os::FileExists(databaseFileName_))
      throw Exception("TQuorDatabase.SetConnected - File \"" + databaseFileName_ +
                      "\" doesn't exist.");
    TQuorDatabaseManager* manager = ConnectToManager(databaseFileName_, this);
    manager_ = manager;
    bool encrypted = false;
    try {
      // connected_ is still false here, so Encrypted() examines the file on disk rather than
      // asking an open container.
      encrypted = Encrypted();
    } catch (const std::exception&) {
      // An unreadable file is reported below as a file that could not be opened.
    }
    if (!encrypted) password_.clear();
    if (!manager->GetFileSystem(fsmContainer)) {
      // Damage is told apart from a wrong password, with the page the container met; what else
      // the container said (a file that lost its end, a full disk) follows the general sentence.
      const std::string why = PFSManager().LastOpenFailure();
      const bool damaged = PFSManager().LastOpenDamaged();
      // Cleared before the throw, so a failed attempt leaves no manager behind for a later
      // Disconnect() to release.
      manager_ = nullptr;
      manager->DisconnectDatabase(this);
      if (damaged)
        throw EContainerDamage("TQuorDatabaseManager.SetConnected - Invalid password or corrupted database file. " + why);
      // The container's reason is left out when it only repeats "invalid password", which the
      // general sentence already says.
      throw Exception("TQuorDatabaseManager.SetConnected - Invalid password or corrupted database file." +
                      (why.empty() || why.find("invalid password") != std::string::npos ? std::string() : " " + why));
    }
  }
  // With neither a directory nor a file name set, the request ends here unconnected and without an
  // error.
  connected_ = !directory_.empty() || !databaseFileName_.empty();
  if (!connected_) manager_ = nullptr;
}

void TQuorDatabase::Disconnect() {
  TQuorDatabaseManager* manager = manager_;
  // The manager may be gone already, so the pointer is looked up in the registry before it is
  // used.
  if (manager && TQuorDatabaseManager::IsRegistered(manager)) manager->DisconnectDatabase(this);
  manager_ = nullptr;
  connected_ = false;
}

void TQuorDatabase::SetDatabaseFileName(const std::string& value) {
  Disconnect();
  databaseFileName_ = value;
  // A non-empty file name displaces the directory, and SetDirectory does the reverse, so at most
  // one is set. An empty value leaves the other alone.
  if (!value.empty()) directory_.clear();
}

void TQuorDatabase::SetDatabaseName(const std::string& value) {
  Disconnect();
  databaseName_ = value;
}

void TQuorDatabase::SetDirectory(const std::string& value) {
  Disconnect();
  directory_ = value;
  if (!value.empty()) databaseFileName_.clear();
}

bool TQuorDatabase::Encrypted() const {
  if (connected_) {
    if (databaseFileName_.empty()) return false;
    auto* pfs =
        static_cast<TQSFSPlainFileSystem*>(PFSManager().FindPFS(databaseFileName_, fsmContainer));
    return pfs && pfs->Container().IsEncrypted();
  }
  if (!databaseFileName_.empty() && os::FileExists(databaseFileName_))
    return TQSingleFileSystem::IsFileEncrypted(databaseFileName_);
  return false;
}

void TQuorDatabase::SetInMemory(bool value) {
  // The component shows the mode of its connection, so a later reconnection keeps it too.
  if (connected_ && manager_ && TQuorDatabaseManager::IsRegistered(manager_))
    manager_->SetInMemory(value);
  inMemory_ = value;
}

// The earliest created match wins, whether by database name or file name. The caller doesn't own
// the result.
TQuorDatabase* FindDatabase(const std::string& name) {
  if (name.empty()) return nullptr;
  for (TQuorDatabase* db : EngineRegistries().databases)
    if (SameText(db->DatabaseName(), name) || SameText(db->DatabaseFileName(), name)) return db;
  return nullptr;
}

}  // namespace quor
