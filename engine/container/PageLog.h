// The page log: a file beside a disk container opened for writing ("<name>-journal"), so that the
// container on disk only ever moves from one flushed state to the next, although its pages are
// rewritten in place and straddle the system's pages.
//
// Between two checkpoints every write to the container stream goes to an in-memory overlay (reads
// see it) and is appended to the log as a record. A checkpoint appends a commit record, syncs the
// log, writes the overlay in place and syncs the container; the next batch starts afresh. A
// kill or power loss at any moment leaves either an uncommitted tail, which the next open for
// writing discards (nothing of it reached the container), or a committed batch, which it writes
// in place again (writing it twice does no harm).
//
// Fresh bytes are the exception: beyond the stream's end as of the last checkpoint nothing
// committed refers to anything, so writes there (pages just added) go straight to the container,
// neither logged nor kept in memory. So do pages that were free at the last checkpoint, when the
// layer above says so (WriteUnreferenced): no committed structure refers to them either, and a
// committed batch replayed after a crash only rewrites pages that its own state holds, where such
// a page is free again. The checkpoint syncs the container before its commit record,
// so a committed batch never refers to bytes that are not on the device. A crash before the
// commit leaves the file longer than its committed header says; the bytes past the header's pages
// are fresh again at the next open. The container header is always logged.
//
// The log's syncs are data-only: they still make a changed size durable, which is all that the
// log's own metadata must survive.
//
// A checkpoint does not empty the log: the next batch overwrites it from the start, so the log
// keeps its size and its syncs write data alone. Every record carries the log's generation,
// raised at each checkpoint; reading stops at the first record of another generation, so the
// bytes of an older batch past the end of a newer one are never taken for part of it. A crash
// after a checkpoint may leave its batch readable and committed: replaying it writes what is in
// place already (everything written in place since lies past the bytes that batch could touch).
// An open for writing empties the log after its replay.
//
// Readers of the container keep what they read and check a change indicator before each read
// (ChangeStamp.h); they hold the container's readers' lock while they read. Everything that
// rewrites committed bytes in place (a checkpoint, a replay) does so holding that lock
// exclusively, waiting a bounded time for reads in progress, and advances the indicator before it
// lets readers in again. A wait that runs out fails the checkpoint as a failed write would; its
// batch is committed in the log by then, so nothing is lost. Fresh bytes need no lock: nothing a
// reader holds refers to them.
//
// Layout, little-endian:
//   write record:  u32 'QPLW', u32 length, i64 offset, u32 generation, length bytes,
//                  u32 CRC-32 of all before
//   commit record: u32 'QPLC', u32 records in the batch, u32 CRC-32 of the CRCs of the batch's
//                  records in order, u32 generation, u32 CRC-32 of the 16 bytes before
// Bytes are logged as they go to the container, so encrypted pages stay encrypted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace quor {

class TQSFSHugeFile;
class TChangeStampWriter;
namespace os {
class File;
}

inline constexpr uint32_t kPageLogWriteMagic = 0x574C5051;   // "QPLW"
inline constexpr uint32_t kPageLogCommitMagic = 0x434C5051;  // "QPLC"
inline constexpr int kPageLogWriteOverhead = 24;             // write record without its bytes
inline constexpr int kPageLogCommitSize = 20;
// A checkpoint is also taken once the log holds this much, so a long run without a flush keeps
// neither the overlay nor the log growing; the page file takes it between two changes of the
// container, never inside one or inside a write batch (see TQSingleFileSystem::TWriteBatch).
inline constexpr int64_t kPageLogCheckpointBytes = 8 << 20;
// How long an in-place update waits for reads in progress (each holds the lock for milliseconds).
inline constexpr int kPageLogReadersWaitMs = 5000;

// Bytes written over a stream, kept as non-overlapping extents by offset.
class TPageOverlay {
 public:
  void Write(int64_t offset, const uint8_t* data, size_t count);
  // Copies the overlay's bytes within [offset, offset + count) over buffer; returns how many of
  // the count bytes it held.
  size_t Patch(int64_t offset, uint8_t* buffer, size_t count) const;
  int64_t End() const;  // one past the last byte held; 0 when empty
  bool Overlaps(int64_t offset, size_t count) const;
  bool Empty() const { return extents_.empty(); }
  size_t Bytes() const { return bytes_; }
  void Clear();
  const std::map<int64_t, std::vector<uint8_t>>& Extents() const { return extents_; }

 private:
  std::map<int64_t, std::vector<uint8_t>> extents_;
  size_t bytes_ = 0;
};

// What a log holds: the writes of every batch that ends with a valid commit, in log order.
struct TPageLogContents {
  struct Write {
    int64_t offset;
    std::vector<uint8_t> bytes;
  };
  std::vector<Write> writes;
  int32_t batches = 0;
  int64_t committedSize = 0;  // log bytes up to the end of the last valid commit
  int64_t size = 0;           // log bytes in all
  bool staleAfter = false;    // what follows the last commit is a whole record of an older batch
  // Bytes after the last commit other than an older batch: an unfinished batch or damage; never
  // applied.
  bool HasTail() const { return size > committedSize && !staleAfter; }
};
TPageLogContents ParsePageLog(const uint8_t* data, size_t size);

// What a reader found beside a container: nothing, or a log left by a writer that stopped
// before its checkpoint ended.
struct TPageLogState {
  bool present = false;   // a log file with content, not held by a live writer
  int32_t batches = 0;    // committed batches not known to be in place
  int64_t writes = 0;     // their writes
  bool tail = false;      // an uncommitted tail that the next open for writing discards
};

