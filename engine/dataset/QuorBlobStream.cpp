/*
 * Lets BLOB values be read and changed in memory and stored when the record is posted. A stream
 * object checks the dataset's state, works on the memory stream cached for its field, and on
 * destruction reports a change and has the null flag set. The cache belongs to the record at pos_
 * and is dropped when that position changes. Posting writes each cached stream under the record's
 * physical number and then frees the cache.
 */
#include "engine/dataset/QuorBlobStream.h"

#include "engine/dataset/QuorDataset.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

// ---------------------------------------------------------------------------------------------
// TQuorBlobStream

TQuorBlobStream::TQuorBlobStream(TField* field, TBlobStreamMode mode)
    : field_(field), dataset_(field ? dynamic_cast<TQuorDataset*>(field->DataSet()) : nullptr), mode_(mode) {
  // A null field and a field of another kind of dataset both leave dataset_ null and end here.
  if (!dataset_) throw Exception("Error in TQuorBlobStream.Create - the field does not belong to a table.");
  if (mode != bmRead && dataset_->ReadOnly())
    throw Exception("Error in TQuorBlobStream.Create - Dataset is read only!");
  // As for every other field: a value written outside an edit would be dropped unseen.
  if (mode != bmRead && dataset_->State() != dsEdit && dataset_->State() != dsInsert && dataset_->State() != dsNewValue)
    DatabaseError("Dataset not in edit or insert mode");
  // A field without a cache entry, such as one that is not a BLOB, also gives null here.
  stream_ = dataset_->InternalCreateBLOBStream(field, mode);
  if (!stream_) return;  // no current record: reads answer 0 and writes store nothing
  // Must be set before Truncate, which does nothing on an unopened stream. Truncate marks the
  // stream modified; the reset after it means that a write stream closed without a write announces
  // no change.
  opened_ = true;
  if (mode == bmWrite) Truncate();
  modified_ = false;
}

TQuorBlobStream::~TQuorBlobStream() {
  if (!opened_) return;
  // Exceptions must not leave a destructor, so they go to the application's handler. The two steps
  // have separate try blocks so that a failing change event does not keep CloseBlob from setting
  // the null flag.
  try {
    if (modified_) {
      if (auto* blob = dynamic_cast<TBlobField*>(field_)) blob->SetModified(true);
      dataset_->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field_));
    }
  } catch (...) {
    HandleApplicationException();
  }
  try {
    dataset_->CloseBlob(field_);
  } catch (...) {
    HandleApplicationException();
  }
}

int64_t TQuorBlobStream::Read(void* buffer, int64_t count) { return opened_ ? stream_->Read(buffer, count) : 0; }

int64_t TQuorBlobStream::Write(const void* buffer, int64_t count) {
  if (mode_ == bmRead) throw Exception("Error in TQuorBlobStream.Write - blob stream is read only!");
  if (!opened_) return 0;
  const int64_t written = stream_->Write(buffer, count);
  modified_ = true;
  return written;
}

int64_t TQuorBlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  return opened_ ? stream_->Seek(offset, origin) : 0;
}

void TQuorBlobStream::Truncate() {
  if (!opened_) return;
  stream_->Truncate();
  modified_ = true;
}

// ---------------------------------------------------------------------------------------------
// TQuorDataset's BLOB operations

namespace {

// The table field number of a dataset field, when it is a BLOB field of the table; else -1.
int BlobFieldNumber(const TQuorDataManager* dm, const TField* field) {
  if (!dm || !field) return -1;
  // Field numbers start at 1 and headers at 0: FieldNo 3 is header 2, and FieldNo 0 gives -1.
  const int i = field->FieldNo() - 1;
  if (i < 0 || i >= dm->FieldCount()) return -1;
  return IsBlobFieldCode(dm->FieldHeaders()[static_cast<size_t>(i)].type) ? i : -1;
}

}  // namespace

std::unique_ptr<TBlobStream> TQuorDataset::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  if (mode != bmRead && readOnly_) throw Exception("Error in TQuorDataset.CreateBlobStream - Dataset is read only!");
  return std::make_unique<TQuorBlobStream>(field, mode);
}

void TQuorDataset::CloseBlob(TField* field) {
  TRecordBuffer rec = CurrentBuffer();
  if (!rec || !cursorOpen_) return;
  const int f = BlobFieldNumber(dm_, field);
  // The -1 of a field that is not a BLOB finds no entry, so the call ends without touching the
  // buffer.
  TQuorBlobCache::Entry* entry = blobCache_.At(f);
  if (!entry || !entry->stream) return;
  dm_->Layout().SetNull(rec, dm_->FieldHeaders()[static_cast<size_t>(f)], entry->stream->Bytes().empty());
}

