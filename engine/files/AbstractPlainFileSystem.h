// A place where a database's files live, handing out file objects by name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/AbstractFile.h"

namespace quor {

// File store modes, as databases and datasets choose them.
inline constexpr uint8_t fsmOwn = 0;        // the database's own store
inline constexpr uint8_t fsmDisk = 1;       // folder of disk files
inline constexpr uint8_t fsmContainer = 2;  // container file
inline constexpr uint8_t fsmMemory = 3;     // memory
inline constexpr uint8_t fsmTemporary = 4;  // folder of delete-on-close disk files

class TAbstractPlainFileSystem {
 public:
  TAbstractPlainFileSystem(std::string path, uint8_t storeMode);
  // Destroys the open file objects first.
  virtual ~TAbstractPlainFileSystem();
  TAbstractPlainFileSystem(const TAbstractPlainFileSystem&) = delete;
  TAbstractPlainFileSystem& operator=(const TAbstractPlainFileSystem&) = delete;

  // Virtual operations, in slot order. The returned file object stays owned by this file system.
  virtual TAbstractFile* OpenFile(const std::string& fileName, bool create, bool readOnly,
                                  bool exclusive) = 0;
  virtual void CloseFile(TAbstractFile* file) = 0;
  virtual bool DeleteFile(const std::string& fileName) = 0;
  virtual bool RenameFile(const std::string& oldName, const std::string& newName) = 0;
  virtual bool FileExists(const std::string& fileName) = 0;
  // Replaces `list` with the names of the files having `extension` (with its dot, ".dat").
  virtual void GetFileNames(const std::string& extension, std::vector<std::string>& list) = 0;

  // A read of several files that must show one state of the store (a table's files): another
  // program's update cannot come in between BeginRead and EndRead, which nest. BeginRead answers
  // a number that changes whenever the store was seen changed by another program since; 0 for
  // stores nobody else changes under this one (a writer's, memory, a folder).
  virtual uint64_t BeginRead() { return 0; }
  virtual void EndRead() {}
  // Several flushes that make one change (a table's records, header, indexes and BLOB info):
  // inside BeginUpdate .. EndUpdate they reach the device together at the outer EndUpdate, in
  // one step where the store can (a container's checkpoint), so readers never see part of the
  // change. EndUpdate raises what that flush raises.
  virtual void BeginUpdate() {}
  virtual void EndUpdate() {}

  // The open file object of that name (ANSI case ignored), or null.
  TAbstractFile* FindOpenFile(const std::string& fileName) const;

  const std::string& Path() const { return path_; }
  uint8_t StoreMode() const { return storeMode_; }
  int OpenFileCount() const { return static_cast<int>(files_.size()); }
  TAbstractFile* OpenFileAt(int index) const { return files_[static_cast<size_t>(index)].get(); }

 protected:
  // Takes ownership of an opened file object and lists it.
  TAbstractFile* AddFile(std::unique_ptr<TAbstractFile> file);
  // Unlists and destroys a file object of this file system; others are ignored.
  void DestroyFile(TAbstractFile* file);
  void DestroyAllFiles();

 private:
  std::string path_;
  uint8_t storeMode_;
  std::vector<std::unique_ptr<TAbstractFile>> files_;
};

}  // namespace quor
