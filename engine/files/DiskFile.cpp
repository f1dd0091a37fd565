/*
 * Carries out file operations on one system handle, whose presence is what marks the file as open.
 * The stored read-only and exclusive flags decide how the handle is opened, so changing either on
 * an open file means opening it again. Reads, writes and seeks share the handle's position and
 * answer with counts or positions, while opening, resizing and flushing raise on failure.
 */
#include "engine/files/DiskFile.h"

#include <cerrno>
#include <climits>

#include "platform/rtl/Exceptions.h"

namespace quor {

TDiskFile::TDiskFile(TAbstractPlainFileSystem* owner, std::string folder, std::string fileName,
                     bool readOnly, bool exclusive, bool temporary)
    : TAbstractFile(owner, std::move(fileName), readOnly, exclusive, temporary),
      folder_(std::move(folder)) {}

TDiskFile::~TDiskFile() { Close(); }

void TDiskFile::SetExclusive(bool value) {
  if (value == Exclusive()) return;
  // TryOpen takes access and sharing from the stored flags, so the new value must be in place
  // before the reopen.
  StoreExclusive(value);
  if (IsOpen()) Reopen();
}

void TDiskFile::SetReadOnly(bool value) {
  if (value == ReadOnly()) return;
  StoreReadOnly(value);
  if (IsOpen()) Reopen();
}

void TDiskFile::SetSize(int32_t size) {
  if (!file_) RaiseLastOSError(EBADF);
  Seek(size, soFromBeginning);
  if (!file_->SetEndOfFile()) os::RaiseWriteFailure();
}

void TDiskFile::Close() {
  if (!file_) return;
  // The result is not checked here, as the destructor also closes this way; Flush is the call that
  // raises.
  if (!ReadOnly()) file_->Flush();
  file_.reset();
}

void TDiskFile::Flush() {
  // A flush that did not reach the device must not pass for one that did.
  errno = 0;
  if (file_ && !file_->Flush()) os::RaiseWriteFailure();
}

std::unique_ptr<os::File> TDiskFile::TryOpen(bool create) const {
  const os::Access access = ReadOnly() ? os::Access::Read : os::Access::ReadWrite;
  const os::Share share = Exclusive() ? os::Share::Exclusive : os::Share::Shared;
  const os::Disposition disposition =
      create ? os::Disposition::CreateAlways : os::Disposition::OpenExisting;
  auto file = os::File::Open(FullName(), access, share, disposition);
  if (file && Temporary()) file->SetDeleteOnClose(true);
  return file;
}

void TDiskFile::Open(bool create) {
  Close();
  if (create) {
    file_ = TryOpen(true);
    if (!file_) throw Exception("Cannot create file \"" + FullName() + "\"");
    return;
  }
  file_ = TryOpen(false);
  if (file_) return;
  if (ReadOnly()) throw Exception("Cannot open file \"" + FullName() + "\"");
  // Stored first because TryOpen reads it; put back below if the second try fails too, so the
  // caller's setting survives.
  StoreReadOnly(true);
  file_ = TryOpen(false);
  if (file_) return;
  StoreReadOnly(false);
  throw Exception("Cannot open file \"" + FullName() + "\"");
}

int32_t TDiskFile::Read(void* buffer, int32_t count) {
  if (!file_ || count <= 0) return 0;
  const int64_t n = file_->Read(buffer, static_cast<size_t>(count));
  return n < 0 ? 0 : static_cast<int32_t>(n);
}

// Gives 0 when closed and -1 when the system refuses. A position of 3000000000 is answered as
// 2147483647, though the handle really stands at the former.
int32_t TDiskFile::Seek(int32_t offset, int origin) {
  if (!file_) return 0;
  const int64_t position = file_->Seek(offset, origin);
  if (position < 0) return -1;
  // Beyond 2 GB the 32-bit interface cannot answer; saturate rather than wrap to a negative.
  return position > INT32_MAX ? INT32_MAX : static_cast<int32_t>(position);
}

int32_t TDiskFile::Write(const void* buffer, int32_t count) {
  if (!file_ || ReadOnly()) return 0;
  // After a seek to 100, this leaves a file of 100 bytes.
  if (count == 0) {
    file_->SetEndOfFile();
    return 0;
  }
  if (count < 0) return 0;
  const int64_t n = file_->Write(buffer, static_cast<size_t>(count));
  return n < 0 ? 0 : static_cast<int32_t>(n);
}

}  // namespace quor
