// The cursor: building it, key searches over it and over index orders, fetching records,
// navigation, bookmarks and record numbers, and the searches by field values over it (Locate,
// Lookup, the find operations).
#include <cstring>
#include <vector>

#include "engine/dataset/QuorDataset.h"
#include "engine/dataset/Locate.h"
#include "engine/dataset/MasterDetail.h"
#include "engine/dataset/SearchParser.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

// ---------------------------------------------------------------------------------------------
// Building

bool TQuorDataset::Restricted() const { return MasterLinkActive() || Filtered(); }

// A blank Filter with Filtered on does not count as an expression, yet OnFilterRecord may still
// hide records then. Restricted therefore tests Filtered alone.
bool TQuorDataset::FilterExpressionSet() const { return Filtered() && !Trim(Filter()).empty(); }

TSearchParser& TQuorDataset::ParsedFilter() {
  // Comparing with the text the parser holds avoids parsing for each record and still picks up a
  // Filter changed in the meantime. A text that does not parse raises from here, at its first use.
  if (Filter() != filterParser_->Text()) filterParser_->Parse(Filter());
  return *filterParser_;
}

void TQuorDataset::BuildMasterCondition(const std::vector<TField*>& masterFields) {
  // Without an open table or key fields there is nothing to compare the master values with, and
  // the parser keeps what it had.
  if (!cursorOpen_ || dm_->Indexes().IndexInfo(currentIndex_).fieldNos.empty()) return;
  // Its options stay unset: quoted texts compare partially and letter case counts.
  masterParser_->Parse(BuildMasterConditionText(masterFields, [this](int i) { return GetIndexField(i); }));
}

TSearchParser& TQuorDataset::ParsedMasterCondition() {
  // A parser without operations has not been given the condition yet. RebuildCursor parses it anew
  // each time, so this covers a record tested before that.
  if (masterParser_->OperationCount() == 0) BuildMasterCondition(*ActiveMasterFields());
  return *masterParser_;
}

bool TQuorDataset::IsRecordVisible(const uint8_t* record, bool withFilterEvent) {
  bool visible = true;
  // Each later test runs only if the record has passed the earlier ones, so the handler is not
  // called for records the master condition or the expression already hides.
  if (MasterLinkActive()) visible = ParsedMasterCondition().MatchRecord(record);
  if (visible && FilterExpressionSet()) visible = ParsedFilter().MatchRecord(record);
  if (withFilterEvent && visible && Filtered() && OnFilterRecord) {
    // The handler reads fields: show it the record in the active buffer, then put things back.
    const int32_t saved = pos_;
    // The active buffer is filled from pos_, so pos_ has to move to the record first. Both are put
    // back afterwards, also when the handler throws, or the dataset would stay on the tested
    // record.
    pos_ = RecordIdToCursorPos(BufferRecordId(record));
    RefreshActiveBuffer();
    try {
      OnFilterRecord(*this, visible);
    } catch (...) {
      pos_ = saved;
      RefreshActiveBuffer();
      throw;
    }
    pos_ = saved;
    RefreshActiveBuffer();
  }
  return visible;
}

void TQuorDataset::SetFiltered(bool value) {
  // The base class takes the value first because the rebuild below asks Filtered().
  TDataSet::SetFiltered(value);
  if (!Active()) return;
  if (value) {
    // The options go in before the text, so that Parse already finds them. The text is parsed here
    // even if unchanged, since the options may differ from last time.
    filterParser_->SetOptions(FilterOptions());
    if (!Trim(Filter()).empty()) filterParser_->Parse(Filter());
  }
  RebuildCursor();
  First();
  RefreshActiveBuffer();
  Refresh();
}

void TQuorDataset::TakeSnapshot() {
  // The number taken here marks the table state the cursor reflects; CheckTableChanged compares
  // against it.
  if (dm_) snapshot_ = dm_->ChangeCounter();
}

void TQuorDataset::RebuildAndRefresh() {
  RebuildCursor();
  // Without an active dataset no record is displayed, so only the cursor itself is rebuilt.
  if (Active()) {
    RefreshActiveBuffer();
    Refresh();
  }
}