// A checkpoint that failed after its batch was committed and synced: the batch is stored (the
// next open for writing replays it), but the container in place is not to be trusted until then.
class EPageLogCommitted : public EOSError {
 public:
  using EOSError::EOSError;
};

class TPageLog {
 public:
  enum class Mode {
    Create,    // a new container: any old log is emptied, not replayed
    Open,      // an existing container opened for writing: committed batches are replayed
    ReadOnly,  // a reader: committed batches of a log nobody writes are kept in the overlay
  };

  static std::string PathFor(const std::string& containerFileName) { return containerFileName + "-journal"; }

  // Open and Create raise EOSError when the log cannot be opened, and Open raises when a replay
  // cannot be completed (the log is kept for the next attempt). ReadOnly never raises.
  // The first loggedPrefix bytes of the stream are logged even when they are fresh.
  TPageLog(std::string path, TQSFSHugeFile& stream, Mode mode, int64_t loggedPrefix = 0);
  ~TPageLog();
  TPageLog(const TPageLog&) = delete;
  TPageLog& operator=(const TPageLog&) = delete;

  bool Writable() const { return file_ != nullptr; }
  const TPageLogState& FoundState() const { return found_; }

  // Stream transfers through the overlay. Write returns count when the record reached the log.
  // After a short append it keeps the whole granules (pages) that got through and returns their
  // bytes, 0 when none; `reached` tells how far the bytes got, as a short write in place would
  // have reported.
  int32_t Read(int64_t offset, void* buffer, int32_t count);
  int32_t Write(int64_t offset, const void* buffer, int32_t count, int32_t granule, int32_t* reached = nullptr);
  int64_t Size() const;  // the stream's size as the overlay extends it
  // Writes bytes in place unlogged, as fresh bytes are: for pages nothing committed refers to (free
  // as of the last checkpoint), which a crash or a reader never looks at. Bytes the overlay
  // holds are logged as usual.
  int32_t WriteUnreferenced(int64_t offset, const void* buffer, int32_t count);
  // Checkpoints so far (automatic ones included).
  uint64_t Checkpoints() const { return checkpoints_; }

  // Moves everything logged into the container; raises EOSError. Nothing pending: syncs the
  // container alone.
  void Checkpoint();
  // Whether the log has grown past its bound (checked before each write).
  bool WantsCheckpoint() const { return end_ >= nextCheckpointAt_; }
  void PostponeCheckpoint() { nextCheckpointAt_ = end_ + kPageLogCheckpointBytes; }
  bool Pending() const { return end_ > 0 || !overlay_.Empty(); }
  // Tells a writer, before its first write, that the committed content ends at `end`: stream
  // bytes from there on (left by a writer that stopped before its commit) are fresh.
  void LimitFresh(int64_t end);
  // Where fresh bytes begin: writes from here on go in place unlogged.
  int64_t FreshFrom() const { return std::max(freshFrom_, loggedPrefix_); }
  // Closes the log file; removes it when nothing is pending.
  void Close();
  // Gives up what was logged since the last commit record (the overlay and the records after it)
  // and writes nothing from then on. A committed batch stays in the log: a checkpoint that failed
  // while putting it in place leaves it to the next open to replay.
  void Discard();
  bool Discarded() const { return discarded_; }

  const TPageOverlay& Overlay() const { return overlay_; }
  int64_t LogSize() const { return end_; }

 private:
  // Appends one write record; on success also to the overlay. Returns count, or how far the
  // record's bytes got.
  int32_t Append(int64_t offset, const void* buffer, int32_t count);
  int32_t WriteLogged(int64_t offset, const void* buffer, int32_t count, int32_t granule, int32_t* reached);
  // After a checkpoint: what the stream holds now is committed.
  void Checkpointed();
  // Parses a log found beside the container and notes what it holds.
  TPageLogContents Found(const std::vector<uint8_t>& image);
  void Replay(const TPageLogContents& contents);
  // Keeps readers out of the container for an in-place update; raises EOSError(EBUSY) when reads
  // in progress do not end within the bound.
  void KeepReadersOut();
  // After an in-place update: the indicator moves on and readers may come back.
  void LetReadersIn();
  // For a reader: whether the batches it took from the log are still there, not yet known to be
  // in place; once they are gone the overlay is dropped.
  bool BatchesStillPending();
  void Empty();
  // After a checkpoint: the next batch overwrites the log from its start.
  void Restart();

  std::string path_;
  TQSFSHugeFile& stream_;
  std::unique_ptr<os::File> file_;
  std::unique_ptr<TChangeStampWriter> stamp_;  // writers only
  bool readersOut_ = false;
  bool notInPlace_ = false;
  uint64_t checkpoints_ = 0;  // a batch is committed on the device but not (wholly) in place
  std::unique_ptr<os::File> watch_;  // a reader's handle on the log it took batches from
  int64_t watchedEnd_ = 0;
  uint8_t watchedCommit_[kPageLogCommitSize] = {};
  TPageOverlay overlay_;
  TPageLogState found_;
  int64_t end_ = 0;           // log bytes holding good records
  int64_t committedEnd_ = 0;  // log bytes up to the last commit record written
  bool discarded_ = false;
  uint32_t batchRecords_ = 0;  // records since the last commit
  uint32_t batchCrc_ = 0;
  uint32_t generation_ = 1;
  int64_t nextCheckpointAt_ = kPageLogCheckpointBytes;
  int64_t loggedPrefix_ = 0;
  int64_t freshFrom_ = 0;     // the stream's size at the last checkpoint
  bool freshWritten_ = false;  // fresh bytes went in place since the last checkpoint
  std::vector<uint8_t> scratch_;
};

}  // namespace quor