void TQuorDataset::FreeBlobCache() { blobCache_.FreeStreams(); }

std::shared_ptr<TBlobMemoryStream> TQuorDataset::InternalCreateBLOBStream(TField* field, TBlobStreamMode mode) {
  TRecordBuffer rec = CurrentBuffer();
  if (!rec) return nullptr;
  if (!cursorOpen_) throw Exception("Error in TQuorDataSet.InternalCreateBLOBStream - table is not opened.");
  const TDataSetState state = State();
  const bool editing = state == dsEdit || state == dsInsert;
  // The cache belongs to the record at the cursor. A record being inserted has no cursor
  // entry: the first of its streams leaves the position at -1, and the rest keep the cache.
  const int p = RecordIdToCursorPos(BufferRecordId(rec));
  if (p != pos_) {
    pos_ = p;
    FreeBlobCache();
  }
  const int f = BlobFieldNumber(dm_, field);
  TQuorBlobCache::Entry* entry = blobCache_.At(f);
  if (!entry) return nullptr;
  // During an edit or insert the cached stream may hold unsaved bytes, so it is handed out again
  // as it is, or emptied for bmWrite. Otherwise a new stream is loaded from the table, and streams
  // handed out earlier keep their own bytes.
  if (entry->stream) {
    if (!editing) entry->stream = std::make_shared<TBlobMemoryStream>();
    if (mode == bmWrite) entry->stream->Clear();
    else if (!editing) LoadBlobField(f);
  } else {
    entry->stream = std::make_shared<TBlobMemoryStream>();
    if (mode != bmWrite) LoadBlobField(f);
  }
  entry->mode = mode;
  // The stream is shared, so its position may be wherever the last user or the load left it.
  entry->stream->Seek(0, TSeekOrigin::soBeginning);
  return entry->stream;
}

void TQuorDataset::LoadBlobField(int field) {
  CheckTableChanged();
  // A record being inserted has no stored value yet, so its stream stays empty.
  if (State() == dsInsert) return;
  TQuorBlobCache::Entry* entry = blobCache_.At(field);
  if (!entry || !entry->stream) return;
  if (pos_ >= 0 && pos_ < cursor_.Count()) dm_->ReadBLOBValue(entry->stream.get(), field, cursor_[pos_]);
}

void TQuorDataset::zrWriteBLOBValue(int field) {
  CheckTableChanged();
  TQuorBlobCache::Entry* entry = blobCache_.At(field);
  TRecordBuffer rec = CurrentBuffer();
  if (!entry || !entry->stream || !rec) return;
  int32_t physical;
  if (State() == dsInsert) {
    // The new record is not appended yet, so the count is the number it will get: with records 0
    // to 9 present it is 10. Its BLOB record must already have been added, as PostRecordBlobs
    // does.
    physical = dm_->RecordCount();
  } else {
    const int p = RecordIdToCursorPos(BufferRecordId(rec));
    if (p < 0 || p >= cursor_.Count())
      throw Exception("Error in TQuorDataSet.zrWriteBLOBValue - error while detecting physical position, tPos = " +
                      std::to_string(p));
    physical = cursor_[p];
  }
  dm_->WriteBLOBValue(entry->stream.get(), field, physical);
  // An empty stream makes the field Null in the record buffer, so this has to happen before the
  // buffer is stored.
  dm_->Layout().SetNull(rec, dm_->FieldHeaders()[static_cast<size_t>(field)], entry->stream->Bytes().empty());
}

void TQuorDataset::WriteBlobChanges() {
  // Fields nobody opened have no stream and are skipped, which leaves their stored values alone in
  // an edit.
  for (int f = 0; f < blobCache_.Count(); ++f)
    if (blobCache_.At(f)->stream) zrWriteBLOBValue(f);
}

void TQuorDataset::DeleteRecordBlobs() {
  CheckTableChanged();
  TRecordBuffer rec = CurrentBuffer();
  if (!rec) return;
  // The physical number is found through the cursor, so the record must still be in it when this
  // runs.
  const int p = RecordIdToCursorPos(BufferRecordId(rec));
  if (p >= 0 && p < cursor_.Count()) dm_->zrDeleteBLOBRecord(cursor_[p]);
}

void TQuorDataset::PostRecordBlobs(bool inserting) {
  if (!dm_->HasBlobs()) return;
  if (inserting) {
    dm_->zrAddBLOBRecord();
    try {
      WriteBlobChanges();
    } catch (...) {
      // The record will not be appended: its BLOB record goes again.
      dm_->zrDeleteBLOBRecord(dm_->RecordCount());
      throw;
    }
  } else {
    WriteBlobChanges();
  }
  // Reached only when the writes succeeded; after an exception the cache still holds the unsaved
  // values.
  FreeBlobCache();
}

}  // namespace quor
