#include "engine/files/QSFSFile.h"

#include <climits>
#include <string>

#include "engine/container/ContainerDamage.h"
#include "engine/container/QSingleFileSystem.h"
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

// Runs one container call; a message it raises about a page that could not be saved gains what
// the system said, so that a full disk is named as such.
template <typename Call>
auto TQSFSFile::Named(Call&& call) const -> decltype(call()) {
  try {
    return call();
  } catch (const EOSError&) {
    throw;
  } catch (const Exception& e) {
    const std::string cause = WriteFailureText();
    if (cause.empty() || e.Message().find(cause) != std::string::npos) throw;
    throw Exception(e.Message() + " (" + cause + ")");
  }
}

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
  const int64_t result = Named([&] { return container_->FileSetSize(handle_, size); });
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

std::string TQSFSFile::WriteFailureText() const {
  const std::string os = os::DescribeWriteFailure();
  return os.empty() ? container_->FailureText() : os;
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
}

void TQSFSFile::Flush() {
  if (IsOpen()) Named([&] { container_->Flush(handle_); });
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

int32_t TQSFSFile::Read(void* buffer, int32_t count) {
  if (!IsOpen() || count <= 0) return 0;
  int32_t got = 0;
  try {
    got = static_cast<int32_t>(container_->FileRead(handle_, buffer, count));
  } catch (const EContainerDamage& e) {
    // Damage in the file's page map or directory item: named with the file it hides.
    throw EContainerDamage("File \"" + FileName() + "\" of container \"" + container_->FileName() +
                           "\" is damaged: " + e.Message());
  }
  // A read cut short by a page that cannot be read is damage, not the end of the file: callers
  // must not take the bytes that did not come for zeros or for a shorter file.
  if (got < count && container_->FailedPage() >= 0)
    throw EContainerDamage("File \"" + FileName() + "\" of container \"" + container_->FileName() +
                           "\" is damaged: " + container_->ReadFailure() + " (at byte " +
                           std::to_string(int64_t(Position())) + " of the file)");
  return got;
}

int32_t TQSFSFile::Seek(int32_t offset, int origin) {
  if (!IsOpen()) return 0;
  const int64_t position = container_->FileSeek(handle_, origin, offset);
  return position > INT32_MAX ? INT32_MAX : static_cast<int32_t>(position);
}

int32_t TQSFSFile::Write(const void* buffer, int32_t count) {
  if (!IsOpen() || count <= 0) return 0;
  os::ClearWriteFailure();
  return static_cast<int32_t>(Named([&] { return container_->FileWrite(handle_, buffer, count); }));
}

}  // namespace quor
