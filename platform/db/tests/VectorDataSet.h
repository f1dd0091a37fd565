// A dataset over records held in a std::vector, in insertion order. It implements the record
// storage contract of TDataSet the way a table dataset does (record image, bookmark and
// calculated-field area in each buffer; cursor position -1 … count) and logs every Internal
// operation, so tests can check what the framework calls and in which order. Records survive
// Close/Open.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"

namespace quor::testing {

class TVectorDataSet : public TDataSet {
 public:
  struct TColumn {
    std::string name;
    TFieldType type;
    int size;
    bool required;
  };

  TVectorDataSet() = default;
  ~TVectorDataSet() override;

  // Schema, set while closed and before records exist.
  void DefineField(std::string name, TFieldType type, int size = 0, bool required = false);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v) { readOnly_ = v; }

  // Storage, for checks in tests: records in order, with their ids.
  int StoredCount() const { return static_cast<int>(records_.size()); }
  int32_t StoredId(int index) const { return records_.at(static_cast<size_t>(index)).id; }
  // Raises an EDatabaseError from InternalPost once when set (error-event tests).
  void FailNextPost(std::string message) { failPost_ = std::move(message); }

  // Names of the Internal operations called, in order ("InternalPost", ...).
  std::vector<std::string> Log;

  void SetRecNo(int value) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& b1, const TBookmark& b2) override;
  bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) override;
  TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                  const std::string& resultFields) override;
  std::unique_ptr<TBlobStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  void CloseBlob(TField* field) override;
  void SetFiltered(bool value) override;

 protected:
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  int GetRecordSize() override { return recordSize_; }
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursorOpen_; }
  void InternalInitFieldDefs() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override;
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalInsert() override { Log.push_back("InternalInsert"); }
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalEdit() override { Log.push_back("InternalEdit"); }
  void InternalRefresh() override { Log.push_back("InternalRefresh"); }
  bool GetFieldData(TField* field, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  int GetRecNo() override;
  int GetRecordCount() override;
  bool GetCanModify() override { return !readOnly_; }
  void ClearCalcFields(TRecordBuffer buffer) override;

 private:
  struct TRecord {
    int32_t id = 0;
    std::vector<uint8_t> image;
    std::vector<std::string> blobs;
  };
  class TStream;
  // Reads fields of a record outside the window (searches) while alive.
  struct TProbe {
    TProbe(TVectorDataSet& ds, TRecordBuffer b) : ds(ds), old(ds.probe_) { ds.probe_ = b; }
    ~TProbe() { ds.probe_ = old; }
    TVectorDataSet& ds;
    TRecordBuffer old;
  };

  TRecordBuffer CurrentBuffer();
  int32_t ImageId(TRecordBuffer buffer) const;
  int IndexOfId(int32_t id) const;
  bool Accepts(TRecordBuffer buffer);
  void FillBuffer(TRecordBuffer buffer, int index);
  void StoreRecord(TRecordBuffer buffer, int at);
  // Cursor index of the record whose field values match; -1 when none.
  int FindMatch(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options);

  std::vector<TColumn> columns_;
  std::vector<TRecord> records_;
  std::vector<int> offsets_;
  int nullOffset_ = 0;
  int idOffset_ = 0;
  int imageSize_ = 0;  // R: values, null flags, record id
  int recordSize_ = 0;
  int32_t lastId_ = 0;
  int pos_ = -1;
  bool cursorOpen_ = false;
  bool readOnly_ = false;
  std::string failPost_;
  TRecordBuffer probe_ = nullptr;
  // BLOB values of the record being edited, by field number.
  std::map<int, std::unique_ptr<TBlobMemoryStream>> blobCache_;
};

}  // namespace quor::testing
