/*
 * Keeps a window of record buffers over a cursor that the derived dataset moves, and runs states,
 * events and edits on top of it. While open there is one buffer more than bufferCount_: the first
 * recordCount_ hold records, and the next is a spare that receives a read before MoveBuffer
 * rotates it into place. currentRecord_ remembers which buffer the cursor was last placed on.
 * Navigation first settles a pending edit through CheckBrowseMode. After a post, cancel or delete,
 * Resync rebuilds the window around the cursor, and DataEvent passes changes on to the data
 * sources.
 */
#include "platform/db/DataSet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/db/DataSource.h"
#include "platform/db/DbConvert.h"
#include "platform/rtl/Strings.h"

namespace quor {

namespace {

// A static inside the function is built on first use, so a handler can be set even during static
// initialisation.
TApplicationExceptionHandler& ExceptionHandler() {
  static TApplicationExceptionHandler handler;
  return handler;
}

// Scratch space for one field value: on the stack for the usual small fields.
class TScratch {
 public:
  // Up to 512 bytes stay inside the object, more goes to the heap. Both are zeroed, so bytes that
  // a reader leaves untouched are zero.
  explicit TScratch(size_t size) {
    if (size <= sizeof small_) {
      std::memset(small_, 0, sizeof small_);
      data_ = small_;
    } else {
      big_ = std::make_unique<uint8_t[]>(size);
      std::memset(big_.get(), 0, size);
      data_ = big_.get();
    }
  }
  uint8_t* data() { return data_; }

 private:
  alignas(8) uint8_t small_[512];
  std::unique_ptr<uint8_t[]> big_;
  uint8_t* data_;
};

// Room for any native value of `field`, also for converters that count a wide text's
// length in characters rather than bytes.
size_t ScratchSize(const TField* field) { return static_cast<size_t>(field->DataSize() + 1) * 2; }

bool IsEditState(TDataSetState s) { return s == dsEdit || s == dsInsert; }

}  // namespace

void SetApplicationExceptionHandler(TApplicationExceptionHandler handler) {
  ExceptionHandler() = std::move(handler);
}

// Meant to be called from a catch block; outside one there is no current exception and it returns
// at once. The exception is rethrown here so that its type can be told.
void HandleApplicationException() {
  std::exception_ptr p = std::current_exception();
  if (!p) return;
  try {
    std::rethrow_exception(p);
  } catch (const EOperationAborted&) {
    // Aborts are silent by design.
  } catch (const std::exception& e) {
    if (ExceptionHandler()) ExceptionHandler()(e);
    else std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Unknown exception\n");
  }
}

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  // Detach without the buffer bookkeeping: the derived dataset is already gone.
  std::vector<TDataSource*> sources = dataSources_;
  // The list is emptied before the sources are told, so whatever UpdateState sets off finds no
  // source attached here. The loop runs over the copy.
  dataSources_.clear();
  for (TDataSource* s : sources) {
    s->dataset_ = nullptr;
    s->UpdateState();
  }
}

// ---- opening and closing ----

void TDataSet::SetActive(bool value) {
  if (value == Active()) return;
  if (value) DoOpen();
  else DoClose();
}

void TDataSet::DoOpen() {
  Fire(BeforeOpen);
  // Noted before InternalOpen, which could fill fields_ and hide that there were none beforehand.
  defaultFields_ = fields_.empty();
  internalOpenComplete_ = false;
  try {
    InternalOpen();
    // Has to be set before UpdateBufferCount, which otherwise returns without allocating or
    // filling the window.
    internalOpenComplete_ = true;
    bof_ = true;
    UpdateBufferCount();
  } catch (...) {
    // Undo what the open did, then report the first error.
    try {
      ClearBuffers();
      SetBufListSize(0);
      bufferCount_ = 0;
      InternalClose();
    } catch (...) {
    }
    internalOpenComplete_ = false;
    // Set directly, not through SetState, so no state event goes out for an open that did not
    // complete.
    state_ = dsInactive;
    throw;
  }
  SetState(dsBrowse);
  Fire(AfterOpen);
  if (!IsEmpty()) DoAfterScroll();
}

