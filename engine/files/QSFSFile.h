// An inner file of a container, reached through the container's handles.
#pragma once

#include <vector>

#include "engine/files/AbstractFile.h"

namespace quor {

class TQSingleFileSystem;

// On a reader's container (another program may write it) the file object reads a copy of the
// whole file, taken in one read at its first use: everything read through this object belongs to
// one state of the file. Reopening the object shows the file as it is then.
class TQSFSFile : public TAbstractFile {
 public:
  TQSFSFile(TAbstractPlainFileSystem* owner, TQSingleFileSystem* container, std::string fileName,
            bool readOnly = false, bool exclusive = false);
  ~TQSFSFile() override;

  bool IsOpen() const { return handle_ >= 0; }

  void SetExclusive(bool value) override;
  void SetReadOnly(bool value) override;
  // A container that cannot give the file that size raises "TQSFSFile.SetSize - ...".
  void SetSize(int32_t size) override;
  void Close() override;
  // Flushes the whole container.
  void Flush() override;
  // As for disk files: creation replaces, and a file that cannot be opened for writing is opened
  // read-only instead.
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, int origin) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // The container's own account when it refused the write (an earlier failure spoilt it).
  std::string WriteFailureText() const override;
  bool FlushIsAtomic() const override;
  void BeginWriteBatch() override;
  void EndWriteBatch() override;
  std::string StoreFault() const override;
  void ReplaceContent(const void* buffer, int32_t count) override;

 private:
  int TryOpen(bool create) const;
  void TakeCopy();

  TQSingleFileSystem* container_;
  int handle_ = -1;
  bool copied_ = false;
  std::vector<uint8_t> copy_;
  int64_t copyPosition_ = 0;
  std::string copyFault_;  // why the copy ends before the file does; empty when it does not
  struct THole {
    int64_t begin, end;  // bytes of the copy whose page could not be read
    std::string what;
  };
  std::vector<THole> holes_;
};

}  // namespace quor
