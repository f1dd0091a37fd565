// Key values no writer of this engine stores, as a damaged or hand-made T.dat can hold them.
#include "engine/tables/QTblIndexes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/tables/tests/TableTestSupport.h"

namespace quor {
namespace {

using testing::MakeTable;
using testing::RecordWriter;
using testing::TableTestDir;
using testing::TestDataset;
using enum TFieldCode;

// Left to the owner of the index keys: enable when fixed. Date-time keys are converted to whole
// milliseconds in 64 bits; a stored value beyond that range (or NaN) converts with undefined
// behaviour, which on x86 yields the smallest key, so a far-future date sorts first.
TEST(QTblIndexesHostile, DISABLED_DateTimesBeyondTheKeyRangeKeepTheirOrder) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", {testing::Field("WHEN", ftDateTime)});
  TestDataset ds;
  TQuorDataManager* dm = zrGetDataManager("T", dir.FolderManager());
  ASSERT_EQ(dm->ConnectDataset(&ds), kOpenOk);
  dm->AddIndex("BYWHEN", "WHEN", true, "", "", 0);
  const int index = dm->InternalGetIndexNo("BYWHEN");
  ASSERT_GE(index, 0);
  auto withWhen = [&](double v) {
    RecordWriter r(*dm);
    const TFieldHeader& f = dm->FieldHeaders()[0];
    std::memcpy(FieldData(r.Data(), f), &v, 8);
    dm->Layout().SetNull(r.Data(), f, false);
    return r;
  };
  RecordWriter now = withWhen(63e12), far = withWhen(1e300), before = withWhen(-1e300);
  EXPECT_LT(dm->Indexes().CompareRecords(index, now.Data(), far.Data()), 0);
  EXPECT_GT(dm->Indexes().CompareRecords(index, now.Data(), before.Data()), 0);
  dm->DisconnectDataset(&ds);
}

}  // namespace
}  // namespace quor
