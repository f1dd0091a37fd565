// Key values no writer of this engine stores, as a damaged or hand-made T.dat can hold them.
#include "engine/tables/QTblIndexes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "engine/tables/tests/TableTestSupport.h"

namespace quor {
namespace {

using testing::MakeTable;
using testing::RecordWriter;
using testing::TableTestDir;
using testing::TestDataset;
using enum TFieldCode;

// Date-time keys are whole milliseconds in 64 bits; a stored value beyond that range (or NaN),
// as a damaged or hand-made file holds it, must keep its place: a far-future date sorts last.
TEST(QTblIndexesHostile, DateTimesBeyondTheKeyRangeKeepTheirOrder) {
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
  RecordWriter now = withWhen(63e12), far = withWhen(1e300), before = withWhen(-1e300),
               justPast = withWhen(9.3e18), nan = withWhen(std::numeric_limits<double>::quiet_NaN());
  EXPECT_LT(dm->Indexes().CompareRecords(index, now.Data(), far.Data()), 0);
  EXPECT_LT(dm->Indexes().CompareRecords(index, now.Data(), justPast.Data()), 0);
  EXPECT_GT(dm->Indexes().CompareRecords(index, now.Data(), before.Data()), 0);
  EXPECT_GT(dm->Indexes().CompareRecords(index, now.Data(), nan.Data()), 0);
  EXPECT_EQ(dm->Indexes().CompareRecords(index, nan.Data(), nan.Data()), 0);
  dm->DisconnectDataset(&ds);
}

}  // namespace
}  // namespace quor
