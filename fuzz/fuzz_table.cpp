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
  if (!fuzz::WriteTableFiles(dir, data, size)) return 0;

  static TQuorDatabaseManager* manager = GetDatabaseManager(dir.File(""));
  fuzz::TFuzzDataset ds;
  TQuorDataManager* dm = nullptr;
  try {
    dm = zrGetDataManager("T", manager);
    if (dm->ConnectDataset(&ds) != kOpenOk) {
      TQuorDataManager::Free(dm);
      return 0;
    }
    fuzz::ReadAll(dm);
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