void TDataSet::DoClose() {
  Fire(BeforeClose);
  // Data sources hear of the closed state while the buffers still exist. Freeing first would leave
  // them with buffers that are gone.
  SetState(dsInactive);
  FreeFieldBuffers();
  ClearBuffers();
  SetBufListSize(0);
  bufferCount_ = 0;
  InternalClose();
  internalOpenComplete_ = false;
  Fire(AfterClose);
}

// ---- the buffer window ----

void TDataSet::SetBufListSize(int count) {
  while (static_cast<int>(buffers_.size()) < count) buffers_.push_back(AllocRecordBuffer());
  while (static_cast<int>(buffers_.size()) > count) {
    FreeRecordBuffer(buffers_.back());
    buffers_.pop_back();
  }
}

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen() || !internalOpenComplete_) return;
  // The window is as large as the most demanding link asks, and at least one record. Links asking
  // for 1 and 10 give a window of 10 and, with the spare, 11 buffers.
  int n = 1;
  for (TDataSource* s : dataSources_)
    for (TDataLink* l : s->links_) n = std::max(n, l->BufferCount());
  SetBufferCount(n);
}

void TDataSet::SetBufferCount(int value) {
  if (value == bufferCount_ && static_cast<int>(buffers_.size()) == value + 1) return;
  if (value >= bufferCount_ || buffers_.empty()) {
    SetBufListSize(value + 1);
    bufferCount_ = value;
    // Fill the larger window, unless a record is being edited in it.
    if (!IsEditState(state_)) {
      GetNextRecords();
      GetPriorRecords();
    }
    return;
  }
  // Shrinking: keep the active record inside the smaller window.
  if (activeRecord_ >= value) {
    // Rotates leading records out until the active one is the last in the smaller window.
    // Shrinking from 10 to 4 with record 7 active gives k = 4, and the active index becomes 3.
    int k = activeRecord_ - value + 1;
    for (int i = 0; i < k; ++i) MoveBuffer(0, static_cast<int>(buffers_.size()) - 1);
    recordCount_ -= k;
    activeRecord_ -= k;
    bof_ = false;
  }
  if (recordCount_ > value) {
    // Records beyond the new size are dropped from the window, so its end is no longer the end of
    // the data.
    recordCount_ = value;
    eof_ = false;
  }
  SetBufListSize(value + 1);
  bufferCount_ = value;
  CursorPosChanged();
}

// Forgets the records but keeps the buffers allocated. Both end flags set is the mark of an empty
// dataset.
void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

// Declares buffer 0 to be the sole record. Both end flags are cleared here, so callers that know
// an end was reached set its flag afterwards.
void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

// Only pointers move, and the other buffers keep their order: moving 0 to 3 in A B C D gives B C D
// A, and moving 3 to 0 gives D A B C.
void TDataSet::MoveBuffer(int from, int to) {
  if (from == to) return;
  auto b = buffers_.begin();
  if (from < to) std::rotate(b + from, b + from + 1, b + to + 1);
  else std::rotate(b + to, b + from, b + from + 1);
}

