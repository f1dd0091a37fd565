// Opening and closing, field and index definitions, properties and index selection.
#include "engine/dataset/QuorDataset.h"

#include <gtest/gtest.h>

#include "engine/database/QuorDatabaseManager.h"
#include "engine/dataset/tests/DatasetTestSupport.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/os/File.h"

namespace quor {
namespace {

using testing::DatasetTest;
using testing::kResultFields;
using testing::MessageOf;

using QuorDatasetOpen = DatasetTest;

// Runs tables of a test database through TQuorTable and compares what comes back with literal
// values. Tables come from MakeTable, are opened through OpenTable or a local TQuorTable, and are
// read a column at a time with Column, which follows the order then in force. EngineRegistries is
// the shared state: it lists the live connections and data managers, so a failed open can be shown
// to have left nothing behind. A dataset still open would appear there too, so its lifetime
// matters to those checks.
TEST_F(QuorDatasetOpen, ResultTableByAliasTwoOrdersAndBookmarksAfterDeletes) {
  MakeTable("Test", kResultFields);
  auto t = OpenTable("Test");
  // Names and dates are out of order, so sorting by either visibly differs from append order. The
  // text 010 must read back as 10, which shows that COUNT is kept as a number and not as typed.
  const std::vector<std::pair<std::string, std::string>> rows[] = {
      {{"Class", "9b"}, {"Name", "Petrov"}, {"COUNT", "010"}, {"TRUE_COUNT", "7"}, {"DATE", "05.03.2024"}},
      {{"Class", "9a"}, {"Name", "ivanov"}, {"COUNT", "12"}, {"TRUE_COUNT", "12"}, {"DATE", "04.03.2024"}},
      {{"Class", "10a"}, {"Name", "Sidorov"}, {"COUNT", "5"}, {"TRUE_COUNT", "1"}, {"DATE", "06.03.2024"}},
      {{"Class", "9a"}, {"Name", "Alexeev"}, {"COUNT", "8"}, {"TRUE_COUNT", "4"}, {"DATE", "01.03.2024"}},
  };
  std::vector<int32_t> ids;
  for (const auto& row : rows) ids.push_back(AppendText(*t, row));
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(t->RecordCount(), 4);
  EXPECT_EQ(Column(*t, "NAME"), (std::vector<std::string>{"Petrov", "ivanov", "Sidorov", "Alexeev"}));
  EXPECT_EQ(Column(*t, "COUNT"), (std::vector<std::string>{"10", "12", "5", "8"}));
  EXPECT_EQ(Column(*t, "DATE"), (std::vector<std::string>{"05.03.2024", "04.03.2024", "06.03.2024", "01.03.2024"}));

  // Bookmarks of every record, taken in the default order.
  std::vector<TBookmark> marks;
  // The default order is append order here, so marks[k] belongs to the record with ids[k]. The
  // loop after the delete relies on that pairing.
  for (t->First(); !t->Eof(); t->Next()) marks.push_back(t->GetBookmark());

  t->SetIndexFieldNames("NAME");
  EXPECT_EQ(t->IndexName(), "");
  // The place of ivanov shows that case is ignored: by character code its small i would come after
  // Sidorov.
  EXPECT_EQ(Column(*t, "NAME"), (std::vector<std::string>{"Alexeev", "ivanov", "Petrov", "Sidorov"}));

  // Delete Petrov (record 1, physical slot 0): the last record moves into its slot.
  t->GotoBookmark(marks[0]);
  // Delete acts on the current record, so a wrong position has to stop the test before another
  // record is lost.
  ASSERT_EQ(t->FieldByName("NAME")->AsString(), "Petrov");
  t->Delete();
  EXPECT_EQ(t->DataManager()->RecordCount(), 3);
  EXPECT_EQ(Column(*t, "NAME"), (std::vector<std::string>{"Alexeev", "ivanov", "Sidorov"}));
  EXPECT_FALSE(t->BookmarkValid(marks[0]));
  // Mark 3 goes first because its record is the one that moved, from slot 3 to slot 0. The
  // bookmark must still lead to id 4, so it cannot depend on the slot.
  for (int k : {3, 1, 2}) {
    t->GotoBookmark(marks[static_cast<size_t>(k)]);
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), ids[static_cast<size_t>(k)]);
  }
  t->SetIndexName("@DATE");
  // By date the order is 01.03, 04.03, 06.03, which happens to give the same names as the sort by
  // NAME.
  EXPECT_EQ(Column(*t, "NAME"), (std::vector<std::string>{"Alexeev", "ivanov", "Sidorov"}));
  t->GotoBookmark(marks[1]);
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "ivanov");
  EXPECT_EQ(t->RecNo(), 2);

  // Close and open again: the records are stored.
  t->Close();
  t->Open();
  // The date order and the slots left by the delete both give Alexeev, ivanov, Sidorov, so this
  // result holds whichever order is in force after reopening.
  EXPECT_EQ(Column(*t, "CLASS"), (std::vector<std::string>{"9a", "9a", "10a"}));
}

