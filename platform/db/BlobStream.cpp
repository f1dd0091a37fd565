/*
 * Implements whole-value reading and replacing for BLOB streams on top of the virtual Seek, Read,
 * Write and Truncate, and a stream that keeps its bytes in a vector. ReadAll and WriteAll rewind
 * first, so the caller's position does not matter, but it is not restored.
 */
#include "platform/db/BlobStream.h"

#include <algorithm>
#include <cstring>

namespace quor {

int64_t TBlobStream::Size() {
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

std::string TBlobStream::ReadAll() {
  Seek(0, TSeekOrigin::soBeginning);
  std::string out;
  char chunk[4096];
  for (;;) {
    int64_t n = Read(chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  return out;
}

void TBlobStream::WriteAll(const std::string& bytes) {
  Seek(0, TSeekOrigin::soBeginning);
  if (!bytes.empty()) Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Drops the old tail: 3 bytes written over 10 leave 3, and an empty text leaves nothing.
  Truncate();
}

int64_t TBlobMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || pos_ >= static_cast<int64_t>(bytes_.size())) return 0;
  int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes_.size()) - pos_);
  std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t TBlobMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // The position may lie past the end. Writing 2 bytes at 5 into a 3-byte value gives 7 bytes,
  // with zeros at 3 and 4.
  size_t end = static_cast<size_t>(pos_ + count);
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + pos_, buffer, static_cast<size_t>(count));
  pos_ += count;
  return count;
}

int64_t TBlobMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos_ : static_cast<int64_t>(bytes_.size());
  pos_ = std::max<int64_t>(0, base + offset);
  return pos_;
}

void TBlobMemoryStream::Truncate() {
  if (pos_ < static_cast<int64_t>(bytes_.size())) bytes_.resize(static_cast<size_t>(pos_));
}

void TBlobMemoryStream::Clear() {
  bytes_.clear();
  pos_ = 0;
}

}  // namespace quor
