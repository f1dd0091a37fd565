#include "engine/files/QSFSFile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "engine/container/QSingleFileSystem.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

namespace {
// Open-mode words of the container.
constexpr int kCreate = 0xFFFF;
constexpr int kReadWrite = 0x02;
constexpr int kShareExclusive = 0x10;
constexpr int kShareDenyNone = 0x40;
}  // namespace

TQSFSFile::TQSFSFile(TAbstractPlainFileSystem* owner, TQSingleFileSystem* container,
                     std::string fileName, bool readOnly, bool exclusive)
    : TAbstractFile(owner, std::move(fileName), readOnly, exclusive, false), container_(container) {}

TQSFSFile::~TQSFSFile() { Close(); }

void TQSFSFile::SetExclusive(bool value) {
  if (value == Exclusive()) return;
  StoreExclusive(value);
  if (IsOpen()) Reopen();
}

void TQSFSFile::SetReadOnly(bool value) {
  if (value == ReadOnly()) return;
  StoreReadOnly(value);
  if (IsOpen()) Reopen();
}

void TQSFSFile::SetSize(int32_t size) {
  if (!IsOpen()) return;
  const int64_t result = container_->FileSetSize(handle_, size);
  // A size the container could not give would leave the caller's idea of the file wrong.
  if (result < 0)
    throw Exception("TQSFSFile.SetSize - Cannot set size of file \"" + FileName() +
                    "\", error code = " + std::to_string(result) + ".");
}

void TQSFSFile::Close() {
  if (!IsOpen()) return;
  // Closing runs in destructors and cannot report; a flush that fails here has already failed,
  // or will fail, where the owner flushes on purpose.
  try {
    container_->Flush(handle_);
  } catch (const std::exception&) {
  }
  container_->FileClose(handle_);
  handle_ = -1;
  copied_ = false;
  copy_.clear();
  copy_.shrink_to_fit();
  copyPosition_ = 0;
}

void TQSFSFile::Flush() {
  if (IsOpen()) container_->Flush(handle_);
}

int TQSFSFile::TryOpen(bool create) const {
  const int mode = create ? kCreate
                          : (ReadOnly() ? 0 : kReadWrite) |
                                (Exclusive() ? kShareExclusive : kShareDenyNone);
  return container_->FileOpen(FileName(), mode, "", "", "");
}

void TQSFSFile::Open(bool create) {
  Close();
  if (create) {
    handle_ = TryOpen(true);
    if (handle_ < 0) throw Exception("Cannot create file \"" + FileName() + "\"");
    return;
  }
  handle_ = TryOpen(false);
  if (handle_ >= 0) return;
  if (ReadOnly()) throw Exception("Cannot open file \"" + FileName() + "\"");
  StoreReadOnly(true);
  handle_ = TryOpen(false);
  if (handle_ >= 0) return;
  StoreReadOnly(false);
  throw Exception("Cannot open file \"" + FileName() + "\"");
}

void TQSFSFile::TakeCopy() {
  if (copied_) return;
  TQSingleFileSystem::TReadScope read(*container_);
  const int64_t size = std::max<int64_t>(container_->FileSize(handle_), 0);
  const int64_t position = container_->FileSeek(handle_, soFromCurrent, 0);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<int64_t>(size, INT32_MAX)));
  container_->FileSeek(handle_, soFromBeginning, 0);
  size_t got = 0;
  while (got < bytes.size()) {
    const int32_t want = static_cast<int32_t>(std::min<size_t>(bytes.size() - got, size_t(1) << 24));
    const int32_t n = container_->FileRead(handle_, bytes.data() + got, want);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);  // a damaged page ends the copy, as it would end a read there
  copy_ = std::move(bytes);
  copyPosition_ = std::max<int64_t>(position, 0);
  copied_ = true;
}

int32_t TQSFSFile::Read(void* buffer, int32_t count) {
  if (!IsOpen() || count <= 0) return 0;
  if (container_->Reader()) {
    TakeCopy();
    const int64_t size = static_cast<int64_t>(copy_.size());
    const int64_t n = std::clamp<int64_t>(size - copyPosition_, 0, count);
    if (n > 0) std::memcpy(buffer, copy_.data() + copyPosition_, static_cast<size_t>(n));
    copyPosition_ += n;
    return static_cast<int32_t>(n);
  }
  return static_cast<int32_t>(container_->FileRead(handle_, buffer, count));
}

int32_t TQSFSFile::Seek(int32_t offset, int origin) {
  if (!IsOpen()) return 0;
  if (container_->Reader()) {
    TakeCopy();
    int64_t target = copyPosition_;
    switch (origin) {
      case soFromBeginning: target = offset; break;
      case soFromCurrent: target = copyPosition_ + offset; break;
      case soFromEnd: target = static_cast<int64_t>(copy_.size()) + offset; break;
      default: break;
    }
    // A position before the start is refused, as the container refuses it.
    if (target < 0) return -1;
    copyPosition_ = target;
    return target > INT32_MAX ? INT32_MAX : static_cast<int32_t>(target);
  }
  const int64_t position = container_->FileSeek(handle_, origin, offset);
  return position > INT32_MAX ? INT32_MAX : static_cast<int32_t>(position);
}

int32_t TQSFSFile::Write(const void* buffer, int32_t count) {
  if (!IsOpen() || count <= 0) return 0;
  return static_cast<int32_t>(container_->FileWrite(handle_, buffer, count));
}

void TQSFSFile::ReplaceContent(const void* buffer, int32_t count) {
  if (!IsOpen() || container_->FileReplace(handle_, buffer, count) != count)
    throw Exception("TAbstractFile.WriteBuffer - Stream write error");
}

}  // namespace quor
