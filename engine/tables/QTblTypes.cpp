/*
 * Works out from the field widths and the table version where the parts of a record lie, prepares
 * new records, and holds the process-wide hook through which index building shows its window.
 */
#include "engine/tables/QTblTypes.h"

#include <algorithm>

#include "platform/rtl/Exceptions.h"

namespace quor {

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
  layout.nullBytes = version < kVersionWideNullFlags ? 8 : (layout.fieldCount + 7) / 8;
  // The 17 bytes are the record id and the check text. Widths 10, 0 and 4 at version 2.2 give
  // offsets 0, 10 and 10, one null-flag byte, a tail of 18 raised to 32, and a record of 46 bytes.
  const int32_t tail = std::max(layout.nullBytes + 17, kMinRecordTail);
  layout.recordSize = layout.dataSize + tail;
  return layout;
}

void TRecordLayout::InitRecord(uint8_t* record, int32_t id) const {
  std::memset(record, 0, static_cast<size_t>(recordSize));
  for (int32_t i = 0; i < fieldCount; ++i) record[NullOffset() + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  SetRecordId(record, id);
}

namespace {
TIndexBuildWindowHook& WindowHook() {
  static TIndexBuildWindowHook hook;
  return hook;
}
}  // namespace

void SetIndexBuildWindowHook(TIndexBuildWindowHook hook) { WindowHook() = std::move(hook); }

void RunIndexBuildWindow(ITableDataset& dataset, bool start, bool finish, double percent) {
  if (WindowHook()) WindowHook()(dataset, start, finish, percent);
}

}  // namespace quor
