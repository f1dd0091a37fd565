/*
 * Joins a chain of part files into one stream with 64-bit positions. Each part begins with a
 * header holding a magic, the maximum part size and the name of the next part; the first may have
 * foreign bytes, the prefix, in front of it. Parts share a 32-bit file interface and live on disk
 * or in memory. A transfer turns the stream position into a part and an offset, stops at the
 * part's end and goes on in the next, adding parts when writing runs past the last. The stream
 * must be opened before it is resized or written.
 */
#include "engine/container/QSFSFileCtrl.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>

#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

namespace {

constexpr int32_t kCopyBlock = 61440;
constexpr int32_t kPrefixBlock = 65535;
constexpr char kContainerMagic8[] = "ZRSFSSGN";

void PutLE64(uint8_t* p, int64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(uint64_t(v) >> (8 * i));
}

// Goes from the highest byte down so that the first byte ends up lowest: 00 01 followed by six
// zero bytes gives 256 on any host.
int64_t GetLE64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return int64_t(v);
}

// The next-part name stored in a part header, up to its terminator.
std::string NextName(const uint8_t* header) {
  // The length is bounded by the field, so a name without a terminator cannot run on into memory
  // behind the header.
  const char* s = reinterpret_cast<const char*>(header + TQSFSHugeFile::kNextNameOffset);
  return std::string(s, strnlen(s, TQSFSHugeFile::kNextNameSize));
}

bool HasPartMagic(const uint8_t* header) { return std::memcmp(header, TQSFSHugeFile::kPartMagic, 8) == 0; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TQSFSAbstractFile

TQSFSAbstractFile::TQSFSAbstractFile(std::string fileName, bool exclusive, bool readOnly,
                                     bool denyWrite)
    : fileName_(std::move(fileName)),
      exclusive_(exclusive),
      readOnly_(readOnly),
      denyWrite_(denyWrite) {}

TQSFSAbstractFile::~TQSFSAbstractFile() = default;

void TQSFSAbstractFile::SetExclusive(bool value) { exclusive_ = value; }
void TQSFSAbstractFile::SetReadOnly(bool value) { readOnly_ = value; }
void TQSFSAbstractFile::SetPosition(int32_t value) { Seek(value, soBeginning); }
int32_t TQSFSAbstractFile::Position() { return Seek(0, soCurrent); }

// Measures by seeking to the end, so the position is saved and put back. A closed disk file
// answers -1.
int32_t TQSFSAbstractFile::Size() {
  int32_t pos = Seek(0, soCurrent);
  int32_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

// A failed seek transfers nothing rather than reading from wherever the position happens to be. On
// success the position ends up behind the bytes read.
int32_t TQSFSAbstractFile::ReadAt(int32_t offset, void* buffer, int32_t count) {
  if (Seek(offset, soBeginning) != offset) return 0;
  return Read(buffer, count);
}

int32_t TQSFSAbstractFile::WriteAt(int32_t offset, const void* buffer, int32_t count) {
  if (Seek(offset, soBeginning) != offset) return 0;
  return Write(buffer, count);
}

// All or nothing: a short read throws, and a count of 0 does not touch the file.
void TQSFSAbstractFile::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count)
    throw Exception("TQSFSAbstractFile.ReadBuffer - Stream read error");
}

void TQSFSAbstractFile::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count)
    throw Exception("TQSFSAbstractFile.WriteBuffer - Stream write error");
}

// A count of 0 means the whole source from its start; another count copies from the source's
// current position. Either way the bytes land at this file's current position. 150000 bytes go as
// blocks of 61440, 61440 and 27120.
int32_t TQSFSAbstractFile::CopyFrom(TQSFSAbstractFile& source, int32_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::vector<uint8_t> block(size_t(std::min(count, kCopyBlock)));
  int32_t left = count;
  while (left > 0) {
    int32_t n = std::min(left, kCopyBlock);
    source.ReadBuffer(block.data(), n);
    WriteBuffer(block.data(), n);
    left -= n;
  }
  return count;
}

