// Searches by field values: the locate and lookup search (a list of "=" conditions answered
// through the automatic indexes) and the find list behind find first/next/prior/last.
//
// Both work on the dataset's cursor through ISearchCursor, so that the dataset keeps its cursor
// to itself and the searches can be driven by any cursor in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/dataset/SearchParser.h"
#include "platform/db/Variant.h"

namespace quor {

class TQuorDataset;

// What the searches need of a dataset's cursor.
class ISearchCursor {
 public:
  virtual ~ISearchCursor() = default;
  // Brings the cursor up to date (and builds it when it is not built).
  virtual void CheckTableChanged() = 0;
  virtual int32_t CursorCount() = 0;
  virtual int32_t CursorEntry(int32_t position) = 0;
  virtual int32_t PhysRecNoToCursorPos(int32_t physRecNo) = 0;
  // Record images compared by all key fields of the current index.
  virtual int CompareCurrentKeys(const uint8_t* a, const uint8_t* b) = 0;
  // The master/detail condition, the filter and the filter event for one record image.
  virtual bool RecordVisible(const uint8_t* record) = 0;
};

// ISearchCursor over a dataset's public cursor operations; `visible` stands for the dataset's
// IsRecordVisible (every record when empty).
class TDatasetSearchCursor : public ISearchCursor {
 public:
  explicit TDatasetSearchCursor(TQuorDataset& dataset, std::function<bool(const uint8_t*)> visible = {})
      : dataset_(dataset), visible_(std::move(visible)) {}
  void CheckTableChanged() override;
  int32_t CursorCount() override;
  int32_t CursorEntry(int32_t position) override;
  int32_t PhysRecNoToCursorPos(int32_t physRecNo) override;
  int CompareCurrentKeys(const uint8_t* a, const uint8_t* b) override;
  bool RecordVisible(const uint8_t* record) override { return !visible_ || visible_(record); }

 private:
  TQuorDataset& dataset_;
  std::function<bool(const uint8_t*)> visible_;
};

// The text a key value is searched as; `isNull` for a Null value. Raises
// "TQuorDataset.PrepareAndLocate - Unsupported variant type <n>" for other types (empty
// included).
std::string LocateValueText(const TVariant& value, bool& isNull);

// The first record of the cursor matching every entry (kind condition, operation "=", value
// prepared): physical record number or -1.
int32_t LocateRecord(TSearchTable& table, ISearchCursor& cursor, const TSearchOperations& entries,
                     TFilterOptions options);

// Splits `keyFields` (at "," and ";"), prepares one "=" entry per name with its value (element i
// of an array, else the value itself) and runs LocateRecord; -1 without names or with a Null
// value.
int32_t PrepareAndLocate(TSearchTable& table, ISearchCursor& cursor, const std::string& keyFields,
                         const TVariant& keyValues, TFilterOptions options);

// The filter options of Locate's options.
TFilterOptions LocateFilterOptions(TLocateOptions options);

// The records of the cursor that satisfy the dataset's filter, for find first/next/prior/last.
// Every change made through the dataset makes it stale; the next find next or prior rebuilds it.
class TFindList {
 public:
  void MarkStale() { stale_ = true; }
  bool Stale() const { return stale_; }
  int32_t Size() const { return static_cast<int32_t>(items_.size()); }
  int32_t Index() const { return index_; }

  // One find step with a non-empty filter. A restart parses `filter` with `parser` under
  // `filterOptions` (whole values unless the filter's next-to-last character is "*") and
  // builds the list; otherwise a stale list is built again from the last parse (and without a
  // parse there is nothing to step through). Answers the physical record reached, or -1 when
  // there is none further; past the last match the index stays where it was.
  int32_t Find(bool restart, bool forward, TSearchParser& parser, const std::string& filter,
               TFilterOptions filterOptions, ISearchCursor& cursor);

 private:
  void Build(TSearchParser& parser, ISearchCursor& cursor);

  std::vector<int32_t> items_;
  int32_t index_ = 0;
  bool stale_ = false;
};

}  // namespace quor
