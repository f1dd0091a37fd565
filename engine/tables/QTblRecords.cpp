/*
 * Keeps table records in memory pages and queues record and BLOB writes until a flush. Dividing a
 * record number by the page size gives its page, and the page map gives the slot holding it; a
 * miss takes a free, new or evicted slot and fills it from the store. The slot of the table's last
 * page is remembered, because appends and deletes work at its end. Pages are not written back on
 * eviction, so a changed record has to reach the store by another route. The cache sees the log's
 * pending copies only through the store's reads.
 */
#include "engine/tables/QTblRecords.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/files/AbstractFile.h"
#include "platform/os/Clock.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

namespace {
uint32_t Now() { return os::GetTickCount(); }
}  // namespace

// ---------------------------------------------------------------------------------------------
// TRecordsPage

TRecordsPage::TRecordsPage(int32_t maxRecordCount, int32_t recordSize)
    : maxRecordCount_(std::max(maxRecordCount, 1)), recordSize_(recordSize) {}

void TRecordsPage::SetMaxRecordCount(int32_t value) {
  value = std::max(value, 1);
  try {
    if (recordCount_ > value) recordCount_ = value;
    buffer_.resize(static_cast<size_t>(recordCount_) * static_cast<size_t>(recordSize_));
    buffer_.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    throw Exception("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
  }
  // The new limit is taken over only after the buffer work has succeeded.
  maxRecordCount_ = value;
}

void TRecordsPage::Reset(int32_t pageNumber, uint32_t now) {
  pageNumber_ = pageNumber;
  // Page 3 of 100-record pages starts at record 300. A free page starts at 0 and holds no records,
  // so GetRecordPtr rejects any number on it.
  firstRecordNo_ = pageNumber < 0 ? 0 : pageNumber * maxRecordCount_;
  recordCount_ = 0;
  useCount_ = 0;
  lastAccess_ = now;
  // clear() keeps the capacity, so a recycled page can be refilled without a new allocation. The
  // lock count is left as it was.
  buffer_.clear();
}

uint8_t* TRecordsPage::GetRecordPtr(int32_t recNo, uint32_t now) {
  if (recNo < firstRecordNo_ || recNo >= firstRecordNo_ + recordCount_)
    throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
  Touch(now);
  return buffer_.data() + static_cast<size_t>(recNo - firstRecordNo_) * static_cast<size_t>(recordSize_);
}

void TRecordsPage::ReadRecords(IRecordsStore& store, int32_t count, uint32_t now) {
  if (count > maxRecordCount_) throw Exception("TRecordsPage.ReadRecords - Cannot read so many records.");
  try {
    buffer_.resize(static_cast<size_t>(count) * static_cast<size_t>(recordSize_));
  } catch (const std::bad_alloc&) {
    throw Exception("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
  }
  // The count stays 0 while the store reads, so a page whose read throws shows no records instead
  // of half-filled ones.
  recordCount_ = 0;
  if (count > 0) store.ReadStoredRecords(firstRecordNo_, count, buffer_.data());
  recordCount_ = count;
  Touch(now);
}

void TRecordsPage::AppendRecord(const uint8_t* record, uint32_t now) {
  if (Full()) throw Exception("TRecordsPage.AppendRecord - Page overflow.");
  // The record lands in its place only while buffer_ holds exactly recordCount_ records. `record`
  // must not point into this same buffer, which the insert may move.
  buffer_.insert(buffer_.end(), record, record + recordSize_);
  ++recordCount_;
  Touch(now);
}

void TRecordsPage::CopyRecords(int32_t destRecNo, const uint8_t* source, int32_t count, uint32_t now) {
  if (destRecNo < firstRecordNo_ || destRecNo >= firstRecordNo_ + recordCount_)
    throw Exception("TRecordsPage.CopyRecords - StartRecNo is not in this page.");
  if (destRecNo + count > firstRecordNo_ + recordCount_)
    throw Exception("TRecordsPage.CopyRecords - Copy more records than available.");
  // Source and destination may share this buffer, as when a delete moves the last record to a hole
  // on the same page, hence memmove.
  std::memmove(buffer_.data() + static_cast<size_t>(destRecNo - firstRecordNo_) * static_cast<size_t>(recordSize_),
               source, static_cast<size_t>(count) * static_cast<size_t>(recordSize_));
  Touch(now);
}

void TRecordsPage::DeleteLastRecord() {
  if (recordCount_ <= 0) throw Exception("TRecordsPage.DeleteLastRecord - Page is already empty.");
  --recordCount_;
  // Trimming keeps the buffer length equal to the record count, which the next AppendRecord relies
  // on.
  buffer_.resize(static_cast<size_t>(recordCount_) * static_cast<size_t>(recordSize_));
}

// ---------------------------------------------------------------------------------------------
// TzrRecordsArray

TzrRecordsArray::TzrRecordsArray(IRecordsStore& store, int32_t recordSize, int32_t cacheSetting,
                                 bool cacheOption)
    : store_(store), recordSize_(recordSize), cacheSetting_(cacheSetting), cacheOption_(cacheOption) {
  SetUp();
}

void TzrRecordsArray::SetUp() {
  const uint64_t available = os::AvailablePhysicalMemory() / 3;
  budgetRecords_ = available / static_cast<uint64_t>(std::max(recordSize_, 1));
  const int32_t count = store_.StoredRecordCount();
  // With 300,000,000 bytes available and 100-byte records the budget is 1,000,000 records, so a
  // table of 1,500,000 turns big pages off. Nothing in this class turns them on again; a later
  // SetUp stays in single-record pages.
  if (budgetRecords_ < static_cast<uint64_t>(count) || cacheOption_) bigPageMode_ = false;
  slots_.clear();
  pageMap_ = TzrSortedIntArray();
  slotOfPage_.clear();
  if (bigPageMode_) {
    if (cacheSetting_ == -1) {
      // A budget of 1,000,000 records gives 333,334 per page, so a table within the budget spans
      // at most three pages.
      const uint64_t perPage = budgetRecords_ / 3 + 1;
      recordsPerPage_ = static_cast<int32_t>(std::min<uint64_t>(perPage, 0x7FFFFFFF));
    } else {
      recordsPerPage_ = std::max(cacheSetting_, 1);
    }
    // The slots start as null pointers; GetPageToUse creates the page objects when they are first
    // needed.
    slots_.resize(50);
  } else {
    recordsPerPage_ = 1;
    slots_.resize(25);
  }
  // Old slot numbers mean nothing after a rebuild; -1 makes EnsureCurrentPage look up the last
  // page again.
  currentSlot_ = -1;
  eviction_ = false;
}

// Both maps must change together: SlotOfPage reads the array, CachedPageCount the sorted map.
void TzrRecordsArray::MapPage(int32_t page, int32_t slot) {
  pageMap_.Add(page, slot);
  if (static_cast<size_t>(page) >= slotOfPage_.size()) slotOfPage_.resize(static_cast<size_t>(page) + 1, -1);
  slotOfPage_[static_cast<size_t>(page)] = slot;
}

void TzrRecordsArray::UnmapPage(int32_t page) {
  pageMap_.Delete(page);
  if (page >= 0 && static_cast<size_t>(page) < slotOfPage_.size()) slotOfPage_[static_cast<size_t>(page)] = -1;
}

uint32_t TzrRecordsArray::AccessTick() {
  if ((accesses_++ & 31) == 0) now_ = Now();
  return now_;
}

void TzrRecordsArray::LeaveBigPageModeIfDue() {
  if (!eviction_ || !bigPageMode_) return;
  // SetUp destroys the pages, and a caller may still hold a pointer into a locked one, so a single
  // lock postpones the switch to a later call.
  for (const auto& page : slots_)
    if (page && page->LockCount() > 0) return;
  bigPageMode_ = false;
  SetUp();
}

bool TzrRecordsArray::GrowSlots() {
  if (!bigPageMode_) return false;
  // With a budget of 1,000,000 records and 10,000 per page, the 50 initial slots can grow to 100;
  // a 101st would cover 1,010,000 and is refused.
  const uint64_t covered = (static_cast<uint64_t>(slots_.size()) + 1) * static_cast<uint64_t>(recordsPerPage_);
  if (covered > budgetRecords_) return false;
  slots_.emplace_back();
  return true;
}

// Tries a free or not yet created slot first, then an added slot, and evicts last. The page comes
// back mapped but empty, so the caller must load it or append to it at once.
int32_t TzrRecordsArray::GetPageToUse(int32_t page) {
  int32_t taken = -1;
  const int32_t slotCount = SlotCount();
  for (int32_t s = 0; s < slotCount && taken < 0; ++s) {
    // The last page is passed over, since currentSlot_ would otherwise name a slot that holds some
    // other page.
    if (s == currentSlot_) continue;
    auto& p = slots_[static_cast<size_t>(s)];
    if (!p) {
      p = std::make_unique<TRecordsPage>(recordsPerPage_, recordSize_);
      taken = s;
    } else if (p->LockCount() == 0 && p->PageNumber() == -1) {
      taken = s;
    }
  }
  if (taken < 0 && GrowSlots()) {
    taken = SlotCount() - 1;
    slots_[static_cast<size_t>(taken)] = std::make_unique<TRecordsPage>(recordsPerPage_, recordSize_);
  }
  // The idle times below need a fresh tick, not the one AccessTick may have kept for up to 31
  // accesses. LoadPage uses it too.
  now_ = Now();
  const uint32_t now = now_;
  if (taken < 0) {
    // Victim: the oldest among the first unlocked page and every unlocked page idle for more
    // than 100 ms.
    int32_t firstUnlocked = -1;
    for (int32_t s = 0; s < slotCount; ++s) {
      if (s == currentSlot_) continue;
      const auto& p = slots_[static_cast<size_t>(s)];
      if (p->LockCount() != 0) continue;
      if (firstUnlocked < 0) {
        firstUnlocked = s;
        taken = s;
        continue;
      }
      // If the first unlocked page has been idle for 40 ms, a later one idle for 90 ms is passed
      // over, one idle for 250 ms replaces it, and one idle for 180 ms after that does not. The
      // unsigned subtraction stays right when the tick counter wraps.
      if (now - p->LastAccess() > 100 &&
          now - p->LastAccess() > now - slots_[static_cast<size_t>(taken)]->LastAccess())
        taken = s;
    }
    if (taken < 0) throw Exception("TzrRecordsArray.GetPageToUse - There are no free pages.");
  }
  TRecordsPage& p = *slots_[static_cast<size_t>(taken)];
  if (p.PageNumber() != -1) {
    UnmapPage(p.PageNumber());
    // Only noted here: leaving big page mode at this point would void the page and slot numbers
    // the callers are working with. The next append acts on it.
    eviction_ = true;
  }
  MapPage(page, taken);
  p.Reset(page, now);
  return taken;
}

void TzrRecordsArray::LoadPage(int32_t slot) {
  TRecordsPage& p = *slots_[static_cast<size_t>(slot)];
  // With 1005 stored records and 100 per page, page 10 loads 5 records.
  const int32_t count = std::min(p.MaxRecordCount(), store_.StoredRecordCount() - p.FirstRecordNo());
  try {
    p.ReadRecords(store_, std::max(count, 0), now_);
  } catch (...) {
    // A page that failed to load (a record that does not decrypt) must not stay mapped empty:
    // the next access tries again and reports the same failure.
    UnmapPage(p.PageNumber());
    // Reset overwrites the page number, so it has to follow the unmapping. Number -1 offers the
    // slot for reuse.
    p.Reset(-1, now_);
    throw;
  }
}

void TzrRecordsArray::EnsureCurrentPage(int32_t recordCount) {
  if (currentSlot_ >= 0) return;
  if (static_cast<int64_t>(SlotCount()) * recordsPerPage_ < recordCount &&
      static_cast<uint64_t>(recordCount) > budgetRecords_) {
    eviction_ = true;
    LeaveBigPageModeIfDue();
  }
  // Computed after the possible mode switch, which changes recordsPerPage_. At 100 per page, 1000
  // records give page 9, which is full, and 1001 give page 10.
  const int32_t page = recordCount > 0 ? (recordCount - 1) / recordsPerPage_ : 0;
  int32_t slot = SlotOfPage(page);
  if (slot < 0) {
    slot = GetPageToUse(page);
    if (recordCount > 0) LoadPage(slot);
  }
  currentSlot_ = slot;
}

uint8_t* TzrRecordsArray::GetRecordPtr(int32_t recNo) {
  // Division truncates toward zero, so record -1 can fall on page 0; if that is cached, the page's
  // own range check rejects it.
  const int32_t page = recNo / recordsPerPage_;
  int32_t slot = SlotOfPage(page);
  if (slot < 0) {
    // Never map a page of records that do not exist: appending would map it a second time.
    if (recNo < 0 || recNo >= store_.StoredRecordCount())
      throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
    slot = GetPageToUse(page);
    LoadPage(slot);
  }
  return slots_[static_cast<size_t>(slot)]->GetRecordPtr(recNo, AccessTick());
}

// Null means only that the page is absent; a number beyond the records of a cached page still
// throws.
const uint8_t* TzrRecordsArray::CachedRecordPtr(int32_t recNo) {
  const int32_t slot = SlotOfPage(recNo / recordsPerPage_);
  return slot < 0 ? nullptr : slots_[static_cast<size_t>(slot)]->GetRecordPtr(recNo, AccessTick());
}

// A locked page is not chosen for eviction. The page must already be cached, and each lock needs
// its own unlock because the page counts them.
void TzrRecordsArray::LockRecordPage(int32_t recNo) {
  const int32_t slot = SlotOfPage(recNo / recordsPerPage_);
  if (slot < 0) throw Exception("TzrRecordsArray.LockRecordPage - Page is already unloaded.");
  slots_[static_cast<size_t>(slot)]->Lock();
}

void TzrRecordsArray::UnlockRecordPage(int32_t recNo) {
  const int32_t slot = SlotOfPage(recNo / recordsPerPage_);
  if (slot < 0) throw Exception("TzrRecordsArray.UnlockRecordPage - Page is already unloaded.");
  slots_[static_cast<size_t>(slot)]->Unlock();
}

void TzrRecordsArray::AppendRecord(const uint8_t* record) {
  // Has to run before EnsureCurrentPage, because a switch forgets the current slot and changes the
  // page size.
  LeaveBigPageModeIfDue();
  const int32_t count = store_.StoredRecordCount();
  EnsureCurrentPage(count);
  TRecordsPage* current = slots_[static_cast<size_t>(currentSlot_)].get();
  if (current->Full()) {
    // The next page holds no stored records yet, so it is not loaded. The full page is still
    // current during the search and therefore stays cached.
    const int32_t next = current->PageNumber() + 1;
    const int32_t slot = GetPageToUse(next);
    currentSlot_ = slot;
    current = slots_[static_cast<size_t>(slot)].get();
  }
  current->AppendRecord(record, AccessTick());
}

void TzrRecordsArray::DeleteRecord(int32_t recNo, int32_t oldLast) {
  // If the last page must be loaded here, the store has to count `oldLast` still, or the page
  // would come in without it.
  EnsureCurrentPage(oldLast + 1);
  TRecordsPage* current = slots_[static_cast<size_t>(currentSlot_)].get();
  if (recNo != oldLast) {
    const int32_t slot = SlotOfPage(recNo / recordsPerPage_);
    // An uncached target page needs no copy; it is read from the store when next used.
    if (slot >= 0) {
      const uint32_t now = AccessTick();
      const uint8_t* last = current->GetRecordPtr(oldLast, now);
      slots_[static_cast<size_t>(slot)]->CopyRecords(recNo, last, 1, now);
    }
  }
  current->DeleteLastRecord();
  // With 100 per page, deleting record 200 as the last one empties page 2 and makes page 1
  // current. Page 0 stays even when empty, ready for the next append.
  if (current->RecordCount() == 0 && current->PageNumber() > 0) {
    const int32_t previous = current->PageNumber() - 1;
    UnmapPage(current->PageNumber());
    slots_[static_cast<size_t>(currentSlot_)].reset();
    // Cleared before the search, so that GetPageToUse may take the slot just emptied.
    currentSlot_ = -1;
    int32_t slot = SlotOfPage(previous);
    if (slot < 0) {
      slot = GetPageToUse(previous);
      LoadPage(slot);
    }
    currentSlot_ = slot;
  }
}

// ---------------------------------------------------------------------------------------------
// TzrBufferLogArray

TzrBufferLogArray::TzrBufferLogArray(TAbstractFile* dataFile, TAbstractFile* blobDataFile,
                                     int32_t headerSize, int32_t blobBlockSize)
    : dataFile_(dataFile),
      blobDataFile_(blobDataFile),
      headerSize_(headerSize),
      blobBlockSize_(blobBlockSize),
      byteLimit_(os::AvailablePhysicalMemory() / 10) {}

// Entries already queued stay queued and go to the files set here.
void TzrBufferLogArray::SetFiles(TAbstractFile* dataFile, TAbstractFile* blobDataFile) {
  dataFile_ = dataFile;
  blobDataFile_ = blobDataFile;
}

// Offset and entry index are taken before the containers grow, so they name the new copy. An older
// copy of the same record stays queued, but Lookup no longer finds it.
void TzrBufferLogArray::AddRecord(int32_t recNo, const uint8_t* record, int32_t size) {
  Entry e{Now(), recNo, 0, size, records_.size(), -1, {}};
  records_.insert(records_.end(), record, record + size);
  latest_[recNo] = entries_.size();
  entries_.push_back(std::move(e));
  bufferedBytes_ += static_cast<uint64_t>(size);
}

void TzrBufferLogArray::AddBlobData(std::vector<uint8_t> buffer, const TzrBLOBPartsArray& parts) {
  const int32_t size = static_cast<int32_t>(buffer.size());
  Entry e{Now(), -1, 1, size, 0, static_cast<int32_t>(blobBuffers_.size()), parts};
  blobBuffers_.push_back(std::move(buffer));
  entries_.push_back(std::move(e));
  bufferedBytes_ += static_cast<uint64_t>(size);
}

// The pointer leads into records_, so the next AddRecord or flush may invalidate it.
const uint8_t* TzrBufferLogArray::Lookup(int32_t recNo) const {
  const auto it = latest_.find(recNo);
  if (it == latest_.end()) return nullptr;
  return records_.data() + entries_[it->second].offset;
}

bool TzrBufferLogArray::NeedsFlush() {
  if (entries_.empty()) return false;
  // The front entry is the oldest, so its age stands for the whole queue. Age is checked only when
  // this is called; no timer runs here.
  if (bufferedBytes_ >= byteLimit_ || entries_.size() >= static_cast<size_t>(kMaxEntries) ||
      Now() - entries_.front().tick > kMaxAgeMs) {
    FlushBuffers();
    return true;
  }
  return false;
}

void TzrBufferLogArray::FlushBuffers() {
  size_t i = 0;
  int64_t position = -1;  // where the data file stands after our last write
  while (i < entries_.size()) {
    const Entry& e = entries_[i];
    if (e.kind == 0) {
      // Consecutive records whose copies lie one after another go out in one write.
      size_t j = i + 1;
      while (j < entries_.size() && entries_[j].kind == 0 && entries_[j].size == e.size &&
             entries_[j].recNo == entries_[j - 1].recNo + 1 &&
             entries_[j].offset == entries_[j - 1].offset + static_cast<size_t>(e.size))
        ++j;
      // With a 512-byte header and 100-byte records, pending records 5, 6 and 7 go out as one
      // write of 300 bytes at 1012.
      const int64_t target = static_cast<int64_t>(headerSize_) + static_cast<int64_t>(e.recNo) * e.size;
      if (position != target) {
        dataFile_->SetPosition(static_cast<int32_t>(target));
      }
      const int32_t bytes = static_cast<int32_t>((j - i) * static_cast<size_t>(e.size));
      dataFile_->WriteBuffer(records_.data() + e.offset, bytes);
      position = target + bytes;
      i = j;
    } else {
      const std::vector<uint8_t>& data = blobBuffers_[static_cast<size_t>(e.blobBuffer)];
      size_t taken = 0;
      for (const TzrBLOBPart& part : e.parts) {
        const int32_t asked = part.count * blobBlockSize_;
        blobDataFile_->SetPosition(part.first * blobBlockSize_);
        // The inner min keeps the unsigned subtraction from wrapping once the parts ask for more
        // than the buffer holds.
        const int32_t available = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(asked), data.size() - std::min(taken, data.size())));
        const int32_t written = available > 0 ? blobDataFile_->Write(data.data() + taken, available) : 0;
        // The buffer must fill its parts to the last whole block, as a shorter rest counts as a
        // write error too.
        if (written != asked)
          throw Exception("TzrBufferLogArray.FlushBuffers - error writing data to blob file, xx = " +
                          std::to_string(written) + ", bc = " + std::to_string(asked));
        taken += static_cast<size_t>(asked);
      }
      ++i;
    }
  }
  // Reached only when all writes succeeded; after an exception the entries remain, and the next
  // flush starts again from the first.
  entries_.clear();
  records_.clear();
  blobBuffers_.clear();
  latest_.clear();
  bufferedBytes_ = 0;
}

}  // namespace quor