// The position is lost on closing, so it is taken first. Opening without create keeps the
// contents; if that fails the file stays closed. Memory files cannot use this, as Close discards
// their data.
bool TQSFSAbstractFile::Reopen() {
  int32_t pos = Position();
  Close();
  if (!Open(false)) return false;
  SetPosition(pos);
  return true;
}

// ---------------------------------------------------------------------------------------------
// TQSFSDiskFile

TQSFSDiskFile::TQSFSDiskFile(std::string fileName, bool exclusive, bool readOnly, bool denyWrite)
    : TQSFSAbstractFile(std::move(fileName), exclusive, readOnly, denyWrite) {}

TQSFSDiskFile::~TQSFSDiskFile() { Close(); }

// Lets go of an earlier handle first, so that it cannot stand in the way of an exclusive open.
// Exclusive wins when denyWrite is set as well.
bool TQSFSDiskFile::Open(bool create) {
  file_.reset();
  const os::Share share =
      exclusive_ ? os::Share::Exclusive : denyWrite_ ? os::Share::DenyWrite : os::Share::Shared;
  file_ = os::File::Open(fileName_, readOnly_ ? os::Access::Read : os::Access::ReadWrite, share,
                         create ? os::Disposition::CreateAlways : os::Disposition::OpenExisting);
  if (!file_) return false;
  // Set on a plain open too, so closing a writable file flushes it even when nothing was written
  // through this handle.
  unsynced_ = true;
  // A new part must still be there after a power loss, like the pages later flushed into it.
  if (create && !os::SyncFolder(os::ExtractFilePath(fileName_))) {
    // Made (or emptied) just now and unusable: it goes again.
    const int saved = errno;
    // Closing and deleting may overwrite errno, so the reason for the failed sync is put back for
    // the caller.
    file_.reset();
    os::DeleteFile(fileName_);
    errno = saved;
    return false;
  }
  // Pages are reached in no particular order; read-ahead would only waste the cache.
  ::posix_fadvise(file_->Handle(), 0, 0, POSIX_FADV_RANDOM);
  return true;
}

// The result of this flush is not reported. Whoever has to know that the data reached the device
// calls Flush before closing.
void TQSFSDiskFile::Close() {
  if (!file_) return;
  // What the last flush made safe needs no second sync.
  if (file_->GetAccess() == os::Access::ReadWrite && unsynced_) file_->Flush();
  file_.reset();
}

void TQSFSDiskFile::Flush() {
  // A flush that did not reach the device must not pass for one that did: callers count on what
  // they flushed being safe.
  errno = 0;
  if (file_ && !file_->Flush()) os::RaiseWriteFailure();
  // Reached only when nothing was raised, so after a failed flush Close tries again.
  unsynced_ = false;
}

// The share mode is fixed when the system opens the file, so a change needs a reopen. On a closed
// file the value just waits for the next Open; SetReadOnly works the same way.
void TQSFSDiskFile::SetExclusive(bool value) {
  if (value == exclusive_) return;
  exclusive_ = value;
  if (file_) Reopen();
}

void TQSFSDiskFile::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  readOnly_ = value;
  if (file_) Reopen();
}

// The end of file is set at the current position, hence the seek; the position therefore ends up
// at the new end.
void TQSFSDiskFile::SetSize(int32_t value) {
  if (!file_) RaiseLastOSError(EBADF);
  unsynced_ = true;
  if (file_->Seek(value, soBeginning) < 0) RaiseLastOSError(EINVAL);
  errno = 0;
  if (!file_->SetEndOfFile()) os::RaiseWriteFailure();
}

// End of file and read errors both come back as 0, so callers must compare the count with what
// they asked for.
int32_t TQSFSDiskFile::Read(void* buffer, int32_t count) {
  if (!file_ || count <= 0) return 0;
  int64_t n = file_->Read(buffer, size_t(count));
  return n > 0 ? int32_t(n) : 0;
}

