/*
 * Works out where each field lies in a stored record, checks field headers against the rules for
 * their type, and prepares blank records. FieldHeaderFault builds on FixedFieldWidth to tell
 * fixed-size types from sized ones. Separately, one process-wide hook lets other code follow an
 * index build.
 */
#include "engine/tables/QTblTypes.h"

#include <algorithm>

#include "platform/rtl/Exceptions.h"

namespace quor {

// Overwrites the number and offset of the fields passed in. Widths 4, 20 and 8 give offsets 0, 4
// and 24 and a data size of 32; a negative width counts as 0.
TRecordLayout TRecordLayout::Compute(std::vector<TFieldHeader>& fields, double version) {
  TRecordLayout layout;
  layout.fieldCount = static_cast<int32_t>(fields.size());
  int64_t offset = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].fieldNo = static_cast<int32_t>(i);
    fields[i].offset = static_cast<int32_t>(offset);
    offset += std::max<int32_t>(fields[i].width, 0);
  }
  // The data part size is a 16-bit quantity in the stored format; beyond it offsets would wrap
  // and records would overlap.
  if (offset > 65535) throw Exception("Error in TQuorDataManager.OpenTable - record too long");
  layout.dataSize = static_cast<int32_t>(offset);
  // In the newer layout 8 fields need 1 flag byte and 9 need 2.
  layout.nullBytes = version < kVersionWideNullFlags ? 8 : (layout.fieldCount + 7) / 8;
  const int32_t tail = std::max(layout.nullBytes + 17, kMinRecordTail);
  layout.recordSize = layout.dataSize + tail;
  return layout;
}

int32_t FixedFieldWidth(int type) {
  using enum TFieldCode;
  switch (static_cast<TFieldCode>(type)) {
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftLargeint:
      return 8;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
      // These types have a fixed width of 0, whereas -1 below means a sized or unknown type.
      return 0;
    default:
      return -1;
  }
}

// Returns an empty string for a valid header, otherwise the first fault found: type, then width,
// then position.
std::string FieldHeaderFault(const TFieldHeader& f, int64_t offset) {
  using enum TFieldCode;
  const int32_t fixed = FixedFieldWidth(f.type);  // the one width of a fixed-size type
  int32_t least = 0;                               // the least width of a sized type
  switch (static_cast<TFieldCode>(f.type)) {
    case ftString:
    case ftBytes:
      least = 1;
      break;
    case ftWideString:
      least = 2;  // the closing zero character
      break;
    default:
      // ftAutoInc is never stored: it becomes the record id or an ftInteger field
      if (fixed < 0) return "unknown field type code " + std::to_string(f.type);
  }
  const std::string type = FieldTypeName(static_cast<TFieldType>(f.type));
  if (fixed >= 0 && f.width != fixed)
    return "width " + std::to_string(f.width) + ", but a field of type " + type + " is " + std::to_string(fixed) +
           " bytes wide";
  if (fixed < 0 && f.width < least)
    return "width " + std::to_string(f.width) + ", but a field of type " + type + " needs at least " +
           std::to_string(least) + (least == 1 ? " byte" : " bytes");
  // The sum is made in 64 bits, so a large width cannot wrap; ending exactly at the limit is
  // allowed.
  if (offset < 0 || offset + f.width > kMaxRecordDataSize)
    return "its value at bytes " + std::to_string(offset) + " to " + std::to_string(offset + f.width) +
           " lies past the end of the largest record (" + std::to_string(kMaxRecordDataSize) + " bytes)";
  return {};
}

void TRecordLayout::InitRecord(uint8_t* record, int32_t id) const {
  std::memset(record, 0, static_cast<size_t>(recordSize));
  // Sets one flag per field: field 10 is bit 2 of the second flag byte.
  for (int32_t i = 0; i < fieldCount; ++i) record[NullOffset() + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  SetRecordId(record, id);
}

namespace {
TIndexBuildWindowHook& WindowHook() {
  // Constructed on first use, so a hook can be set even during static initialisation elsewhere.
  static TIndexBuildWindowHook hook;
  return hook;
}
}  // namespace

void SetIndexBuildWindowHook(TIndexBuildWindowHook hook) { WindowHook() = std::move(hook); }

void RunIndexBuildWindow(ITableDataset& dataset, bool start, bool finish, double percent) {
  // Without a hook the call does nothing.
  if (WindowHook()) WindowHook()(dataset, start, finish, percent);
}

}  // namespace quor
