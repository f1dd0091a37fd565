// The engine's dataset: one table of a database seen through the dataset framework as an
// ordered sequence of records.
//
// The dataset keeps a cursor: the physical record numbers of the records it shows, in the order
// of its current index. Records are found again by their record ID (the primary key value, which
// never changes), since physical numbers move when records are deleted. Record buffers are the
// table's record image (R bytes), then the bookmark (the record ID, 4 bytes), the bookmark flag
// (1 byte), 3 spare bytes, then the calculated-field area.
//
// Several datasets may share one table storage object; each notices the others' changes through
// the table's change counter at its next access and rebuilds its cursor then. Its own appends,
// posts and deletes update the cursor in place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/QuorDatasetBase.h"
#include "engine/dataset/QuorBlobStream.h"
#include "engine/tables/QTblCompress.h"
#include "engine/tables/QTblIndexes.h"
#include "engine/tables/QTblTypes.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/IntArrays.h"

namespace quor {

class TQuorDataManager;
class TQuorDatabaseManager;
class TSearchTable;
class TSearchParser;
class TFindList;

class TQuorDataset : public TDataSet, public TQuorDatasetBase, public ITableDataset {
 public:
  using TProgressEvent = std::function<void(TQuorDataset& sender, bool start, bool finish, double percent)>;

  TQuorDataset();
  ~TQuorDataset() override;

