// Record storage of a table: the record cache (TzrRecordsArray of TRecordsPage) through which
// every record is read, and the write-behind log (TzrBufferLogArray) through which every record
// and BLOB write reaches the files.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/rtl/IntArrays.h"

namespace quor {

class TAbstractFile;

// A run of BLOB blocks: first block number and block count.
struct TzrBLOBPart {
  int32_t first = 0;
  int32_t count = 0;
};
using TzrBLOBPartsArray = std::vector<TzrBLOBPart>;

// What the cache needs of its table: the record count and the stored (plain) records.
class IRecordsStore {
 public:
  virtual ~IRecordsStore() = default;
  virtual int32_t StoredRecordCount() const = 0;
  // Fills `dest` with records first .. first + count - 1 as they are now (pending log copies
  // win over the data file), decrypted.
  virtual void ReadStoredRecords(int32_t first, int32_t count, uint8_t* dest) = 0;
};

// One page of consecutive records held in memory.
class TRecordsPage {
 public:
  TRecordsPage(int32_t maxRecordCount, int32_t recordSize);

  int32_t MaxRecordCount() const { return maxRecordCount_; }
  void SetMaxRecordCount(int32_t value);
  int32_t PageNumber() const { return pageNumber_; }
  int32_t FirstRecordNo() const { return firstRecordNo_; }
  int32_t RecordCount() const { return recordCount_; }
  int32_t UseCount() const { return useCount_; }
  uint32_t LastAccess() const { return lastAccess_; }
  int32_t LockCount() const { return lockCount_; }
  bool Full() const { return recordCount_ >= maxRecordCount_; }

  // Makes the page hold page `pageNumber` (-1 = free), empty.
  void Reset(int32_t pageNumber, uint32_t now);
  // Raises "TRecordsPage.GetRecordPtr - Cannot find record" outside the page's records. `now` is
  // the access tick to note.
  uint8_t* GetRecordPtr(int32_t recNo, uint32_t now);
  void ReadRecords(IRecordsStore& store, int32_t count, uint32_t now);
  void AppendRecord(const uint8_t* record, uint32_t now);
  void CopyRecords(int32_t destRecNo, const uint8_t* source, int32_t count, uint32_t now);
  void DeleteLastRecord();
  void Lock() { ++lockCount_; }
  void Unlock() { if (lockCount_ > 0) --lockCount_; }

 private:
  void Touch(uint32_t now) {
    ++useCount_;
    lastAccess_ = now;
  }

  int32_t maxRecordCount_;
  int32_t recordSize_;
  std::vector<uint8_t> buffer_;  // grows with the records held, up to the capacity
  int32_t firstRecordNo_ = 0;
  int32_t recordCount_ = 0;
  int32_t pageNumber_ = -1;
  int32_t useCount_ = 0;
  uint32_t lastAccess_ = 0;
  int32_t lockCount_ = 0;
};

class TzrRecordsArray {
 public:
  // `cacheSetting`: records per page, -1 = automatic.
  TzrRecordsArray(IRecordsStore& store, int32_t recordSize, int32_t cacheSetting,
                  bool cacheOption);

  // Pointer to the cached record, valid until the next cache operation unless its page is locked.
  uint8_t* GetRecordPtr(int32_t recNo);
  // The record when its page is cached, else null; loads nothing.
  const uint8_t* CachedRecordPtr(int32_t recNo);
  void LockRecordPage(int32_t recNo);
  void UnlockRecordPage(int32_t recNo);
  // Adds the record after the last one (the store's count does not include it yet).
  void AppendRecord(const uint8_t* record);
  // Record `recNo` is deleted; `oldLast` (the former last record) moves into its place.
  void DeleteRecord(int32_t recNo, int32_t oldLast);
  // Set up again for the store's current records (drops every page).
  void SetUp();