TEST_F(QuorDatasetOpen, FieldAndIndexDefinitionsFromTheTable) {
  MakeTable("T", {{"CLASS", ftString, 20}, {"COUNT", ftInteger}, {"W", ftWideString, 10}, {"B", ftBytes, 6}},
            {{"ByCount", "COUNT;CLASS", ixUnique | ixDescending}});
  auto t = OpenTable("T");
  TFieldDefs& defs = t->FieldDefs();
  // Four fields were defined; the fifth is the id field, which the table adds at the end.
  ASSERT_EQ(defs.Count(), 5);
  struct {
    const char* name;
    TFieldType type;
    int size;
  } expected[] = {{"CLASS", ftString, 20}, {"COUNT", ftInteger, 0}, {"W", ftWideString, 10}, {"B", ftBytes, 6},
                  {"id", ftAutoInc, 0}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(defs[i].Name(), expected[i].name);
    EXPECT_EQ(defs[i].DataType(), expected[i].type);
    EXPECT_EQ(defs[i].Size(), expected[i].size);
    // FieldNo counts from 1 while Fields and FieldDefs count from 0.
    EXPECT_EQ(t->Fields(i)->FieldNo(), i + 1);
  }
  std::vector<std::string> names;
  for (int i = 0; i < t->IndexDefs().Count(); ++i) names.push_back(t->IndexDefs()[i].Name());
  // Automatic indexes come first, in field order: a text field gets a case-insensitive @@ index
  // and then a plain @ one, an integer field only the plain one, and the bytes field none. The
  // index defined by hand follows them, at position 6.
  EXPECT_EQ(names, (std::vector<std::string>{"@id", "@@CLASS", "@CLASS", "@COUNT", "@@W", "@W", "ByCount"}));
  EXPECT_EQ(t->IndexDefs()[0].Options(), ixPrimary);
  EXPECT_EQ(t->IndexDefs()[0].Fields(), "id");
  EXPECT_EQ(t->IndexDefs()[1].Options(), ixCaseInsensitive);
  const TIndexDef& mine = t->IndexDefs()[6];
  EXPECT_EQ(mine.Fields(), "COUNT;CLASS");
  EXPECT_EQ(mine.Options(), ixUnique | ixDescending);
  // ixDescending applies to the whole index, so both of its fields are reported as descending.
  EXPECT_EQ(mine.DescFields(), "COUNT;CLASS");
  t->SetIndexName("ByCount");
  EXPECT_EQ(t->GetIndexField(1)->FieldName(), "CLASS");
  // ByCount has two fields at positions 0 and 1, so 2 is the first position out of range.
  EXPECT_EQ(MessageOf([&] { t->GetIndexField(2); }),
            "Error in TQuorDataSet.GetIndexField - invalid index, index = 2.");
  t->SetIndexName("@id");
  EXPECT_EQ(t->GetIndexField(0)->FieldName(), "id");

  // A closed dataset opens its table just long enough to read the definitions.
  TQuorTable closed;
  closed.SetDatabaseName("Test");
  closed.SetTableName("T");
  closed.FieldDefs().Update();
  closed.IndexDefs().Update();
  EXPECT_EQ(closed.FieldDefs().Count(), 5);
  EXPECT_EQ(closed.IndexDefs().Count(), 7);
  EXPECT_FALSE(closed.DataManager());
  // Reading the definitions must also release the table again, leaving t as the only dataset on
  // its data manager.
  EXPECT_EQ(t->DataManager()->DatasetCount(), 1);
}

TEST_F(QuorDatasetOpen, OpenFailuresUndoTheRegistrations) {
  TQuorTable t;
  t.SetDatabaseName("Test");
  t.SetTableName("Missing");
  EXPECT_EQ(MessageOf([&] { t.Open(); }), "TQuorDataset.OpenTable - table \"Missing\" does not exist.");
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(t.DataManager());
  for (auto* dm : EngineRegistries().dataManagers) EXPECT_NE(dm->TableName(), "Missing");
  // The connection stays only for the database component.
  ASSERT_EQ(EngineRegistries().managers.size(), 1u);
  EXPECT_EQ(EngineRegistries().managers[0]->DatasetCount(), 0);
}

