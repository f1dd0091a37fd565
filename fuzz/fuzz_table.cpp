// The table opener: the T.dat table and field headers, its records, the T.idx index file and
// the BLOB files T.bif and T.bdf, as a folder database meets them. Input: 16-bit little-endian
// lengths of T.dat, T.idx and T.bif, those files, then T.bdf; a file of no bytes is not written.
// The table is opened (repairs included), every record and every BLOB value read, every index
// walked, then closed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/database/QuorDatabaseManager.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/BlobStream.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/TableFuzzSupport.h"
#include "platform/rtl/Exceptions.h"

using namespace quor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchDir dir("table");
  // Encrypted tables run their password trial for a minimum time unless the ticks move on.
  static const bool ticks = (fuzz::UseJumpingTicks(), true);
  (void)ticks;
  if (size < 6) return 0;
  size_t at = 6;
  size_t lengths[4];
  for (int i = 0; i < 3; ++i) {
    lengths[i] = std::min<size_t>(size - at, size_t(data[2 * i]) | size_t(data[2 * i + 1]) << 8);
    at += lengths[i];
  }
  lengths[3] = size - at;
  dir.Clear();
  at = 6;
  const char* names[4] = {"T.dat", "T.idx", "T.bif", "T.bdf"};
  for (int i = 0; i < 4; ++i) {
    if (lengths[i] > 0) fuzz::WriteFile(dir.File(names[i]), data + at, lengths[i]);
    at += lengths[i];
  }

  static TQuorDatabaseManager* manager = GetDatabaseManager(dir.File(""));
  fuzz::TFuzzDataset ds;
  TQuorDataManager* dm = nullptr;
  try {
    dm = zrGetDataManager("T", manager);
    if (dm->ConnectDataset(&ds) != kOpenOk) {
      TQuorDataManager::Free(dm);
      return 0;
    }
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
          // A damaged value is refused with its message; the next one is read all the same.
        }
      }
    }
    for (int i = 0; i < dm->IndexCount(); ++i) dm->Indexes().EntryCount(i);
    dm->DisconnectDataset(&ds);
  } catch (const Exception&) {
    if (dm) {
      try {
        dm->DisconnectDataset(&ds);
      } catch (const Exception&) {
      }
    }
  }
  return 0;
}
