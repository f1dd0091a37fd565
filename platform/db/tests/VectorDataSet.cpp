/*
 * Keeps rows as flat byte images and serves them to the TDataSet framework through record buffers.
 * GetRecord moves a cursor and copies a stored image into a buffer; field reads and writes work on
 * whichever buffer suits the dataset's state, and a post copies the image back. Bookmarks, edits
 * and record numbers find a record by its id, because positions shift on insert and delete. BLOB
 * bytes stay outside the image: edits collect in a cache that a post stores and a cancel drops.
 * Opening computes the buffer layout that the rest relies on.
 */
#include "platform/db/tests/VectorDataSet.h"

#include <cstdlib>
#include <cstring>

#include "platform/rtl/Strings.h"

namespace quor::testing {

// Buffer layout: [image R][bookmark id 4][flag 1][unused 3][calculated fields].
namespace {
// 4 bytes of id, 1 of flag and 3 unused, so calculated fields start at imageSize_ + 8.
constexpr int kTrailer = 8;
}

// Works on one of two memory streams: a cache entry owned by the dataset while editing, or a
// private copy when only reading. The cache entry is a bare pointer, so the stream must not be
// read or written once blobCache_ has been cleared.
class TVectorDataSet::TStream : public TBlobStream {
 public:
  TStream(TVectorDataSet& ds, TField* field, TBlobStreamMode mode, TBlobMemoryStream* cached,
          std::unique_ptr<TBlobMemoryStream> own)
      : ds_(ds), field_(field), mode_(mode), cached_(cached), own_(std::move(own)) {
    // Truncating also sets modified_, so a write stream closed without a single Write still leaves
    // the BLOB empty.
    if (mode_ == bmWrite) Truncate();
  }
  // Closing is what publishes an edit: the field is marked modified, listeners hear of the change,
  // and CloseBlob updates the null flag. Errors from listeners are handled here, since an
  // exception leaving a destructor would end the program.
  ~TStream() override {
    if (modified_ && cached_) {
      if (auto* blob = dynamic_cast<TBlobField*>(field_)) blob->SetModified(true);
      try {
        ds_.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field_));
      } catch (...) {
        HandleApplicationException();
      }
      ds_.CloseBlob(field_);
    }
  }
  int64_t Read(void* buffer, int64_t count) override { return Target().Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    if (mode_ == bmRead) throw Exception("blob stream is read only");
    modified_ = true;
    return Target().Write(buffer, count);
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return Target().Seek(offset, origin); }
  void Truncate() override {
    if (mode_ == bmRead) return;
    modified_ = true;
    Target().Truncate();
  }

 private:
  TBlobMemoryStream& Target() { return cached_ ? *cached_ : *own_; }

  TVectorDataSet& ds_;
  TField* field_;
  TBlobStreamMode mode_;
  TBlobMemoryStream* cached_;
  std::unique_ptr<TBlobMemoryStream> own_;
  bool modified_ = false;
};

// Closes while this class's overrides are still in place; from the base destructor, virtual calls
// would no longer reach them.
TVectorDataSet::~TVectorDataSet() { Close(); }

// Columns may change only while closed, because InternalOpen derives the offsets from them.
void TVectorDataSet::DefineField(std::string name, TFieldType type, int size, bool required) {
  CheckInactive();
  columns_.push_back({std::move(name), type, size, required});
}

// ---- opening ----

void TVectorDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  for (const TColumn& c : columns_) FieldDefs().Add(c.name, c.type, c.size, c.required);
}

// Builds the fields first, then the layout: column values, one null byte per column, then the
// 4-byte id. With two columns of DataSize 4 and 11, the offsets are 0 and 4, nullOffset_ is 15,
// idOffset_ 17, imageSize_ 21, and recordSize_ 29 plus the calculated fields.
void TVectorDataSet::InternalOpen() {
  Log.push_back("InternalOpen");
  InternalInitFieldDefs();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  offsets_.clear();
  int off = 0;
  for (const TColumn& c : columns_) {
    offsets_.push_back(off);
    // The field created here only tells its DataSize. BLOB columns take no room in the image;
    // their bytes are in TRecord::blobs.
    off += IsBlobFieldType(c.type) ? 0 : CreateFieldOfType(c.type, c.size)->DataSize();
  }
  nullOffset_ = off;
  idOffset_ = nullOffset_ + static_cast<int>(columns_.size());
  imageSize_ = idOffset_ + 4;
  recordSize_ = imageSize_ + kTrailer + CalcFieldsSize();
  SetBookmarkSize(4);
  pos_ = -1;
  cursorOpen_ = true;
}

