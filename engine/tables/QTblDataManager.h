// The table storage object: one open table of one database manager, shared by every dataset on
// that table. It owns the table's inner files, headers, record cache, write-behind log and index
// list.
//
// Files of table T: "T.dat" (table header, field headers, records), "T.idx" (indexes), and for
// tables with BLOB fields "T.bif" and "T.bdf".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/QuorDataManagerBase.h"
#include "engine/tables/QTblBlobs.h"
#include "engine/tables/QTblRecords.h"
#include "engine/tables/QTblTypes.h"

namespace quor {

class TAbstractFile;
class TAbstractPlainFileSystem;

// Reads a whole table file in bounded steps, so that a size forged in a damaged directory costs
// memory only for the bytes that really arrive. `exact` raises on a short file as ReadBuffer does;
// otherwise what could be read is answered.
std::vector<uint8_t> zrReadWholeFile(TAbstractFile& file, bool exact);
class TBlobStream;
class TQuorDatabaseManager;

// Return codes of InternalOpen (and ConnectDataset).
inline constexpr int kOpenOk = 0;
inline constexpr int kOpenNoTable = -1;
inline constexpr int kOpenPromptCancelled = -2;
inline constexpr int kOpenBadPassword = -3;
inline constexpr int kOpenFileError = -4;

// Ends the messages that refuse a table format this engine does not convert.
inline constexpr const char* kTableSupportSentence =
    "Please contact the support of your testing kit for a conversion of this table.";

// How the engine shows an error message box with an OK button: for a close that fails where
// nobody can be told otherwise (a table object freed at program end). The user interface
// installs one; without it the text goes to the standard error stream.
using TTableMessageBoxHook = std::function<void(const std::string& text)>;
void SetTableMessageBoxHook(TTableMessageBoxHook hook);
// Shows text through that hook: for a failure that has nobody to raise to.
void ShowTableMessage(const std::string& text);

// A table file whose parts disagree so that writing would lose records; readers open it.
class TTableDamaged : public Exception {
 public:
  using Exception::Exception;
};

// FlushBuffers' refusal in design mode to overwrite a table another program changed.
class TChangedOutside : public Exception {
 public:
  using Exception::Exception;
};

class TQuorDataManager final : public TQuorDataManagerBase, public IRecordSource, private IRecordsStore {
 public:
  // Registers the object with the engine. Objects come from zrGetDataManager and are freed by
  // DisconnectDataset of their last dataset, by Free, or at program end.
  TQuorDataManager(const std::string& tableName, TQuorDatabaseManager* manager);
  // Closes the table when open and unregisters.
  ~TQuorDataManager() override;

  static void Free(TQuorDataManager* object);

  // --- datasets
  int DatasetCount() const { return static_cast<int>(datasets_.size()); }
  const std::vector<ITableDataset*>& Datasets() const { return datasets_; }
  int ConnectDataset(ITableDataset* dataset);
  // The last dataset destroys this object: do not use it afterwards.
  void DisconnectDataset(ITableDataset* dataset);

  // --- settings made before CreateTable (and taken from the first dataset at open)
  void SetBLOBCompression(TCompressionLevel mode) { requestedCompression_ = mode; }
  void SetBLOBBlockSize(int32_t size) { requestedBlockSize_ = size; }
  void SetEncrypted(bool value) { requestedEncrypted_ = value; }
  void SetPassword(const std::string& password) { password_ = password.substr(0, 255); }
  const std::string& Password() const { return password_; }
  uint8_t FileStoreMode() const { return storeMode_; }
  void SetFileStoreMode(uint8_t mode);
  uint8_t DetectFileStoreMode() const;
  void SetReadOnly(bool value) { readOnly_ = value; }

  // --- table lifecycle
  void CreateTable(const std::vector<TTableFieldDef>& fieldDefs,
                   const std::vector<TTableIndexDef>& indexDefs, int32_t cacheSetting,
                   bool autoIndexes);
  int InternalOpen();
  // Why the last InternalOpen answered -4 (the exception it caught), for diagnostics.
  const std::string& LastOpenError() const { return lastOpenError_; }
  // When that was a write, size change or sync that failed: the open's error with what the
  // system said about it; else empty.
  const std::string& OpenWriteFailure() const { return openWriteFailure_; }
  // What a reader's open found wrong but worked around (records past the header's count); empty
  // when nothing.
  const std::string& OpenWarning() const { return openWarning_; }
  // Stores what is pending and closes; a store that fails raises after the table is closed, the
  // files left at their last flushed state.
  // Whether that exception was damage met in the container (EContainerDamage).
  bool LastOpenDamaged() const { return lastOpenDamaged_; }
  // A table whose data file has unreadable records opens with the readable ones: RecordCount
  // counts those, this counts the others, and DamageReport names the first damaged page. Such a
  // table is open for reading only (FilesReadOnly) and refuses writes naming the damage.
  int32_t DamagedRecordCount() const { return damagedRecords_; }
  const std::string& DamageReport() const { return damageReport_; }
  // A damaged index file met at open (its indexes were built from the records instead), else
  // empty.
  const std::string& IndexDamageReport() const { return indexDamageReport_; }
  void CloseTable();
  void DeleteTable();
  void SaveTable();
  bool CheckPassword();
  void ConvertToCurrentTable();
  // Readers (a table only read, on a store another program may write): shows the table as the
  // file holds it now. When another program's update was seen since the table was loaded,
  // everything read before (header, records, indexes, BLOB info) is dropped and loaded again in
  // one read; otherwise nothing happens. Answers whether the table was loaded again; raises when
  // the table can no longer be read.
  bool ReloadIfChanged();
  bool Reader() const { return readOnly_ || filesReadOnly_; }

