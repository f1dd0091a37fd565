// The table opener: the T.dat table and field headers, its records, and the T.idx index file,
// as a folder database meets them. Input: a 16-bit little-endian length of T.dat, T.dat, then
// T.idx (no T.idx file when nothing is left). The table is opened (repairs included), every
// record read, every index walked, then closed.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/database/QuorDatabaseManager.h"
#include "engine/tables/QTblDataManager.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/TableFuzzSupport.h"
#include "platform/rtl/Exceptions.h"

using namespace quor;

// A record count in the table header beyond what T.dat holds makes the open allocate index
// arrays for every record it claims (reported, see the disabled QTblDataManagerHostile test):
// skipped until fixed, so that the run goes on. Every record takes at least 8 bytes.
static bool KnownRecordCountOverrun(const uint8_t* dat, size_t size) {
  if (size < 36) return false;
  int32_t count;
  std::memcpy(&count, dat + 32, 4);
  return count > 0 && uint64_t(count) * 8 > size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchDir dir("table");
  if (size < 2) return 0;
  const size_t datSize = std::min<size_t>(size - 2, size_t(data[0]) | size_t(data[1]) << 8);
  if (KnownRecordCountOverrun(data + 2, datSize)) return 0;
  dir.Clear();
  fuzz::WriteFile(dir.File("T.dat"), data + 2, datSize);
  if (2 + datSize < size) fuzz::WriteFile(dir.File("T.idx"), data + 2 + datSize, size - 2 - datSize);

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