void TVectorDataSet::InternalClose() {
  Log.push_back("InternalClose");
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  blobCache_.clear();
  cursorOpen_ = false;
}

TRecordBuffer TVectorDataSet::AllocRecordBuffer() {
  // Zeroed memory from calloc, which FreeRecordBuffer must release with free. The size is known
  // only after InternalOpen.
  return static_cast<TRecordBuffer>(std::calloc(static_cast<size_t>(recordSize_), 1));
}

void TVectorDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  std::free(buffer);
  buffer = nullptr;
}

// ---- records and cursor ----

int32_t TVectorDataSet::ImageId(TRecordBuffer buffer) const {
  int32_t id;
  // Copied bytewise because idOffset_ need not be a multiple of 4.
  std::memcpy(&id, buffer + idOffset_, 4);
  return id;
}

int TVectorDataSet::IndexOfId(int32_t id) const {
  for (size_t i = 0; i < records_.size(); ++i)
    if (records_[i].id == id) return static_cast<int>(i);
  return -1;
}

// Expects a valid index. The id is in the buffer twice: inside the image and in the bookmark area.
void TVectorDataSet::FillBuffer(TRecordBuffer buffer, int index) {
  const TRecord& r = records_[static_cast<size_t>(index)];
  std::memcpy(buffer, r.image.data(), static_cast<size_t>(imageSize_));
  std::memcpy(buffer + imageSize_, &r.id, 4);
  buffer[imageSize_ + 4] = static_cast<uint8_t>(bfCurrent);
  // Cleared first, so a calculated field that gets no value reads as null instead of keeping one
  // from the buffer's previous record.
  ClearCalcFields(buffer);
  GetCalcFields(buffer);
}

bool TVectorDataSet::Accepts(TRecordBuffer buffer) { return !Filtered() || DoFilterRecord(buffer); }

// Moves the cursor and fills the buffer, passing over records the filter rejects. With three
// records, pos_ at 0 and record 1 rejected, gmNext returns record 2; the next gmNext sets pos_ to
// 3 and returns grEOF.
TGetResult TVectorDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  const int count = static_cast<int>(records_.size());
  blobCache_.clear();
  for (;;) {
    switch (mode) {
      case gmNext:
        if (pos_ >= count - 1) {
          // Stops one past the end, so that a following gmPrior yields the last record; -1 does
          // the same for gmNext at the start.
          pos_ = count;
          return grEOF;
        }
        ++pos_;
        break;
      case gmPrior:
        if (pos_ <= 0) {
          pos_ = -1;
          return grBOF;
        }
        --pos_;
        break;
      case gmCurrent:
        if (pos_ < 0 || pos_ >= count) {
          if (doCheck) DatabaseError("No current record");
          return grError;
        }
        break;
    }
    FillBuffer(buffer, pos_);
    if (Accepts(buffer)) return grOK;
    // gmCurrent does not move, so looping on a rejected record would never end.
    if (mode == gmCurrent) {
      if (doCheck) DatabaseError("No current record");
      return grError;
    }
  }
}

// Both cursor ends lie outside the records; the next GetRecord steps onto the first or last one.
void TVectorDataSet::InternalFirst() { pos_ = -1; }
void TVectorDataSet::InternalLast() { pos_ = static_cast<int>(records_.size()); }

void TVectorDataSet::InternalSetToRecord(TRecordBuffer buffer) { InternalGotoBookmark(buffer + imageSize_); }

void TVectorDataSet::InternalGotoBookmark(const uint8_t* bookmark) {
  int32_t id;
  std::memcpy(&id, bookmark, 4);
  int i = IndexOfId(id);
  // An unknown id leaves the cursor where it was.
  if (i >= 0) pos_ = i;
}

void TVectorDataSet::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
  std::memcpy(data, buffer + imageSize_, 4);
}

void TVectorDataSet::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
  std::memcpy(buffer + imageSize_, data, 4);
}

TBookmarkFlag TVectorDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(buffer[imageSize_ + 4]);
}

void TVectorDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  buffer[imageSize_ + 4] = static_cast<uint8_t>(flag);
}

bool TVectorDataSet::BookmarkValid(const TBookmark& bookmark) {
  // Too short to hold an id. A bookmark also stops being valid once its record is deleted.
  if (bookmark.size() < 4) return false;
  int32_t id;
  std::memcpy(&id, bookmark.data(), 4);
  return IndexOfId(id) >= 0;
}

// An empty bookmark sorts before a filled one. The others compare by position, not by id: with ids
// stored as 1, 3, 2, the bookmark of 3 comes before that of 2.
int TVectorDataSet::CompareBookmarks(const TBookmark& b1, const TBookmark& b2) {
  if (b1.empty() || b2.empty()) return b1.empty() == b2.empty() ? 0 : (b1.empty() ? -1 : 1);
  int32_t x1, x2;
  std::memcpy(&x1, b1.data(), 4);
  std::memcpy(&x2, b2.data(), 4);
  int p1 = IndexOfId(x1), p2 = IndexOfId(x2);
  return p1 < p2 ? -1 : p1 > p2 ? 1 : 0;
}

// Numbers run from 1 over all stored records, filtered or not. A record being inserted reports the
// count plus one, and an id not found gives 0.
int TVectorDataSet::GetRecNo() {
  CheckActive();
  TRecordBuffer b = ActiveBuffer();
  if (!b || IsEmpty()) return 0;
  if (State() == dsInsert) return static_cast<int>(records_.size()) + 1;
  return IndexOfId(ImageId(b)) + 1;
}

int TVectorDataSet::GetRecordCount() {
  CheckActive();
  return static_cast<int>(records_.size());
}

void TVectorDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  // Out-of-range numbers and the current one are ignored, without scroll events.
  if (value < 1 || value > static_cast<int>(records_.size()) || value == GetRecNo()) return;
  DoBeforeScroll();
  pos_ = value - 1;
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

void TVectorDataSet::SetFiltered(bool value) {
  TDataSet::SetFiltered(value);
  // The current record may not pass the new filter, so browsing restarts at the first one.
  if (Active()) First();
}

// ---- editing ----

void TVectorDataSet::InternalInitRecord(TRecordBuffer buffer) {
  Log.push_back("InternalInitRecord");
  // This also sets the id to 0, which no stored record has, because StoreRecord counts from 1.
  std::memset(buffer, 0, static_cast<size_t>(imageSize_));
  // A null byte of 1 means null, so a new record starts with no values.
  std::memset(buffer + nullOffset_, 1, columns_.size());
}

// Gives the record a fresh id and writes it into the buffer before the image is copied; otherwise
// the stored image would carry the old id and later edits could not find the record. The cursor
// ends on the new record.
void TVectorDataSet::StoreRecord(TRecordBuffer buffer, int at) {
  TRecord r;
  r.id = ++lastId_;
  std::memcpy(buffer + idOffset_, &r.id, 4);
  std::memcpy(buffer + imageSize_, &r.id, 4);
  r.image.assign(buffer, buffer + imageSize_);
  r.blobs.resize(columns_.size());
  for (auto& [fieldNo, stream] : blobCache_) {
    auto bytes = stream->Bytes();
    // Field numbers start at 1, vector indexes at 0.
    r.blobs[static_cast<size_t>(fieldNo - 1)].assign(bytes.begin(), bytes.end());
  }
  // Cursor positions outside the records, such as -1, become a valid insertion point.
  at = std::clamp(at, 0, static_cast<int>(records_.size()));
  records_.insert(records_.begin() + at, std::move(r));
  pos_ = at;
}

void TVectorDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
  Log.push_back(append ? "InternalAddRecord(append)" : "InternalAddRecord(insert)");
  StoreRecord(buffer, append ? static_cast<int>(records_.size()) : pos_);
  blobCache_.clear();
}