// Every container operation of an open fails in turn: whatever the open answers, a dataset whose
// open failed holds no table object, no file and no place in its connection, and the next open
// finds the table whole.
TEST_F(QuorDatasetOpen, AnOpenThatFailsPartWayLeavesNothingOpen) {
  MakeTable("T", {{"NAME", ftString, 20}, {"MEMO", ftMemo}});
  {
    // The inner block closes this dataset before the counting starts; the later check for an empty
    // data manager list needs that.
    auto t = OpenTable("T");
    for (int i = 0; i < 3; ++i) AppendText(*t, {{"NAME", "pupil " + std::to_string(i)}, {"MEMO", "memo"}});
  }
  int64_t total = 0;
  // A dry run counts the operations on the container file. Returning n lets an operation go
  // through in full.
  os::SetFaultHook([&](os::FaultOp, const std::string& p, size_t n) {
    if (p == file_) ++total;
    return int64_t(n);
  });
  // The returned dataset is destroyed at the end of this statement, with the hook still set, so
  // total covers closing as well as opening. For the highest k the open may therefore succeed.
  OpenTable("T");
  os::SetFaultHook(nullptr);
  ASSERT_GT(total, 0);
  int failed = 0;
  for (int64_t k = 0; k < total; ++k) {
    SCOPED_TRACE("operation " + std::to_string(k));
    int64_t seen = 0;
    os::SetFaultHook([&](os::FaultOp, const std::string& p, size_t n) {
      // The counter moves only for the container file, and exactly one operation fails: with k = 2
      // the first two pass, the third answers -1 and later ones pass again.
      return p == file_ && seen++ == k ? int64_t(-1) : int64_t(n);
    });
    TQuorTable t;
    t.SetDatabaseName("Test");
    t.SetTableName("T");
    bool threw = false;
    try {
      t.Open();
    } catch (const Exception&) {
      threw = true;
    }
    // The hook goes before the checks so that Close and the second open run without faults.
    os::SetFaultHook(nullptr);
    if (threw) {
      ++failed;
      EXPECT_FALSE(t.Active());
      EXPECT_FALSE(t.DataManager());
      EXPECT_TRUE(EngineRegistries().dataManagers.empty());
      ASSERT_EQ(EngineRegistries().managers.size(), 1u);
      EXPECT_EQ(EngineRegistries().managers[0]->DatasetCount(), 0);
      if (TAbstractPlainFileSystem* fs = EngineRegistries().managers[0]->GetFileSystem(0)) {
        EXPECT_EQ(fs->OpenFileCount(), 0);
      }
    }
    t.Close();
    auto again = OpenTable("T");
    EXPECT_EQ(again->RecordCount(), 3);
    // Stops at the first operation that breaks something, since later rounds would start from a
    // damaged state.
    if (HasFailure()) return;
  }
  EXPECT_GT(failed, 0) << "no fault made the open fail";
}

TEST_F(QuorDatasetOpen, EmptyTable) {
  MakeTable("T", {{"A", ftInteger}});
  auto t = OpenTable("T");
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_EQ(t->RecNo(), 0);
  EXPECT_TRUE(t->Eof());
  EXPECT_TRUE(t->IsEmpty());
  // Neither a bookmark that no record handed out nor one of zero length may count as valid.
  TBookmark b(8, 0);
  b[0] = 1;
  EXPECT_FALSE(t->BookmarkValid(b));
  EXPECT_FALSE(t->BookmarkValid(TBookmark{}));
  // With no current record a field reads as NULL instead of raising an error.
  EXPECT_TRUE(t->FieldByName("A")->IsNull());
}