  // ---- properties
  // Whether the table's data file exists in the database.
  bool Exists();
  // Engine version text, "4.11 "; assignments are ignored.
  std::string CurrentVersion() const;
  void SetCurrentVersion(const std::string&) {}
  const std::string& TableName() const { return tableName_; }
  // Cuts the text at its last "." (closes an open dataset first).
  void SetTableName(const std::string& value);
  const std::string& DatabaseName() const { return databaseName_; }
  // Closes first; a non-empty value empties DatabaseFileName.
  void SetDatabaseName(const std::string& value);
  const std::string& DatabaseFileName() const { return databaseFileName_; }
  // Closes first; a non-empty value empties DatabaseName.
  void SetDatabaseFileName(const std::string& value);
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(const std::string& value);
  const std::string& IndexFieldNames() const { return indexFieldNames_; }
  void SetIndexFieldNames(const std::string& value);
  // While open, the table's values. The BLOB settings change only while closed; Encrypted and
  // Password apply to the next table this dataset creates or opens.
  TCompressionLevel BLOBCompression() const;
  void SetBLOBCompression(TCompressionLevel value);
  int BLOBBlockSize() const { return blobBlockSize_; }
  void SetBLOBBlockSize(int value);
  bool Encrypted() const;
  void SetEncrypted(bool value);
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& value) { password_ = value; }
  bool ReadOnly() const { return readOnly_; }
  // Closes an open dataset before taking the value.
  void SetReadOnly(bool value);
  bool StoreDefs() const { return storeDefs_; }
  void SetStoreDefs(bool value) { storeDefs_ = value; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  bool InMemory() const { return inMemory_; }
  bool AutoIndexes() const { return autoIndexes_; }
  void SetAutoIndexes(bool value) { autoIndexes_ = value; }
  // Index rebuilding progress; without a handler the index-building window shows.
  TProgressEvent OnProgress;

  // ---- the framework's public overrides
  void SetRecNo(int value) override;
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& b1, const TBookmark& b2) override;
  void UpdateIndexDefs() override;
  // Searches by field values through the automatic indexes; FindRecord walks the records that
  // satisfy Filter (whether or not Filtered is set), or plainly moves without one.
  bool Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) override;
  TVariant Lookup(const std::string& keyFields, const TVariant& keyValues,
                  const std::string& resultFields) override;
  bool FindRecord(bool restart, bool goForward) override;
  // Applies or removes the filter; a Filter that does not parse raises here (Filtered stays set).
  void SetFiltered(bool value) override;

  // ---- cursor and searches
  // Rebuilds the cursor from the current index's order; keeps the current record when it is
  // still visible.
  void RebuildCursor();
  // RebuildCursor, and an active dataset shows its records again from the new cursor.
  void RebuildAndRefresh();
  // Rebuilds when another dataset changed the table since the cursor was last brought up to date.
  void CheckTableChanged();
  // Cursor position of a record, or -1.
  int RecordIdToCursorPos(int32_t recordId);
  int PhysRecNoToCursorPos(int32_t physRecNo);
  void SetTablePositionByPhysRecNo(int32_t physRecNo);
  // Re-reads the record at the cursor position into the active buffer.
  void RefreshActiveBuffer();
  // Searches by the first n key fields of an index (SearchIndex, all records) or of the current
  // index (SearchCursor, the cursor); `key` is laid out as a record image. Exact: -1 when no
  // equal entry; last: the last of several equal entries, else the first.
  int SearchIndex(const uint8_t* key, int index, bool exact, bool last, int n);
  int SearchCursor(const uint8_t* key, int n, bool exact, bool last);
  int CompareRecordKeys(const uint8_t* a, const uint8_t* b, int index, int n);
  void OpenIndex(const std::string& name);
  void OpenIndex(int number);
  void OpenDefaultIndex();
  // The dataset field that is key field n of the current index.
  TField* GetIndexField(int n);

  // ---- BLOB fields (QuorBlobStream.cpp)
  std::unique_ptr<TBlobStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  // Sets the field's null flag in the current buffer from its cached stream.
  void CloseBlob(TField* field) override;
  void FreeBlobCache();
  // The cached stream of a BLOB field of the current record, loaded as the mode and state ask;
  // null without a current record.
  std::shared_ptr<TBlobMemoryStream> InternalCreateBLOBStream(TField* field, TBlobStreamMode mode);
  // `field` is the table's field number.
  void LoadBlobField(int field);
  void zrWriteBLOBValue(int field);
  void WriteBlobChanges();
  void DeleteRecordBlobs();
  // The BLOB steps of a post, before the record goes to the table: a BLOB record for an insert,
  // the cached values written, the cache freed.
  void PostRecordBlobs(bool inserting);

  // ---- tables
  void InternalCreateTable();
  void InternalDeleteTable();
  void InternalSaveTable();

  // ---- editing helpers, run by posts, appends and deletes
  void InsertIntoCursor(uint8_t* buffer);
  void RepositionInCursor(uint8_t* buffer);
  void DeleteFromCursor();
  // EDatabaseError naming the table and the index when a unique index already holds the key.
  void CheckUnique(const uint8_t* buffer, const char* operation);

  // Whether a record image passes the master/detail condition and the filter expression, and
  // with `withFilterEvent` also OnFilterRecord (which then sees the record in the active buffer).
  bool IsRecordVisible(const uint8_t* record, bool withFilterEvent);
  // The condition machinery of the open table, and the filter's and the master/detail
  // condition's parsers (null while closed).
  TSearchTable* SearchTable() const { return searchTable_.get(); }
  TSearchParser* FilterParser() const { return filterParser_.get(); }
  TSearchParser* MasterParser() const { return masterParser_.get(); }
  // Parses the master/detail condition for the master fields' current values against the key
  // fields of the current index.
  void BuildMasterCondition(const std::vector<TField*>& masterFields);

  // ---- state, for the other parts of the dataset layer and for tests
  TQuorDataManager* DataManager() const { return dm_; }
  int CurrentIndex() const { return currentIndex_; }
  int CursorPosition() const { return pos_; }
  int CursorCount() const { return cursor_.Count(); }
  int32_t CursorEntry(int position) const { return cursor_[position]; }
  // R, the table's record image size.
  int TableRecordSize() const { return recImageSize_; }
  // The record buffer: R + 8 + the calculated-field area.
  int RecordBufferSize() const { return recordSize_; }

  // ---- TQuorDatasetBase
  std::string DatasetDatabaseName() const override { return databaseName_; }
  std::string DatasetDatabaseFileName() const override { return databaseFileName_; }
  bool DatasetInMemory() const override { return inMemory_; }
  bool DatasetReadOnly() const override { return readOnly_; }
  void MakeReadOnlyByDatabase() override { readOnly_ = true; }
  void CloseByDatabase() override;

  // ---- ITableDataset
  std::string DatasetTableName() const override { return tableName_; }
  bool DatasetTemporary() const override { return false; }
  void MakeReadOnlyByTable() override { readOnly_ = true; }
  std::string DatasetPassword() const override { return password_; }
  int DatasetCacheSetting() const override { return 1000; }
  bool DatasetCacheOption() const override { return false; }
  void IndexBuildProgress(bool start, bool finish, double percent) override;
  void DisableControls() override { TDataSet::DisableControls(); }
  void EnableControls() override { TDataSet::EnableControls(); }

 protected:
  // ---- record storage for the framework
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  int GetRecordSize() override;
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
  void InternalInsert() override { inserting_ = true; }
  void InternalPost() override;
  void InternalCancel() override { FreeBlobCache(); }
  void InternalDelete() override;
  // Refresh: on a table only read while another program may store (a read-only connection, or
  // files that came back read-only), it first takes in what was stored since, in one read of the
  // table's files (see TQuorDataManager::ReloadIfChanged); the current record stays current when
  // it still exists. Nothing is read again when nothing was stored.
  void InternalRefresh() override;
  bool GetFieldData(TField* field, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  int GetRecNo() override;
  int GetRecordCount() override;
  bool GetCanModify() override { return !readOnly_; }
  void ClearCalcFields(TRecordBuffer buffer) override;

  // ---- for TQuorTable
  void StoreInMemory(bool value) { inMemory_ = value; }
  // The master fields while a master/detail link restricts this dataset; null or empty otherwise.
  virtual const std::vector<TField*>* ActiveMasterFields() const { return nullptr; }
  bool MasterLinkActive() const {
    const std::vector<TField*>* fields = ActiveMasterFields();
    return fields && !fields->empty();
  }
  // Run when another index is opened: the condition follows the new key fields.
  virtual void RefreshMasterDetail() {}

 private:
  void OpenTable();
  // Gives back the table object and the connection of an open that failed.
  void AbandonTableOpen();
  void ReleaseTable();
  void LoadIndexDefs();
  // Opens the table around `work` when the dataset is closed.
  void WithTableOpen(const std::function<void()>& work);
  void SetCurrentIndex(int index);
  // The buffer field access works on, chosen by the state; null when none.
  TRecordBuffer CurrentBuffer() const;
  // A master/detail condition or a filter may hide records.
  bool Restricted() const;
  // Filtered with a filter text that is not blank.
  bool FilterExpressionSet() const;
  // The filter parser holding the current Filter, parsed again when the text changed.
  TSearchParser& ParsedFilter();
  // The master/detail parser holding the condition for the master's current values.
  TSearchParser& ParsedMasterCondition();
  void TakeSnapshot();
  void MarkFindListStale();
  // Physical record number of the first record matching the keys, or -1.
  int32_t PrepareAndLocate(const std::string& keyFields, const TVariant& keyValues, TFilterOptions options);
  // Puts the cursor on the record `buffer` holds, or fails when that record is gone.
  void LocateEditedRecord(const uint8_t* buffer, const char* method);
  int32_t BufferRecordId(const uint8_t* buffer) const;
  // The insertion search of `record` in the cursor over all key fields of the current index.
  int32_t CursorInsertPosition(const uint8_t* record);
  // The outward probe for `physRecNo` from the insertion point of its record; -1 and the
  // search's answer in `result` when absent.
  int32_t FindInCursor(int32_t physRecNo, int32_t* result);
  int FinishSearch(int32_t count, int32_t at, bool exact, bool last, const std::function<int(int32_t)>& compare);

  std::string tableName_;
  std::string databaseName_;
  std::string databaseFileName_;
  std::string indexName_;
  std::string indexFieldNames_;
  TCompressionLevel blobCompression_ = clNone;
  int blobBlockSize_ = 512;
  bool encrypted_ = false;
  std::string password_;
  bool readOnly_ = false;
  bool storeDefs_ = false;
  bool exclusive_ = false;
  bool inMemory_ = false;
  bool autoIndexes_ = true;

  // Links while open.
  std::unique_ptr<TSearchTable> searchTable_;
  std::unique_ptr<TSearchParser> filterParser_;
  std::unique_ptr<TSearchParser> masterParser_;
  TQuorDatabaseManager* manager_ = nullptr;
  TQuorDataManager* dm_ = nullptr;
  bool cursorOpen_ = false;
  bool closing_ = false;

  // The cursor.
  TzrIntArray cursor_{1000, 10000};
  int32_t pos_ = -1;
  int currentIndex_ = 0;
  TzrKey currentKey_;            // all key fields of the current index
  bool cursorBuilt_ = false;
  int32_t snapshot_ = 0;
  std::unique_ptr<TFindList> findList_;
  std::unique_ptr<TSearchParser> findParser_;
  bool inserting_ = false;
  bool refreshingActive_ = false;

  int recImageSize_ = 0;   // R
  int recordSize_ = 0;     // R + 8 + calculated-field area

  TQuorBlobCache blobCache_;  // the BLOB values of the current record
};

}  // namespace quor
