// Shared vocabulary of the table engine: field type codes, field headers, the record layout, and
// the small interfaces through which the table object, its index list and its datasets meet.
//
// The table object (TQuorDataManager) implements IRecordSource and owns one IIndexList; the
// index list reaches records only through IRecordSource. Datasets connect to the table object as
// ITableDataset. Keep this header stable: additions are fine, changes are not.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/tables/QTblCompress.h"
#include "platform/db/DBTypes.h"

namespace quor {

class TAbstractFile;

// ---------------------------------------------------------------------------------------------
// Field types

// The field types a table stores, with the codes their field headers hold: the dataset
// framework's type ordinals, taken from its enumeration so the two cannot drift apart. Scoped,
// so that the stored subset reads apart from the framework's unscoped names.
enum class TFieldCode : uint8_t {
  ftString = quor::ftString,
  ftSmallint = quor::ftSmallint,
  ftInteger = quor::ftInteger,
  ftWord = quor::ftWord,
  ftBoolean = quor::ftBoolean,
  ftFloat = quor::ftFloat,
  ftCurrency = quor::ftCurrency,
  ftBCD = quor::ftBCD,
  ftDate = quor::ftDate,
  ftTime = quor::ftTime,
  ftDateTime = quor::ftDateTime,
  ftBytes = quor::ftBytes,
  ftAutoInc = quor::ftAutoInc,
  ftBlob = quor::ftBlob,
  ftMemo = quor::ftMemo,
  ftGraphic = quor::ftGraphic,
  ftFmtMemo = quor::ftFmtMemo,
  ftWideString = quor::ftWideString,
  ftLargeint = quor::ftLargeint,
};

inline constexpr uint8_t FieldCode(TFieldCode c) { return static_cast<uint8_t>(c); }

// Values kept in the BLOB files rather than in the record (codes 15 to 18).
inline constexpr bool IsBlobFieldCode(uint8_t code) { return code >= 15 && code <= 18; }
// Types that may be key parts of an index (codes 1 to 11, 24, 25).
inline constexpr bool IsKeyFieldCode(uint8_t code) {
  return (code >= 1 && code <= 11) || code == 24 || code == 25;
}
inline constexpr bool IsStringFieldCode(uint8_t code) { return code == 1 || code == 24; }

// BLOB compression mode of a table: TCompressionLevel (clNone, clFastest, clDefault, clMax) of
// the compression front end, stored as one byte.

// Index option bits as stored in the index file (the dataset framework's index options).
inline constexpr uint8_t kIndexOptPrimary = 1;
inline constexpr uint8_t kIndexOptUnique = 2;
inline constexpr uint8_t kIndexOptDescending = 4;
inline constexpr uint8_t kIndexOptCaseInsensitive = 8;
inline constexpr uint8_t kIndexOptExpression = 16;
inline constexpr uint8_t kIndexOptNonMaintained = 32;

// ---------------------------------------------------------------------------------------------
// Table file constants

inline constexpr double kTableVersion = 2.2;      // written by this engine
inline constexpr int kTableHeaderSize = 56;       // head of T.dat
inline constexpr int kFieldHeaderSize = 32;       // each field header in T.dat
inline constexpr int kShortNameSize = 21;         // length byte + 20 ANSI characters
inline constexpr int kMaxStoredNameLength = 20;   // characters a short name can hold
inline constexpr int kMaxFieldNameLength = 18;    // refused above this by CreateTable
inline constexpr int kMaxIndexNameLength = 20;    // refused above this by InternalAddIndex
inline constexpr int kRecordIdSize = 4;
inline constexpr int kCheckTextSize = 13;         // length byte + up to 12 characters
inline constexpr int kMinRecordTail = 32;

// Table versions at which the stored format changes.
inline constexpr double kVersionOptionsByte = 2.199;  // above: index file has an options byte
inline constexpr double kVersionNeedsConvert = 2.199;  // below: converted at open
inline constexpr double kVersionAutoIndexesCI = 2.099;  // below: convert adds "@@" indexes
inline constexpr double kVersionCompressedBif = 1.249;  // below: BLOB info stored plain
inline constexpr double kVersionWideNullFlags = 1.24;   // below: 8 null-flag bytes always

// ---------------------------------------------------------------------------------------------
// Field headers and record layout

// One field of a table, as its field header holds it, plus the values derived at open.
struct TFieldHeader {
  std::string name;      // ANSI, at most 20 characters
  uint8_t type = 0;      // field type code
  int32_t width = 0;     // storage width in the record, 0 for BLOB fields
  bool required = false;
  // Derived:
  int32_t fieldNo = 0;   // position among the field headers, from 0
  int32_t offset = 0;    // offset of the value in the record (sum of the widths before it)

