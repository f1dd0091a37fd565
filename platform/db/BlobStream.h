// Byte streams over BLOB values. TBlobStream is what a dataset's CreateBlobStream hands to a
// BLOB field; TBlobMemoryStream is a ready stream over bytes in memory, for caches and tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quor {

// Scoped: the container layer has integer seek constants of the same names.
enum class TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

class TBlobStream {
 public:
  virtual ~TBlobStream() = default;
  // Bytes actually read / written.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // New position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // Cuts the value at the current position.
  virtual void Truncate() = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  int64_t Size();
  // The whole value from the start, and replacing it.
  std::string ReadAll();
  void WriteAll(const std::string& bytes);
};

class TBlobMemoryStream : public TBlobStream {
 public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void Truncate() override;

  void Clear();
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t pos_ = 0;
};

}  // namespace quor