  // --- records
  int32_t zrAppendRecord(uint8_t* buffer, int current);
  int32_t zrModifyRecord(const uint8_t* buffer, int current, int32_t recNo);
  int32_t zrDeleteRecord(int current, int32_t recNo);
  void DisableAutoFlush() { autoFlush_ = false; }
  void EnableAutoFlush(bool flushNow);
  void FlushBuffers();
  void FlushIfNeeded();
  void CountBufferCrc(const uint8_t* buffer, int32_t length, uint8_t* destination) const;
  bool CheckBufferCrc(const uint8_t* buffer, int32_t length, const uint8_t* stored) const;
  void ChangeBufferEncryption(uint8_t* record, bool encrypt) const;

  // --- BLOB values (QTblBlobs.cpp); `field` is a field number, `recNo` a record number
  void zrAddBLOBRecord();
  void zrDeleteBLOBRecord(int32_t recNo);
  void DeleteBLOBValue(int field, int32_t recNo);
  // Replaces the stream's content with the value and moves it to its start.
  void ReadBLOBValue(TBlobStream* stream, int field, int32_t recNo);
  // Stores the stream's whole content; an empty stream deletes the value.
  void WriteBLOBValue(TBlobStream* stream, int field, int32_t recNo);
  static bool IsStreamGraphic(TBlobStream& stream);
  const TzrBlobStore& BlobStore() const { return blobs_; }
  int32_t BLOBBlockSize() const { return blockSize_; }
  TAbstractFile* BlobInfoFile() const { return bif_; }
  TAbstractFile* BlobDataFile() const { return bdf_; }

  // --- fields and indexes
  int InternalGetFieldNo(const std::string& name) const;
  int InternalGetIndexNo(const std::string& name) const;
  void AddIndex(const std::string& name, const std::string& fields, bool noSave,
                const std::string& caseInsFields, const std::string& descFields, uint8_t options);
  std::string CreateTemporaryIndex(const std::string& fields, const std::string& descFields,
                                   const std::string& caseInsFields);
  void BuildIndex(int index);
  void BuildAllIndexes();
  void RebuildAllIndexes();
  void SaveIndexesToDisk();
  void SaveIndexesIfChanged();
  IIndexList& Indexes() { return *indexes_; }
  const IIndexList& Indexes() const { return *indexes_; }
  int IndexCount() const { return indexes_->IndexCount(); }

  // --- state
  bool Opened() const { return opened_; }
  bool ReadOnly() const { return readOnly_; }
  bool FilesReadOnly() const { return filesReadOnly_; }
  bool Encrypted() const { return encrypted_; }
  TCompressionLevel BLOBCompression() const { return compression_; }
  int32_t AutoIncCounter() const { return autoInc_; }
  // The record id the next append gives; 0 when the counter has none left (the append refuses).
  int32_t NextRecordId() const { return autoInc_ < INT32_MAX ? autoInc_ + 1 : 0; }
  int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
  int32_t HeaderSize() const { return headerSize_; }
  int32_t BlobFieldCount() const { return blobFieldCount_; }
  bool HasBlobs() const { return blobFieldCount_ > 0; }
  TzrRecordsArray* RecordsCache() { return cache_.get(); }
  TzrBufferLogArray* BufferLog() { return log_.get(); }
  TAbstractFile* DataFile() const { return dat_; }
  TAbstractFile* IndexFile() const { return idx_; }

  // --- IRecordSource
  const std::string& SourceTableName() const override { return TableName(); }
  int32_t RecordCount() const override { return recordCount_; }
  const std::vector<TFieldHeader>& FieldHeaders() const override { return fields_; }
  const TRecordLayout& Layout() const override { return layout_; }
  const std::string& PrimaryKeyName() const override { return primaryKey_; }
  int32_t ChangeCounter() const override { return changeCounter_; }
  double TableVersion() const override { return version_; }
  const uint8_t* GetRecordPtr(int32_t recNo) override;
  // Loads the page when it is not cached, then locks it.
  void LockRecordPage(int32_t recNo) override;
  void UnlockRecordPage(int32_t recNo) override;
  const uint8_t* ProbeRecordPtr(int32_t recNo) override;
  void ReportIndexProgress(TProgressStage stage, double percent) override;

