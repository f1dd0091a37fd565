// The run-time object of one open database, shared by its components and datasets: it holds the
// connection's modes and gives the table storage engine its files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/files/AbstractPlainFileSystem.h"

namespace quor {

class TQuorDatabase;
class TQuorDatasetBase;

class TQuorDatabaseManager {
 public:
  // Registers the new manager. Managers come from GetDatabaseManager and free themselves when
  // idle (no component connected, no dataset open).
  TQuorDatabaseManager(std::string path, bool isFile, uint8_t storeMode, bool readOnly,
                       bool inMemory);
  // Releases the storage (closes a container file that is not in memory) and unregisters.
  ~TQuorDatabaseManager();
  TQuorDatabaseManager(const TQuorDatabaseManager&) = delete;
  TQuorDatabaseManager& operator=(const TQuorDatabaseManager&) = delete;

  const std::string& Path() const { return path_; }
  bool IsFile() const { return isFile_; }
  uint8_t StoreMode() const { return storeMode_; }
  bool ReadOnly() const { return readOnly_; }
  bool InMemory() const { return inMemory_; }
  const std::vector<TQuorDatabase*>& Databases() const { return databases_; }
  const std::vector<TQuorDatasetBase*>& Datasets() const { return datasets_; }
  int DatasetCount() const { return static_cast<int>(datasets_.size()); }

  // Joins a component to the connection; the first one sets its modes and opens the container,
  // which may make the connection read-only. Fails with "TQuorDatabaseManager.ConnectDatabase -
  // database is already open in read-only mode." or "... - database is already open with other
  // in-memory mode value.". A component with a write wait (TQuorDatabase::SetWriteWait) that
  // cannot have the file for writing fails with "TQuorDatabaseManager.ConnectDatabase - database
  // is held for writing by another program (waited N ms)." or "... - database file cannot be
  // opened for writing.".
  void ConnectDatabase(TQuorDatabase* database);
  // Closes the component's datasets and takes it out; may free this manager.
  void DisconnectDatabase(TQuorDatabase* database);
  // Lists a dataset, making it read-only on a read-only connection.
  void AddDataset(TQuorDatasetBase* dataset);
  // Unlists and closes a dataset; may free this manager.
  void RemoveDataset(TQuorDatasetBase* dataset);

  // File services of the table storage engine. Store mode 0 is the database's own store; mode 3
  // (memory) of an in-memory container is the container itself. A file opened in memory
  // without creation is loaded from the database's own store.
  TAbstractFile* OpenFile(const std::string& fileName, uint8_t storeMode, bool readOnly,
                          bool exclusive, bool create);
  void CloseFile(TAbstractFile* file);
  bool FileExists(const std::string& fileName, uint8_t storeMode);
  bool DeleteFile(const std::string& fileName, uint8_t storeMode);
  // Writes a memory file back to the database's own store; failures are ignored.
  void SaveMemoryFile(const std::string& fileName);

  // Makes a new empty container file for Path.
  void CreateDatabase();
  bool Exists();
  void SetInMemory(bool value);
  // The plain file system of the store mode, or null when it cannot be opened.
  TAbstractPlainFileSystem* GetFileSystem(uint8_t storeMode);
  std::string GetPassword() const;

  // Frees `manager` when idle and still registered; true when it was freed.
  static bool FreeIfIdle(TQuorDatabaseManager* manager);
  static bool IsRegistered(const TQuorDatabaseManager* manager);

 private:
  uint8_t MemoryRule(uint8_t storeMode) const;
  // The first open of a container that `database` must write, waiting as it says.
  void OpenForWriting(TQuorDatabase* database);

  std::vector<TQuorDatabase*> databases_;
  std::vector<TQuorDatasetBase*> datasets_;
  bool readOnly_;
  bool inMemory_;
  bool isFile_;
  std::string path_;
  uint8_t storeMode_;
};

// Finds or creates the manager of the database named `name` (an alias, a container file or a
// folder), using `dataset`'s settings when a new one must be made from it.
TQuorDatabaseManager* GetDatabaseManager(const std::string& name, TQuorDatasetBase* dataset = nullptr);

}  // namespace quor
