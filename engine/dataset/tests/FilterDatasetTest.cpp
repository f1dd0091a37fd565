// The dataset with filter expressions and master/detail links: what the viewer and a program see
// through the table component.
#include <algorithm>

#include "engine/dataset/tests/DatasetTestSupport.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/Strings.h"

namespace quor::testing {
namespace {

class QuorDatasetFilter : public DatasetTest {
 protected:
  std::unique_ptr<TQuorTable> People(bool autoIndexes = true, const std::string& indexName = {}) {
    MakeTable("P", {{"CLASS", ftString, 10}, {"NAME", ftString, 20}, {"COUNT", ftInteger}}, {}, autoIndexes);
    auto t = OpenTable("P", indexName);
    for (const auto& [cls, name, count] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"5А", "Петров", "5"}, {"5А", "иванов", "3"}, {"5Б", "Ивлев", ""}, {"6А", "Иванов", "7"},
             {"", "O'Ne", "1"}, {"6Б", "Ив", "3"}})
      AppendText(*t, {{"CLASS", Utf8ToAnsi(cls)}, {"NAME", Utf8ToAnsi(name)}, {"COUNT", count}});
    return t;
  }
  static std::vector<std::string> Names(TQuorDataset& t) {
    std::vector<std::string> out;
    for (const std::string& s : Column(t, "NAME")) out.push_back(AnsiToUtf8(s));
    return out;
  }
  // As the viewer applies a typed text: the filter text, then Filtered true twice.
  static void Type(TQuorDataset& t, const std::string& utf8) {
    std::string quoted;
    for (char c : Utf8ToAnsi(utf8)) {
      quoted.push_back(c);
      if (c == '\'') quoted.push_back(c);
    }
    t.SetFilter("Name='" + quoted + "*'");
    t.SetFiltered(true);
    if (utf8.empty()) t.SetFiltered(false);
    else t.SetFiltered(true);
  }
};

TEST_F(QuorDatasetFilter, TheViewersFilterOnBothPaths) {
  for (bool indexes : {true, false}) {
    SCOPED_TRACE(indexes ? "automatic indexes" : "no indexes");
    auto t = People(indexes);
    Type(*t, "Ив");
    EXPECT_EQ(Names(*t), (std::vector<std::string>{"Ивлев", "Иванов", "Ив"}));
    EXPECT_EQ(t->RecordCount(), 3);
    Type(*t, "O'N");
    EXPECT_EQ(Names(*t), (std::vector<std::string>{"O'Ne"}));
    Type(*t, "");
    EXPECT_EQ(t->RecordCount(), 6);
    t.reset();
    TearDown();
    SetUp();
  }
}

TEST_F(QuorDatasetFilter, OptionsComeWithFilteredAndAFailedFilterLeavesNothing) {
  auto t = People();
  t->SetFilterOptions(foCaseInsensitive);
  t->SetFilter(Utf8ToAnsi("Name = 'ив'"));
  t->SetFiltered(true);
  EXPECT_EQ(Names(*t), (std::vector<std::string>{"иванов", "Ивлев", "Иванов", "Ив"}));
  // The filter text alone changes nothing until the cursor is rebuilt.
  t->SetFilter("COUNT = 3");
  EXPECT_EQ(t->RecordCount(), 4);
  t->Refresh();
  EXPECT_EQ(Names(*t), (std::vector<std::string>{"иванов", "Ив"}));

  t->SetFilter("COUNT = 'x'");
  EXPECT_EQ(MessageOf([&] { t->SetFiltered(true); }), "'x' is not a valid integer value");
  EXPECT_TRUE(t->Filtered());
  // The next rebuild reads the text again, and fails again.
  EXPECT_EQ(MessageOf([&] { t->Refresh(); }), "'x' is not a valid integer value");
  t->SetFilter("COUNT = 7");
  t->Refresh();
  EXPECT_EQ(Names(*t), (std::vector<std::string>{"Иванов"}));

  // A filter that does not parse makes the open fail.
  t->Close();
  t->SetFilter("COUNT = ");
  EXPECT_EQ(MessageOf([&] { t->Open(); }), "Number expected, but \"\"  found");
  EXPECT_FALSE(t->Active());
  // A filter cut short after a bracket misses a name; it is no field lookup of an empty name.
  t->SetFilter("NAME = 'x' and (");
  EXPECT_EQ(MessageOf([&] { t->Open(); }), "Invalid field name \"\"");
  EXPECT_FALSE(t->Active());
}

TEST_F(QuorDatasetFilter, ChangesKeepTheFilteredCursorInOrder) {
  auto t = People(true, "@NAME");
  t->SetFilter("(COUNT = 3 or COUNT = 7) and CLASS = '5'");
  t->SetFiltered(true);
  EXPECT_EQ(Names(*t), (std::vector<std::string>{"иванов"}));
  // An appended record outside the filter is stored but not shown.
  AppendText(*t, {{"CLASS", "6"}, {"NAME", "Z"}, {"COUNT", "3"}});
  EXPECT_EQ(t->RecordCount(), 1);
  // One inside it takes its place in the order.
  AppendText(*t, {{"CLASS", "5"}, {"NAME", Utf8ToAnsi("Аа")}, {"COUNT", "7"}});
  EXPECT_EQ(Names(*t), (std::vector<std::string>{"Аа", "иванов"}));
  // A record edited out of the filter leaves the cursor.
  t->First();
  t->Edit();
  t->FieldByName("COUNT")->SetAsInteger(8);
  t->Post();
  EXPECT_EQ(Names(*t), (std::vector<std::string>{"иванов"}));
  t->SetFiltered(false);
  EXPECT_EQ(t->RecordCount(), 8);
}

TEST_F(QuorDatasetFilter, MasterDetail) {
  MakeTable("M", {{"CLASS", ftString, 10}});
  auto master = OpenTable("M");
  for (const char* c : {"5А", "", "6Б"}) AppendText(*master, {{"CLASS", Utf8ToAnsi(c)}});
  master->First();
  auto detail = People(true, "@CLASS");
  TDataSource source;
  source.SetDataSet(master.get());
  detail->SetMasterSource(&source);
  detail->SetMasterFields("CLASS");
  // 5А selects the classes beginning with 5А, in the detail's order.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(Names(*detail)), sorted({"Петров", "иванов"}));
  master->Next();  // NULL class
  EXPECT_EQ(Names(*detail), (std::vector<std::string>{"O'Ne"}));
  master->Next();
  EXPECT_EQ(Names(*detail), (std::vector<std::string>{"Ив"}));
  // A new detail record takes the master's key before OnNewRecord runs.
  std::string seen;
  detail->OnNewRecord = [&](TDataSet& ds) { seen = ds.FieldByName("CLASS")->AsString(); };
  detail->Append();
  EXPECT_EQ(AnsiToUtf8(seen), "6Б");
  detail->FieldByName("NAME")->SetAsString("Новый");
  detail->Post();
  EXPECT_EQ(Names(*detail).size(), 2u);
  // Without master fields the detail shows everything again.
  detail->SetMasterFields("");
  EXPECT_EQ(detail->RecordCount(), 7);
}

}  // namespace
}  // namespace quor::testing