void TQuorDataset::RebuildCursor() {
  if (!cursorOpen_) return;
  // The physical record number is remembered, not the position, because a new order or filter
  // moves the record to another position.
  const int32_t remembered = pos_ >= 0 && pos_ < cursor_.Count() ? cursor_[pos_] : -1;
  cursor_.Clear();
  cursorBuilt_ = true;
  pos_ = -1;
  // One match byte per physical record; none when every record shows.
  const TBitsArray* visible = nullptr;
  TBitsArray both;
  // The cursor applies the master condition only in the order the link was set up for.
  const bool master = MasterLinkActive() && AnsiLowerCase(dm_->Indexes().IndexInfo(currentIndex_).name) ==
                                                AnsiLowerCase(indexName_);
  if (master) {
    // The master's values may have changed since the last build, so the condition is parsed again
    // and not reused.
    BuildMasterCondition(*ActiveMasterFields());
    masterParser_->Evaluate();
    visible = &masterParser_->Result();
  }
  if (FilterExpressionSet()) {
    TSearchParser& parser = ParsedFilter();
    parser.Evaluate();
    if (visible) {
      // The master bits are copied before combining; And on the original would change the master
      // parser's own result.
      both = *visible;
      both.And(parser.Result());
      visible = &both;
    } else {
      visible = &parser.Result();
    }
  }
  // The index has to be built before its entry count and entries are read.
  dm_->BuildIndex(currentIndex_);
  const IIndexList& list = dm_->Indexes();
  const int32_t n = list.EntryCount(currentIndex_);
  if (!visible) {
    cursor_.SetCount(n);
    int32_t* out = cursor_.Data();
    for (int32_t i = 0; i < n; ++i) out[i] = list.Entry(currentIndex_, i);
  } else {
    std::vector<int32_t> shown;
    shown.reserve(static_cast<size_t>(n));
    // Walking the index keeps its order while hidden records drop out. With the index order 4, 0,
    // 2 and match bits set for 0 and 4, the cursor becomes 4, 0. A record number beyond the match
    // bits counts as hidden.
    for (int32_t i = 0; i < n; ++i) {
      const int32_t rec = list.Entry(currentIndex_, i);
      if (rec < visible->Count() && visible->Get(rec)) shown.push_back(rec);
    }
    cursor_.SetCount(static_cast<int32_t>(shown.size()));
    if (!shown.empty()) std::memcpy(cursor_.Data(), shown.data(), shown.size() * sizeof(int32_t));
  }
  // A remembered record that is now hidden is not found and leaves pos_ at -1.
  if (remembered >= 0 && remembered < dm_->RecordCount()) pos_ = PhysRecNoToCursorPos(remembered);
  // The find list was made for the previous cursor, so each rebuild marks it for renewal.
  MarkFindListStale();
  TakeSnapshot();
}

void TQuorDataset::CheckTableChanged() {
  // Methods that use positions call this first. It costs one comparison while the table is
  // unchanged, but it can rebuild the cursor and change pos_, so a position read before the call
  // may be outdated.
  if (cursorOpen_ && (!cursorBuilt_ || dm_->ChangeCounter() != snapshot_)) RebuildCursor();
}

// ---------------------------------------------------------------------------------------------
// Key searches

int TQuorDataset::CompareRecordKeys(const uint8_t* a, const uint8_t* b, int index, int n) {
  // The prepared key serves when the current index is compared over all its parts. A shorter
  // comparison or another index needs a temporary key limited to n fields.
  if (index == currentIndex_ && n >= currentKey_.PartCount()) return currentKey_.Compare(a, b);
  const TzrKey key(dm_->Indexes().IndexInfo(index), dm_->FieldHeaders(), dm_->Layout(), n);
  return key.Compare(a, b);
}