int32_t TQSFSDiskFile::Write(const void* buffer, int32_t count) {
  if (!file_) return 0;
  unsynced_ = true;
  // A count of 0 is not idle here: it cuts or extends the file to the current position.
  // WriteBuffer filters it out, and memory files ignore it.
  if (count <= 0) {
    if (count == 0) file_->SetEndOfFile();
    return 0;
  }
  int64_t n = file_->Write(buffer, size_t(count));
  return n > 0 ? int32_t(n) : 0;
}

int32_t TQSFSDiskFile::ReadAt(int32_t offset, void* buffer, int32_t count) {
  if (!file_ || count <= 0 || offset < 0) return 0;
  int64_t n = file_->ReadAt(offset, buffer, size_t(count));
  int32_t done = n > 0 ? int32_t(n) : 0;
  // The positioned read is followed by a seek so that the position ends behind the bytes, just as
  // after the base class's seek and read.
  file_->Seek(int64_t(offset) + done, soBeginning);
  return done;
}

int32_t TQSFSDiskFile::WriteAt(int32_t offset, const void* buffer, int32_t count) {
  if (!file_ || offset < 0) return 0;
  // Goes through Write so that a count of 0 sets the end of file at the given offset.
  if (count <= 0) return Seek(offset, soBeginning) == offset ? Write(buffer, count) : 0;
  unsynced_ = true;
  int64_t n = file_->WriteAt(offset, buffer, size_t(count));
  int32_t done = n > 0 ? int32_t(n) : 0;
  file_->Seek(int64_t(offset) + done, soBeginning);
  return done;
}

int32_t TQSFSDiskFile::Seek(int32_t offset, int origin) {
  if (!file_) return -1;
  int64_t p = file_->Seek(offset, origin);
  // Positions must fit in 32 bits: anything above 2147483647 is answered with -1 instead of a
  // wrapped number, and Size passes that on.
  return p > INT32_MAX ? -1 : int32_t(p);
}

// ---------------------------------------------------------------------------------------------
// TQSFSMemoryFile

TQSFSMemoryFile::TQSFSMemoryFile(std::string fileName, bool exclusive, bool readOnly)
    : TQSFSAbstractFile(std::move(fileName), exclusive, readOnly) {}

TQSFSMemoryFile::~TQSFSMemoryFile() = default;

bool TQSFSMemoryFile::Open(bool create) {
  if (!create) throw Exception("TQSFSMemoryFile.Open - File cannot be open, only creation is available.");
  data_.clear();
  position_ = 0;
  open_ = true;
  return true;
}

void TQSFSMemoryFile::Close() {
  // Swapping with an empty vector gives the memory back, which clear alone would not promise.
  std::vector<uint8_t>().swap(data_);
  position_ = 0;
  open_ = false;
}

int32_t TQSFSMemoryFile::Size() { return int32_t(data_.size()); }

// Growth is filled with zeros and a negative size counts as 0. The position moves only if it would
// lie behind the new end, unlike in the disk file.
void TQSFSMemoryFile::SetSize(int32_t value) {
  data_.resize(size_t(std::max(value, 0)));
  position_ = std::min(position_, int32_t(data_.size()));
}

// Adds in 64 bits, so the sum cannot overflow. A position behind the end is allowed; a later Write
// fills the gap with zeros.
int32_t TQSFSMemoryFile::Seek(int32_t offset, int origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : int64_t(data_.size());
  int64_t p = base + offset;
  if (p < 0 || p > INT32_MAX) return -1;
  position_ = int32_t(p);
  return position_;
}

int32_t TQSFSMemoryFile::Read(void* buffer, int32_t count) {
  if (!open_ || count <= 0 || size_t(position_) >= data_.size()) return 0;
  int32_t n = int32_t(std::min<size_t>(size_t(count), data_.size() - size_t(position_)));
  std::memcpy(buffer, data_.data() + position_, size_t(n));
  position_ += n;
  return n;
}