  bool BigPageMode() const { return bigPageMode_; }
  bool CacheOption() const { return cacheOption_; }
  int32_t RecordsPerPage() const { return recordsPerPage_; }
  int32_t SlotCount() const { return static_cast<int32_t>(slots_.size()); }
  int32_t CachedPageCount() const { return pageMap_.Count(); }

 private:
  int32_t SlotOfPage(int32_t page) const {
    return page >= 0 && static_cast<size_t>(page) < slotOfPage_.size() ? slotOfPage_[static_cast<size_t>(page)] : -1;
  }
  void MapPage(int32_t page, int32_t slot);
  void UnmapPage(int32_t page);
  // The access tick: read from the clock at every page fault and every 32nd access, which keeps
  // the clock off the path of the comparisons that index maintenance runs by the hundred.
  uint32_t AccessTick();
  int32_t GetPageToUse(int32_t page);
  void LoadPage(int32_t slot);
  void EnsureCurrentPage(int32_t recordCount);
  void LeaveBigPageModeIfDue();
  // While the table fits the memory budget, more slots instead of evicting.
  bool GrowSlots();

  IRecordsStore& store_;
  int32_t recordSize_;
  int32_t cacheSetting_;
  bool cacheOption_;
  std::vector<std::unique_ptr<TRecordsPage>> slots_;
  TzrSortedIntArray pageMap_;
  std::vector<int32_t> slotOfPage_;  // the same map, indexed by page number, -1 = not cached
  uint32_t now_ = 0;
  uint32_t accesses_ = 0;
  int32_t recordsPerPage_ = 1;
  int32_t currentSlot_ = -1;
  bool bigPageMode_ = true;
  bool eviction_ = false;
  uint64_t budgetRecords_ = 0;  // records that fit a third of the available memory
};

// Pending writes of one table, in arrival order.
class TzrBufferLogArray {
 public:
  static constexpr int32_t kMaxEntries = 10000;
  static constexpr uint32_t kMaxAgeMs = 1000;

  TzrBufferLogArray(TAbstractFile* dataFile, TAbstractFile* blobDataFile, int32_t headerSize,
                    int32_t blobBlockSize);

  void SetFiles(TAbstractFile* dataFile, TAbstractFile* blobDataFile);
  void SetHeaderSize(int32_t headerSize) { headerSize_ = headerSize; }

  // Kind 0: a copy of record `recNo` (`size` bytes).
  void AddRecord(int32_t recNo, const uint8_t* record, int32_t size);
  // Kind 1: BLOB data to write over `parts`; the log takes the buffer over.
  void AddBlobData(std::vector<uint8_t> buffer, const TzrBLOBPartsArray& parts);
  // The newest pending copy of record `recNo`, or null.
  const uint8_t* Lookup(int32_t recNo) const;
  // True (after flushing) when the limits are reached.
  bool NeedsFlush();
  void FlushBuffers();

  int32_t EntryCount() const { return static_cast<int32_t>(entries_.size()); }
  uint64_t BufferedBytes() const { return bufferedBytes_; }
  uint64_t ByteLimit() const { return byteLimit_; }

 private:
  struct Entry {
    uint32_t tick;
    int32_t recNo;
    uint8_t kind;
    int32_t size;
    size_t offset;           // kind 0: in records_
    int32_t blobBuffer;      // kind 1: in blobBuffers_
    TzrBLOBPartsArray parts;
  };

  TAbstractFile* dataFile_;
  TAbstractFile* blobDataFile_;
  int32_t headerSize_;
  int32_t blobBlockSize_;
  std::vector<Entry> entries_;
  std::vector<uint8_t> records_;                   // record copies, one after another
  std::vector<std::vector<uint8_t>> blobBuffers_;  // BLOB data taken over
  std::unordered_map<int32_t, size_t> latest_;     // record number -> newest kind-0 entry
  uint64_t bufferedBytes_ = 0;
  uint64_t byteLimit_;
};

}  // namespace quor
