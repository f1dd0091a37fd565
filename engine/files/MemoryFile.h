// A file held in memory for as long as its file object lives.
#pragma once

#include <memory>
#include <vector>

#include "engine/files/AbstractFile.h"

namespace quor {

class TMemoryFile : public TAbstractFile {
 public:
  TMemoryFile(TAbstractPlainFileSystem* owner, std::string fileName, bool readOnly = false,
              bool exclusive = false);
  ~TMemoryFile() override;

  bool IsOpen() const { return stream_ != nullptr; }

  void SetSize(int32_t size) override;
  // Frees the content: a memory file exists only while open.
  void Close() override;
  void Flush() override {}
  // Only creation is possible; opening raises "TMemoryFile.Open - File cannot be open, only
  // creation is available.".
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, int origin) override;
  int32_t Write(const void* buffer, int32_t count) override;

 private:
  struct Stream {
    std::vector<char> data;
    int64_t position = 0;
  };
  std::unique_ptr<Stream> stream_;
};

}  // namespace quor
