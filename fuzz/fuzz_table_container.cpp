// The table opener over a container's plain file system: table T (T.dat, T.idx, T.bif, T.bdf as
// files of the container) as a results database meets it. Input: the whole container file.
// The table is opened (repairs included), every record and BLOB value read and every index
// walked; then a record is appended (with a BLOB value where the table has BLOB fields) and
// flushed, the table closed, and opened and read once more. The engine is finalised after each
// input, so that the container is closed and the next input opens its own.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/container/QSingleFileSystem.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/database/Registries.h"
#include "engine/tables/QTblDataManager.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/TableFuzzSupport.h"
#include "platform/db/BlobStream.h"
#include "platform/rtl/Exceptions.h"

using namespace quor;

namespace {

void AppendOne(TQuorDataManager* dm) {
  std::vector<uint8_t> rec(size_t(dm->Layout().BufferSize()), 0);
  dm->Layout().InitRecord(rec.data(), dm->NextRecordId());
  if (dm->HasBlobs()) dm->zrAddBLOBRecord();
  const int32_t r = dm->zrAppendRecord(rec.data(), 0);
  for (int f = 0; f < dm->FieldCount(); ++f) {
    if (!IsBlobFieldCode(dm->FieldHeaders()[size_t(f)].type)) continue;
    TBlobMemoryStream value;
    value.WriteAll(std::string(300, 'z'));
    dm->WriteBLOBValue(&value, f, r);
    break;
  }
  dm->FlushBuffers();
}

// One open of T; false when it was refused or raised.
bool Pass(TQuorDatabaseManager* manager, bool write) {
  fuzz::TFuzzDataset ds;
  TQuorDataManager* dm = nullptr;
  try {
    dm = zrGetDataManager("T", manager);
    if (dm->ConnectDataset(&ds) != kOpenOk) {
      TQuorDataManager::Free(dm);
      return false;
    }
    fuzz::ReadAll(dm);
    if (write) AppendOne(dm);
    dm->DisconnectDataset(&ds);
    return true;
  } catch (const Exception&) {
    if (dm) {
      try {
        dm->DisconnectDataset(&ds);
      } catch (const Exception&) {
      }
    }
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchDir dir("table_container");
  static const bool ticks = (fuzz::UseJumpingTicks(), true);
  (void)ticks;
  dir.Clear();
  const std::string file = dir.File("c.qdb");
  fuzz::WriteFile(file, data, size);
  try {
    TQuorDatabaseManager* manager = GetDatabaseManager(file);
    if (Pass(manager, true)) Pass(GetDatabaseManager(file), false);
  } catch (const Exception&) {
    // The container itself refused to open, with its message.
  }
  FinalizeEngine();
  return 0;
}