int TQuorDataset::FinishSearch(int32_t count, int32_t at, bool exact, bool last,
                               const std::function<int(int32_t)>& compare) {
  // `at` is an insertion point and may equal count. In keys 10, 20, 20, 30, seeking 40 gives 4: an
  // exact search answers -1, an inexact one the last entry, 3. With no entries both give -1.
  if (at >= count) return exact ? -1 : count - 1;
  if (compare(at) != 0) return exact ? -1 : at;
  // The search may land on any of several equal entries, so this walks to the end asked for.
  // Seeking 20 in 10, 20, 20, 30 ends at 2 for the last and at 1 for the first.
  const int step = last ? 1 : -1;
  while (at + step >= 0 && at + step < count && compare(at + step) == 0) at += step;
  return at;
}

int TQuorDataset::SearchIndex(const uint8_t* key, int index, bool exact, bool last, int n) {
  // The answer is a position in the index, which also lists records the cursor hides. It has to be
  // turned into a record number before it can be looked up in the cursor.
  dm_->BuildIndex(index);
  const IIndexList& list = dm_->Indexes();
  const TzrKey k(list.IndexInfo(index), dm_->FieldHeaders(), dm_->Layout(), n);
  const int32_t count = list.EntryCount(index);
  auto compare = [&](int32_t p) {
    const int32_t rec = list.Entry(index, p);
    // The lock is taken before the pointer and lasts until the comparison has finished with it.
    TRecordPageLock lock(*dm_, rec);
    return k.Compare(key, dm_->GetRecordPtr(rec));
  };
  return FinishSearch(count, zrInsertionSearch(count, compare), exact, last, compare);
}

int TQuorDataset::SearchCursor(const uint8_t* key, int n, bool exact, bool last) {
  // The cursor must stand in the order of the current index here, because the search relies on
  // sorted entries.
  const TzrKey k(dm_->Indexes().IndexInfo(currentIndex_), dm_->FieldHeaders(), dm_->Layout(), n);
  const int32_t count = cursor_.Count();
  auto compare = [&](int32_t p) {
    const int32_t rec = cursor_[p];
    TRecordPageLock lock(*dm_, rec);
    return k.Compare(key, dm_->GetRecordPtr(rec));
  };
  return FinishSearch(count, zrInsertionSearch(count, compare), exact, last, compare);
}

int32_t TQuorDataset::CursorInsertPosition(const uint8_t* record) {
  return zrInsertionSearch(cursor_.Count(), [&](int32_t p) {
    const int32_t rec = cursor_[p];
    TRecordPageLock lock(*dm_, rec);
    return currentKey_.Compare(record, dm_->GetRecordPtr(rec));
  });
}

int32_t TQuorDataset::FindInCursor(int32_t physRecNo, int32_t* result) {
  const int32_t count = cursor_.Count();
  if (physRecNo < 0 || physRecNo >= dm_->RecordCount()) {
    // The -1 tells a caller that the record number itself was invalid; otherwise `result` holds
    // the insertion point.
    if (result) *result = -1;
    return -1;
  }
  TRecordPageLock lock(*dm_, physRecNo);
  const uint8_t* x = dm_->GetRecordPtr(physRecNo);
  const int32_t at = CursorInsertPosition(x);
  if (result) *result = at;
  if (at < count && cursor_[at] == physRecNo) return at;
  // Records sharing a key stay in no defined order: probe outwards, downwards first.
  for (int32_t d = 1; at - d >= 0 || at + d < count; ++d) {
    if (at - d >= 0 && at - d < count && cursor_[at - d] == physRecNo) return at - d;
    if (at + d < count && cursor_[at + d] == physRecNo) return at + d;
  }
  return -1;
}

int TQuorDataset::PhysRecNoToCursorPos(int32_t physRecNo) { return FindInCursor(physRecNo, nullptr); }

void TQuorDataset::SetTablePositionByPhysRecNo(int32_t physRecNo) {
  int32_t result = 0;
  const int32_t at = FindInCursor(physRecNo, &result);
  if (at < 0)
    throw Exception("TQuorDataSet.SetTablePositionByPhysRecNo - record not found, physRecNo = " +
                    std::to_string(physRecNo) + ", result = " + std::to_string(result) +
                    ", recCount = " + std::to_string(cursor_.Count()));
  // The position changes only after the record was found; a failed call leaves it where it was.
  pos_ = at;
}