void TDataSet::SetCurrentRecord(int index) {
  if (currentRecord_ == index) return;
  TRecordBuffer buffer = buffers_[static_cast<size_t>(index)];
  // The flag decides how the cursor is placed. A new record at either end of the data has no
  // neighbour to go to, so its bfBOF or bfEOF flag sends the cursor to that end.
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted: InternalSetToRecord(buffer); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
  }
  currentRecord_ = index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (recordCount_ > 0) {
    SetCurrentRecord(recordCount_ - 1);
    // In this case the cursor stands on the record that has to follow the inserted one, so it is
    // read in place. gmNext would skip it.
    if (state_ == dsInsert && currentRecord_ == activeRecord_ && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  // Reads into the spare buffer, so a failed read leaves the records of the window intact.
  bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)], mode, true) == grOK;
  if (ok) {
    // An empty window starts with this record and a part-filled one grows. A full one rotates its
    // first buffer to the back: A B C with spare D becomes B C D with A as the new spare.
    if (recordCount_ == 0) ActivateBuffers();
    else if (recordCount_ < bufferCount_) ++recordCount_;
    else MoveBuffer(0, recordCount_);
    currentRecord_ = recordCount_ - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  bool ok = GetRecord(buffers_[static_cast<size_t>(recordCount_)], gmPrior, true) == grOK;
  if (ok) {
    if (recordCount_ == 0) {
      ActivateBuffers();
    } else {
      MoveBuffer(recordCount_, 0);
      if (recordCount_ < bufferCount_) {
        // While the window grows, the active index moves with its record: with A and B shown and B
        // active at 1, reading Z in front makes B active at 2.
        ++recordCount_;
        ++activeRecord_;
      }
    }
    currentRecord_ = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

// Stops when the window is full or a read fails, so it does not scroll records out.
int TDataSet::GetNextRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++n;
  return n;
}

void TDataSet::SetActiveRecordIndex(int index) {
  // An index outside the window is ignored. Index 0 is accepted even when there are no records.
  if (index >= 0 && index < std::max(recordCount_, 1)) activeRecord_ = index;
}

TRecordBuffer TDataSet::ActiveBuffer() const {
  // Null only while no buffers are allocated. With an empty window the result is buffer 0, which
  // then holds no record.
  if (buffers_.empty()) return nullptr;
  return buffers_[static_cast<size_t>(activeRecord_)];
}

void TDataSet::Resync(TResyncModes mode) {
  if (buffers_.empty()) return;
  TRecordBuffer spare = buffers_[static_cast<size_t>(recordCount_)];
  // An exact resync insists on the very record the cursor stands on. Otherwise a vanished record
  // is replaced by the next one, then by the prior one, and if none can be read the dataset is
  // shown as empty.
  if (mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError("Record not found");
  } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
             GetRecord(spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // How many records should stand above the current one: 4 in a centred window of 10, otherwise as
  // many as before, so the row stays in place. It must be taken before ActivateBuffers resets
  // activeRecord_.
  int count = (mode & rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    // Fills below the current record first. If the data ends before the window is full, the
    // remaining room is filled from above.
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

// ---- navigation ----

void TDataSet::First() { FillFromEnd(false); }

void TDataSet::Last() { FillFromEnd(true); }

void TDataSet::FillFromEnd(bool last) {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  // The end's flag is set also when the fill fails, so that controls show where the cursor went.
  bool& atEnd = last ? eof_ : bof_;
  try {
    if (last) {
      InternalLast();
      // The first backward read makes the last record active. GetPriorRecords then adds records in
      // front of it and shifts the active index along.
      GetPriorRecord();
      GetPriorRecords();
    } else {
      InternalFirst();
      GetNextRecord();
      GetNextRecords();
    }
  } catch (...) {
    atEnd = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  // Set after the fill, because ActivateBuffers clears both flags when the first record arrives.
  atEnd = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// Returns the signed number of records really moved: MoveBy(-5) from the second record of the data
// gives -1.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int result = 0;
  DoBeforeScroll();
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    // Both flags are dropped before moving. StepWindow sets the one whose end it runs into.
    bof_ = false;
    eof_ = false;
    int scroll = 0;
    const int step = distance > 0 ? 1 : -1;
    try {
      while (distance != 0 && StepWindow(step > 0, scroll)) {
        distance -= step;
        result += step;
      }
    } catch (...) {
      DataEvent(deDataSetScroll, scroll);
      throw;
    }
    DataEvent(deDataSetScroll, scroll);
    DoAfterScroll();
  }
  return result;
}

// Moves the active record one place, first inside the window and at its edge by reading one more
// record. In a full window of 3 with record 2 active, a step forward reads one, keeps index 2 and
// lowers scroll by 1.
bool TDataSet::StepWindow(bool forward, int& scroll) {
  if (forward ? activeRecord_ < recordCount_ - 1 : activeRecord_ > 0) {
    activeRecord_ += (forward ? 1 : -1);
    return true;
  }
  // Taken before the read, which may itself fill the last free place.
  const bool full = recordCount_ >= bufferCount_;
  if (!(forward ? GetNextRecord() : GetPriorRecord())) {
    (forward ? eof_ : bof_) = true;
    return false;
  }
  // A full window drops the record at its far edge: the records shown move one place.
  if (full) scroll -= (forward ? 1 : -1);
  activeRecord_ = forward ? recordCount_ - 1 : 0;
  return true;
}

// ---- editing ----

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      // Lets controls write pending input into the fields first. That can set modified_, which is
      // therefore tested afterwards.
      UpdateRecord();
      if (modified_) Post();
      else Cancel();
      break;
    case dsSetKey: Post(); break;
    default: break;
  }
}

void TDataSet::UpdateRecord() {
  if (!IsEditState(state_) && state_ != dsSetKey) DatabaseError("Dataset not in edit or insert mode");
  DataEvent(deUpdateRecord, 0);
}

// Places the cursor on the active record and runs the operation until it succeeds or the error
// event gives up. Without a handler the action stays daFail and the original error goes on;
// daAbort turns it into a silent abort. Exceptions other than EDatabaseError pass straight
// through.
void TDataSet::CheckOperation(const std::function<void()>& operation, TDataSetErrorEvent& errorEvent) {
  for (;;) {
    try {
      UpdateCursorPos();
      operation();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (errorEvent) errorEvent(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EOperationAborted();
      // daRetry: run the operation again.
    }
  }
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // The default mark of a new record. PlaceNewRecord replaces it where the record stands at an end
  // of the data.
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  // The state changes before OnNewRecord runs, because WriteFieldData refuses values outside an
  // edit state.
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // Undoes the insert: the cursor goes back to the place of the new record, and Resync rebuilds
    // the window without it.
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  // Values set by OnNewRecord do not count as changes, so CheckBrowseMode cancels a new record
  // that nobody touched.
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Append() { StartNewRecord(true); }

void TDataSet::Insert() { StartNewRecord(false); }

void TDataSet::StartNewRecord(bool append) {
  BeginInsertAppend();
  PlaceNewRecord(append);
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::PlaceNewRecord(bool append) {
  if (append) {
    ClearBuffers();
    TRecordBuffer buffer = buffers_[0];
    InitRecord(buffer);
    // With this flag GetPriorRecord starts from InternalLast, so the window fills with the records
    // before the new one. In a window of 5 the new record ends up at index 4.
    SetBookmarkFlag(buffer, bfEOF);
    recordCount_ = 1;
    bof_ = false;
    GetPriorRecords();
    return;
  }
  // Read before the buffers are rotated, while the active buffer still holds the record in front
  // of which the new one goes.
  TBookmark old = GetBookmark();
  // The spare becomes the new record's buffer, and the old active record moves one place down.
  MoveBuffer(recordCount_, activeRecord_);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  // In an empty dataset the new record is marked as standing at the start. Otherwise it borrows
  // its neighbour's bookmark, which lets the cursor find its place again.
  if (recordCount_ == 0) SetBookmarkFlag(buffer, bfBOF);
  else if (!old.empty()) SetBookmarkData(buffer, old.data());
  if (recordCount_ < bufferCount_) ++recordCount_;
}

void TDataSet::AddRecord(const std::vector<TVariant>& values, bool append) {
  BeginInsertAppend();
  PlaceNewRecord(append);
  SetState(dsInsert);
  try {
    DoOnNewRecord();
    // Values are matched to fields by position. Surplus values are ignored and fields without one
    // keep what OnNewRecord left in them.
    for (size_t i = 0; i < values.size() && static_cast<int>(i) < FieldCount(); ++i) {
      if (values[i].IsClear()) Fields(static_cast<int>(i))->Clear();
      else Fields(static_cast<int>(i))->SetAsVariant(values[i]);
    }
    Fire(BeforePost);
    CheckOperation([&] { InternalAddRecord(ActiveBuffer(), append); }, OnPostError);
  } catch (...) {
    // A failed add does not stay in insert mode: the new record is dropped and the window is read
    // again.
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync(0);
    throw;
  }
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  Fire(AfterPost);
  DoAfterScroll();
}

void TDataSet::Edit() {
  if (IsEditState(state_)) return;
  // There is no record to edit in an empty dataset, so a new one is started.
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  // Runs before the state changes, so if the derived dataset refuses, the dataset stays in browse
  // mode.
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Fire(AfterEdit);
}

void TDataSet::Post() {
  UpdateRecord();
  // In dsSetKey the pending input has now reached the fields, and no record is to be stored.
  if (!IsEditState(state_)) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforePost);
  // If this throws, the state is still dsEdit or dsInsert and the input is kept, so it can be
  // corrected and posted again.
  CheckOperation([this] { InternalPost(); }, OnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  // Not an exact resync: if the posted record can no longer be read at the cursor, a neighbour
  // takes its place.
  Resync(0);
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (!IsEditState(state_)) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeCancel);
  // Remembered now, because SetState below replaces the state. Dropping a new record moves to
  // another one, while cancelling an edit does not.
  bool scrollEvents = state_ == dsInsert;
  if (scrollEvents) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  Fire(AfterCancel);
  if (scrollEvents) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // An unposted record has nothing stored to delete, so dropping it is enough.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError("Cannot perform this operation on an empty dataset");
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeDelete);
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync(0);
  Fire(AfterDelete);
  DoAfterScroll();
}

void TDataSet::Refresh() {
  Fire(BeforeRefresh);
  CheckBrowseMode();
  UpdateCursorPos();
  try {
    InternalRefresh();
  } catch (...) {
    Resync(0);
    throw;
  }
  Resync(0);
  Fire(AfterRefresh);
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

void TDataSet::FreeFieldBuffers() {
  // Only BLOB fields with unsaved changes are closed; their flag is cleared so that a later call
  // does not close them again.
  for (auto& f : fields_) {
    if (auto* blob = dynamic_cast<TBlobField*>(f.get()); blob && blob->Modified()) {
      CloseBlob(blob);
      blob->SetModified(false);
    }
  }
}

// ---- bookmarks ----

bool TDataSet::BookmarkAvailable() {
  // New records and end marks do not qualify, as their buffer does not stand for a stored record.
  return (state_ == dsBrowse || IsEditState(state_)) && !IsEmpty() && ActiveBuffer() &&
         GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  if (!BookmarkAvailable()) return {};
  TBookmark b(static_cast<size_t>(bookmarkSize_), 0);
  GetBookmarkData(ActiveBuffer(), b.data());
  return b;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  // An exact resync raises an error when the bookmarked record is gone, instead of quietly landing
  // on a neighbour.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

// ---- fields ----

TField* TDataSet::FindField(std::string_view name) const {
  for (const auto& f : fields_)
    if (AnsiSameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

TField* TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (!f) DatabaseError("Field '" + std::string(name) + "' not found");
  return f;
}

TField* TDataSet::FieldByNumber(int fieldNo) const {
  for (const auto& f : fields_)
    if (f->FieldNo() == fieldNo) return f.get();
  return nullptr;
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> out;
  for (const std::string& n : SplitFieldNames(names)) out.push_back(FieldByName(n));
  return out;
}

TVariant TDataSet::FieldValues(std::string_view names) const {
  std::vector<TField*> list = GetFieldList(names);
  // One name gives the plain value, several give an array in the order of the names.
  // SetFieldValues expects the same shape.
  if (list.size() == 1) return list[0]->AsVariant();
  std::vector<TVariant> values;
  for (TField* f : list) values.push_back(f->AsVariant());
  return VarArrayOf(std::move(values));
}

void TDataSet::SetFieldValues(std::string_view names, const TVariant& value) {
  std::vector<TField*> list = GetFieldList(names);
  if (list.size() == 1) {
    list[0]->SetAsVariant(value);
    return;
  }
  for (size_t i = 0; i < list.size(); ++i) list[i]->SetAsVariant(value[static_cast<int>(i)]);
}

// Takes ownership; the returned pointer is valid until the field is removed or the dataset
// destroyed.
TField* TDataSet::AddField(std::unique_ptr<TField> field) {
  CheckInactive();
  field->dataset_ = this;
  fields_.push_back(std::move(field));
  DataEvent(deFieldListChange, 0);
  return fields_.back().get();
}

void TDataSet::RemoveField(TField* field) {
  CheckInactive();
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const auto& f) { return f.get() == field; });
  if (it != fields_.end()) fields_.erase(it);
}

void TDataSet::ClearFields() {
  CheckInactive();
  fields_.clear();
}

void TDataSet::CreateFields() {
  for (int i = 0; i < fieldDefs_.Count(); ++i) fieldDefs_[i].CreateField(*this);
}

// Unlike ClearFields this does not check that the dataset is closed.
void TDataSet::DestroyFields() { fields_.clear(); }

// Ties the fields to the stored definitions and lays out the calculated ones. With binding false
// it only resets numbers and offsets.
void TDataSet::BindFields(bool binding) {
  calcFieldsSize_ = 0;
  for (auto& f : fields_) {
    f->fieldNo_ = 0;
    f->offset_ = 0;
    if (!binding) continue;
    if (f->fieldKind_ == fkData || f->fieldKind_ == fkInternalCalc) {
      TFieldDef* def = fieldDefs_.Find(f->FieldName());
      if (!def) DatabaseError("Field '" + f->FieldName() + "' not found");
      // Besides equal types, three pairs pass: ftAutoInc and ftInteger either way round, and a
      // stored ftFmtMemo read as ftMemo.
      bool sameType = def->DataType() == f->DataType() ||
                      (def->DataType() == ftAutoInc && f->DataType() == ftInteger) ||
                      (def->DataType() == ftInteger && f->DataType() == ftAutoInc) ||
                      (def->DataType() == ftFmtMemo && f->DataType() == ftMemo);
      if (!sameType)
        DatabaseError("Type mismatch for field '" + f->DisplayName() + "', expecting: " +
                      FieldTypeName(f->DataType()) + " actual: " + FieldTypeName(def->DataType()));
      // The storage decides the size, so that value buffers always hold a stored value.
      f->size_ = def->Size();
      f->fieldNo_ = def->FieldNo();
    }
    if (f->fieldKind_ == fkCalculated || f->fieldKind_ == fkLookup) {
      // Calculated and lookup fields lie one after another with one extra byte each: data sizes 4
      // and 21 give offsets 0 and 5 and a total of 27.
      f->offset_ = calcFieldsSize_;
      calcFieldsSize_ += f->DataSize() + 1;
    }
  }
}

bool TDataSet::ReadFieldData(TField* field, void* buffer, bool nativeFormat) {
  if (nativeFormat || !buffer) return GetFieldData(field, buffer);
  TScratch temp(ScratchSize(field));
  bool has = GetFieldData(field, temp.data());
  if (has) DataConvert(field, temp.data(), buffer, false);
  return has;
}

void TDataSet::WriteFieldData(TField* field, const void* buffer, bool nativeFormat) {
  TFieldKind kind = field->FieldKind();
  if (kind == fkData || kind == fkInternalCalc) {
    // Stored fields accept values while editing, setting a key or in dsNewValue; internally
    // calculated ones also in dsCalcFields. A read-only field may still be written in dsSetKey, as
    // a key value does not change the record.
    if (!IsEditState(state_) && state_ != dsSetKey && state_ != dsNewValue &&
        !(kind == fkInternalCalc && state_ == dsCalcFields))
      DatabaseError("Dataset not in edit or insert mode");
    if (field->ReadOnly() && state_ != dsSetKey)
      DatabaseError("Field '" + field->DisplayName() + "' cannot be modified");
  } else if (!IsEditState(state_) && state_ != dsCalcFields && state_ != dsNewValue) {
    DatabaseError("Dataset not in edit or insert mode");
  }
  if (nativeFormat || !buffer) {
    SetFieldData(field, buffer);
    return;
  }
  TScratch temp(ScratchSize(field));
  DataConvert(field, buffer, temp.data(), true);
  SetFieldData(field, temp.data());
}

void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative) {
  TFieldType type = field->DataType();
  switch (type) {
    case ftDate:
    case ftTime:
    case ftDateTime:
      if (toNative) {
        TDateTime v;
        // Copied bytewise, because the buffers come as untyped pointers that need not be aligned.
        std::memcpy(&v, source, sizeof v);
        TDateTimeRec r = dbconv::DateTimeToNative(type, v);
        std::memcpy(dest, &r, sizeof r);
      } else {
        TDateTimeRec r;
        std::memcpy(&r, source, sizeof r);
        TDateTime v = dbconv::NativeToDateTime(type, r);
        std::memcpy(dest, &v, sizeof v);
      }
      break;
    case ftWideString:
      if (toNative) {
        const auto& text = *static_cast<const std::u16string*>(source);
        // Two bytes are kept for the terminator: a data size of 42 leaves room for 20 characters,
        // and longer text is cut.
        size_t maxChars = static_cast<size_t>(std::max(0, field->DataSize() - 2)) / 2;
        size_t n = std::min(text.size(), maxChars);
        std::memcpy(dest, text.data(), n * 2);
        std::memset(static_cast<uint8_t*>(dest) + n * 2, 0, 2);
      } else {
        auto& text = *static_cast<std::u16string*>(dest);
        text.clear();
        const auto* p = static_cast<const uint8_t*>(source);
        size_t maxChars = static_cast<size_t>(field->DataSize()) / 2;
        // Ends at the first zero character, or at the field's size when there is none, so it does
        // not read past the value.
        for (size_t i = 0; i < maxChars; ++i) {
          char16_t c;
          std::memcpy(&c, p + i * 2, 2);
          if (c == 0) break;
          text.push_back(c);
        }
      }
      break;
    default: std::memcpy(dest, source, static_cast<size_t>(field->DataSize())); break;
  }
}

// ---- calculated fields and filters ----

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  bool any = calcFieldsSize_ > 0 || static_cast<bool>(OnCalcFields);
  if (!any || !buffer) return;
  // A temporary state sends no event and keeps modified_. State and buffer are saved and restored
  // on both paths, so calls can nest.
  TDataSetState save = SetTempState(dsCalcFields);
  TRecordBuffer saveBuffer = calcBuffer_;
  calcBuffer_ = buffer;
  try {
    ClearCalcFields(buffer);
    // Lookup values come before OnCalcFields, so that the handler can use them.
    for (auto& f : fields_)
      if (f->FieldKind() == fkLookup) CalcLookupValue(f.get());
    Fire(OnCalcFields);
  } catch (...) {
    calcBuffer_ = saveBuffer;
    RestoreState(save);
    throw;
  }
  calcBuffer_ = saveBuffer;
  RestoreState(save);
}

void TDataSet::CalcLookupValue(TField* field) {
  TDataSet* lookup = field->LookupDataSet;
  if (!lookup || !lookup->Active() || field->KeyFields.empty()) return;
  // The key values come from this dataset and are searched for in the other one. No match clears
  // the field.
  TVariant keys = FieldValues(field->KeyFields);
  TVariant result = lookup->Lookup(field->LookupKeyFields, keys, field->LookupResultField);
  if (result.IsClear()) field->Clear();
  else field->SetAsVariant(result);
}

void TDataSet::UpdateCalcFields() {
  if (IsEditState(state_) && autoCalcFields_ && (calcFieldsSize_ > 0 || OnCalcFields))
    GetCalcFields(ActiveBuffer());
}

bool TDataSet::DoFilterRecord(TRecordBuffer buffer) {
  // Without a handler each record passes, and a handler that leaves the answer alone accepts the
  // record too.
  if (!OnFilterRecord) return true;
  bool accept = true;
  TDataSetState save = SetTempState(dsFilter);
  TRecordBuffer saveBuffer = filterBuffer_;
  filterBuffer_ = buffer;
  try {
    OnFilterRecord(*this, accept);
  } catch (...) {
    filterBuffer_ = saveBuffer;
    RestoreState(save);
    throw;
  }
  filterBuffer_ = saveBuffer;
  RestoreState(save);
  return accept;
}

void TDataSet::SetFiltered(bool value) {
  if (Active()) CheckBrowseMode();
  // Only the setting is stored here; the window is not read again.
  filtered_ = value;
}

void TDataSet::SetFilterOptions(TFilterOptions value) {
  if (Active()) CheckBrowseMode();
  filterOptions_ = value;
}

void TDataSet::SetFilterText(const std::string& value) {
  if (Active()) CheckBrowseMode();
  filterText_ = value;
}

// ---- states and checks ----

TDataSetState TDataSet::SetTempState(TDataSetState value) {
  TDataSetState old = state_;
  state_ = value;
  return old;
}

void TDataSet::RestoreState(TDataSetState value) { state_ = value; }

void TDataSet::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  // Entering another state resets the change flag, so an edit starts out unmodified.
  modified_ = false;
  DataEvent(deUpdateState, 0);
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
}

void TDataSet::CheckCanModify() {
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
}

void TDataSet::CheckRequiredFields() {
  for (auto& f : fields_) {
    // Stops at the first empty required field and moves the focus there before raising the error.
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull()) {
      f->FocusControl();
      DatabaseError("Field '" + f->DisplayName() + "' must have a value");
    }
  }
}

