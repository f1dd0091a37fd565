// The inner files of one container file (store mode 2), all in its root folder.
#pragma once

#include <memory>

#include "engine/files/AbstractPlainFileSystem.h"
#include "engine/files/QSFSFile.h"

namespace quor {

class TQSingleFileSystem;

class TQSFSPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  // Opens (or, with `create`, replaces) the container `fileName`: read-write denying other
  // writers, or read-only sharing with writers when `readOnly`. New containers get 4 KB pages and
  // 16-page extents. A wrong password or a damaged file raises the container's message.
  TQSFSPlainFileSystem(const std::string& fileName, bool create, bool inMemory, bool readOnly,
                       uint8_t storeMode, const std::string& password);
  // Destroys the open file objects, then closes the container.
  ~TQSFSPlainFileSystem() override;

  bool ReadOnly() const { return readOnly_; }
  bool InMemory() const { return inMemory_; }
  // Moves the container into memory or writes it back to disk.
  void SetInMemory(bool value);
  TQSingleFileSystem& Container() const { return *container_; }

  // Opening a name that is already open raises "TQSFSPlainFileSystem.OpenFile - File "<name>"
  // is already open.".
  TAbstractFile* OpenFile(const std::string& fileName, bool create, bool readOnly,
                          bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const std::string& fileName) override;
  bool RenameFile(const std::string& oldName, const std::string& newName) override;
  bool FileExists(const std::string& fileName) override;
  uint64_t BeginRead() override;
  void EndRead() override;
  void BeginUpdate() override;
  void EndUpdate() override;
  // Names without their extension, each once.
  void GetFileNames(const std::string& extension, std::vector<std::string>& list) override;

 private:
  bool readOnly_;
  bool inMemory_;
  std::unique_ptr<TQSingleFileSystem> container_;
};

}  // namespace quor
