// A dataset stand-in for opening tables in the fuzz targets and the seed maker, and the read
// pass the table targets share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/tables/QTblDataManager.h"
#include "engine/tables/QTblTypes.h"
#include "platform/db/BlobStream.h"
#include "platform/rtl/Exceptions.h"

namespace quor::fuzz {

// Tables of the fuzzers: password "fuzz", automatic cache.
class TFuzzDataset : public TPlainTableDataset {
 public:
  explicit TFuzzDataset(std::string table = "T") : TPlainTableDataset(std::move(table), "fuzz", false, -1) {}
};

// Reads what the open table holds: every record, the first BLOB values of each BLOB field and
// every index. A damaged BLOB value is refused with its message; the next one is read all the same.
inline void ReadAll(TQuorDataManager* dm) {
  const int32_t records = std::min<int32_t>(dm->RecordCount(), 4096);
  for (int32_t r = 0; r < records; ++r) dm->GetRecordPtr(r);
  const auto& fields = dm->FieldHeaders();
  for (int f = 0; f < int(fields.size()); ++f) {
    if (!IsBlobFieldCode(fields[size_t(f)].type)) continue;
    for (int32_t r = 0; r < std::min(records, 64); ++r) {
      TBlobMemoryStream value;
      try {
        dm->ReadBLOBValue(&value, f, r);
      } catch (const Exception&) {
      }
    }
  }
  for (int i = 0; i < dm->IndexCount(); ++i) dm->Indexes().EntryCount(i);
}

}  // namespace quor::fuzz