void TVectorDataSet::InternalPost() {
  Log.push_back("InternalPost");
  // Runs before the storage is touched, so anything it raises leaves the records unchanged.
  TDataSet::InternalPost();
  if (!failPost_.empty()) {
    // Moved out and cleared before raising, so only one post fails.
    std::string m = std::move(failPost_);
    failPost_.clear();
    DatabaseError(m);
  }
  TRecordBuffer b = ActiveBuffer();
  if (State() == dsInsert) {
    // The framework positioned the cursor on the record the new one goes before (or past
    // the end for an append).
    StoreRecord(b, pos_ < 0 ? 0 : pos_);
  } else {
    // Looked up by id, because pos_ may have moved while other buffers were being filled.
    int i = IndexOfId(ImageId(b));
    if (i < 0) DatabaseError("Record not found");
    TRecord& r = records_[static_cast<size_t>(i)];
    r.image.assign(b, b + imageSize_);
    // Only BLOBs opened during this edit are in the cache; the others keep their stored bytes.
    for (auto& [fieldNo, stream] : blobCache_) {
      auto bytes = stream->Bytes();
      r.blobs[static_cast<size_t>(fieldNo - 1)].assign(bytes.begin(), bytes.end());
    }
    pos_ = i;
  }
  blobCache_.clear();
}

void TVectorDataSet::InternalCancel() {
  Log.push_back("InternalCancel");
  // The stored record is not touched before a post, so dropping the cached BLOBs is all there is
  // to undo here.
  blobCache_.clear();
}

void TVectorDataSet::InternalDelete() {
  Log.push_back("InternalDelete");
  if (pos_ < 0 || pos_ >= static_cast<int>(records_.size())) DatabaseError("No current record");
  records_.erase(records_.begin() + pos_);
  // After the erase pos_ already points at the next record. Deleting the last of three moves it
  // from 2 to 1; deleting the only one gives -1.
  if (pos_ >= static_cast<int>(records_.size())) pos_ = static_cast<int>(records_.size()) - 1;
}

// ---- field values ----

TRecordBuffer TVectorDataSet::CurrentBuffer() {
  // A running search takes precedence over the state, so field reads see its temporary buffer.
  if (probe_) return probe_;
  switch (State()) {
    case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert: return ActiveBuffer();
    case dsCalcFields: return CalcBuffer();
    case dsFilter: return FilterBuffer();
    default: return nullptr;
  }
}

void TVectorDataSet::ClearCalcFields(TRecordBuffer buffer) {
  // Zeroes the leading flag byte of each slot too, which makes the calculated fields null.
  std::memset(buffer + imageSize_ + kTrailer, 0, static_cast<size_t>(CalcFieldsSize()));
}

// Returns false for null. The buffer may be nullptr when the caller only asks whether there is a
// value. A calculated slot is one flag byte followed by the value.
bool TVectorDataSet::GetFieldData(TField* field, void* buffer) {
  TRecordBuffer b = CurrentBuffer();
  if (!b) return false;
  if (field->Calculated() || field->Lookup()) {
    uint8_t* slot = b + imageSize_ + kTrailer + field->Offset();
    if (!slot[0]) return false;
    if (buffer) std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
    return true;
  }
  int i = field->FieldNo() - 1;
  if (i < 0 || i >= static_cast<int>(columns_.size())) return false;
  if (b[nullOffset_ + i]) return false;
  // For a BLOB only the null flag is answered here; its bytes come through CreateBlobStream.
  if (buffer && !field->IsBlob())
    std::memcpy(buffer, b + offsets_[static_cast<size_t>(i)], static_cast<size_t>(field->DataSize()));
  return true;
}

