// BLOB fields of the engine's dataset: the per-record cache of BLOB values and the stream class
// the dataset framework's BLOB fields read and write through.
//
// The cache holds the values of the current record only, one memory stream per field of the
// table (empty for fields that are not BLOBs or not touched yet). Streams handed out during an
// edit or insert stay in it until the post writes them or a cancel or fetch drops them.
//
// TQuorDataset's BLOB operations (CreateBlobStream, CloseBlob, InternalCreateBLOBStream,
// LoadBlobField, zrWriteBLOBValue, WriteBlobChanges, DeleteRecordBlobs, FreeBlobCache) are
// defined in QuorBlobStream.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/db/BlobStream.h"
#include "platform/db/DBTypes.h"

namespace quor {

class TField;
class TQuorDataset;

class TQuorBlobCache {
 public:
  struct Entry {
    // Shared with the streams handed out, so that one replaced in the cache while a stream still
    // works on it stays valid for that stream.
    std::shared_ptr<TBlobMemoryStream> stream;
    TBlobStreamMode mode = bmRead;  // how the stream was last handed out
  };

  // One empty entry per field; 0 fields: no cache (a table without BLOB fields).
  void Create(int fieldCount) { entries_.assign(static_cast<size_t>(fieldCount < 0 ? 0 : fieldCount), Entry{}); }
  void Release() { entries_.clear(); }
  // Frees every stream and leaves the entries empty.
  void FreeStreams() {
    for (Entry& e : entries_) e.stream.reset();
  }
  bool Exists() const { return !entries_.empty(); }
  int Count() const { return static_cast<int>(entries_.size()); }
  // Null for a field number outside the table.
  Entry* At(int field) {
    return field >= 0 && field < Count() ? &entries_[static_cast<size_t>(field)] : nullptr;
  }

 private:
  std::vector<Entry> entries_;
};

// What TDataSet::CreateBlobStream hands a BLOB field of a TQuorDataset. It works on the
// dataset's cached stream of the field; nothing reaches the table before the record is posted.
class TQuorBlobStream final : public TBlobStream {
 public:
  TQuorBlobStream(TField* field, TBlobStreamMode mode);
  // Marks the field modified and announces the change when the stream wrote, then lets the
  // dataset set the field's null flag.
  ~TQuorBlobStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void Truncate() override;

  bool Opened() const { return opened_; }
  bool Modified() const { return modified_; }

 private:
  TField* field_;
  TQuorDataset* dataset_;
  TBlobStreamMode mode_;
  std::shared_ptr<TBlobMemoryStream> stream_;  // the dataset's cached stream
  bool opened_ = false;
  bool modified_ = false;
};

}  // namespace quor
