#include "engine/container/PageLog.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/container/ChangeStamp.h"
#include "engine/container/QSFSFileCtrl.h"
#include "platform/os/File.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

namespace {


uint32_t Crc(uint32_t crc, const uint8_t* data, size_t n) {
  return uint32_t(crc32(uLong(crc), reinterpret_cast<const Bytef*>(data), uInt(n)));
}

[[noreturn]] void RaiseFailed() { os::RaiseWriteFailure(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPageOverlay

void TPageOverlay::Write(int64_t offset, const uint8_t* data, size_t count) {
  if (count == 0) return;
  const int64_t end = offset + int64_t(count);
  // The first extent that may overlap: the last one starting at or before offset, if it reaches
  // past it, else the next one.
  auto it = extents_.upper_bound(offset);
  if (it != extents_.begin()) {
    auto prev = std::prev(it);
    if (prev->first + int64_t(prev->second.size()) > offset) it = prev;
  }
  // A rewrite within one extent (a page written again, a page header alone) patches it in place.
  if (it != extents_.end() && it->first <= offset && it->first + int64_t(it->second.size()) >= end) {
    std::memcpy(it->second.data() + (offset - it->first), data, count);
    return;
  }
  // Otherwise the new bytes and every extent they overlap become one extent. Extents that only
  // touch are left apart, so appending page after page never copies what came before.
  int64_t start = offset, stop = end;
  auto last = it;
  while (last != extents_.end() && last->first < end) {
    start = std::min(start, last->first);
    stop = std::max(stop, last->first + int64_t(last->second.size()));
    ++last;
  }
  std::vector<uint8_t> merged(size_t(stop - start));
  for (auto e = it; e != last; ++e) {
    std::memcpy(merged.data() + (e->first - start), e->second.data(), e->second.size());
    bytes_ -= e->second.size();
  }
  std::memcpy(merged.data() + (offset - start), data, count);
  extents_.erase(it, last);
  bytes_ += merged.size();
  extents_.emplace(start, std::move(merged));
}

size_t TPageOverlay::Patch(int64_t offset, uint8_t* buffer, size_t count) const {
  if (count == 0 || extents_.empty()) return 0;
  const int64_t end = offset + int64_t(count);
  auto it = extents_.upper_bound(offset);
  if (it != extents_.begin()) --it;
  size_t held = 0;
  for (; it != extents_.end() && it->first < end; ++it) {
    const int64_t from = std::max(offset, it->first);
    const int64_t to = std::min(end, it->first + int64_t(it->second.size()));
    if (from >= to) continue;
    std::memcpy(buffer + (from - offset), it->second.data() + (from - it->first), size_t(to - from));
    held += size_t(to - from);
  }
  return held;
}

int64_t TPageOverlay::End() const {
  if (extents_.empty()) return 0;
  const auto& last = *extents_.rbegin();
  return last.first + int64_t(last.second.size());
}

bool TPageOverlay::Overlaps(int64_t offset, size_t count) const {
  if (count == 0 || extents_.empty()) return false;
  auto it = extents_.upper_bound(offset);
  if (it != extents_.end() && it->first < offset + int64_t(count)) return true;
  if (it == extents_.begin()) return false;
  --it;
  return it->first + int64_t(it->second.size()) > offset;
}

void TPageOverlay::Clear() {
  extents_.clear();
  bytes_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Log parsing

TPageLogContents ParsePageLog(const uint8_t* data, size_t size) {
  TPageLogContents c;
  c.size = int64_t(size);
  std::vector<TPageLogContents::Write> batch;
  uint32_t batchCrc = 0;
  bool haveGeneration = false;
  uint32_t generation = 0;
  // A well-formed record of another generation than the first record's ends the log.
  auto sameGeneration = [&](uint32_t g) {
    if (!haveGeneration) {
      haveGeneration = true;
      generation = g;
    }
    if (g == generation) return true;
    c.staleAfter = batch.empty();
    return false;
  };
  size_t pos = 0;
  while (size - pos >= 4) {
    const uint8_t* p = data + pos;
    const uint32_t magic = LoadValue<uint32_t>(p);
    if (magic == kPageLogWriteMagic) {
      if (size - pos < size_t(kPageLogWriteOverhead)) break;
      const uint32_t len = LoadValue<uint32_t>(p + 4);
      if (len > size - pos - size_t(kPageLogWriteOverhead)) break;
      const int64_t offset = LoadValue<int64_t>(p + 8);
      if (offset < 0 || Crc(0, p, 20 + size_t(len)) != LoadValue<uint32_t>(p + 20 + len)) break;
      if (!sameGeneration(LoadValue<uint32_t>(p + 16))) break;
      batch.push_back({offset, std::vector<uint8_t>(p + 20, p + 20 + len)});
      batchCrc = Crc(batchCrc, p + 20 + len, 4);
      pos += size_t(kPageLogWriteOverhead) + len;
    } else if (magic == kPageLogCommitMagic) {
      if (size - pos < size_t(kPageLogCommitSize)) break;
      if (Crc(0, p, 16) != LoadValue<uint32_t>(p + 16)) break;
      if (!sameGeneration(LoadValue<uint32_t>(p + 12))) break;
      if (LoadValue<uint32_t>(p + 4) != batch.size() || LoadValue<uint32_t>(p + 8) != batchCrc) break;
      for (auto& w : batch) c.writes.push_back(std::move(w));
      batch.clear();
      batchCrc = 0;
      ++c.batches;
      pos += size_t(kPageLogCommitSize);
      c.committedSize = int64_t(pos);
    } else {
      break;
    }
  }
  return c;
}

// ---------------------------------------------------------------------------------------------
// TPageLog

namespace {

// The whole log; false when it cannot be read.
bool ReadWhole(os::File& f, std::vector<uint8_t>& out) {
  const int64_t size = f.Size();
  if (size < 0) return false;
  out.resize(size_t(size));
  return size == 0 || f.ReadAt(0, out.data(), size_t(size)) == size;
}

// The container never shrinks and pages past its last flushed end go to the file directly, so
// every logged write lies within the file as it stands. A log that writes past it was not left by
// a writer of this container (or is forged): none of it is put in place.
bool WithinStream(const TPageLogContents& c, int64_t streamSize) {
  for (const auto& w : c.writes)
    if (w.offset > streamSize || int64_t(w.bytes.size()) > streamSize - w.offset) return false;
  return true;
}

// What such a log counts as: all of it a tail that the next writer discards.
TPageLogContents Unusable(size_t logSize) {
  TPageLogContents c;
  c.size = int64_t(logSize);
  return c;
}

}  // namespace

TPageLogContents TPageLog::Found(const std::vector<uint8_t>& image) {
  TPageLogContents c = ParsePageLog(image.data(), image.size());
  if (!WithinStream(c, stream_.Size())) c = Unusable(image.size());
  found_.present = true;
  found_.batches = c.batches;
  found_.writes = int64_t(c.writes.size());
  found_.tail = c.HasTail();
  return c;
}

TPageLog::TPageLog(std::string path, TQSFSHugeFile& stream, Mode mode, int64_t loggedPrefix)
    : path_(std::move(path)), stream_(stream), loggedPrefix_(loggedPrefix) {
  if (mode == Mode::ReadOnly) {
    // Denying writers fails while a writer holds the log: its batches are its own business, and
    // its checkpoint will finish them. A log nobody holds was left by a writer that stopped.
    auto f = os::File::Open(path_, os::Access::Read, os::Share::DenyWrite, os::Disposition::OpenExisting);
    std::vector<uint8_t> image;
    if (!f || !ReadWhole(*f, image) || image.empty()) return;
    f.reset();
    const TPageLogContents c = Found(image);
    for (const auto& w : c.writes) overlay_.Write(w.offset, w.bytes.data(), w.bytes.size());
    if (c.batches > 0) {
      // A writer that comes later replays the batch and empties the log; from then on the batches
      // are in place and newer pages must show through. The last commit record tells.
      watch_ = os::File::Open(path_, os::Access::Read, os::Share::Shared, os::Disposition::OpenExisting);
      watchedEnd_ = c.committedSize;
      std::memcpy(watchedCommit_, image.data() + c.committedSize - kPageLogCommitSize, kPageLogCommitSize);
      BatchesStillPending();
    }
    return;
  }
  os::FileError error = os::FileError::None;
  // A reader holds the log for the moment it takes to read it; a writer holds it for good.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    errno = 0;
    file_ = os::File::Open(path_, os::Access::ReadWrite, os::Share::DenyWrite,
                           mode == Mode::Create ? os::Disposition::CreateAlways : os::Disposition::OpenAlways, &error);
    if (file_ || error != os::FileError::SharingViolation) break;
  }
  if (!file_) {
    // Held by another writer of the same container.
    if (error == os::FileError::SharingViolation) RaiseLastOSError(EBUSY);
    RaiseFailed();
  }
  // The log may just have been made; a committed batch is only safe once its name is on the disk.
  errno = 0;
  if (!os::SyncFolder(os::ExtractFilePath(path_))) {
    const int saved = errno;
    file_.reset();
    RaiseLastOSError(saved ? saved : EIO);
  }
  stamp_ = std::make_unique<TChangeStampWriter>(stream_.FileName());
  std::vector<uint8_t> image;
  errno = 0;
  if (!ReadWhole(*file_, image)) RaiseFailed();
  if (!image.empty()) {
    const TPageLogContents c = Found(image);
    if (mode == Mode::Open) Replay(c);
    Empty();
  }
  freshFrom_ = stream_.Size();
}

void TPageLog::LimitFresh(int64_t end) {
  if (!file_ || Pending() || freshWritten_ || end < 0) return;
  freshFrom_ = std::min(freshFrom_, end);
}

void TPageLog::Checkpointed() {
  ++checkpoints_;
  freshFrom_ = stream_.Size();
  freshWritten_ = false;
  nextCheckpointAt_ = kPageLogCheckpointBytes;
}

TPageLog::~TPageLog() {
  if (readersOut_) stream_.UnlockReaders();
}

void TPageLog::KeepReadersOut() {
  if (readersOut_) return;
  if (!stream_.LockReaders(true, kPageLogReadersWaitMs)) RaiseLastOSError(EBUSY);
  readersOut_ = true;
}

void TPageLog::LetReadersIn() {
  if (!readersOut_) return;
  if (stamp_) stamp_->Advance();
  stream_.UnlockReaders();
  readersOut_ = false;
}

void TPageLog::Replay(const TPageLogContents& contents) {
  if (contents.writes.empty()) return;
  KeepReadersOut();
  try {
    for (const auto& w : contents.writes) {
      errno = 0;
      if (stream_.WriteAt(w.offset, w.bytes.data(), int32_t(w.bytes.size())) != int32_t(w.bytes.size()))
        RaiseFailed();
    }
    stream_.Flush();
  } catch (...) {
    LetReadersIn();
    throw;
  }
  LetReadersIn();
}

void TPageLog::Empty() {
  errno = 0;
  if (!file_->SetSize(0) || !file_->Flush(true)) RaiseFailed();
  end_ = 0;
  committedEnd_ = 0;
  batchRecords_ = 0;
  batchCrc_ = 0;
}

void TPageLog::Restart() {
  end_ = 0;
  batchRecords_ = 0;
  batchCrc_ = 0;
  ++generation_;
}

bool TPageLog::BatchesStillPending() {
  if (file_ || overlay_.Empty()) return true;
  uint8_t now[kPageLogCommitSize];
  if (watch_ && watch_->ReadAt(watchedEnd_ - kPageLogCommitSize, now, sizeof now) == int64_t(sizeof now) &&
      std::memcmp(now, watchedCommit_, sizeof now) == 0)
    return true;
  overlay_.Clear();
  watch_.reset();
  return false;
}

int32_t TPageLog::Read(int64_t offset, void* buffer, int32_t count) {
  if (!BatchesStillPending() || overlay_.Empty()) return stream_.ReadAt(offset, buffer, count);
  const int64_t size = Size();
  if (offset < 0) throw Exception("TQSFSHugeFile.Seek - Offset < 0 from file beginning.");
  if (offset > size) throw Exception("TQSFSHugeFile.Read - Stream read error.");
  if (count <= 0 || offset == size) return 0;
  const int32_t n = int32_t(std::min<int64_t>(count, size - offset));
  auto* out = static_cast<uint8_t*>(buffer);
  // Pages written since the checkpoint are read from memory alone.
  if (overlay_.Patch(offset, out, size_t(n)) == size_t(n)) return n;
  const int32_t fromStream = int32_t(std::clamp<int64_t>(stream_.Size() - offset, 0, n));
  int32_t got = 0;
  if (fromStream > 0) got = stream_.ReadAt(offset, out, fromStream);
  if (got < fromStream) {
    overlay_.Patch(offset, out, size_t(std::max(got, 0)));
    return got;
  }
  // Beyond the stream lies what a write past its end would have filled with zeros.
  std::memset(out + fromStream, 0, size_t(n - fromStream));
  overlay_.Patch(offset, out, size_t(n));
  return n;
}

int32_t TPageLog::Write(int64_t offset, const void* buffer, int32_t count, int32_t granule, int32_t* reached) {
  if (reached) *reached = 0;
  if (count <= 0 || !file_ || discarded_) return 0;
  const int64_t fresh = FreshFrom();
  if (offset + count <= fresh) return WriteLogged(offset, buffer, count, granule, reached);
  // A write that straddles the old end is logged up to it.
  const int32_t logged = int32_t(std::clamp<int64_t>(fresh - offset, 0, count));
  if (logged > 0) {
    const int32_t put = WriteLogged(offset, buffer, logged, granule, reached);
    if (put != logged) return put;
  }
  freshWritten_ = true;
  const int32_t direct = stream_.WriteAt(offset + logged, static_cast<const uint8_t*>(buffer) + logged, count - logged);
  const int32_t total = logged + std::max(direct, 0);
  if (reached) *reached = total;
  return total;
}

int32_t TPageLog::WriteUnreferenced(int64_t offset, const void* buffer, int32_t count) {
  if (count <= 0 || !file_ || discarded_) return 0;
  if (overlay_.Overlaps(offset, size_t(count))) return Write(offset, buffer, count, count);
  // Synced before the commit that refers to them, as fresh bytes are.
  freshWritten_ = true;
  return stream_.WriteAt(offset, buffer, count);
}

int32_t TPageLog::WriteLogged(int64_t offset, const void* buffer, int32_t count, int32_t granule, int32_t* reached) {
  const int32_t put = Append(offset, buffer, count);
  if (reached) *reached = put;
  if (put == count) return put;
  // A short write keeps the whole units (pages) that got through, as a record of their own, and
  // nothing of the unit it cut: that unit keeps what it held, where a short write in place
  // would have torn it.
  if (granule <= 0) granule = 1;
  const int32_t whole = put / granule * granule;
  if (whole == 0) return 0;
  return Append(offset, buffer, whole) == whole ? whole : 0;
}

int32_t TPageLog::Append(int64_t offset, const void* buffer, int32_t count) {
  const size_t total = size_t(kPageLogWriteOverhead) + size_t(count);
  if (scratch_.size() < total) scratch_.resize(total);
  uint8_t* r = scratch_.data();
  StoreValue<uint32_t>(r, kPageLogWriteMagic);
  StoreValue<uint32_t>(r + 4, uint32_t(count));
  StoreValue<int64_t>(r + 8, offset);
  StoreValue<uint32_t>(r + 16, generation_);
  std::memcpy(r + 20, buffer, size_t(count));
  StoreValue<uint32_t>(r + 20 + count, Crc(0, r, 20 + size_t(count)));
  const int64_t put = file_->WriteAt(end_, r, total);
  if (put != int64_t(total)) {
    // The record is incomplete and the next one overwrites it; report how far its bytes got.
    return int32_t(std::clamp<int64_t>(put - 20, 0, count - 1));
  }
  end_ += int64_t(total);
  ++batchRecords_;
  batchCrc_ = Crc(batchCrc_, r + 20 + count, 4);
  overlay_.Write(offset, static_cast<const uint8_t*>(buffer), size_t(count));
  return count;
}

int64_t TPageLog::Size() const { return std::max(stream_.Size(), overlay_.End()); }

void TPageLog::Checkpoint() {
  if (!file_ || discarded_) return;
  const bool grew = freshWritten_ || stream_.Size() != freshFrom_;
  if (!Pending()) {
    // Only pages added since need the device; with nothing written there is nothing to sync.
    if (grew) {
      stream_.Flush();
      Checkpointed();
    }
    return;
  }
  // Fresh bytes reach the device before the commit that may refer to them, the stream's new size
  // with them.
  if (grew) stream_.Flush();
  const int64_t commitAt = end_;
  const uint32_t records = batchRecords_, recordsCrc = batchCrc_;
  if (records > 0) {
    uint8_t c[kPageLogCommitSize];
    StoreValue<uint32_t>(c, kPageLogCommitMagic);
    StoreValue<uint32_t>(c + 4, batchRecords_);
    StoreValue<uint32_t>(c + 8, batchCrc_);
    StoreValue<uint32_t>(c + 12, generation_);
    StoreValue<uint32_t>(c + 16, Crc(0, c, 16));
    errno = 0;
    if (file_->WriteAt(end_, c, sizeof c) != int64_t(sizeof c)) RaiseFailed();
    end_ += int64_t(sizeof c);
    committedEnd_ = end_;
    batchRecords_ = 0;
    batchCrc_ = 0;
  }
  // Nothing goes in place before the commit is on the device: a crash in between must find it.
  errno = 0;
  if (!file_->Flush(true)) {
    // The caller hears that the batch was not stored, so the next open must not replay it:
    // the commit record is taken back (as far as the system still lets us).
    const int saved = errno;
    if (records > 0 && file_->SetSize(commitAt)) {
      // A later checkpoint commits the same batch again.
      end_ = committedEnd_ = commitAt;
      batchRecords_ = records;
      batchCrc_ = recordsCrc;
    }
    errno = saved;
    RaiseFailed();
  }
  // From here the batch is durable: the next open for writing replays it, whatever happens to
  // the writes in place; a failure there says so with its own exception.
  notInPlace_ = true;
  try {
    KeepReadersOut();
  } catch (const EOSError& e) {
    throw EPageLogCommitted(e.Code(), e.Message());
  }
  try {
    for (const auto& [offset, bytes] : overlay_.Extents()) {
      errno = 0;
      if (stream_.WriteAt(offset, bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size())) RaiseFailed();
    }
  } catch (const EOSError& e) {
    // Part of the batch may be in place: readers reload, and the batch, committed in the log,
    // completes the file for them and for the next writer once this writer lets go of the log.
    LetReadersIn();
    throw EPageLogCommitted(e.Code(), e.Message());
  } catch (...) {
    LetReadersIn();
    throw;
  }
  // Readers need the bytes in place, not on the device: the sync follows without them waiting.
  // It still precedes the next batch, which overwrites the log.
  LetReadersIn();
  notInPlace_ = false;
  try {
    stream_.Flush();
  } catch (const EOSError& e) {
    throw EPageLogCommitted(e.Code(), e.Message());
  }
  Restart();
  overlay_.Clear();
  Checkpointed();
}

void TPageLog::Discard() {
  discarded_ = true;
  overlay_.Clear();
  // The records after the last commit stay in the file; the next open stops reading at them.
  end_ = committedEnd_;
  batchRecords_ = 0;
  batchCrc_ = 0;
}

void TPageLog::Close() {
  if (!file_) return;
  const bool empty = !Pending();
  file_.reset();
  if (empty)
    os::DeleteFile(path_);
  else if (stamp_ && notInPlace_)
    stamp_->Advance();  // readers take the batch the log still holds, now that nobody writes it
}

}  // namespace quor