int TQuorDataset::RecordIdToCursorPos(int32_t recordId) {
  // This may rebuild the cursor, so the count and pos_ are read after it.
  CheckTableChanged();
  const int32_t count = cursor_.Count();
  if (count == 0) return -1;
  const TRecordLayout& layout = dm_->Layout();
  // Walking the cursor asks for the record at the position it just left: answer that directly.
  if (pos_ >= 0 && pos_ < count && layout.RecordId(dm_->GetRecordPtr(cursor_[pos_])) == recordId) return pos_;
  // The key is an otherwise empty record image that carries only the ID, which is enough for a
  // comparison on the primary key.
  std::vector<uint8_t> key(static_cast<size_t>(layout.recordSize), 0);
  layout.InitRecord(key.data(), recordId);
  const TIndexInfo info = dm_->Indexes().IndexInfo(currentIndex_);
  // When the current index starts with the primary key, the cursor is itself sorted by ID and can
  // be searched directly.
  if (!info.fieldNos.empty() && info.fieldNos[0] < 0) return SearchCursor(key.data(), 1, true, true);
  // In another order the ID is sought in index 0, which has to start with the primary key for this
  // to work. The physical number found there is then looked up in the cursor, which gives -1 if
  // the record is hidden.
  const int found = SearchIndex(key.data(), 0, true, true, 1);
  if (found < 0) return -1;
  return PhysRecNoToCursorPos(dm_->Indexes().Entry(0, found));
}

// ---------------------------------------------------------------------------------------------
// Fetching and navigation

int32_t TQuorDataset::BufferRecordId(const uint8_t* buffer) const { return dm_->Layout().RecordId(buffer); }

TGetResult TQuorDataset::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  if (!cursorOpen_) throw Exception("Error in TQuorDataSet.GetRecord - no table was opened.");
  // The cache holds the BLOB values of one record, and this call may move to another.
  FreeBlobCache();
  CheckTableChanged();
  const int32_t count = cursor_.Count();
  // An empty cursor answers grEOF in each mode, gmCurrent included, so doCheck raises nothing for
  // it.
  if (count == 0) return grEOF;
  const int current = CurrentRecord();
  // The framework may have moved among its buffers, so pos_ is first taken from the record in its
  // current buffer. RefreshActiveBuffer turns this off, since its callers have just set pos_ and
  // want that record read.
  if (!refreshingActive_ && Active() && ActiveBuffer() && current >= 0 && current <= BufferCount()) {
    const int32_t id = BufferRecordId(Buffers(current));
    // An ID above the counter belongs to a record not yet in the table, so searching for it would
    // be pointless.
    if (id <= dm_->AutoIncCounter()) {
      const int p = RecordIdToCursorPos(id);
      if (p != -1) pos_ = p;
    } else {
      pos_ = count;  // a new record not posted yet stands after the last one
    }
  }
  TGetResult result = grOK;
  for (;;) {
    switch (mode) {
      case gmNext:
        // Positions run from -1, before the first record, to count, after the last. With 3
        // records, gmNext goes from -1 to 0, and from 2 to 3 with grEOF; gmPrior then returns to
        // 2.
        if (pos_ < count - 1) {
          ++pos_;
        } else {
          pos_ = count;
          result = grEOF;
        }
        break;
      case gmPrior:
        if (pos_ > 0) {
          --pos_;
        } else {
          pos_ = -1;
          result = grBOF;
        }
        break;
      case gmCurrent:
        if (pos_ < 0 || pos_ >= count) result = grError;
        break;
    }
    if (result != grOK) break;
    // The copy covers the whole record image, so it also does what InternalInitRecord would.
    const int32_t rec = cursor_[pos_];
    std::memcpy(buffer, dm_->GetRecordPtr(rec), static_cast<size_t>(recImageSize_));
    ClearCalcFields(buffer);
    GetCalcFields(buffer);
    // The bookmark area follows the record image and is not part of the copy, so the ID and flag
    // are filled in for each fetch.
    const int32_t id = BufferRecordId(buffer);
    std::memcpy(buffer + recImageSize_, &id, 4);
    buffer[recImageSize_ + 4] = static_cast<uint8_t>(bfCurrent);
    // A record the handler rejects is skipped by going round again in the same direction.
    // gmCurrent has no direction to go in and reports an error.
    if (!Filtered() || !OnFilterRecord || DoFilterRecord(buffer)) break;
    if (mode == gmCurrent) {
      result = grError;
      break;
    }
  }
  if (result == grError && doCheck) throw Exception("TQuorDataSet.GetRecord - No records");
  return result;
}

