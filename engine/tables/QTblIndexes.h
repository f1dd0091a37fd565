// Indexes of a table: definitions, key comparison, the order arrays and their maintenance, and
// the bytes of the index file T.idx.
//
// Keys are never stored. Every comparison reads the key fields from records of the record cache
// (through IRecordSource) or from a caller's record buffer, so an index costs 4 bytes per record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/tables/QTblIndexArray.h"
#include "engine/tables/QTblTypes.h"

namespace quor {

// One index definition as T.idx stores it.
struct IndexHeaderType {
  std::string name;
  std::vector<int32_t> fieldNos;     // field header numbers, -1 = the primary key field
  std::vector<uint8_t> ascBits;      // (n + 7) / 8 bytes, bit i set = part i ascending
  std::vector<uint8_t> caseInsBits;  // same size, bit i set = part i ignores case
  uint8_t caseInsAll = 0;
  uint8_t descAll = 0;
  uint8_t options = 0;               // kIndexOpt* bits

  int32_t PartCount() const { return static_cast<int32_t>(fieldNos.size()); }
  bool AscendingBit(int i) const { return (ascBits[static_cast<size_t>(i / 8)] >> (i % 8)) & 1; }
  bool CaseInsBit(int i) const { return (caseInsBits[static_cast<size_t>(i / 8)] >> (i % 8)) & 1; }
  // "$..." names: temporary indexes, never written to T.idx.
  bool Temporary() const { return !name.empty() && name[0] == '$'; }
  TIndexInfo Info() const;
};

// The switches of a key comparison; the storage engine compares with all of them off.
struct TKeySwitches {
  bool partial = false;          // strings compared only over the length of X's value
  bool caseInsensitive = false;  // every string part ignores case
  bool exactDateTime = false;    // dates by day, date-times by day and millisecond
};

// A key ready for comparing record images: the parts of an index (or a single field) with their
// offsets, widths and orders resolved against the table's fields.
class TzrKey {
 public:
  TzrKey() = default;
  // The first `partCount` parts (all when negative) of an index definition.
  TzrKey(const IndexHeaderType& header, const std::vector<TFieldHeader>& fields, const TRecordLayout& layout,
         int partCount = -1);
  TzrKey(const TIndexInfo& info, const std::vector<TFieldHeader>& fields, const TRecordLayout& layout,
         int partCount = -1);
  // One field ascending, case as stored (-1 = the record id).
  static TzrKey ForField(int32_t fieldNo, const std::vector<TFieldHeader>& fields, const TRecordLayout& layout);

  int PartCount() const { return static_cast<int>(parts_.size()); }
  // Negative when record x belongs before record y, 0 when equal, positive when after.
  int Compare(const uint8_t* x, const uint8_t* y, TKeySwitches sw = {}) const;

  // Sort keys: byte strings of SortKeySize() bytes whose memcmp order is exactly the order of
  // Compare with all switches off, so that sorting many records reads each record once. -1 when
  // the key has a part that cannot be encoded (wide strings).
  int SortKeySize() const;
  // False when the value cannot be encoded (a float that is not a number).
  bool SortKey(const uint8_t* record, uint8_t* out) const;

 private:
  struct Part {
    int32_t fieldNo = -1;
    uint8_t type = 0;
    int32_t offset = 0;
    int32_t width = 0;
    int32_t nullByte = 0;
    uint8_t nullMask = 0;
    bool ascending = true;
    bool caseInsensitive = false;
  };
  void AddPart(int32_t fieldNo, bool ascending, bool caseIns, const std::vector<TFieldHeader>& fields);

  std::vector<Part> parts_;
  int32_t idOffset_ = 0;
  int32_t nullOffset_ = 0;
};

// Negative, 0 or positive: the value of field `type` in x against the value in y (neither null).
int zrCompareFieldValues(uint8_t type, const uint8_t* x, const uint8_t* y, int32_t width, bool caseInsensitive,
                         TKeySwitches sw);

// The definitions and order arrays of one table.
class TzrIndexList : public IIndexList {
 public:
  explicit TzrIndexList(IRecordSource& source);
  ~TzrIndexList() override;