  // Null flag of this field: byte NullByte() of the null flags, bit NullMask().
  int32_t NullByte() const { return fieldNo / 8; }
  uint8_t NullMask() const { return static_cast<uint8_t>(1u << (fieldNo % 8)); }
};

// Sizes and offsets of one table's records. A record is R bytes: the field values (D bytes), the
// record id (4), the null flags (NB), the check text (13), zero padding to R.
struct TRecordLayout {
  int32_t fieldCount = 0;  // N
  int32_t dataSize = 0;    // D
  int32_t nullBytes = 1;   // NB
  int32_t recordSize = 32; // R

  int32_t IdOffset() const { return dataSize; }
  int32_t NullOffset() const { return dataSize + kRecordIdSize; }
  int32_t CheckTextOffset() const { return dataSize + kRecordIdSize + nullBytes; }
  // What the dataset layer allocates per record buffer (it appends its own extra bytes).
  int32_t BufferSize() const { return recordSize + 8; }

  // The layout of fields with these headers (which get their fieldNo and offset filled in) in a
  // table of `version`. Widths adding up to more than 65 535 bytes are refused with
  // "Error in TQuorDataManager.OpenTable - record too long".
  static TRecordLayout Compute(std::vector<TFieldHeader>& fields, double version);

  bool IsNull(const uint8_t* record, const TFieldHeader& f) const {
    return (record[NullOffset() + f.NullByte()] & f.NullMask()) != 0;
  }
  bool IsNull(const uint8_t* record, int fieldNo) const {
    return (record[NullOffset() + fieldNo / 8] & (1u << (fieldNo % 8))) != 0;
  }
  void SetNull(uint8_t* record, const TFieldHeader& f, bool isNull) const {
    uint8_t& b = record[NullOffset() + f.NullByte()];
    b = isNull ? static_cast<uint8_t>(b | f.NullMask()) : static_cast<uint8_t>(b & ~f.NullMask());
  }
  int32_t RecordId(const uint8_t* record) const {
    int32_t id;
    std::memcpy(&id, record + IdOffset(), 4);
    return id;
  }
  void SetRecordId(uint8_t* record, int32_t id) const { std::memcpy(record + IdOffset(), &id, 4); }
  // A new record: all zero, every null flag set, record id `id`.
  void InitRecord(uint8_t* record, int32_t id) const;
};

// Largest data part of a record: its size is a 16-bit quantity in the stored format.
inline constexpr int64_t kMaxRecordDataSize = 65535;

// What is wrong with field header `f` as read from a table file, when its value would start at
// byte `offset` of the record; empty when the header is sound. A header passes only with a type
// code a table stores, the width that type has (at least 1 for strings and bytes, 2 for wide
// strings), and a value that ends within the largest record. Everything that reads values
// relies on this: widths are copied as they stand.
// The one stored width of a fixed-size field type (0 for BLOB fields, whose values live in
// the BLOB files); -1 for the sized types (strings, bytes) and for codes no stored field has.
int32_t FixedFieldWidth(int type);
std::string FieldHeaderFault(const TFieldHeader& f, int64_t offset);

// The bytes of field `f`'s value in a record.
inline const uint8_t* FieldData(const uint8_t* record, const TFieldHeader& f) {
  return record + f.offset;
}
inline uint8_t* FieldData(uint8_t* record, const TFieldHeader& f) { return record + f.offset; }

// ---------------------------------------------------------------------------------------------
// Table definitions handed to CreateTable (the dataset converts its field and index definitions)

struct TTableFieldDef {
  std::string name;
  uint8_t type = 0;    // field type code
  int32_t size = 0;    // characters for ftString, bytes for ftBytes and ftWideString
  bool required = false;
};

struct TTableIndexDef {
  std::string name;
  std::string fields;          // names split at "," and ";"
  std::string caseInsFields;
  std::string descFields;
  uint8_t options = 0;         // kIndexOpt* bits
};

// ---------------------------------------------------------------------------------------------
// Index-building progress

enum class TProgressStage : uint8_t { psStart, psStep, psFinish };

// ---------------------------------------------------------------------------------------------
// What the index list asks of the table: records, fields, counters and progress reporting.

class IRecordSource {
 public:
  virtual ~IRecordSource() = default;

