/*
 * Holds a file's bytes in a growing vector with a 64-bit position beside it. Open(true) starts an
 * empty stream and Close frees it, so the content lives only between the two. Reopen therefore
 * cannot serve here: it closes first and then opens without creation, which raises. The inherited
 * flag setters just store their value and leave the content alone.
 */
#include "engine/files/MemoryFile.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/rtl/Exceptions.h"

namespace quor {

TMemoryFile::TMemoryFile(TAbstractPlainFileSystem* owner, std::string fileName, bool readOnly,
                         bool exclusive)
    : TAbstractFile(owner, std::move(fileName), readOnly, exclusive, false) {}

TMemoryFile::~TMemoryFile() { Close(); }

void TMemoryFile::SetSize(int32_t size) {
  if (!stream_ || size < 0) return;
  stream_->data.resize(static_cast<size_t>(size));
  // Shrinking pulls the position back to the new end; growing adds zero bytes and leaves it.
  if (stream_->position > size) stream_->position = size;
}

void TMemoryFile::Close() { stream_.reset(); }

void TMemoryFile::Open(bool create) {
  if (!create) throw Exception("TMemoryFile.Open - File cannot be open, only creation is available.");
  stream_ = std::make_unique<Stream>();
}

int32_t TMemoryFile::Read(void* buffer, int32_t count) {
  if (!stream_ || count <= 0 || stream_->position < 0) return 0;
  const int64_t size = static_cast<int64_t>(stream_->data.size());
  // At position 90 of 100 bytes, a count of 20 reads 10. At or past the end the difference is not
  // positive and the result is 0.
  const int64_t n = std::min<int64_t>(count, size - stream_->position);
  if (n <= 0) return 0;
  std::memcpy(buffer, stream_->data.data() + stream_->position, static_cast<size_t>(n));
  stream_->position += n;
  return static_cast<int32_t>(n);
}

int32_t TMemoryFile::Seek(int32_t offset, int origin) {
  if (!stream_) return 0;
  switch (origin) {
    case soFromBeginning:
      stream_->position = offset;
      break;
    case soFromCurrent:
      stream_->position += offset;
      break;
    case soFromEnd:
      stream_->position = static_cast<int64_t>(stream_->data.size()) + offset;
      break;
    default:
      break;
  }
  // Only the answer is limited to 32 bits. The stored position may lie past the end or before the
  // start, and Read and Write deal with that.
  return static_cast<int32_t>(std::clamp<int64_t>(stream_->position, INT32_MIN, INT32_MAX));
}

int32_t TMemoryFile::Write(const void* buffer, int32_t count) {
  // A position before the start would write outside the stream: refuse it.
  if (!stream_ || count <= 0 || stream_->position < 0) return 0;
  const int64_t end = stream_->position + count;
  // A write ending beyond the 32-bit range is refused whole, not shortened.
  if (end > INT32_MAX) return 0;
  // Writing 4 bytes at position 10 of an empty file makes it 14 long, with bytes 0 to 9 zero.
  if (end > static_cast<int64_t>(stream_->data.size())) stream_->data.resize(static_cast<size_t>(end));
  std::memcpy(stream_->data.data() + stream_->position, buffer, static_cast<size_t>(count));
  stream_->position = end;
  return count;
}

}  // namespace quor