  // IIndexList
  void Clear() override;
  int IndexCount() const override { return static_cast<int>(list_.size()); }
  TIndexInfo IndexInfo(int index) const override;
  int InternalGetIndexNo(const std::string& name) const override;
  void CreateDefaultIndexes(bool autoIndexes) override;
  void AddIndex(const std::string& name, const std::string& fields, const std::string& caseInsFields,
                const std::string& descFields, uint8_t options) override;
  std::string CreateTemporaryIndex(const std::string& fields, const std::string& descFields,
                                   const std::string& caseInsFields) override;
  bool IsBuilt(int index) const override;
  void MarkNotBuilt(int index) override;
  void BuildIndex(int index) override;
  void BuildAllIndexes() override;
  void RebuildAllIndexes() override;
  bool ShouldMaintainAllIndexes() override;
  int32_t EntryCount(int index) const override;
  int32_t Entry(int index, int32_t position) const override;
  int32_t FindRecordPosition(int index, int32_t recNo, int32_t count = -1) override;
  int CompareRecords(int index, const uint8_t* x, const uint8_t* y) override;
  int32_t MaintainAppend(int current, int32_t recNo) override;
  int32_t MaintainModify(int current, int32_t recNo, const uint8_t* newRecord) override;
  int32_t MaintainDelete(int current, int32_t recNo, int32_t last) override;
  void LoadIndexFile(const uint8_t* data, size_t size) override;
  std::vector<uint8_t> SaveIndexFile() override;

  // The definition of index `index`, as stored.
  const IndexHeaderType& Header(int index) const;
  // The order array of index `index` (current only while the index is built).
  const TzrIndexArray& Array(int index) const;
  // The insertion search of record image `x` in index `index` over its first `count` entries
  // (-1: all), under the index's own key.
  int32_t FindInsertPosition(int index, const uint8_t* x, int32_t count = -1, TKeySwitches sw = {});

  // The definition step under AddIndex: the lists hold one "down"/"up" and one "yes"/"no" per
  // field name.
  void InternalAddIndex(const std::string& name, const std::vector<std::string>& fieldNames, bool descAll,
                        bool caseInsAll, uint8_t options, const std::vector<std::string>& yesNo,
                        const std::vector<std::string>& upDown);

  // Whether T.idx must be written at close: the last image loaded or written is shorter than the
  // head, or its change counter is no longer the table's.
  bool IndexFileStale() const;
  // The same test on a file image read by the caller.
  static bool IndexFileStale(const uint8_t* data, size_t size, int32_t changeCounter);
  // Format version carried in T.idx (written back as read).
  double IndexFileVersion() const { return fileVersion_; }
  void SetIndexFileVersion(double version) { fileVersion_ = version; }

 private:
  struct TIndex;
  TIndex& At(int index) const;
  void SortIndex(TIndex& idx);
  bool SortByKeys(TIndex& idx, std::vector<int32_t>& a);
  // The position of record `recNo` in `idx`, or -1; `x` is that record's image.
  int32_t FindPosition(TIndex& idx, int32_t recNo, const uint8_t* x, int32_t count);
  // Applies a record change to the indexes it keeps up to date (the current one, and every built
  // one when `all`); the rest are marked not built. `change`(index number, index) answers the
  // record's position there; the current index's is answered, -1 without one.
  template <typename Change>
  int32_t MaintainEach(int current, bool all, Change&& change);

  IRecordSource& source_;
  std::vector<std::unique_ptr<TIndex>> list_;
  int indexCount_ = 0;
  bool deferBuild_ = false;
  // ShouldMaintainAllIndexes state.
  uint32_t lastTick_ = 0;
  int32_t callCount_ = 0;
  // Of the index file as last loaded or written.
  double fileVersion_ = kTableVersion;
  int32_t fileChangeCounter_ = 0;
  size_t fileSize_ = 0;
};

// Throttling of index maintenance on small tables.
inline constexpr uint32_t kMaintainIntervalMs = 1000;
inline constexpr int32_t kMaintainMaxCalls = 100;
inline constexpr int32_t kMaintainMinRecords = 10;

}  // namespace quor
