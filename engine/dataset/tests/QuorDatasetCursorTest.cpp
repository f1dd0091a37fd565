// The cursor: sharing a table between datasets, record numbers, bookmarks and the key searches.
#include <gtest/gtest.h>

#include "engine/dataset/QuorDataset.h"
#include "engine/dataset/tests/DatasetTestSupport.h"
#include "engine/tables/QTblDataManager.h"

namespace quor {
namespace {

using testing::DatasetTest;
using testing::MessageOf;

using QuorDatasetCursor = DatasetTest;

TEST_F(QuorDatasetCursor, TwoDatasetsOnOneTableSeeEachOthersChanges) {
  MakeTable("T", {{"S", ftString, 10}});
  auto a = OpenTable("T");
  auto b = OpenTable("T", "@@S");
  EXPECT_EQ(a->DataManager(), b->DataManager());
  AppendText(*a, {{"S", "m"}});
  EXPECT_EQ(b->RecordCount(), 1);
  AppendText(*a, {{"S", "c"}});
  b->First();  // the next fetch
  EXPECT_EQ(b->FieldByName("S")->AsString(), "c");
  AppendText(*b, {{"S", "a"}});
  EXPECT_EQ(a->RecNo(), 2);  // a still stands on "c"
  EXPECT_EQ(Column(*a, "S"), (std::vector<std::string>{"m", "c", "a"}));
  EXPECT_EQ(Column(*b, "S"), (std::vector<std::string>{"a", "c", "m"}));
  // A delete through one moves the other's physical numbers; the other rebuilds and stays right.
  a->First();
  a->Delete();
  EXPECT_EQ(Column(*b, "S"), (std::vector<std::string>{"a", "c"}));
  b->Last();
  b->Edit();
  b->FieldByName("S")->SetAsString("b");
  b->Post();
  EXPECT_EQ(Column(*a, "S"), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(Column(*b, "S"), (std::vector<std::string>{"a", "b"}));
  // Closing one leaves the table open for the other.
  a->Close();
  EXPECT_EQ(b->RecordCount(), 2);
}

TEST_F(QuorDatasetCursor, ARecordDeletedElsewhereIsNeitherRewrittenNorDeletedAgain) {
  MakeTable("T", {{"S", ftString, 10}});
  auto a = OpenTable("T");
  auto b = OpenTable("T");
  for (const char* s : {"x", "y", "z"}) AppendText(*a, {{"S", s}});
  a->First();
  a->Edit();
  a->FieldByName("S")->SetAsString("changed");
  b->First();
  b->Delete();  // the record a is editing
  EXPECT_EQ(MessageOf([&] { a->Post(); }),
            "Error in TQuorDataSet.InternalPost - record 1 no longer exists; it was deleted through another dataset.");
  a->Cancel();
  EXPECT_EQ(Column(*a, "S"), (std::vector<std::string>{"y", "z"}));
  a->Last();
  b->Last();
  b->Delete();
  EXPECT_EQ(MessageOf([&] { a->Delete(); }),
            "Error in TQuorDataSet.InternalDelete - record 3 no longer exists; it was deleted through another dataset.");
  EXPECT_EQ(Column(*b, "S"), (std::vector<std::string>{"y"}));
}

TEST_F(QuorDatasetCursor, AFilteredCursorShowsOnlyMatchingRecords) {
  MakeTable("T", {{"NAME", ftString, 12}, {"N", ftInteger}});
  {
    auto t = OpenTable("T");
    for (auto [name, n] : {std::pair{"Ivanov", "1"}, {"Petrov", "2"}, {"Ivanova", "3"}, {"Sidorov", "4"}})
      AppendText(*t, {{"NAME", name}, {"N", n}});
  }
  TQuorTable t;
  t.SetDatabaseName("Test");
  t.SetTableName("T");
  t.SetIndexName("@N");
  t.SetFilter("NAME = 'Ivan*'");
  t.SetFiltered(true);
  t.Open();  // filtered from the start
  EXPECT_EQ(Column(t, "N"), (std::vector<std::string>{"1", "3"}));

  // A new record that does not match is stored but not shown; one that matches takes its place.
  AppendText(t, {{"NAME", "Smirnov"}, {"N", "0"}});
  EXPECT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.DataManager()->RecordCount(), 5);
  AppendText(t, {{"NAME", "Ivanenko"}, {"N", "2"}});
  EXPECT_EQ(Column(t, "N"), (std::vector<std::string>{"1", "2", "3"}));

  // An edit that fails the filter takes the record out; one that keeps it moves it by its key.
  t.First();
  t.Edit();
  t.FieldByName("N")->SetAsInteger(9);
  t.Post();
  EXPECT_EQ(Column(t, "N"), (std::vector<std::string>{"2", "3", "9"}));
  t.Last();
  t.Edit();
  t.FieldByName("NAME")->SetAsString("Kuznetsov");
  t.Post();
  EXPECT_EQ(Column(t, "N"), (std::vector<std::string>{"2", "3"}));

  // Deleting a record while the physically last one is hidden, then while it is shown.
  t.First();
  t.Delete();  // Ivanenko, the last physical record: nothing moves
  EXPECT_EQ(Column(t, "N"), (std::vector<std::string>{"3"}));
  AppendText(t, {{"NAME", "Ivanchuk"}, {"N", "5"}});
  t.First();
  t.Delete();  // Ivanova, slot 2: the shown Ivanchuk moves into it
  EXPECT_EQ(Column(t, "NAME"), (std::vector<std::string>{"Ivanchuk"}));
  EXPECT_EQ(t.CursorEntry(0), 2);

  // The filter changes with Filtered; OnFilterRecord applies on top of the expression.
  t.SetFilter("N > 1");
  t.SetFiltered(true);
  EXPECT_EQ(Column(t, "NAME"), (std::vector<std::string>{"Petrov", "Sidorov", "Ivanchuk", "Kuznetsov"}));
  t.OnFilterRecord = [](TDataSet& ds, bool& accept) { accept = ds.FieldByName("NAME")->AsString() != "Sidorov"; };
  EXPECT_EQ(Column(t, "NAME"), (std::vector<std::string>{"Petrov", "Ivanchuk", "Kuznetsov"}));
  t.OnFilterRecord = nullptr;
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), 5);