int32_t TQSFSMemoryFile::Write(const void* buffer, int32_t count) {
  if (!open_ || count <= 0) return 0;
  // Cuts the write so that the size still fits in 32 bits: at position 2147483640 only 7 of 100
  // bytes are taken.
  int32_t n = int32_t(std::min<int64_t>(count, int64_t(INT32_MAX) - position_));
  size_t end = size_t(position_) + size_t(n);
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + position_, buffer, size_t(n));
  position_ += n;
  return n;
}

// ---------------------------------------------------------------------------------------------
// TQSFSHugeFile

TQSFSHugeFile::TQSFSHugeFile(std::string fileName, int64_t maximumPartSize, bool inMemory,
                             bool exclusive, bool readOnly, bool denyWrite)
    : fileName_(std::move(fileName)),
      folder_(os::ExtractFilePath(fileName_)),
      exclusive_(exclusive),
      readOnly_(readOnly),
      denyWrite_(denyWrite),
      inMemory_(inMemory),
      maxPartSize_(maximumPartSize == -1 ? kUnlimitedPartSize : maximumPartSize),
      maxData_(maxPartSize_ - kPartHeaderSize) {
  // By now -1 has become the unlimited size. A part must hold at least one byte beyond its header,
  // since Locate divides by maxData_.
  if (maxData_ <= 0 || maxPartSize_ > kUnlimitedPartSize)
    throw Exception("TQSFSHugeFile.Create - invalid maximum part size = " + std::to_string(maximumPartSize));
}

TQSFSHugeFile::~TQSFSHugeFile() = default;

// The kind is an argument because SetInMemory builds parts of the other kind while inMemory_ still
// has its old value.
std::unique_ptr<TQSFSAbstractFile> TQSFSHugeFile::MakePart(const std::string& name, bool memory) const {
  if (memory) return std::make_unique<TQSFSMemoryFile>(name, exclusive_, readOnly_);
  return std::make_unique<TQSFSDiskFile>(name, exclusive_, readOnly_, denyWrite_);
}

// Part names come from the files themselves. Only the names this stream gives its own parts are
// followed (the first part's name and a decimal number from 1), so a damaged or hostile header
// cannot make us read, write or delete another file, in this folder or elsewhere.
bool TQSFSHugeFile::IsValidPartName(const std::string& name) const {
  // For a first part "box.dat", the names "box.dat1" and "box.dat12" pass; "box.dat", "box.dat01"
  // and "box.dat1x" do not. An empty name fails as well, which DeleteChain uses to stop at the
  // last part.
  const std::string base = os::ExtractFileName(fileName_);
  if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) return false;
  const std::string number = name.substr(base.size());
  if (number.size() > 10 || number[0] == '0') return false;
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool TQSFSHugeFile::InternalOpen(bool create, bool tolerant) {
  if (open_) throw Exception("TQSFSHugeFile.InternalOpen - File is already open.");
  // Close keeps the parts of a memory stream, so opening it again only rewinds.
  if (inMemory_ && !parts_.empty() && !create) {
    position_ = 0;
    open_ = true;
    return true;
  }
  if (!parts_.empty()) throw Exception("TQSFSHugeFile.InternalOpen - File was not closed.");
  bool ok;
  if (create) {
    // The old chain goes first, so that its later parts do not linger and their names are free
    // again. A new stream begins with its header, hence no prefix.
    DeleteChain();
    prefix_ = 0;
    maxData_ = maxPartSize_ - kPartHeaderSize;
    ok = AddPart();
    size_ = 0;
  } else {
    ok = OpenParts();
    // A tolerant open settles for the parts read before the chain broke, provided there is at
    // least one; the size then covers just those.
    ok = ok || (tolerant && !parts_.empty());
    size_ = 0;
    // Bytes a part holds beyond its capacity can never be addressed; counting them would claim
    // a stream longer than can be read.
    for (size_t i = 0; i < parts_.size(); ++i)
      size_ += std::min(int64_t(parts_[i]->Size()) - kPartHeaderSize - (i == 0 ? prefix_ : 0), PartCapacity(i));
    if (size_ < 0) size_ = 0;
  }
  position_ = 0;
  open_ = ok;
  return ok;
}

