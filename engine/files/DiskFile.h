// A disk file, opened with the access and sharing its flags ask for.
#pragma once

#include <memory>

#include "engine/files/AbstractFile.h"
#include "platform/os/File.h"

namespace quor {

class TDiskFile : public TAbstractFile {
 public:
  // `folder` is the owner's folder with its trailing separator (or empty); the full name is
  // folder + FileName.
  TDiskFile(TAbstractPlainFileSystem* owner, std::string folder, std::string fileName,
            bool readOnly = false, bool exclusive = false, bool temporary = false);
  ~TDiskFile() override;

  std::string FullName() const { return folder_ + FileName(); }
  bool IsOpen() const { return file_ != nullptr; }

  void SetExclusive(bool value) override;
  void SetReadOnly(bool value) override;
  // Seeks to `size` and ends the file there; a system failure raises EOSError.
  void SetSize(int32_t size) override;
  void Close() override;
  void Flush() override;
  // Creation replaces any file of that name; otherwise the file must exist. A file that cannot
  // be opened for writing is opened read-only instead, which ReadOnly then shows.
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, int origin) override;
  // A write of 0 bytes ends the file at the current position.
  int32_t Write(const void* buffer, int32_t count) override;

 private:
  std::unique_ptr<os::File> TryOpen(bool create) const;

  std::string folder_;
  std::unique_ptr<os::File> file_;
};

}  // namespace quor
