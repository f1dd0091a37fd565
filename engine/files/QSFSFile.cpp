#include "engine/files/QSFSFile.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "engine/container/ContainerDamage.h"
#include "engine/container/QSingleFileSystem.h"
#include "engine/files/WriteCause.h"
#include "platform/os/File.h"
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
  os::ClearWriteFailure();
  const int64_t result = WithWriteCause(*container_, [&] { return container_->FileSetSize(handle_, size); });
  // A size the container could not give would leave the caller's idea of the file wrong.
  if (result < 0) {
    const std::string cause = WriteFailureText();
    throw Exception("TQSFSFile.SetSize - Cannot set size of file \"" + FileName() +
                    "\", error code = " + std::to_string(result) + "." + (cause.empty() ? "" : " " + cause));
  }
}

bool TQSFSFile::FlushIsAtomic() const { return container_->Journaled(); }

void TQSFSFile::BeginWriteBatch() { container_->BeginWriteBatch(); }

void TQSFSFile::EndWriteBatch() { container_->EndWriteBatch(); }

std::string TQSFSFile::StoreFault() const { return container_->ShortFileFault(); }

std::string TQSFSFile::WriteFailureText() const { return WriteCauseOf(*container_); }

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
  copyFault_.clear();
  holes_.clear();
}

void TQSFSFile::Flush() {
  if (IsOpen()) WithWriteCause(*container_, [&] { container_->Flush(handle_); });
}

int TQSFSFile::TryOpen(bool create) const {
  // Creation uses its mode word alone, so neither flag counts. Otherwise access and sharing are
  // combined: writable and shared gives 0x02 | 0x40 = 0x42, read-only and exclusive gives 0x10.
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
  // Stored before the second try because TryOpen reads the flag. If that try succeeds the flag
  // stays set, which is how the caller learns that writing was refused; if it fails, the flag is
  // put back.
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
  // A page that cannot be read leaves a hole in the copy, not its end: the bytes after it are
  // the file's as well, and a read that touches the hole raises with what was wrong there.
  holes_.clear();
  const size_t usable = static_cast<size_t>(std::max(container_->PageFile().UsableSize(), 1));
  size_t got = 0;
  while (got < bytes.size()) {
    const int32_t want = static_cast<int32_t>(std::min<size_t>(bytes.size() - got, size_t(1) << 24));
    int32_t n = 0;
    std::string why;
    try {
      n = container_->FileRead(handle_, bytes.data() + got, want);
    } catch (const EContainerDamage&) {
      throw;
    } catch (const Exception&) {
      // A page past the end of a container that lost its end: a hole like a damaged page.
      why = container_->ShortFileFault();
      if (why.empty()) throw;
      n = -1;
    }
    if (n > 0) got += static_cast<size_t>(n);
    if (n == want) continue;
    if (why.empty()) {
      if (container_->FailedPage() < 0) break;  // the file ends early: what follows reads as missing
      why = container_->ReadFailure();
    }
    const size_t end = std::min(bytes.size(), (got / usable + 1) * usable);
    holes_.push_back({static_cast<int64_t>(got), static_cast<int64_t>(end), why});
    got = end;
    container_->FileSeek(handle_, soFromBeginning, static_cast<int64_t>(got));
  }
  copyFault_ = got < bytes.size() ? "the file ends before its size" : std::string();
  bytes.resize(got);
  copy_ = std::move(bytes);
  copyPosition_ = std::max<int64_t>(position, 0);
  copied_ = true;
}

int32_t TQSFSFile::Read(void* buffer, int32_t count) {
  if (!IsOpen() || count <= 0) return 0;
  // Damage in the file's page map or directory item is named with the file it hides; a read cut
  // short by a page that cannot be read is damage, not the end of the file: callers must not
  // take the bytes that did not come for zeros or for a shorter file.
  const auto damaged = [&](const std::string& what, int64_t at) {
    return EContainerDamage("File \"" + FileName() + "\" of container \"" + container_->FileName() +
                            "\" is damaged: " + what + (at >= 0 ? " (at byte " + std::to_string(at) + " of the file)" : ""));
  };
  if (container_->Reader()) {
    try {
      TakeCopy();
    } catch (const EContainerDamage& e) {
      throw damaged(e.Message(), -1);
    }
    const int64_t size = static_cast<int64_t>(copy_.size());
    const int64_t n = std::clamp<int64_t>(size - copyPosition_, 0, count);
    for (const THole& hole : holes_)
      if (hole.begin < copyPosition_ + n && copyPosition_ < hole.end)
        throw damaged(hole.what, std::max(hole.begin, copyPosition_));
    if (n > 0) std::memcpy(buffer, copy_.data() + copyPosition_, static_cast<size_t>(n));
    copyPosition_ += n;
    if (n < count && !copyFault_.empty()) throw damaged(copyFault_, copyPosition_);
    return static_cast<int32_t>(n);
  }
  int32_t got = 0;
  try {
    got = static_cast<int32_t>(container_->FileRead(handle_, buffer, count));
  } catch (const EContainerDamage& e) {
    throw damaged(e.Message(), -1);
  }
  if (got < count && container_->FailedPage() >= 0) throw damaged(container_->ReadFailure(), int64_t(Position()));
  return got;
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
  os::ClearWriteFailure();
  return static_cast<int32_t>(WithWriteCause(*container_, [&] { return container_->FileWrite(handle_, buffer, count); }));
}

void TQSFSFile::ReplaceContent(const void* buffer, int32_t count) {
  os::ClearWriteFailure();
  if (!IsOpen() || WithWriteCause(*container_, [&] { return container_->FileReplace(handle_, buffer, count); }) != count) {
    const std::string cause = WriteFailureText();
    throw Exception("TAbstractFile.WriteBuffer - Stream write error" + (cause.empty() ? "" : " (" + cause + ")"));
  }
}

}  // namespace quor