  virtual const std::string& SourceTableName() const = 0;
  // Records in the table (during an append's index maintenance it already counts the new one).
  virtual int32_t RecordCount() const = 0;
  virtual const std::vector<TFieldHeader>& FieldHeaders() const = 0;
  virtual const TRecordLayout& Layout() const = 0;
  // Name of the primary key field (the record id); it has no field header.
  virtual const std::string& PrimaryKeyName() const = 0;
  // Change counter of the table (written at the head of T.idx) and its format version.
  virtual int32_t ChangeCounter() const = 0;
  virtual double TableVersion() const = 0;

  // The plain record `recNo` from the record cache. The pointer is valid until the next cache
  // operation, unless its page is locked: a locked page stays in place.
  virtual const uint8_t* GetRecordPtr(int32_t recNo) = 0;
  virtual void LockRecordPage(int32_t recNo) = 0;
  virtual void UnlockRecordPage(int32_t recNo) = 0;
  // A record for one comparison of a search: the cached one when its page is in the cache, else
  // the record read alone, without loading its page (a search touches one record of each page it
  // passes). Valid until the next call of any of these.
  virtual const uint8_t* ProbeRecordPtr(int32_t recNo) { return GetRecordPtr(recNo); }

  // Reports index rebuilding to every connected dataset.
  virtual void ReportIndexProgress(TProgressStage stage, double percent) = 0;
};

// Keeps the page of a record locked for a scope.
class TRecordPageLock {
 public:
  TRecordPageLock(IRecordSource& source, int32_t recNo) : source_(source), recNo_(recNo) {
    source_.LockRecordPage(recNo_);
  }
  ~TRecordPageLock() { source_.UnlockRecordPage(recNo_); }
  TRecordPageLock(const TRecordPageLock&) = delete;
  TRecordPageLock& operator=(const TRecordPageLock&) = delete;

 private:
  IRecordSource& source_;
  int32_t recNo_;
};

// ---------------------------------------------------------------------------------------------
// What the table object asks of its index list. The index list owns the definitions, the index
// arrays and their built flags; the table object owns T.idx and hands over its bytes.

// One index definition as callers outside the index list see it.
struct TIndexInfo {
  std::string name;
  std::vector<int32_t> fieldNos;   // field header numbers, -1 = primary key field
  std::vector<bool> ascending;     // per key part
  std::vector<bool> caseInsensitive;
  bool caseInsAll = false;
  bool descAll = false;
  uint8_t options = 0;
  bool temporary = false;          // "$_IDX_..." : never written
};

class IIndexList {
 public:
  virtual ~IIndexList() = default;

  // Frees every definition and array.
  virtual void Clear() = 0;
  virtual int IndexCount() const = 0;
  virtual TIndexInfo IndexInfo(int index) const = 0;
  virtual int InternalGetIndexNo(const std::string& name) const = 0;

  virtual void CreateDefaultIndexes(bool autoIndexes) = 0;
  // The table object writes T.idx afterwards when it was asked to save.
  virtual void AddIndex(const std::string& name, const std::string& fields,
                        const std::string& caseInsFields, const std::string& descFields,
                        uint8_t options) = 0;
  // Adds "$_IDX_<n>" and gives its name.
  virtual std::string CreateTemporaryIndex(const std::string& fields,
                                           const std::string& descFields,
                                           const std::string& caseInsFields) = 0;

  virtual bool IsBuilt(int index) const = 0;
  // Clears the built flag, so that the next BuildIndex sorts the index again.
  virtual void MarkNotBuilt(int index) = 0;
  virtual void BuildIndex(int index) = 0;
  virtual void BuildAllIndexes() = 0;
  virtual void RebuildAllIndexes() = 0;
  virtual bool ShouldMaintainAllIndexes() = 0;