  // A text that does not parse fails when applied and leaves Filtered set.
  t.SetFilter("N = 1  ");
  EXPECT_EQ(MessageOf([&] { t.SetFiltered(true); }), "End of line expected, but \"  \" found");
  EXPECT_TRUE(t.Filtered());
  t.Close();
  EXPECT_EQ(MessageOf([&] { t.Open(); }), "End of line expected, but \"  \" found");
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(t.DataManager());
}

TEST_F(QuorDatasetCursor, RecordNumbers) {
  MakeTable("T", {{"N", ftInteger}});
  auto t = OpenTable("T");
  for (int i = 1; i <= 5; ++i) AppendText(*t, {{"N", std::to_string(i * 10)}});
  t->SetRecNo(4);
  EXPECT_EQ(t->FieldByName("N")->AsInteger(), 40);
  EXPECT_EQ(t->RecNo(), 4);
  t->SetRecNo(9);  // beyond the table's count: ignored
  EXPECT_EQ(t->RecNo(), 4);
  t->SetRecNo(0);
  EXPECT_EQ(t->RecNo(), 4);
  t->Append();
  EXPECT_EQ(t->RecNo(), 6);  // the record being inserted
  EXPECT_EQ(t->FieldByName("id")->AsInteger(), 6);
  t->Cancel();
  EXPECT_EQ(t->RecNo(), 5);  // back on the last record

  // A record the filter event rejects cannot be reached by number.
  t->OnFilterRecord = [](TDataSet& ds, bool& accept) { accept = ds.FieldByName("N")->AsInteger() != 30; };
  t->SetFiltered(true);
  EXPECT_EQ(MessageOf([&] { t->SetRecNo(3); }), "TQuorDataSet.GetRecord - No records");
}

