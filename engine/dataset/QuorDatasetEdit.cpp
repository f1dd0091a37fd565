// Field values between the field objects and the record image, new records, appends, posts and
// deletes, and the in-place maintenance of the cursor that keeps them from rebuilding it.
#include <cmath>
#include <cstring>

#include "engine/dataset/QuorDataset.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

namespace {

constexpr double kMsPerDay = 86400000.0;

// Double quotes inside doubled, the whole between double quotes.
std::string QuotedName(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// The value is a count of milliseconds. Less than one whole day gives no day part: 3600000 /
// 86400000 truncates to 0 and the answer is false, while 86400000 gives 1 and true. Both field
// access methods take false for NULL. memcpy is used because the untyped pointer promises no
// alignment for a double.
bool DateTimeHasDay(const void* data) {
  double ms;
  std::memcpy(&ms, data, 8);
  return std::trunc(ms / kMsPerDay) != 0;
}

int32_t DayNumber(const void* data) {
  int32_t day;
  std::memcpy(&day, data, 4);
  return day;
}

bool IsCalcKind(const TField* field) {
  return field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup;
}

}  // namespace

// Picks the record image that field access works on in the present state. A null result covers an
// empty table in browse state and the states not listed here; GetFieldData then reports no value
// and SetFieldData writes nothing.
TRecordBuffer TQuorDataset::CurrentBuffer() const {
  switch (State()) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
      return ActiveBuffer();
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return FilterBuffer();
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// Field access

bool TQuorDataset::GetFieldData(TField* field, void* buffer) {
  TRecordBuffer rec = CurrentBuffer();
  if (!cursorOpen_ || !rec) return false;
  const int i = field->FieldNo() - 1;
  const int n = dm_->FieldCount();
  // Indexes 0 to n - 1 are stored fields, and n, one past the last, is the record ID. With 5
  // stored fields, FieldNo 6 gives i = 5 and lands here.
  if (i == n) {
    if (buffer) std::memcpy(buffer, rec + dm_->Layout().IdOffset(), 4);
    return true;
  }
  if (IsCalcKind(field)) {
    // Calculated and lookup values stand behind the record image after 8 further bytes, each as a
    // flag byte followed by the value. Flag 0 means no value. SetFieldData writes the same layout,
    // so the two must change together.
    const uint8_t* slot = rec + recImageSize_ + 8 + field->Offset();
    if (!slot[0]) return false;
    if (buffer) std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
    return true;
  }
  if (i < 0 || i >= n) return false;
  const TRecordLayout& layout = dm_->Layout();
  if (layout.IsNull(rec, i)) return false;
  if (!buffer) return true;
  const std::vector<TFieldHeader>& headers = dm_->FieldHeaders();
  if (static_cast<size_t>(i) >= headers.size())
    throw Exception("Error in TQuorDataSet.GetFieldData - FieldNo=." + std::to_string(field->FieldNo()) + " 0 pointer!");
  const TFieldHeader& h = headers[static_cast<size_t>(i)];
  if (IsBlobFieldCode(h.type)) return true;  // read through a BLOB stream
  const uint8_t* data = FieldData(rec, h);
  // The whole field width is copied, terminator included, so the caller's buffer must hold h.width
  // bytes. The copy precedes the zero-day checks, so a date can fill the buffer and still be
  // reported as NULL.
  std::memcpy(buffer, data, static_cast<size_t>(h.width));
  if (h.type == FieldCode(TFieldCode::ftDate)) return DayNumber(data) != 0;
  if (h.type == FieldCode(TFieldCode::ftDateTime)) return DateTimeHasDay(data);
  return true;
}

void TQuorDataset::SetFieldData(TField* field, const void* buffer) {
  TRecordBuffer rec = CurrentBuffer();
  if (rec) {
    const int i = field->FieldNo() - 1;
    const int n = cursorOpen_ ? dm_->FieldCount() : 0;
    if (IsCalcKind(field)) {
      uint8_t* slot = rec + recImageSize_ + 8 + field->Offset();
      slot[0] = buffer ? 1 : 0;
      if (buffer) std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
    } else if (i < 0) {
      return;
    } else if (i < n) {
      // Validation runs before the image is touched, so a value it rejects by raising leaves the
      // record as it was.
      field->Validate(buffer);
      const TRecordLayout& layout = dm_->Layout();
      const std::vector<TFieldHeader>& headers = dm_->FieldHeaders();
      if (static_cast<size_t>(i) >= headers.size())
        throw Exception("Error in TQuorDataSet.SetFieldData - FieldNo=." + std::to_string(field->FieldNo()) +
                        " 0 pointer!");
      if (!buffer) {
        layout.SetNull(rec, headers[static_cast<size_t>(i)], true);
      } else {
        const TFieldHeader& h = headers[static_cast<size_t>(i)];
        const auto* src = static_cast<const uint8_t*>(buffer);
        bool isNull = false;
        if (h.type == FieldCode(TFieldCode::ftString)) isNull = src[0] == 0;
        else if (h.type == FieldCode(TFieldCode::ftWideString)) isNull = src[0] == 0 && src[1] == 0;
        else if (h.type == FieldCode(TFieldCode::ftDate)) isNull = DayNumber(src) == 0;
        else if (h.type == FieldCode(TFieldCode::ftDateTime)) isNull = !DateTimeHasDay(src);
        if (isNull) {
          // The value bytes stay as they were; only the flag says NULL.
          layout.SetNull(rec, h, true);
        } else {
          layout.SetNull(rec, h, false);
          if (!IsBlobFieldCode(h.type)) {
            // The width counts the terminator, one byte for ftString and two for ftWideString: a
            // string field of width 21 takes 20 bytes. The source must have that many readable
            // bytes, however short its text is.
            int32_t width = h.width;
            if (h.type == FieldCode(TFieldCode::ftString)) width -= 1;
            if (h.type == FieldCode(TFieldCode::ftWideString)) width -= 2;
            // The field's terminating zero bytes are never written, so they stay zero.
            std::memcpy(FieldData(rec, h), src, static_cast<size_t>(width));
            if (h.type == FieldCode(TFieldCode::ftString) || h.type == FieldCode(TFieldCode::ftWideString))
              std::memset(FieldData(rec, h) + width, 0, static_cast<size_t>(h.width - width));
          }
        }
      }
    }
    // i == n: the primary key field takes no assignment.
  }
  const TDataSetState s = State();
  if (s != dsCalcFields && s != dsFilter && s != dsNewValue) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

// ---------------------------------------------------------------------------------------------
// Editing

void TQuorDataset::InternalInitRecord(TRecordBuffer buffer) {
  if (!cursorOpen_) {
    std::memset(buffer, 0, static_cast<size_t>(recImageSize_));
    return;
  }
  dm_->Layout().InitRecord(buffer, dm_->NextRecordId());
}

// Searches each unique index with its full key for the values in the buffer and raises on a hit
// that belongs to another record. An edited record with an unchanged key finds itself, which the
// comparison of record IDs lets pass. It must run before the table is written, since the callers
// do not undo a stored record.
void TQuorDataset::CheckUnique(const uint8_t* buffer, const char* operation) {
  const IIndexList& list = dm_->Indexes();
  const int32_t id = BufferRecordId(buffer);
  for (int i = 0; i < list.IndexCount(); ++i) {
    const TIndexInfo info = list.IndexInfo(i);
    if (!(info.options & kIndexOptUnique)) continue;
    const int found = SearchIndex(buffer, i, true, true, static_cast<int>(info.fieldNos.size()));
    if (found < 0) continue;
    const int32_t rec = list.Entry(i, found);
    if (dm_->Layout().RecordId(dm_->GetRecordPtr(rec)) == id) continue;
    DatabaseError(std::string(operation) + " - key violation.\r\nTable name = " + QuotedName(tableName_) +
                  ".\r\nUnique index name = " + QuotedName(info.name) + ".");
  }
}

void TQuorDataset::InternalAddRecord(TRecordBuffer buffer, bool /*append*/) {
  if (!buffer) throw Exception("Error in TQuorDataSet.InternalAddRecord - 0 pointer to Buffer.");
  if (readOnly_) throw Exception("Error in TQuorDataSet.InternalAddRecord - table is read only.");
  CheckTableChanged();
  CheckUnique(buffer, "TQuorDataSet.InternalAddRecord");
  // BLOB values given to AppendRecord or InsertRecord are stored like those of a post.
  PostRecordBlobs(true);
  InsertIntoCursor(buffer);
  TakeSnapshot();
}

void TQuorDataset::InternalPost() {
  CheckRequiredFields();
  if (readOnly_) throw Exception("Error in TQuorDataSet.InternalPost - table is read only.");
  if (!cursorOpen_) throw Exception("Error in TQuorDataSet.InternalPost - table is not open.");
  const TDataSetState s = State();
  if (s != dsEdit && s != dsInsert) throw Exception("Error in TQuorDataSet.InternalPost - invalid state.");
  TRecordBuffer active = ActiveBuffer();
  if (!active) throw Exception("Error in TQuorDataSet.InternalPost - 0 pointer to buffer.");
  CheckTableChanged();
  if (pos_ > cursor_.Count() - 1) pos_ = cursor_.Count() - 1;
  if (pos_ < 0) pos_ = 0;
  // An edited record must still be the one at the cursor: rewriting whatever record the clamped
  // position holds would overwrite another record with this one's values and ID.
  if (s == dsEdit) LocateEditedRecord(active, "InternalPost");
  CheckUnique(active, "TQuorDataSet.InternalPost");
  // Automatic flushing stays off until the BLOBs and the record are both written. Both ways out
  // must turn it on again, hence the catch that does so and raises the same exception further.
  dm_->DisableAutoFlush();
  try {
    PostRecordBlobs(s == dsInsert);
    if (s == dsInsert)
      InsertIntoCursor(active);
    else
      RepositionInCursor(active);
  } catch (...) {
    dm_->EnableAutoFlush(true);
    throw;
  }
  dm_->EnableAutoFlush(true);
  inserting_ = false;
  TakeSnapshot();
}

void TQuorDataset::InternalDelete() {
  if (readOnly_) throw Exception("Error in TQuorDataSet.InternalDelete - table is read only.");
  if (!cursorOpen_) throw Exception("Error in TQuorDataSet.InternalDelete - table is not open.");
  CheckTableChanged();
  if (cursor_.Count() == 0) throw Exception("Error in TQuorDataSet.InternalDelete - no records in table.");
  if (TRecordBuffer active = ActiveBuffer()) LocateEditedRecord(active, "InternalDelete");
  if (dm_->HasBlobs()) DeleteRecordBlobs();
  DeleteFromCursor();
  TakeSnapshot();
  if (ActiveBuffer()) RefreshActiveBuffer();
}

// Makes pos_ name the record with the buffer's ID, or raises if the cursor no longer holds it. The
// ID is compared because physical record numbers change when a delete moves the last record into
// the freed slot. If pos_ is already right, no search is made.
void TQuorDataset::LocateEditedRecord(const uint8_t* buffer, const char* method) {
  const int32_t id = BufferRecordId(buffer);
  const TRecordLayout& layout = dm_->Layout();
  if (pos_ >= 0 && pos_ < cursor_.Count() && layout.RecordId(dm_->GetRecordPtr(cursor_[pos_])) == id) return;
  const int p = RecordIdToCursorPos(id);
  if (p < 0)
    throw Exception(std::string("Error in TQuorDataSet.") + method + " - record " + std::to_string(id) +
                    " no longer exists; it was deleted through another dataset.");
  pos_ = p;
}

// ---------------------------------------------------------------------------------------------
// Cursor maintenance

void TQuorDataset::InsertIntoCursor(uint8_t* buffer) {
  CheckTableChanged();
  // The new record goes to the end of the table, so its number is RecordCount() - 1 after the
  // append, while the returned value is its place in the current index. An unrestricted cursor
  // mirrors that index and takes the place over, with a negative one becoming 0.
  const int32_t a = dm_->zrAppendRecord(buffer, currentIndex_);
  const int32_t newRec = dm_->RecordCount() - 1;
  if (!Restricted()) {
    const int32_t at = a < 0 ? 0 : a;
    cursor_.Insert(at, newRec);
    pos_ = at;
  } else if (IsRecordVisible(buffer, false)) {
    // A restricted cursor holds only visible records, so index positions do not fit it and the
    // place is searched in the cursor itself. A new record that the restriction hides is stored
    // without an entry, and pos_ stays.
    const int32_t at = cursor_.Count() == 0 ? 0 : CursorInsertPosition(buffer);
    cursor_.Insert(at, newRec);
    pos_ = at;
  }
  MarkFindListStale();
  TakeSnapshot();
}

void TQuorDataset::RepositionInCursor(uint8_t* buffer) {
  CheckTableChanged();
  const int32_t x = pos_;
  const int32_t rec = cursor_[x];
  const int32_t w = dm_->zrModifyRecord(buffer, currentIndex_, rec);
  if (!Restricted()) {
    // The same move the table made in its index, so the cursor stays equal to the index order.
    if (w != x && w != x + 1) {
      // w counts positions with the old entry still in place, so x and x + 1 both mean no move.
      // Taking the entry out shifts what follows it: a move from 2 to 5 leaves the record at 4, a
      // move from 5 to 2 leaves it at 2.
      cursor_.Move(x, w);
      pos_ = w > x ? w - 1 : w;
    }
  } else if (!IsRecordVisible(buffer, false)) {
    cursor_.Delete(x);
    if (pos_ >= cursor_.Count()) pos_ = cursor_.Count() - 1;
  } else if (cursor_.Count() > 1) {
    // The entry is taken out before the search because its record already has the new values and
    // could stand out of order there.
    cursor_.Delete(x);
    const int32_t at = CursorInsertPosition(buffer);
    cursor_.Insert(at, rec);
    pos_ = at;
  }
  MarkFindListStale();
  TakeSnapshot();
}

void TQuorDataset::DeleteFromCursor() {
  CheckTableChanged();
  const int32_t p = cursor_[pos_];
  const int32_t last = dm_->RecordCount() - 1;
  const bool restricted = Restricted();
  // Whether the last record is visible, and where it stands in the cursor, is settled before the
  // delete, because the delete moves that record to slot p and its old number ends.
  bool lastVisible = true;
  int32_t lastPos = -1;
  if (restricted) {
    {
      TRecordPageLock lock(*dm_, last);
      lastVisible = IsRecordVisible(dm_->GetRecordPtr(last), false);
    }
    if (p < last && lastVisible) lastPos = PhysRecNoToCursorPos(last);
  }
  const int32_t b = dm_->zrDeleteRecord(currentIndex_, p);
  // Example without restriction: cursor 3, 1, 4, 0, 2 with pos_ 1 gives p = 1 and last = 4. With b
  // = 2 the entry 4 becomes 1, then position 1 is deleted, leaving 3, 1, 0, 2. The rewrite comes
  // first, as b and lastPos still count the entry to be deleted.
  if (p < last) {
    // The last record now lives in slot p.
    if (!restricted)
      cursor_.Set(b, p);
    else if (lastVisible && lastPos >= 0)
      cursor_.Set(lastPos, p);
  }
  cursor_.Delete(pos_);
  if (cursor_.Count() == 0)
    pos_ = -1;
  else if (pos_ >= cursor_.Count())
    pos_ = cursor_.Count() - 1;
  MarkFindListStale();
  TakeSnapshot();
}

}  // namespace quor