TEST_F(QuorDatasetOpen, IndexChoiceAtOpen) {
  MakeTable("T", {{"S", ftString, 10}, {"N", ftInteger}}, {{"ByN", "N"}, {"SN", "S;N"}});
  {
    auto t = OpenTable("T");
    // These rows give each order its own sequence: b C a as appended, C b a by N, a b C by S
    // without regard to case. A case-sensitive sort by S would give C a b.
    for (auto [s, n] : {std::pair{"b", "2"}, {"C", "1"}, {"a", "3"}}) AppendText(*t, {{"S", s}, {"N", n}});
  }
  struct Case {
    const char* indexName;
    const char* indexFieldNames;
    const char* wantName;
    const char* wantFields;
    std::vector<std::string> order;
  } cases[] = {
      {"", "", "", "", {"b", "C", "a"}},                // append order
      {"nosuch", "", "", "", {"b", "C", "a"}},          // unknown name: default order
      {"BYN", "", "BYN", "", {"C", "b", "a"}},          // names ignore case
      {"", "S", "", "S", {"a", "b", "C"}},              // the case-insensitive automatic index
      {"", "s;n", "", "s;n", {"a", "b", "C"}},          // a whole field list
      {"", "s", "", "s", {"a", "b", "C"}},
      {"", "n;s", "", "", {"b", "C", "a"}},             // order matters
      {"", "nosuch", "", "", {"b", "C", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.indexName) + "/" + c.indexFieldNames);
    TQuorTable t;
    t.SetDatabaseName("Test");
    t.SetTableName("T");
    // An empty entry means the setter is not called at all, so the property keeps its default.
    if (*c.indexName) t.SetIndexName(c.indexName);
    if (*c.indexFieldNames) t.SetIndexFieldNames(c.indexFieldNames);
    t.Open();
    // Names set before Open are resolved by it. One that matches no index is cleared and the
    // default order used, without an error.
    EXPECT_EQ(t.IndexName(), c.wantName);
    EXPECT_EQ(t.IndexFieldNames(), c.wantFields);
    EXPECT_EQ(Column(t, "S"), c.order);
  }
  auto t = OpenTable("T");
  t->SetIndexFieldNames(" s ,n");  // while open, the names are trimmed
  // Trimming serves only the lookup; the property keeps the text as it was given.
  EXPECT_EQ(t->IndexFieldNames(), " s ,n");
  EXPECT_EQ(t->IndexDefs()[t->CurrentIndex()].Name(), "SN");
  t->SetIndexFieldNames("S");  // the first index starting with the field: its automatic one
  EXPECT_EQ(t->IndexDefs()[t->CurrentIndex()].Name(), "@@S");
  // SN starts with S, so no index begins with N and then S. The property is cleared and the index
  // falls back to position 0.
  t->SetIndexFieldNames("N, S");
  EXPECT_EQ(t->IndexFieldNames(), "");
  EXPECT_EQ(t->CurrentIndex(), 0);
  // While the table is open an unknown index name raises an error, unlike the same mistake made
  // before Open.
  EXPECT_EQ(MessageOf([&] { t->SetIndexName("Nope"); }), "Error in TQuorDataSet.OpenIndex - index \"Nope\" not found!");
}

TEST_F(QuorDatasetOpen, NamePropertiesAndTheirInterplay) {
  TQuorTable t;
  struct {
    const char* given;
    const char* stored;
  } names[] = {{"Test.dat", "Test"}, {"a.b.c", "a.b"}, {"Plain", "Plain"}};
  // Only the last extension is dropped: a.b.c becomes a.b.
  for (const auto& n : names) {
    t.SetTableName(n.given);
    EXPECT_EQ(t.TableName(), n.stored);
  }
  t.SetDatabaseName("Test");
  // Database name and file name exclude each other, but only a non-empty value clears the other
  // one.
  t.SetDatabaseFileName("");
  EXPECT_EQ(t.DatabaseName(), "Test");
  t.SetDatabaseFileName(file_);
  EXPECT_EQ(t.DatabaseName(), "");
  t.SetDatabaseName("Other");
  EXPECT_EQ(t.DatabaseFileName(), "");
  EXPECT_EQ(t.CurrentVersion(), "4.11 ");
  // Assigning the version has no effect; the property goes on reporting the built-in value.
  t.SetCurrentVersion("9.99");
  EXPECT_EQ(t.CurrentVersion(), "4.11 ");
  EXPECT_EQ(t.BLOBBlockSize(), 512);
  EXPECT_TRUE(t.AutoIndexes());
}

TEST_F(QuorDatasetOpen, SettersThatCloseOrRefuseWhileOpen) {
  MakeTable("T", {{"A", ftInteger}});
  auto t = OpenTable("T");
  EXPECT_TRUE(t->Exists());
  // Two kinds of setter are told apart here: SetReadOnly and SetDatabaseFileName close the
  // dataset, while SetBLOBBlockSize and SetExclusive throw and leave it open.
  t->SetReadOnly(true);
  EXPECT_FALSE(t->Active());
  t->Open();
  EXPECT_FALSE(t->CanModify());
  EXPECT_THROW(t->SetBLOBBlockSize(1024), EDatabaseError);
  EXPECT_THROW(t->SetExclusive(true), EDatabaseError);
  t->SetDatabaseFileName(file_);
  EXPECT_FALSE(t->Active());
  // The same call that threw above is accepted now that the dataset is closed.
  t->SetBLOBBlockSize(1024);
  t->SetTableName("Other");
  EXPECT_FALSE(t->Exists());
}

}  // namespace
}  // namespace quor