// Follows the names from header to header. A part joins the list only after its header has been
// checked, so on false the list holds the good parts in front of the break.
bool TQSFSHugeFile::OpenParts() {
  std::string name = fileName_;
  std::set<std::string> seen;
  for (;;) {
    const bool first = parts_.empty();
    std::unique_ptr<TQSFSAbstractFile> part;
    if (inMemory_) {
      // The disk file is opened read-only, copied whole into the memory part and closed again at
      // the end of this block.
      TQSFSDiskFile disk(name, exclusive_, true);
      if (!disk.Open(false)) return false;
      part = MakePart(name, true);
      part->Open(true);
      try {
        part->CopyFrom(disk, 0);
      } catch (const Exception&) {
        return false;
      }
      part->SetPosition(0);
    } else {
      part = MakePart(name, false);
      if (!part->Open(false)) return false;
    }
    if (first) {
      prefix_ = FindPrefix(*part);
      part->Seek(int32_t(prefix_), soBeginning);
    }
    uint8_t header[kPartHeaderSize];
    const int64_t start = first ? prefix_ : 0;
    const int32_t size = part->Size();
    if (part->Read(header, kPartHeaderSize) != kPartHeaderSize || !HasPartMagic(header) ||
        size - start < kPartHeaderSize)
      return false;
    // The first header sets the part size for the entire chain and replaces the value given to the
    // constructor. It must leave room for data behind the header.
    if (first) {
      const int64_t max = GetLE64(header + 8);
      if (max <= kPartHeaderSize || max > kUnlimitedPartSize) return false;
      maxPartSize_ = max;
      maxData_ = max - kPartHeaderSize;
    }
    seen.insert(name);
    parts_.push_back(std::move(part));
    const std::string next = NextName(header);
    if (next.empty()) return true;
    // Only a full part may have a successor: Locate assumes that every part before the last is
    // filled to its maximum, so a shorter one would shift all positions behind it.
    if (size < maxPartSize_ || !IsValidPartName(next)) return false;
    name = folder_ + next;
    if (seen.count(name)) return false;  // a chain that loops is damaged
  }
}

// Returns how many bytes precede the container in the first part, or 0 if no container is found.
// The four letters are a cheap filter; a hit counts only if the full part magic stands there and
// the container magic follows directly behind the header. The part's position is put back at the
// end.
int64_t TQSFSHugeFile::FindPrefix(TQSFSAbstractFile& part) {
  const int32_t saved = part.Position();
  const int64_t size = part.Size();
  int64_t found = 0;
  // Blocks overlap by 3 bytes so that a "ZRMV" across a block boundary is seen.
  std::vector<uint8_t> block(size_t(kPrefixBlock) + 3);
  for (int64_t base = 0; base + 288 <= size && found == 0;) {
    int32_t want = int32_t(std::min<int64_t>(int64_t(block.size()), size - base));
    int32_t got = part.ReadAt(int32_t(base), block.data(), want);
    if (got < 4) break;
    bool hit = false;
    for (int32_t i = 0; i + 4 <= got; ++i) {
      if (std::memcmp(block.data() + i, "ZRMV", 4) != 0) continue;
      const int64_t c = base + i;
      // Later hits in the block lie even nearer the end, so none of them could hold the 288 bytes
      // either.
      if (size - c < 288) break;
      uint8_t probe[288];
      if (part.ReadAt(int32_t(c), probe, 288) == 288 && HasPartMagic(probe) &&
          std::memcmp(probe + kPartHeaderSize, kContainerMagic8, 8) == 0) {
        found = c;
        hit = true;
        break;
      }
    }
    if (hit || got < want) break;
    // A full block has 65538 bytes and the step is 65535. A match starting at 65534 still fits in
    // the first block, and one at 65535 opens the next, so each start is tried once.
    base += got - 3;
  }
  part.SetPosition(saved);
  return found;
}

