// The database component: names a database (DatabaseName), says where it lives
// (DatabaseFileName for a container file, Directory for a folder of table files) and in which
// modes it is connected.
#pragma once

#include <functional>
#include <string>

namespace quor {

class TQuorDatabaseManager;

class TQuorDatabase {
 public:
  // Progress event slot; nothing raises it at present.
  using TProgressEvent = std::function<void(TQuorDatabase& sender, int percent)>;

  // `designing`: the owner is being edited in a form designer, which switches the engine to
  // design mode.
  explicit TQuorDatabase(bool designing = false);
  // Disconnects first, then leaves the registry.
  ~TQuorDatabase();
  TQuorDatabase(const TQuorDatabase&) = delete;
  TQuorDatabase& operator=(const TQuorDatabase&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  bool Connected() const { return connected_; }
  // Connecting fails with "TQuorDatabase.SetConnected - Directory "<dir>" doesn't exist.",
  // "TQuorDatabase.SetConnected - File "<file>" doesn't exist." or
  // "TQuorDatabaseManager.SetConnected - Invalid password or corrupted database file."; without
  // Directory and DatabaseFileName the request is ignored.
  void SetConnected(bool value);

  const std::string& DatabaseFileName() const { return databaseFileName_; }
  void SetDatabaseFileName(const std::string& value);  // disconnects; a value empties Directory
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& value);  // disconnects
  const std::string& Directory() const { return directory_; }
  void SetDirectory(const std::string& value);  // disconnects; a value empties DatabaseFileName

  // Whether the container file is encrypted: asked of the open container while connected, of
  // the file otherwise.
  bool Encrypted() const;

  bool InMemory() const { return inMemory_; }
  // While connected this moves the open database into or out of memory.
  void SetInMemory(bool value);
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& value) { password_ = value; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  // A connection for writing that finds the file held by another program's writer waits for it,
  // up to `boundMs`, running `onPause` during the pauses, and fails when the file stays held or
  // cannot be written, rather than coming out read-only. Negative (the default): no wait, and
  // such a file is connected read-only at once.
  int WriteWaitMs() const { return writeWaitMs_; }
  const std::function<void()>& OnWriteWait() const { return onWriteWait_; }
  void SetWriteWait(int boundMs, std::function<void()> onPause = {}) {
    writeWaitMs_ = boundMs;
    onWriteWait_ = std::move(onPause);
  }
  const TProgressEvent& OnProgress() const { return onProgress_; }
  void SetOnProgress(TProgressEvent handler) { onProgress_ = std::move(handler); }

  // The manager of the connection, while connected.
  TQuorDatabaseManager* Manager() const { return manager_; }

 private:
  friend class TQuorDatabaseManager;
  void Disconnect();

  std::string name_;
  bool connected_ = false;
  std::string databaseFileName_;
  std::string databaseName_;
  std::string directory_;
  bool inMemory_ = false;
  std::string password_;
  bool readOnly_ = false;
  TProgressEvent onProgress_;
  int writeWaitMs_ = -1;
  std::function<void()> onWriteWait_;
  TQuorDatabaseManager* manager_ = nullptr;
};

// The first registered component whose DatabaseName or DatabaseFileName equals `name` (ASCII
// case ignored); null for an empty name.
TQuorDatabase* FindDatabase(const std::string& name);

}  // namespace quor
