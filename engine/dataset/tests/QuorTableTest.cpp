// The table component: tables made, deleted and saved through it, in-memory switching, the
// master source.
#include "engine/dataset/QuorTable.h"

#include <gtest/gtest.h>

#include <tuple>

#include "engine/dataset/tests/DatasetTestSupport.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/DataSource.h"

namespace quor {
namespace {

using testing::DatasetTest;
using testing::MessageOf;

using QuorTableTest = DatasetTest;

TEST_F(QuorTableTest, CreateAndDeleteRefuseBusyTablesAndBadSettings) {
  MakeTable("T", {{"A", ftInteger}});
  auto open = OpenTable("T");
  TQuorTable other;
  other.SetDatabaseName("Test");
  other.SetTableName("T");
  other.FieldDefs().Add("B", ftInteger);
  EXPECT_EQ(MessageOf([&] { other.InternalCreateTable(); }), "TQuorDataSet.InternalCreateTable - Table is busy, table T");
  EXPECT_EQ(MessageOf([&] { other.InternalDeleteTable(); }), "TQuorDataSet.InternalDeleteTable - Table is busy, table T");
  EXPECT_EQ(MessageOf([&] { open->InternalDeleteTable(); }),
            "Error in TQuorDataset.InternalDeleteTable - table is opened.");
  EXPECT_EQ(MessageOf([&] { open->InternalCreateTable(); }),
            "TQuorDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
  EXPECT_EQ(MessageOf([&] { open->InternalSaveTable(); }),
            "TQuorDataset.InternalSaveTable - table is not in in-memory mode.");
  EXPECT_EQ(MessageOf([&] { other.InternalSaveTable(); }), "TQuorDataset.InternalSaveTable - table is not opened.");
  open->Close();

  // Creating over an existing table replaces it.
  other.InternalCreateTable();
  other.Open();
  EXPECT_EQ(other.FieldDefs()[0].Name(), "B");
  other.Close();
  other.SetBLOBBlockSize(0);
  EXPECT_EQ(MessageOf([&] { other.InternalCreateTable(); }), "TQuorDataSet.InternalCreateTable - BlobBlockSize must be > 0");
  other.SetBLOBBlockSize(512);
  other.InternalDeleteTable();
  EXPECT_FALSE(other.Exists());
  // Nothing is left registered by these operations.
  EXPECT_TRUE(EngineRegistries().dataManagers.empty());
}

TEST_F(QuorTableTest, PersistentFieldsJoinTheDefinitionsOfANewTable) {
  TQuorTable t;
  t.SetDatabaseName("Test");
  t.SetTableName("P");
  t.FieldDefs().Add("A", ftInteger);
  t.CreateField<TStringField>("NAME", 12);
  t.CreateField<TIntegerField>("A");  // already defined
  t.InternalCreateTable();
  t.Open();
  ASSERT_EQ(t.FieldDefs().Count(), 3);
  EXPECT_EQ(t.FieldDefs()[1].Name(), "NAME");
  EXPECT_EQ(t.FieldDefs()[1].Size(), 12);
  t.Append();
  t.FieldByName("NAME")->SetAsString("persistent");
  t.Post();
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), "persistent");
}

TEST_F(QuorTableTest, InMemoryTablesAndSwitchingBack) {
  TQuorTable t;
  t.SetDatabaseName("Test");
  t.SetTableName("M");
  t.FieldDefs().Add("S", ftString, 10);
  t.SetInMemory(true);
  t.Open();  // made in memory because it does not exist
  AppendText(t, {{"S", "one"}});
  AppendText(t, {{"S", "two"}});
  EXPECT_FALSE(t.Exists());  // nothing in the database yet
  t.SetInMemory(false);      // saved, then opened from the database
  EXPECT_TRUE(t.Active());
  EXPECT_FALSE(t.InMemory());
  EXPECT_EQ(Column(t, "S"), (std::vector<std::string>{"one", "two"}));
  t.Close();
  auto again = OpenTable("M");
  EXPECT_EQ(Column(*again, "S"), (std::vector<std::string>{"one", "two"}));
}

TEST_F(QuorTableTest, IndexRebuildingReportsToTheProgressHandler) {
  MakeTable("T", {{"A", ftInteger}});
  auto t = OpenTable("T");
  AppendText(*t, {{"A", "1"}});
  std::vector<std::tuple<bool, bool, double>> steps;
  t->OnProgress = [&](TQuorDataset& sender, bool start, bool finish, double percent) {
    EXPECT_EQ(&sender, t.get());
    steps.emplace_back(start, finish, percent);
  };
  t->DataManager()->RebuildAllIndexes();  // @id and @A
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps.front(), std::make_tuple(true, false, 0.0));
  EXPECT_EQ(steps[1], std::make_tuple(false, false, 50.0));
  EXPECT_EQ(steps.back(), std::make_tuple(false, true, 100.0));
  EXPECT_EQ(Column(*t, "A"), (std::vector<std::string>{"1"}));
}

TEST_F(QuorTableTest, AReadOnlyDatabaseMakesItsDatasetsReadOnly) {
  MakeTable("T", {{"A", ftInteger}});
  db_->SetConnected(false);  // the mode counts from the next connection
  db_->SetReadOnly(true);
  auto t = OpenTable("T");
  EXPECT_TRUE(t->ReadOnly());
  EXPECT_FALSE(t->CanModify());
  EXPECT_THROW(t->Append(), EDatabaseError);
  // Disconnecting the database closes its datasets.
  db_->SetConnected(false);
  EXPECT_FALSE(t->Active());
  EXPECT_FALSE(t->DataManager());
}

TEST_F(QuorTableTest, MasterSourceIsTheDataSourceAndItsLinkIsRefused) {
  MakeTable("T", {{"A", ftInteger}});
  auto master = OpenTable("T");
  TDataSource source;
  source.SetDataSet(master.get());
  auto detail = OpenTable("T");
  detail->SetMasterSource(&source);
  EXPECT_EQ(detail->DataSource(), &source);
  EXPECT_EQ(MessageOf([&] { detail->SetMasterFields("A"); }),
            "Error in TQuorDataSet.RebuildCursor - master/detail links are not supported.");
  TDataSource own;
  own.SetDataSet(detail.get());
  EXPECT_EQ(MessageOf([&] { detail->SetMasterSource(&own); }),
            "TQuorTable.SetMasterSource - a dataset cannot be its own master.");
}

}  // namespace
}  // namespace quor