void TQSFSHugeFile::DeleteChain() {
  if (inMemory_) {
    parts_.clear();
    return;
  }
  std::string name = fileName_;
  std::set<std::string> seen;
  for (;;) {
    uint8_t header[kPartHeaderSize] = {};
    bool haveHeader = false;
    {
      // The next name is stored in the file about to be deleted, so it is read first; leaving the
      // block closes the handle before the deletion.
      TQSFSDiskFile f(name, false, true);
      if (!f.Open(false)) return;
      haveHeader = f.Read(header, kPartHeaderSize) == kPartHeaderSize && HasPartMagic(header);
    }
    if (!os::DeleteFile(name)) return;
    seen.insert(name);
    if (!haveHeader) return;
    const std::string next = NextName(header);
    if (!IsValidPartName(next)) return;
    name = folder_ + next;
    if (seen.count(name)) return;
  }
}

// Counting starts at the number of parts: with "box.dat" and "box.dat1" present, "box.dat2" is
// tried first. The list is searched besides the disk because memory parts need not exist as files.
// AddPart calls this only when a first part exists, so number 0, which IsValidPartName refuses,
// does not occur.
std::string TQSFSHugeFile::NewPartName() const {
  for (size_t n = parts_.size();; ++n) {
    std::string name = fileName_ + std::to_string(n);
    bool taken = os::FileExists(name);
    for (auto& p : parts_) taken = taken || p->FileName() == name;
    if (!taken) return name;
  }
}

// Writes the whole header anew; an empty next name marks the last part. The name is cut to one
// byte less than its field, so a zero always ends it. The part's position is restored.
bool TQSFSHugeFile::WritePartHeader(size_t index, const std::string& nextName) {
  TQSFSAbstractFile& part = *parts_[index];
  uint8_t header[kPartHeaderSize] = {};
  std::memcpy(header, kPartMagic, 8);
  PutLE64(header + 8, maxPartSize_);
  std::memcpy(header + kNextNameOffset, nextName.data(), std::min<size_t>(nextName.size(), kNextNameSize - 1));
  const int32_t saved = part.Position();
  const int32_t at = index == 0 ? int32_t(prefix_) : 0;
  const bool ok = part.WriteAt(at, header, kPartHeaderSize) == kPartHeaderSize;
  part.SetPosition(saved);
  return ok;
}

bool TQSFSHugeFile::AddPart() {
  const bool first = parts_.empty();
  const std::string name = first ? fileName_ : NewPartName();
  auto part = MakePart(name, inMemory_);
  if (!part->Open(true)) return false;
  parts_.push_back(std::move(part));
  // The new part gets its header before the previous part names it, so a stored link does not lead
  // to a part without one. If either write fails, the new part is removed again.
  if (!WritePartHeader(parts_.size() - 1, std::string())) {
    parts_.pop_back();
    if (!inMemory_) os::DeleteFile(name);
    return false;
  }
  if (!first && !WritePartHeader(parts_.size() - 2, os::ExtractFileName(name))) {
    parts_.pop_back();
    if (!inMemory_) os::DeleteFile(name);
    return false;
  }
  return true;
}

void TQSFSHugeFile::DeleteLastPart() {
  if (parts_.size() < 2) throw Exception("TQSFSHugeFile.DeleteLastPartFile - No parts to delete.");
  // The name is copied because pop_back destroys the part, which also closes its handle before the
  // file is deleted. The part now last then gets an empty next name.
  const std::string name = parts_.back()->FileName();
  parts_.pop_back();
  if (!inMemory_) os::DeleteFile(name);
  WritePartHeader(parts_.size() - 1, std::string());
}