void TQuorDataset::RefreshActiveBuffer() {
  TRecordBuffer active = ActiveBuffer();
  if (!active || !cursorOpen_) return;
  refreshingActive_ = true;
  try {
    // Without the check, a pos_ outside the cursor raises nothing and leaves the buffer as it was.
    // The flag is reset on both paths; left on, it would stop later fetches from following the
    // framework's current buffer.
    GetRecord(active, gmCurrent, false);
  } catch (...) {
    refreshingActive_ = false;
    throw;
  }
  refreshingActive_ = false;
}

// The start is one step before the first record, so that the gmNext that follows lands on 0.
void TQuorDataset::InternalFirst() { pos_ = -1; }

void TQuorDataset::InternalLast() {
  CheckTableChanged();
  pos_ = cursor_.Count();
}

void TQuorDataset::InternalRefresh() {
  if (!cursorOpen_ || !Active()) return;
  // A reader takes in what other programs stored since; the current record is found again by
  // its id when the buffers are fetched anew.
  if (dm_->ReloadIfChanged()) {
    FreeBlobCache();
    cursorBuilt_ = false;
    pos_ = -1;
  }
  DataEvent(deDataSetChange, 0);
  RebuildCursor();
}

// ---------------------------------------------------------------------------------------------
// Bookmarks

void TQuorDataset::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
  if (!data) throw Exception("Error in TQuorDataSet.GetBookmarkData - 0 pointer Data");
  if (!buffer) throw Exception("Error in TQuorDataSet.GetBookmarkData - 0 pointer Buffer");
  std::memcpy(data, buffer + recImageSize_, 4);
  // Only half of the 8 bookmark bytes carry data; the rest is zeroed so that equal records give
  // equal bytes.
  std::memset(data + 4, 0, 4);
}

void TQuorDataset::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
  if (!data) return;
  if (!buffer) throw Exception("Error in TQuorDataSet.SetBookmarkData - 0 pointer to Buffer.");
  std::memcpy(buffer + recImageSize_, data, 4);
}

TBookmarkFlag TQuorDataset::GetBookmarkFlag(TRecordBuffer buffer) {
  if (!buffer) throw Exception("Error in TQuorDataSet.GetBookmarkFlag - 0 pointer Buffer");
  return static_cast<TBookmarkFlag>(buffer[recImageSize_ + 4]);
}

void TQuorDataset::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  if (!buffer) throw Exception("Error in TQuorDataSet.SetBookmarkFlag - 0 pointer Buffer");
  buffer[recImageSize_ + 4] = static_cast<uint8_t>(flag);
}

void TQuorDataset::InternalGotoBookmark(const uint8_t* bookmark) {
  CheckTableChanged();
  if (!bookmark) throw Exception("Error in TQuorDataSet.InternalGoToBookmark - 0 pointer Bookmark");
  if (Bof() && Eof() && cursor_.Count() == 0) return;
  // A record that is gone or hidden gives -1, which puts the cursor before the first record
  // without raising.
  int p = RecordIdToCursorPos(LoadValue<int32_t>(bookmark));
  if (p > cursor_.Count() - 1) p = cursor_.Count() - 1;
  // During an insert the cache holds values entered for the new record, which are not in the table
  // yet and must survive the move.
  if (State() != dsInsert) FreeBlobCache();
  pos_ = p;
}

void TQuorDataset::InternalSetToRecord(TRecordBuffer buffer) {
  uint8_t bookmark[8] = {};
  // The ID comes from the record image, not from the buffer's bookmark area, so that area need not
  // be filled in.
  const int32_t id = BufferRecordId(buffer);
  std::memcpy(bookmark, &id, 4);
  InternalGotoBookmark(bookmark);
}

