/*
 * Finds records by field values or by a filter and answers physical record numbers, with -1 for no
 * match. A key search turns each value into text and then into an "=" entry; one entry gathers
 * candidates from the table and the others are tested on the record images. A find list takes the
 * parser's match array, arranges the hits in cursor order and steps an index through them.
 * Locating and list building both call CheckTableChanged before they read cursor positions.
 */
#include "engine/dataset/Locate.h"

#include <climits>

#include "engine/database/EngineRoutines.h"
#include "engine/dataset/QuorDataset.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/SysUtils.h"

namespace quor {

// ---------------------------------------------------------------------------------------------
// TDatasetSearchCursor

void TDatasetSearchCursor::CheckTableChanged() { dataset_.CheckTableChanged(); }
int32_t TDatasetSearchCursor::CursorCount() { return dataset_.CursorCount(); }
int32_t TDatasetSearchCursor::CursorEntry(int32_t position) { return dataset_.CursorEntry(position); }
int32_t TDatasetSearchCursor::PhysRecNoToCursorPos(int32_t physRecNo) { return dataset_.PhysRecNoToCursorPos(physRecNo); }
int TDatasetSearchCursor::CompareCurrentKeys(const uint8_t* a, const uint8_t* b) {
  return dataset_.CompareRecordKeys(a, b, dataset_.CurrentIndex(), INT_MAX);
}

// ---------------------------------------------------------------------------------------------
// Locate

TFilterOptions LocateFilterOptions(TLocateOptions options) {
  // Partial matching is expressed the other way round in the two option sets: options of 0 give
  // foNoPartialCompare alone, that is whole values with case respected.
  TFilterOptions f = 0;
  if (options & loCaseInsensitive) f |= foCaseInsensitive;
  if (!(options & loPartialKey)) f |= foNoPartialCompare;
  return f;
}

std::string LocateValueText(const TVariant& value, bool& isNull) {
  // An empty string and a Null both come back as empty text; only isNull tells them apart.
  isNull = false;
  switch (value.VarType()) {
    case varNull:
      isNull = true;
      return {};
    case varSmallint:
    case varInteger:
    case varInt64:
      return std::to_string(value.AsInt64());
    case varSingle:
    case varDouble:
    case varCurrency:
      return FloatToStr(value.AsDouble());
    case varDate:
      return DateTimeToStr(value.AsDateTime());
    case varOleStr:
    case varString:
      return value.AsString();
    case varBoolean:
      return value.AsBoolean() ? "true" : "false";
    default:
      throw Exception("TQuorDataset.PrepareAndLocate - Unsupported variant type " + std::to_string(value.VarType()));
  }
}

int32_t LocateRecord(TSearchTable& table, ISearchCursor& cursor, const TSearchOperations& entries,
                     TFilterOptions options) {
  cursor.CheckTableChanged();
  const int32_t count = cursor.CursorCount();
  if (count == 0 || entries.empty()) return -1;
  TQuorDataManager& dm = *table.DataManager();

  // This path tests cursor entries directly and does not ask RecordVisible, unlike the candidates
  // below, which are gathered without regard to the cursor.
  if (entries.size() == 1 && dm.InternalGetIndexNo("@" + entries[0].fieldName) < 0) {
    // No index to ask: the first match in cursor order ends the walk.
    for (int32_t j = 0; j < count; ++j) {
      const int32_t rec = cursor.CursorEntry(j);
      // The lock is taken before the record pointer and lasts to the end of the loop body, so it
      // covers the use of the image.
      TRecordPageLock lock(dm, rec);
      if (table.IsRecordMatches(entries[0], options, dm.GetRecordPtr(rec))) return rec;
    }
    return -1;
  }

  // Drive by the first field matching at most a twentieth of the table, else by the rarest.
  size_t driving = 0;
  // Counting stops at the first entry that is rare enough. With 1000 records the limit is 50:
  // counts of 200, 40 and 5 choose the second entry, and the third is not counted. Below 20
  // records the limit is 0, so only an entry without matches stops the loop early. If each entry
  // matches the whole table, the first one drives.
  if (entries.size() > 1) {
    const int32_t total = dm.RecordCount();
    int32_t best = total;
    for (size_t i = 0; i < entries.size(); ++i) {
      const int32_t c = table.GetMatchedRecordsArray(entries[i], options, TMatchMode::mmCountOnly, nullptr);
      if (c <= total / 20) {
        driving = i;
        break;
      }
      if (c < best) {
        best = c;
        driving = i;
      }
    }
  }

  std::vector<int32_t> candidates;
  table.GetMatchedRecordsArray(entries[driving], options, TMatchMode::mmAll, &candidates);
  std::vector<int32_t> qualified;
  for (int32_t rec : candidates) {
    TRecordPageLock lock(dm, rec);
    const uint8_t* image = dm.GetRecordPtr(rec);
    bool ok = true;
    // The driving entry is already satisfied by its candidates; the first other entry that fails
    // ends the test.
    for (size_t i = 0; i < entries.size() && ok; ++i)
      if (i != driving) ok = table.IsRecordMatches(entries[i], options, image);
    if (ok && cursor.RecordVisible(image)) qualified.push_back(rec);
  }
  if (qualified.empty()) return -1;

  // From ten hits on, a single walk of the cursor over a mark array replaces comparing keys; the
  // first marked entry is the first hit in cursor order. The array is indexed by physical record
  // number, hence its size of RecordCount.
  if (qualified.size() > 9) {
    TBitsArray marks(dm.RecordCount());
    for (int32_t rec : qualified) marks.Set(rec, true);
    for (int32_t j = 0; j < count; ++j) {
      const int32_t rec = cursor.CursorEntry(j);
      if (rec >= 0 && rec < marks.Count() && marks[rec]) return rec;
    }
    return -1;
  }
  // Few: the one that comes first in the current order; among equal keys the first met.
  int32_t best = qualified[0];
  for (size_t i = 1; i < qualified.size(); ++i) {
    // Both images are used in one comparison, so both pages are locked for it.
    TRecordPageLock lockBest(dm, best);
    TRecordPageLock lockThis(dm, qualified[i]);
    if (cursor.CompareCurrentKeys(dm.GetRecordPtr(qualified[i]), dm.GetRecordPtr(best)) < 0) best = qualified[i];
  }
  return best;
}

int32_t PrepareAndLocate(TSearchTable& table, ISearchCursor& cursor, const std::string& keyFields,
                         const TVariant& keyValues, TFilterOptions options) {
  std::vector<std::string> names;
  if (SplitNameList(keyFields, names) == 0) return -1;
  TSearchOperations entries(names.size());
  bool anyNull = false;
  // A single value serves each name: "A;B" with 5 searches A = 5 and B = 5. The loop finishes even
  // after a Null, so an unsupported type in a later element still raises instead of being hidden
  // by the -1.
  for (size_t i = 0; i < names.size(); ++i) {
    TSearchOperation& e = entries[i];
    e.kind = skCondition;
    e.fieldName = names[i];
    e.fieldNo = table.FieldNo(names[i]);
    e.operation = soEqual;
    e.partial = (options & foNoPartialCompare) ? 0 : 1;
    const TVariant& value = keyValues.IsArray() ? keyValues[static_cast<int>(i)] : keyValues;
    bool isNull = false;
    const std::string text = LocateValueText(value, isNull);
    if (isNull) anyNull = true;
    table.PrepareValueBuffer(e.fieldNo, e.operation, e.valueBuffer, isNull ? nullptr : &text);
  }
  // The value buffers go with `entries`.
  if (anyNull) return -1;
  return LocateRecord(table, cursor, entries, options);
}

// ---------------------------------------------------------------------------------------------
// Find list

void TFindList::Build(TSearchParser& parser, ISearchCursor& cursor) {
  // Needs an earlier Parse. The result is indexed by physical record, but the list follows the
  // cursor: entries 7, 2, 5 with records 2 and 7 matching give 7, 2.
  parser.Evaluate();
  cursor.CheckTableChanged();
  const TBitsArray& matches = parser.Result();
  items_.clear();
  const int32_t count = cursor.CursorCount();
  for (int32_t j = 0; j < count; ++j) {
    const int32_t rec = cursor.CursorEntry(j);
    // A number outside the match array counts as no match and is not used as an index.
    if (rec >= 0 && rec < matches.Count() && matches[rec]) items_.push_back(rec);
  }
}

int32_t TFindList::Find(bool restart, bool forward, TSearchParser& parser, const std::string& filter,
                        TFilterOptions filterOptions, ISearchCursor& cursor) {
  if (restart) {
    stale_ = false;
    // A filter such as Name = 'Ab*' keeps partial comparison, while Name = 'Ab' gets
    // foNoPartialCompare added. The size test keeps the index from wrapping below zero on very
    // short filters.
    TFilterOptions options = filterOptions;
    // Partial comparison only for a filter ending in "*" and a closing quote.
    if (!(options & foNoPartialCompare) && !(filter.size() >= 2 && filter[filter.size() - 2] == '*'))
      options |= foNoPartialCompare;
    parser.SetOptions(options);
    parser.Parse(filter);
    Build(parser, cursor);
    if (items_.empty()) {
      index_ = 0;
      return -1;
    }
    index_ = forward ? 0 : Size() - 1;
    return items_[static_cast<size_t>(index_)];
  }
  if (parser.OperationCount() == 0) {
    // No find was started on this filter: there is nothing to step through.
    stale_ = false;
    items_.clear();
    return -1;
  }
  // The rebuild uses the last parse, so the filter and options passed now have no effect. If the
  // list shrinks to 3 hits, an index of 6 becomes 2; an empty list gives -1, on which neither loop
  // below starts.
  if (stale_) {
    stale_ = false;
    Build(parser, cursor);
    if (index_ > Size() - 1) index_ = Size() - 1;
  }
  // Hits that have left the cursor since the list was built are passed over, and the index stays
  // moved past them even when the answer is -1.
  if (forward) {
    while (index_ < Size() - 1) {
      ++index_;
      const int32_t rec = items_[static_cast<size_t>(index_)];
      if (cursor.PhysRecNoToCursorPos(rec) >= 0) return rec;
    }
  } else {
    while (index_ > 0) {
      --index_;
      const int32_t rec = items_[static_cast<size_t>(index_)];
      if (cursor.PhysRecNoToCursorPos(rec) >= 0) return rec;
    }
  }
  return -1;
}

}  // namespace quor