// The prefix takes room from the first part's data, so adding it to the position makes all parts
// equally long. With maxData_ 1000 and a prefix of 100, position 899 is part 0 offset 899, and
// position 900 is part 1 offset 0. The end of a full last part thus yields an index that does not
// exist yet, which callers have to check.
void TQSFSHugeFile::Locate(int64_t p, size_t& part, int64_t& offset) const {
  const int64_t q = p + prefix_;
  part = size_t(q / maxData_);
  offset = q - int64_t(part) * maxData_;
  if (part == 0) offset -= prefix_;
}

int64_t TQSFSHugeFile::PhysicalOffset(size_t part, int64_t offset) const {
  return offset + kPartHeaderSize + (part == 0 ? prefix_ : 0);
}

int64_t TQSFSHugeFile::PartCapacity(size_t part) const { return part == 0 ? maxData_ - prefix_ : maxData_; }

// A negative result throws instead of returning -1. Positions behind the end are accepted: Read
// throws there, while Write first extends the stream.
int64_t TQSFSHugeFile::Seek(int64_t offset, int origin) {
  int64_t p;
  switch (origin) {
    case soBeginning:
      if (offset < 0) throw Exception("TQSFSHugeFile.Seek - Offset < 0 from file beginning.");
      p = offset;
      break;
    case soCurrent:
      p = position_ + offset;
      break;
    default:
      p = size_ + offset;
      break;
  }
  if (p < 0) throw Exception("TQSFSHugeFile.Seek - Offset < 0 from file beginning.");
  // Parts are reached with positioned transfers, so only the stream position is kept.
  position_ = p;
  return position_;
}

int32_t TQSFSHugeFile::Read(void* buffer, int32_t count) {
  if (position_ > size_) throw Exception("TQSFSHugeFile.Read - Stream read error.");
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t total = 0;
  while (total < count && position_ < size_) {
    size_t i;
    int64_t o;
    Locate(position_, i, o);
    if (i >= parts_.size()) break;
    // A transfer ends at the part's capacity, the stream's end or the count, whichever comes
    // first. With 1000 data bytes per part and no prefix, 300 bytes from position 900 come as 100
    // and then 200.
    const int32_t chunk =
        int32_t(std::min({int64_t(count - total), PartCapacity(i) - o, size_ - position_}));
    const int32_t n = parts_[i]->ReadAt(int32_t(PhysicalOffset(i, o)), out + total, chunk);
    if (n <= 0) break;
    total += n;
    position_ += n;
    if (n < chunk) break;
  }
  return total;
}

int32_t TQSFSHugeFile::Write(const void* buffer, int32_t count) {
  if (count <= 0 || parts_.empty()) return 0;
  if (position_ > size_) {
    // SetSize moves the position, so the target is kept. It may also stop early with a smaller
    // size, which is why the size is compared before anything is written.
    const int64_t target = position_;
    try {
      SetSize(target);
    } catch (const std::exception&) {
      return 0;
    }
    if (size_ != target) return 0;
    position_ = target;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  int32_t total = 0;
  while (total < count) {
    size_t i;
    int64_t o;
    Locate(position_, i, o);
    // At the end of a full last part Locate names the next one, so a part is added only once there
    // are bytes for it. If that fails, the bytes already written are reported.
    while (i >= parts_.size())
      if (!AddPart()) return total;
    const int32_t chunk = int32_t(std::min(int64_t(count - total), PartCapacity(i) - o));
    const int32_t n = parts_[i]->WriteAt(int32_t(PhysicalOffset(i, o)), in + total, chunk);
    if (n <= 0) break;
    total += n;
    position_ += n;
    // Grows only by what was really written, so a short write leaves size and position in
    // agreement.
    if (position_ > size_) size_ = position_;
    if (n < chunk) break;
  }
  return total;
}

void TQSFSHugeFile::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw Exception("TQSFSHugeFile.ReadBuffer - Stream read error");
}

