/*
 * Builds whole transfers, size, copying and reopening from the primitives Seek, Read, Write,
 * SetSize, Open and Close that a concrete store supplies. Nothing is buffered between calls here:
 * the store's current position is the shared state, so helpers that move it temporarily put it
 * back. The base setters merely record flags.
 */
#include "engine/files/AbstractFile.h"

#include <algorithm>
#include <vector>

#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

namespace {
constexpr int32_t kCopyBlock = 61440;
}

TAbstractFile::TAbstractFile(TAbstractPlainFileSystem* owner, std::string fileName, bool readOnly,
                             bool exclusive, bool temporary)
    : owner_(owner),
      fileName_(std::move(fileName)),
      exclusive_(exclusive),
      readOnly_(readOnly),
      temporary_(temporary) {}

// The owner's list holds the owning pointer, so leaving it is the owner's business.
TAbstractFile::~TAbstractFile() = default;

void TAbstractFile::SetExclusive(bool value) { exclusive_ = value; }

void TAbstractFile::SetPosition(int32_t position) { Seek(position, soFromBeginning); }

int32_t TAbstractFile::Position() { return Seek(0, soFromCurrent); }

void TAbstractFile::SetReadOnly(bool value) { readOnly_ = value; }

// Truncating first keeps a shorter new content from leaving a tail of the old one behind it.
void TAbstractFile::ReplaceContent(const void* buffer, int32_t count) {
  SetSize(0);
  SetPosition(0);
  if (count > 0) WriteBuffer(buffer, count);
}

int32_t TAbstractFile::Size() {
  const int32_t position = Position();
  const int32_t size = Seek(0, soFromEnd);
  // Seeking to the end moved the position, so it is restored for the caller's next read or write.
  Seek(position, soFromBeginning);
  return size;
}

void TAbstractFile::SetTemporary(bool value) { temporary_ = value; }

void TAbstractFile::ReadBuffer(void* buffer, int32_t count) {
  if (count == 0) return;
  if (Read(buffer, count) != count) throw Exception("TAbstractFile.ReadBuffer - Stream read error");
}

void TAbstractFile::WriteBuffer(const void* buffer, int32_t count) {
  if (count == 0) return;
  // Forgets earlier failures, so that the text fetched below can only describe this write.
  os::ClearWriteFailure();
  if (Write(buffer, count) == count) return;
  // A full disk or an I/O error is named with its file: "Stream write error" alone reads as
  // anything from a lock to a bug.
  const std::string cause = WriteFailureText();
  throw Exception("TAbstractFile.WriteBuffer - Stream write error" + (cause.empty() ? "" : ": " + cause));
}

std::string TAbstractFile::WriteFailureText() const { return os::DescribeWriteFailure(); }

int32_t TAbstractFile::CopyFrom(TAbstractFile& source, int32_t count) {
  if (count == 0) {
    source.SetPosition(0);
    // Size() puts the position back to 0, where the copy then starts.
    count = source.Size();
  }
  const int32_t result = count;
  // At most one block is held: 100000 bytes go as 61440, then 38560. A negative count gives an
  // empty buffer and skips the loop.
  std::vector<char> block(static_cast<size_t>(std::min(std::max(count, 0), kCopyBlock)));
  while (count > 0) {
    const int32_t n = std::min(count, kCopyBlock);
    source.ReadBuffer(block.data(), n);
    WriteBuffer(block.data(), n);
    count -= n;
  }
  return result;
}

void TAbstractFile::Reopen() {
  // Taken before Close, while the file can still be asked for it.
  const int32_t position = Position();
  Close();
  Open(false);
  SetPosition(position);
}

}  // namespace quor