bool TQuorDataset::BookmarkValid(const TBookmark& bookmark) {
  if (!cursorOpen_) return false;
  CheckTableChanged();
  if (bookmark.size() < 4) return false;
  // A record that exists but is hidden by the filter or the master link also counts as invalid.
  const int p = RecordIdToCursorPos(LoadValue<int32_t>(bookmark.data()));
  return p >= 0 && p < cursor_.Count();
}

int TQuorDataset::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) {
  // A bookmark shorter than an ID is treated as null: two of them are equal, and one sorts before
  // a real bookmark.
  const bool n1 = b1.size() < 4, n2 = b2.size() < 4;
  if (n1 && n2) return 0;
  if (n2) return 1;
  if (n1) return -1;
  const int32_t x1 = LoadValue<int32_t>(b1.data()), x2 = LoadValue<int32_t>(b2.data());
  // Equal IDs are settled before the lookup, so the answer holds even for a record no longer in
  // the cursor.
  if (x1 == x2) return 0;
  // A missing record has position -1 and sorts before visible ones. Two different records that are
  // both missing share that position and have no order, which raises below.
  const int p1 = RecordIdToCursorPos(x1), p2 = RecordIdToCursorPos(x2);
  if (p1 != p2) return p2 < p1 ? 1 : -1;
  throw Exception("TQuorDataset.CompareBookmarks - equal positions, pos1 = " + std::to_string(p1) +
                  ", x1 = " + std::to_string(x1) + ", x2 = " + std::to_string(x2));
}

// ---------------------------------------------------------------------------------------------
// Record numbers, counts and buffers

int TQuorDataset::GetRecNo() {
  if (!cursorOpen_) throw Exception("Error in TQuorDataSet.GetRecNo - no table was opened.");
  CheckActive();
  CheckTableChanged();
  if (cursor_.Count() == 0) return 0;
  TRecordBuffer active = ActiveBuffer();
  if (!active) return 1;
  // The number follows the record in the active buffer, and pos_ is brought along: position 0 is
  // record number 1.
  const int p = RecordIdToCursorPos(BufferRecordId(active));
  if (p >= 0) {
    pos_ = p;
    return p + 1;
  }
  // A new record is not in the cursor yet and gets the number after the table's record count; in
  // other states a missing record gives 0.
  return State() == dsInsert ? dm_->RecordCount() + 1 : 0;
}