void TVectorDataSet::SetFieldData(TField* field, const void* buffer) {
  TRecordBuffer b = CurrentBuffer();
  if (!b) return;
  if (field->Calculated() || field->Lookup()) {
    uint8_t* slot = b + imageSize_ + kTrailer + field->Offset();
    slot[0] = buffer ? 1 : 0;
    if (buffer) std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
  } else {
    int i = field->FieldNo() - 1;
    if (i < 0 || i >= static_cast<int>(columns_.size())) return;
    // Validated before anything is written, so a rejected value leaves the buffer as it was.
    field->Validate(buffer);
    const auto* src = static_cast<const uint8_t*>(buffer);
    // Empty strings are stored as null. Wide text needs both bytes checked: U+0100 is 00 01 in
    // little-endian order, so its first byte alone would look like an end.
    bool empty = !src || ((field->DataType() == ftString || field->DataType() == ftWideString) && src[0] == 0 &&
                          (field->DataType() == ftString || src[1] == 0));
    b[nullOffset_ + i] = empty ? 1 : 0;
    if (!empty)
      std::memcpy(b + offsets_[static_cast<size_t>(i)], src, static_cast<size_t>(field->DataSize()));
  }
  // Values set while calculating or filtering are not edits, so they raise no change event.
  if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

// ---- BLOBs ----

std::unique_ptr<TBlobStream> TVectorDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  bool editing = State() == dsEdit || State() == dsInsert;
  if (mode != bmRead && !editing) DatabaseError("Dataset not in edit or insert mode");
  TRecordBuffer b = CurrentBuffer();
  const std::string* stored = nullptr;
  // A record being inserted has nothing stored yet, so its streams start empty.
  if (b && State() != dsInsert) {
    int i = IndexOfId(ImageId(b));
    if (i >= 0) stored = &records_[static_cast<size_t>(i)].blobs[static_cast<size_t>(field->FieldNo() - 1)];
  }
  auto load = [&](TBlobMemoryStream& s) {
    if (stored && !stored->empty()) s.Write(stored->data(), static_cast<int64_t>(stored->size()));
    s.Seek(0, TSeekOrigin::soBeginning);
  };
  if (!editing) {
    auto own = std::make_unique<TBlobMemoryStream>();
    load(*own);
    return std::make_unique<TStream>(*this, field, mode, nullptr, std::move(own));
  }
  // Streams opened on the same field during one edit share this entry, so a later reader sees what
  // an earlier writer left.
  auto& entry = blobCache_[field->FieldNo()];
  if (!entry) {
    entry = std::make_unique<TBlobMemoryStream>();
    if (mode != bmWrite) load(*entry);
  }
  // The shared stream keeps its position from the last use and must be rewound.
  entry->Seek(0, TSeekOrigin::soBeginning);
  return std::make_unique<TStream>(*this, field, mode, entry.get(), nullptr);
}

void TVectorDataSet::CloseBlob(TField* field) {
  TRecordBuffer b = CurrentBuffer();
  auto it = blobCache_.find(field->FieldNo());
  if (!b || it == blobCache_.end()) return;
  // A BLOB of zero bytes counts as null.
  b[nullOffset_ + field->FieldNo() - 1] = it->second->Bytes().empty() ? 1 : 0;
}

// ---- searches ----

int TVectorDataSet::FindMatch(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
  std::vector<TField*> keys = GetFieldList(keyFields);
  if (keys.empty()) return -1;
  std::vector<uint8_t> temp(static_cast<size_t>(recordSize_));
  // Makes field reads use the temporary buffer, so the search moves neither the cursor nor the
  // visible window.
  TProbe probe(*this, temp.data());
  for (int i = 0; i < static_cast<int>(records_.size()); ++i) {
    FillBuffer(temp.data(), i);
    bool match = true;
    for (size_t k = 0; k < keys.size() && match; ++k) {
      // An array supplies one value per key field; a single value is compared with every key.
      const TVariant& want = keyValues.IsArray() ? keyValues[static_cast<int>(k)] : keyValues;
      std::string have = keys[k]->AsString();
      std::string w = want.AsString();
      if (options & loCaseInsensitive) {
        have = AnsiUpperCase(have);
        w = AnsiUpperCase(w);
      }
      // Values compare as text. With loPartialKey the wanted text need only be a prefix: "Iv"
      // finds "Ivanov", and an empty text matches anything.
      match = (options & loPartialKey) ? have.compare(0, w.size(), w) == 0 : have == w;
    }
    if (match) return i;
  }
  return -1;
}

bool TVectorDataSet::Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  int i = FindMatch(keyFields, keyValues, options);
  if (i < 0) return false;
  // Scroll events fire only after a match; a failed search changes nothing.
  DoBeforeScroll();
  pos_ = i;
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

TVariant TVectorDataSet::Lookup(const std::string& keyFields, const TVariant& keyValues,
                                const std::string& resultFields) {
  int i = FindMatch(keyFields, keyValues, 0);
  if (i < 0) return TVariant::Null();
  std::vector<uint8_t> temp(static_cast<size_t>(recordSize_));
  // The probe must stay alive until FieldValues has read the result, as it directs the reads to
  // the found record.
  TProbe probe(*this, temp.data());
  FillBuffer(temp.data(), i);
  return FieldValues(resultFields);
}

}  // namespace quor::testing