void TDataSet::DoBeforeScroll() { Fire(BeforeScroll); }
void TDataSet::DoAfterScroll() { Fire(AfterScroll); }

// ---- data sources ----

bool TDataSet::IsLinkedTo(TDataSource* source) {
  // A chain of master sources ends within as many steps as there are datasets; the bound
  // only guards against a cycle somebody else built.
  for (int steps = 0; source && steps < 1000; ++steps) {
    TDataSet* ds = source->DataSet();
    if (!ds) break;
    if (ds == this) return true;
    TDataSource* next = ds->GetDataSource();
    if (next == source) break;
    source = next;
  }
  return false;
}

void TDataSet::DisableControls() {
  // Calls nest, and only the outermost one notes the state for EnableControls to compare with.
  if (disableCount_ == 0) disableState_ = state_;
  ++disableCount_;
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ > 0) return;
  // Stands in for the events held back meanwhile: one for a changed state, and one for the data if
  // the dataset was open then and still is.
  if (disableState_ != state_) DataEvent(deUpdateState, 0);
  if (disableState_ != dsInactive && state_ != dsInactive) DataEvent(deDataSetChange, 0);
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deFieldChange) {
    auto* field = reinterpret_cast<TField*>(info);
    // Calculated and lookup fields do not mark the record as modified, as they are not stored with
    // it.
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) modified_ = true;
    if (state_ != dsSetKey) {
      field->Change();
      UpdateCalcFields();
    }
  }
  // Tested after the field change is handled, so modified_ and calculated fields stay right while
  // controls are disabled.
  if (ControlsDisabled()) return;
  // By index: a source may be detached while it handles the event.
  for (size_t i = 0; i < dataSources_.size(); ++i) dataSources_[i]->DataEvent(event, info);
}

}  // namespace quor