void TQuorDataset::SetRecNo(int value) {
  if (!cursorOpen_) throw Exception("Error in TQuorDataSet.SetRecNo - no table was opened.");
  // Setting the number already shown returns here as well, so it causes no scroll events.
  if (dm_->RecordCount() <= 0 || value < 1 || value > dm_->RecordCount() || !Active() || value == GetRecNo()) return;
  DoBeforeScroll();
  pos_ = value - 1;
  // This makes the framework forget its current buffer. Without it, GetRecord would take pos_ back
  // from the old record during Resync and undo the move.
  CursorPosChanged();
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

int TQuorDataset::GetRecordCount() {
  if (!cursorOpen_) throw Exception("Error in TQuorDataSet.GetRecordCount - no table was opened.");
  CheckTableChanged();
  return cursor_.Count();
}

int TQuorDataset::GetRecordSize() {
  if (!cursorOpen_) throw Exception("Error in TQuorDataSet.GetRecordCount - no table was opened.");
  return recordSize_;
}

TRecordBuffer TQuorDataset::AllocRecordBuffer() {
  const size_t size = static_cast<size_t>(GetRecordSize());
  // The non-throwing form lets a failed allocation surface as the dataset's own exception. The
  // trailing parentheses zero the block, so a fresh buffer holds no stray bytes.
  auto* block = new (std::nothrow) uint8_t[size]();
  if (!block) throw Exception("Error in TQuorDataSet.AllocRecordBuffer - AllocMem returns 0 pointer.");
  return block;
}

void TQuorDataset::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

void TQuorDataset::ClearCalcFields(TRecordBuffer buffer) {
  if (buffer && CalcFieldsSize() > 0)
    std::memset(buffer + recImageSize_ + 8, 0, static_cast<size_t>(CalcFieldsSize()));
}

// ---------------------------------------------------------------------------------------------
// Searches by field values

void TQuorDataset::MarkFindListStale() { findList_->MarkStale(); }

int32_t TQuorDataset::PrepareAndLocate(const std::string& keyFields, const TVariant& keyValues,
                                       TFilterOptions options) {
  if (!cursorOpen_) throw Exception("Error in TQuorDataSet.PrepareAndLocate - table is not opened.");
  // Candidates have to pass the full visibility test, handler included, so a search does not end
  // on a record the user cannot see.
  TDatasetSearchCursor cursor(*this, [this](const uint8_t* record) { return IsRecordVisible(record, true); });
  // The qualifier is required: inside the class the plain name finds this member function, which
  // hides the free one.
  return quor::PrepareAndLocate(*searchTable_, cursor, keyFields, keyValues, options);
}

bool TQuorDataset::Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
  CheckActive();
  CheckBrowseMode();
  // The search runs before the scroll events, so a failed Locate fires none of them.
  const int32_t p = PrepareAndLocate(keyFields, keyValues, LocateFilterOptions(options));
  if (p < 0) return false;
  DoBeforeScroll();
  SetTablePositionByPhysRecNo(p);
  CursorPosChanged();
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

TVariant TQuorDataset::Lookup(const std::string& keyFields, const TVariant& keyValues,
                              const std::string& resultFields) {
  CheckActive();
  CheckBrowseMode();
  if (SplitFieldNames(resultFields).empty())
    throw Exception("Error in TQuorDataSet.Lookup - no result field names in \"" + resultFields + "\".");
  // This brings pos_ in line with the active record, so that the position saved next is the one to
  // return to.
  UpdateCursorPos();
  const int32_t saved = pos_;
  const int32_t p = PrepareAndLocate(keyFields, keyValues, foNoPartialCompare);
  if (p < 0) return TVariant::Null();
  TVariant result;
  try {
    // The record is really made current for a moment, because FieldValues reads through the
    // dataset's fields.
    SetTablePositionByPhysRecNo(p);
    CursorPosChanged();
    Resync(rmExact);
    result = FieldValues(resultFields);
  } catch (...) {
    pos_ = saved;
    throw;
  }
  // Back where it was, without scroll events.
  pos_ = saved < 0 ? 0 : saved;
  // The cursor may have become shorter in the meantime. With no entries left this gives -1.
  if (pos_ > cursor_.Count() - 1) pos_ = cursor_.Count() - 1;
  CursorPosChanged();
  Resync(rmExact);
  return result;
}

bool TQuorDataset::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  CheckTableChanged();
  bool found = false;
  if (!Filter().empty()) {
    TDatasetSearchCursor cursor(*this, [this](const uint8_t* record) { return IsRecordVisible(record, true); });
    // The find operations have a parser of their own, so they work while Filtered is off and leave
    // the active filter's parser alone.
    const int32_t rec = findList_->Find(restart, goForward, *findParser_, Filter(), FilterOptions(), cursor);
    if (rec >= 0) {
      // Find answers with a physical record number. One without a place in the cursor counts as
      // not found, and pos_ stays unchanged.
      const int pos = PhysRecNoToCursorPos(rec);
      found = pos >= 0;
      if (found) pos_ = pos;
    }
  } else {
    if (restart) {
      if (goForward)
        First();
      else
        Last();
    } else {
      MoveBy(goForward ? 1 : -1);
    }
    // Running into the end means there was no record to move to: a step forward from the last
    // record sets Eof and gives false. An empty dataset has both flags set and gives false in
    // either direction.
    found = goForward ? !Eof() : !Bof();
  }
  // Only the filter branch changed pos_ behind the framework's back. First, Last and MoveBy have
  // already brought the buffers along.
  if (found && Active() && !Filter().empty()) {
    CursorPosChanged();
    Resync(rmExact | rmCenter);
  }
  SetFound(found);
  if (found) DoAfterScroll();
  return found;
}

}  // namespace quor
