// The table component: tables made, deleted and saved through it, in-memory switching, the
// master source.
#include "engine/dataset/QuorTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "engine/dataset/tests/DatasetTestSupport.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/DataSource.h"

namespace quor {
namespace {

using testing::DatasetTest;
using testing::MessageOf;

using QuorTableTest = DatasetTest;

// Covers what TQuorTable adds around a dataset: making, deleting and saving tables, and following
// a master. Several tests use two datasets on one table, because whether a table is busy depends
// on who else has it open. The fixture supplies the database component db_ and the Test database.
// In the master-detail test control runs from the master's position through a TDataSource to the
// detail, which then shows only the records matching the master's key.
TEST_F(QuorTableTest, CreateAndDeleteRefuseBusyTablesAndBadSettings) {
  MakeTable("T", {{"A", ftInteger}});
  auto open = OpenTable("T");
  TQuorTable other;
  other.SetDatabaseName("Test");
  other.SetTableName("T");
  // The new definition has B where the stored table has A, so a table that was really replaced can
  // be recognised afterwards.
  other.FieldDefs().Add("B", ftInteger);
  // The dataset named open holds the table, so another dataset may neither recreate nor delete it.
  // The same calls on the open dataset itself are refused with different messages.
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
  // The setter accepts 0; the value is only checked when the table is created.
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
  // A, NAME and the added id make three. The persistent field A matches an existing definition and
  // must not add a second one.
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
  // Set before Open, because Open then creates the missing table from FieldDefs instead of
  // failing.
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
  // A second dataset reads the rows after the first has closed, which shows that they reached the
  // database and not just the memory of t.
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
  // With two indexes there are four calls: the start at 0, one step for each index, and the finish
  // at 100. The first step reports 50, one index of two.
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps.front(), std::make_tuple(true, false, 0.0));
  EXPECT_EQ(steps[1], std::make_tuple(false, false, 50.0));
  EXPECT_EQ(steps.back(), std::make_tuple(false, true, 100.0));
  EXPECT_EQ(Column(*t, "A"), (std::vector<std::string>{"1"}));
}

TEST_F(QuorTableTest, AReadOnlyDatabaseMakesItsDatasetsReadOnly) {
  MakeTable("T", {{"A", ftInteger}});
  // The order matters: a connection that is already open would keep its old mode.
  db_->SetConnected(false);  // the mode counts from the next connection
  db_->SetReadOnly(true);
  auto t = OpenTable("T");
  // Nothing was set on the dataset itself; it takes the mode from its database.
  EXPECT_TRUE(t->ReadOnly());
  EXPECT_FALSE(t->CanModify());
  EXPECT_THROW(t->Append(), EDatabaseError);
  // Disconnecting the database closes its datasets.
  db_->SetConnected(false);
  EXPECT_FALSE(t->Active());
  EXPECT_FALSE(t->DataManager());
}

TEST_F(QuorTableTest, MasterDetailShowsTheMastersRecords) {
  MakeTable("M", {{"CODE", ftString, 6}});
  MakeTable("D", {{"MCODE", ftString, 6}, {"V", ftInteger}}, {{"ByCode", "MCODE"}});
  auto master = OpenTable("M");
  // A is a prefix of AB on purpose, to show the partial comparison of keys in the cases below.
  for (const char* code : {"A", "AB", "B"}) AppendText(*master, {{"CODE", code}});
  master->Append();  // a master without a code
  master->Post();
  {
    auto d = OpenTable("D");
    // Each V is unique, so the values alone tell which detail records are shown. The record with
    // the empty code is the one a NULL master key has to find.
    for (auto [code, v] : {std::pair{"A", "1"}, {"B", "2"}, {"AB", "3"}, {"", "4"}, {"B", "5"}})
      AppendText(*d, {{"MCODE", code}, {"V", v}});
  }
  TDataSource source;
  source.SetDataSet(master.get());
  TQuorTable detail;
  detail.SetDatabaseName("Test");
  detail.SetTableName("D");
  detail.SetIndexName("ByCode");
  detail.SetMasterSource(&source);
  detail.SetMasterFields("CODE");
  detail.Open();
  EXPECT_EQ(detail.DataSource(), &source);

  struct {
    const char* code;
    std::vector<std::string> values;
  } cases[] = {
      {"A", {"1", "3"}},  // quoted texts compare partially: A also selects AB
      {"AB", {"3"}},
      {"B", {"2", "5"}},
      {nullptr, {"4"}},   // a NULL key selects the records without one
  };
  // Records with equal keys come in no defined order.
  auto sorted = [&] {
    // Sorting makes the comparison independent of the order among equal keys, such as the 2 and 5
    // that share code B.
    std::vector<std::string> v = Column(detail, "V");
    std::sort(v.begin(), v.end());
    return v;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code ? c.code : "NULL");
    // Moving the master is all that happens here. The detail is not touched, so the values checked
    // next prove that it follows through the data source.
    for (master->First(); !master->Eof(); master->Next())
      if (c.code ? master->FieldByName("CODE")->AsString() == c.code : master->FieldByName("CODE")->IsNull()) break;
    EXPECT_EQ(sorted(), c.values);
  }

  // A new detail record takes the master's key; one given another key is stored but not shown.
  for (master->First(); master->FieldByName("CODE")->AsString() != "B"; master->Next()) {
  }
  // The handler runs once the master's key is already filled in, and before AppendText writes its
  // own values. That is why it sees B even for the record that is later given C.
  detail.OnNewRecord = [](TDataSet& ds) { EXPECT_EQ(ds.FieldByName("MCODE")->AsString(), "B"); };
  AppendText(detail, {{"V", "6"}});
  EXPECT_EQ(sorted(), (std::vector<std::string>{"2", "5", "6"}));
  AppendText(detail, {{"MCODE", "C"}, {"V", "7"}});
  // Still 2, 5 and 6: the record with code C lies outside the current key.
  EXPECT_EQ(detail.RecordCount(), 3);
  // The data manager counts what is stored, regardless of the link: five original records and two
  // new ones.
  EXPECT_EQ(detail.DataManager()->RecordCount(), 7);

  // Without master fields the link shows everything.
  detail.SetMasterFields("");
  EXPECT_EQ(detail.RecordCount(), 7);

  TDataSource own;
  own.SetDataSet(&detail);
  // A source that shows the detail itself would make it its own master, so it is refused.
  EXPECT_EQ(MessageOf([&] { detail.SetMasterSource(&own); }), "TQuorDataSet.SetDataSource - Invalid DataSource");
}

}  // namespace
}  // namespace quor