TEST_F(QuorDatasetCursor, BookmarksCompareByCursorOrder) {
  MakeTable("T", {{"N", ftInteger}});
  auto t = OpenTable("T", "@N");
  for (int n : {30, 10, 20}) AppendText(*t, {{"N", std::to_string(n)}});
  std::vector<TBookmark> marks;  // by record ID 1, 2, 3 = N 30, 10, 20
  for (int id = 1; id <= 3; ++id) {
    for (t->First(); t->FieldByName("id")->AsInteger() != id; t->Next()) {
    }
    marks.push_back(t->GetBookmark());
  }
  EXPECT_EQ(marks[0].size(), 8u);
  EXPECT_EQ(marks[0][0], 1);
  EXPECT_EQ(t->CompareBookmarks(marks[0], marks[1]), 1);  // 30 after 10
  EXPECT_EQ(t->CompareBookmarks(marks[1], marks[2]), -1);
  EXPECT_EQ(t->CompareBookmarks(marks[2], marks[2]), 0);
  EXPECT_EQ(t->CompareBookmarks(TBookmark{}, marks[0]), -1);
  EXPECT_EQ(t->CompareBookmarks(marks[0], TBookmark{}), 1);
  EXPECT_EQ(t->CompareBookmarks(TBookmark{}, TBookmark{}), 0);
  for (int i : {0, 1}) {
    t->GotoBookmark(marks[static_cast<size_t>(i)]);
    t->Delete();
  }
  EXPECT_EQ(MessageOf([&] { t->CompareBookmarks(marks[0], marks[1]); }),
            "TQuorDataset.CompareBookmarks - equal positions, pos1 = -1, x1 = 1, x2 = 2");
  EXPECT_TRUE(t->BookmarkValid(marks[2]));
  EXPECT_FALSE(t->BookmarkValid(marks[1]));
}

TEST_F(QuorDatasetCursor, EqualKeysFoundByProbingOutwards) {
  MakeTable("T", {{"K", ftInteger}, {"V", ftInteger}});
  auto t = OpenTable("T", "@K");
  for (int i = 0; i < 40; ++i) AppendText(*t, {{"K", std::to_string(i % 3 == 0 ? 5 : 7)}, {"V", std::to_string(i)}});
  ASSERT_EQ(t->CursorCount(), 40);
  for (int32_t p = 0; p < 40; ++p) {
    const int pos = t->PhysRecNoToCursorPos(p);
    ASSERT_GE(pos, 0) << p;
    EXPECT_EQ(t->CursorEntry(pos), p);
  }
  EXPECT_EQ(t->PhysRecNoToCursorPos(40), -1);
  for (int32_t id = 1; id <= 40; ++id) {
    const int pos = t->RecordIdToCursorPos(id);
    ASSERT_GE(pos, 0);
    EXPECT_EQ(t->DataManager()->Layout().RecordId(t->DataManager()->GetRecordPtr(t->CursorEntry(pos))), id);
  }
  EXPECT_EQ(t->RecordIdToCursorPos(41), -1);
  t->SetTablePositionByPhysRecNo(17);
  EXPECT_EQ(t->CursorEntry(t->CursorPosition()), 17);
}

TEST_F(QuorDatasetCursor, KeySearchesFirstLastExact) {
  MakeTable("T", {{"K", ftInteger}});
  auto t = OpenTable("T", "@K");
  for (int k : {2, 4, 4, 4, 8}) AppendText(*t, {{"K", std::to_string(k)}});
  TQuorDataManager* dm = t->DataManager();
  std::vector<uint8_t> key(static_cast<size_t>(dm->Layout().recordSize));
  auto search = [&](int32_t k, bool exact, bool last) {
    dm->Layout().InitRecord(key.data(), 0);
    std::memcpy(key.data() + dm->FieldHeaders()[0].offset, &k, 4);
    dm->Layout().SetNull(key.data(), dm->FieldHeaders()[0], false);
    return std::pair{t->SearchCursor(key.data(), 1, exact, last), t->SearchIndex(key.data(), t->CurrentIndex(), exact, last, 1)};
  };
  struct {
    int32_t key;
    bool exact, last;
    int want;
  } cases[] = {{4, true, false, 1}, {4, true, true, 3}, {2, true, true, 0}, {3, true, false, -1},
               {3, false, false, 1}, {9, false, false, 4}, {9, true, false, -1}, {1, false, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + (c.exact ? " exact" : "") + (c.last ? " last" : ""));
    const auto [cursor, index] = search(c.key, c.exact, c.last);
    EXPECT_EQ(cursor, c.want);
    EXPECT_EQ(index, c.want);
  }
}

}  // namespace
}  // namespace quor
