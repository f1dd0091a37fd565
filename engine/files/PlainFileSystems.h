// The disk, temporary and memory plain file systems.
#pragma once

#include "engine/files/AbstractPlainFileSystem.h"
#include "engine/files/DiskFile.h"
#include "engine/files/MemoryFile.h"

namespace quor {

// Files of one disk folder (store mode 1).
class TDiskPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  explicit TDiskPlainFileSystem(std::string path, uint8_t storeMode = fsmDisk);

  // Path with its trailing separator, or empty when Path is empty.
  const std::string& Folder() const { return folder_; }

  // Opening a name that is already open raises "TDiskPlainFileSystem.OpenFile - File "<full
  // name>" is already open.".
  TAbstractFile* OpenFile(const std::string& fileName, bool create, bool readOnly,
                          bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const std::string& fileName) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  bool FileExists(const std::string& fileName) override;
  // Names without their extension.
  void GetFileNames(const std::string& extension, std::vector<std::string>& list) override;

 private:
  std::string folder_;
};

// Delete-on-close files of one disk folder (store mode 4). A file stays open until it is deleted
// or renamed or the file system goes; opening an open name hands back the same object.
class TTemporaryPlainFileSystem : public TDiskPlainFileSystem {
 public:
  explicit TTemporaryPlainFileSystem(std::string path);

  TAbstractFile* OpenFile(const std::string& fileName, bool create, bool readOnly,
                          bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const std::string& fileName) override;
  // An open temporary file has nothing left on disk once its object is gone, so renaming it fails.
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
};

// Files in memory (store mode 3), living as long as the file system unless deleted.
class TMemoryPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  explicit TMemoryPlainFileSystem(std::string path);

  TAbstractFile* OpenFile(const std::string& fileName, bool create, bool readOnly,
                          bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const std::string& fileName) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  bool FileExists(const std::string& fileName) override;
  // Names with their extension.
  void GetFileNames(const std::string& extension, std::vector<std::string>& list) override;
};

}  // namespace quor