void TQSFSHugeFile::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count)
    throw Exception("TQSFSHugeFile.WriteBuffer - Stream write error");
}

// Moves the stream position like a Seek followed by a Read, and throws for a negative offset.
int32_t TQSFSHugeFile::ReadAt(int64_t offset, void* buffer, int32_t count) {
  Seek(offset, soBeginning);
  return Read(buffer, count);
}

int32_t TQSFSHugeFile::WriteAt(int64_t offset, const void* buffer, int32_t count) {
  Seek(offset, soBeginning);
  return Write(buffer, count);
}

// With 1000 data bytes per part and no prefix, size 2500 means two full parts and 500 bytes in a
// third. Size 2000 also leads to part 2, at offset 0, which then holds just its header. The
// position always follows to the resulting end.
void TQSFSHugeFile::SetSize(int64_t newSize) {
  if (parts_.empty()) throw Exception("TQSFSHugeFile.SetSize - File is not open.");
  if (newSize < 0) newSize = 0;
  size_t i;
  int64_t o;
  Locate(newSize, i, o);
  if (newSize > size_) {
    while (parts_.size() <= i) {
      // Filled up before a successor is added, because OpenParts refuses a link from a part that
      // is not full.
      parts_.back()->SetSize(int32_t(maxPartSize_));
      if (!AddPart()) {
        // Report what exists; callers compare the size with what they asked for.
        size_ = 0;
        for (auto& p : parts_) size_ += int64_t(p->Size()) - kPartHeaderSize;
        size_ -= prefix_;
        position_ = size_;
        return;
      }
    }
  } else {
    while (parts_.size() > i + 1) DeleteLastPart();
  }
  parts_[i]->SetSize(int32_t(PhysicalOffset(i, o)));
  size_ = newSize;
  position_ = newSize;
}

void TQSFSHugeFile::Flush() {
  for (auto& p : parts_) p->Flush();
}

// The lock on the first part stands for the whole chain. With no system file behind it, as when no
// part is open, there is nothing to lock and the answer is true.
bool TQSFSHugeFile::LockReaders(bool exclusive, int timeoutMs) {
  os::File* f = parts_.empty() ? nullptr : parts_.front()->OsFile();
  return !f || f->LockReaders(exclusive, timeoutMs);
}

void TQSFSHugeFile::UnlockReaders() {
  if (os::File* f = parts_.empty() ? nullptr : parts_.front()->OsFile()) f->UnlockReaders();
}

// A memory stream keeps its parts and size, for they are its only copy and InternalOpen picks them
// up again. Disk parts are destroyed, which closes them.
void TQSFSHugeFile::Close() {
  if (!inMemory_) {
    parts_.clear();
    size_ = 0;
  }
  position_ = 0;
  open_ = false;
}

void TQSFSHugeFile::SetInMemory(bool value) {
  if (value == inMemory_) return;
  // Writing the parts to disk replaces the files; a read-only container must not be replaced.
  if (!value && readOnly_) throw Exception("TQSFSHugeFile.SetInMemory - File is read only.");
  // All parts are copied into a second list before the first is let go, so a throw on the way
  // leaves the old parts and the mode in use.
  std::vector<std::unique_ptr<TQSFSAbstractFile>> fresh;
  for (auto& old : parts_) {
    auto part = MakePart(old->FileName(), value);
    if (!part->Open(true))
      throw Exception("TQSFSHugeFile.SetInMemory - Cannot create part \"" + old->FileName() + "\".");
    // Copying moves the positions of both files, so the old one is noted and then given to both.
    const int32_t pos = old->Position();
    part->CopyFrom(*old, 0);
    part->SetPosition(pos);
    old->SetPosition(pos);
    fresh.push_back(std::move(part));
  }
  parts_ = std::move(fresh);
  inMemory_ = value;
}

}  // namespace quor