 private:
  // IRecordsStore
  int32_t StoredRecordCount() const override { return recordCount_; }
  void ReadStoredRecords(int32_t first, int32_t count, uint8_t* dest) override;

  void ResetState();
  bool OpenFiles(bool create);
  void CloseFiles();
  TAbstractFile* OpenOne(const std::string& extension, bool create, bool readOnly);
  void OpenTable();
  // How many records past the header's count are records of their own (see OpenTable).
  int32_t UncountedRecords(int32_t fileSize);
  void ReadTableHeader(uint8_t* head) const;
  void DecodeTableHeader(const uint8_t* head);
  void SaveTableHeaders();
  void SetDataFileSize();
  void CreateCache();
  void LoadIndexes();
  // At open: finds the records the data file cannot give (damaged pages) and leaves the table
  // with the readable ones, open for reading only.
  void SkipDamagedRecords();
  void LoadBLOBInfo();
  void SaveBLOBInfo(bool create);
  // Drops BLOB records beyond RecordCount (left by an interrupted delete).
  void RepairBLOBRecordCount();
  // Position of a BLOB field among the BLOB fields; raises for other fields.
  int32_t BlobFieldIndex(int field) const;
  void FreeTableState();
  // Takes a failed open back to the closed state: nothing counted, cached or open.
  void AbandonOpen();
  // Record reads need the cache an open made.
  void CheckCached(const char* method) const;
  void LogRecord(int32_t recNo, const uint8_t* plain);
  // Writes need an open table the object may change.
  void CheckWritable(const char* method) const;
  // The signed 32-bit counters of the header refuse a change that would carry them past their
  // largest value (a wrapped record id or change counter would break ids and change detection).
  void CheckCounterRoom(const char* method, bool newRecordId) const;
  std::string FileName(const char* extension) const { return TableName() + extension; }
  // The store of this table's files, or null.
  TAbstractPlainFileSystem* Store() const;

  std::vector<ITableDataset*> datasets_;

  TAbstractFile* dat_ = nullptr;
  TAbstractFile* idx_ = nullptr;
  TAbstractFile* bif_ = nullptr;
  TAbstractFile* bdf_ = nullptr;

  // Table header values.
  int32_t autoInc_ = 0;
  std::string primaryKey_;
  int32_t recordCount_ = 0;
  double version_ = kTableVersion;
  uint8_t byte48_ = 0;
  TCompressionLevel compression_ = clNone;
  bool encrypted_ = false;
  int32_t changeCounter_ = 0;
  int32_t changeCounterAtOpen_ = 0;
  int32_t reserved36_ = 0;

  std::vector<TFieldHeader> fields_;
  bool fieldsLoaded_ = false;
  TRecordLayout layout_;
  int32_t headerSize_ = kTableHeaderSize;
  int32_t blobFieldCount_ = 0;
  int32_t blobRecordCount_ = 0;
  int32_t blockSize_ = 512;
  TzrBlobStore blobs_;

  // Settings from the dataset.
  TCompressionLevel requestedCompression_ = clNone;
  int32_t requestedBlockSize_ = 512;
  bool requestedEncrypted_ = false;
  std::string password_;
  bool readOnly_ = false;
  bool filesReadOnly_ = false;
  uint8_t storeMode_ = 0;
  bool opened_ = false;
  bool openCompleted_ = false;
  int32_t cacheSetting_ = 1000;
  bool cacheOption_ = false;
  bool autoFlush_ = true;

  std::unique_ptr<IIndexList> indexes_;
  std::unique_ptr<TzrRecordsArray> cache_;
  std::unique_ptr<TzrBufferLogArray> log_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> probe_;  // a record read alone for a search
  std::string lastOpenError_;
  std::string openWriteFailure_;
  std::string openWarning_;
  bool lastOpenDamaged_ = false;
  // Record numbers in the data file of the readable records, when some are damaged; else empty.
  std::vector<int32_t> readable_;
  int32_t damagedRecords_ = 0;
  std::string damageReport_;
  std::string indexDamageReport_;
  // Stands in for a missing index file of a table opened read-only; the indexes are rebuilt.
  std::unique_ptr<TAbstractFile> memoryIndex_;
  uint64_t viewGeneration_ = 0;  // the store's view this table was loaded from (readers)
};

// Finds the table storage object of `tableName` (case ignored) and `manager`, or makes one.
// Raises "zrGetDataManager - nil pointer to DatabaseManager." without a manager.
TQuorDataManager* zrGetDataManager(const std::string& tableName, TQuorDatabaseManager* manager);

}  // namespace quor