  // The order array of an index: `EntryCount` record numbers in key order.
  virtual int32_t EntryCount(int index) const = 0;
  virtual int32_t Entry(int index, int32_t position) const = 0;
  virtual int32_t FindRecordPosition(int index, int32_t recNo, int32_t count = -1) = 0;
  // Key comparison of record x against record y under index `index`, all switches off.
  virtual int CompareRecords(int index, const uint8_t* x, const uint8_t* y) = 0;

  // Maintenance. Append: record `recNo` (= RecordCount - 1) is already in the cache and counted;
  // answers its position in index `current`. Modify: before `newRecord` replaces record `recNo`
  // in the cache; answers the insertion position of the new key in `current`. Delete: before
  // RecordCount is lowered; `last` moves into slot `recNo`; answers the position in `current`
  // of the moved record's entry.
  virtual int32_t MaintainAppend(int current, int32_t recNo) = 0;
  virtual int32_t MaintainModify(int current, int32_t recNo, const uint8_t* newRecord) = 0;
  virtual int32_t MaintainDelete(int current, int32_t recNo, int32_t last) = 0;

  // T.idx. Load: the whole file image (empty when missing); rebuilds or replaces the indexes as
  // the file requires. Save: builds every index and gives the whole new image.
  virtual void LoadIndexFile(const uint8_t* data, size_t size) = 0;
  virtual std::vector<uint8_t> SaveIndexFile() = 0;
};

// Made by the index layer.
std::unique_ptr<IIndexList> CreateIndexList(IRecordSource& source);

// ---------------------------------------------------------------------------------------------
// What the table object asks of a dataset connected to it.

class ITableDataset {
 public:
  virtual ~ITableDataset() = default;

  virtual std::string DatasetTableName() const = 0;
  virtual bool DatasetInMemory() const = 0;
  virtual bool DatasetTemporary() const = 0;
  virtual bool DatasetReadOnly() const = 0;
  // The table's files are read-only: the dataset refuses changes from now on.
  virtual void MakeReadOnlyByTable() = 0;
  virtual std::string DatasetPassword() const = 0;
  // Records per record-cache page, -1 = automatic; and the cache option flag.
  virtual int DatasetCacheSetting() const = 0;
  virtual bool DatasetCacheOption() const = 0;
  // The index-building progress step: the dataset's own handler when it has one, else
  // RunIndexBuildWindow below.
  virtual void IndexBuildProgress(bool start, bool finish, double percent) = 0;
  // Data-aware controls of the dataset, switched off while the window shows.
  virtual void DisableControls() = 0;
  virtual void EnableControls() = 0;
};

// A dataset of fixed settings, for code that drives a table straight through its table object
// (the command-line tools, benchmarks, fuzzers and tests): a disk table that shows no progress and
// has no controls.
class TPlainTableDataset : public ITableDataset {
 public:
  explicit TPlainTableDataset(std::string table, std::string password = {}, bool readOnly = false,
                              int cacheSetting = 1000)
      : table_(std::move(table)), password_(std::move(password)), readOnly_(readOnly), cacheSetting_(cacheSetting) {}
  std::string DatasetTableName() const override { return table_; }
  bool DatasetInMemory() const override { return false; }
  bool DatasetTemporary() const override { return false; }
  bool DatasetReadOnly() const override { return readOnly_; }
  void MakeReadOnlyByTable() override {}
  std::string DatasetPassword() const override { return password_; }
  int DatasetCacheSetting() const override { return cacheSetting_; }
  bool DatasetCacheOption() const override { return false; }
  void IndexBuildProgress(bool, bool, double) override {}
  void DisableControls() override {}
  void EnableControls() override {}

 private:
  std::string table_;
  std::string password_;
  bool readOnly_;
  int cacheSetting_;
};

// The index-building window, installed by the user interface; without one nothing is shown.
using TIndexBuildWindowHook =
    std::function<void(ITableDataset& dataset, bool start, bool finish, double percent)>;
void SetIndexBuildWindowHook(TIndexBuildWindowHook hook);
// Runs the installed window hook, if any.
void RunIndexBuildWindow(ITableDataset& dataset, bool start, bool finish, double percent);

}  // namespace quor
