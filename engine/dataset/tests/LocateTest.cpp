// Searches by field values over a table's cursor, and the find list.
#include "engine/dataset/Locate.h"

#include "engine/dataset/tests/DatasetTestSupport.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/SysUtils.h"

namespace quor::testing {
namespace {

class LocateTest : public DatasetTest {
 protected:
  void TearDown() override {
    cursor_.reset();
    parser_.reset();
    search_.reset();
    table_.reset();
    DatasetTest::TearDown();
  }

  // Record IDs 1 ... in the order of `rows` (CLASS, NAME; empty = NULL).
  void Open(const std::vector<std::pair<std::string, std::string>>& rows, bool autoIndexes = true,
            const std::string& indexFieldNames = {}) {
    MakeTable("T", kResultFields, {}, autoIndexes);
    table_ = OpenTable("T");
    for (const auto& [cls, name] : rows) {
      table_->Append();
      if (!cls.empty()) table_->FieldByName("CLASS")->SetAsString(Utf8ToAnsi(cls));
      if (!name.empty()) table_->FieldByName("NAME")->SetAsString(Utf8ToAnsi(name));
      table_->Post();
    }
    if (!indexFieldNames.empty()) table_->SetIndexFieldNames(indexFieldNames);
    search_ = std::make_unique<TSearchTable>(table_->DataManager());
    parser_ = std::make_unique<TSearchParser>(*search_);
    cursor_ = std::make_unique<TDatasetSearchCursor>(*table_, [this](const uint8_t* rec) {
      return hidden_ != table_->DataManager()->Layout().RecordId(rec);
    });
  }

  // The record ID found, 0 for none.
  int32_t Locate(const std::string& fields, const TVariant& values, TLocateOptions options = 0) {
    const int32_t p = PrepareAndLocate(*search_, *cursor_, fields, values, LocateFilterOptions(options));
    return p < 0 ? 0 : Id(p);
  }
  int32_t Id(int32_t physRecNo) {
    return table_->DataManager()->Layout().RecordId(table_->DataManager()->GetRecordPtr(physRecNo));
  }
  static TVariant Text(const std::string& utf8) { return TVariant(Utf8ToAnsi(utf8)); }

  RussianFormats formats_;
  std::unique_ptr<TQuorTable> table_;
  std::unique_ptr<TSearchTable> search_;
  std::unique_ptr<TSearchParser> parser_;
  std::unique_ptr<TDatasetSearchCursor> cursor_;
  int32_t hidden_ = 0;
};

const std::vector<std::pair<std::string, std::string>> kPeople = {
    {"5А", "Петров"}, {"5А", "иванов"}, {"5Б", "Ивлев"}, {"6А", "Иванов"}, {"5А", ""}, {"6Б", "Ив"},
};

TEST_F(LocateTest, PartialKeyAndLetterCase) {
  for (bool indexes : {true, false}) {
    SCOPED_TRACE(indexes ? "automatic indexes" : "no indexes");
    Open(kPeople, indexes);
    // Record-ID order: the first name beginning with "Ив" is Ивлев (3).
    EXPECT_EQ(Locate("Name", Text("Ив"), loPartialKey), 3);
    EXPECT_EQ(Locate("Name", Text("Ив")), 6);
    EXPECT_EQ(Locate("Name", Text("Иванов")), 4);
    EXPECT_EQ(Locate("Name", Text("ИВАНОВ"), loCaseInsensitive), 2);
    EXPECT_EQ(Locate("Name", Text("ив"), loCaseInsensitive | loPartialKey), 2);
    EXPECT_EQ(Locate("Name", Text("Сидоров"), loPartialKey), 0);
    // An empty text searches NULL.
    EXPECT_EQ(Locate("Name", Text("")), 5);
    TearDown();
    SetUp();
  }
}

TEST_F(LocateTest, FewCandidatesComeInTheCurrentOrder) {
  // Ordered by name: Ив (6), Иванов (4), Ивлев (3), ... so the partial search answers 6.
  Open(kPeople, true, "NAME");
  EXPECT_EQ(Locate("Name", Text("Ив"), loPartialKey), 6);
  EXPECT_EQ(Locate("Class;Name", VarArrayOf({Text("5"), Text("Ив")}), loPartialKey), 3);
}

TEST_F(LocateTest, ManyCandidatesComeInCursorOrder) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < 30; ++i) rows.push_back({i % 2 ? "7А" : "7Б", "N" + std::to_string(70 - i)});
  Open(rows, true, "NAME");
  // More than nine candidates: the first of them in the cursor, ordered by name, is N41 (30).
  EXPECT_EQ(Locate("Name", Text("N"), loPartialKey), 30);
  EXPECT_EQ(Locate("Class", Text("7А")), 30);
  hidden_ = 30;
  EXPECT_EQ(Locate("Class;Name", VarArrayOf({Text("7А"), Text("N")}), loPartialKey), 28);
}

TEST_F(LocateTest, SeveralFieldsAndNulls) {
  Open(kPeople);
  EXPECT_EQ(Locate("Class;Name", VarArrayOf({Text("5А"), Text("иванов")})), 2);
  EXPECT_EQ(Locate("Class,Name", VarArrayOf({Text("6А"), Text("иванов")})), 0);
  EXPECT_EQ(Locate("Class ; Name", VarArrayOf({Text("6А"), Text("иванов")}), loCaseInsensitive), 4);
  // A Null value answers "not found" without searching, even where NULL is stored.
  EXPECT_EQ(Locate("Class;Name", VarArrayOf({Text("5А"), TVariant::Null()})), 0);
  EXPECT_EQ(Locate("Name", TVariant::Null()), 0);
  EXPECT_EQ(Locate("", Text("x")), 0);
  // A candidate the cursor does not show is passed over.
  hidden_ = 2;
  EXPECT_EQ(Locate("Class;Name", VarArrayOf({Text("5А"), Text("иванов")})), 0);
}

TEST_F(LocateTest, KeyValuesByVariantType) {
  Open({{"5А", "x"}});
  EXPECT_EQ(MessageOf([&] { Locate("Count", TVariant()); }), "TQuorDataset.PrepareAndLocate - Unsupported variant type 0");
  EXPECT_EQ(MessageOf([&] { Locate("Nope", Text("x")); }),
            "Error in TQuorDataManager.InternalGetFieldNo - field \"Nope\" not found!");
  bool isNull = false;
  EXPECT_EQ(LocateValueText(TVariant(int32_t(-7)), isNull), "-7");
  EXPECT_EQ(LocateValueText(TVariant::FromSmallint(3), isNull), "3");
  EXPECT_EQ(LocateValueText(TVariant(int64_t(1) << 40), isNull), "1099511627776");
  EXPECT_EQ(LocateValueText(TVariant(1.5), isNull), "1,5");
  EXPECT_EQ(LocateValueText(TVariant(true), isNull), "true");
  EXPECT_EQ(LocateValueText(TVariant(u"wide"), isNull), "wide");
  EXPECT_EQ(LocateValueText(TVariant::FromDateTime(EncodeDate(2024, 2, 1)), isNull), "01.02.2024");
  EXPECT_FALSE(isNull);
  LocateValueText(TVariant::Null(), isNull);
  EXPECT_TRUE(isNull);
  // Integers and dates reach their fields through the same texts.
  table_->Edit();
  table_->FieldByName("COUNT")->SetAsInteger(12);
  table_->FieldByName("DATE")->SetAsDateTime(EncodeDate(2024, 2, 1));
  table_->Post();
  EXPECT_EQ(Locate("Count", TVariant(int32_t(12))), 1);
  EXPECT_EQ(Locate("Date", TVariant::FromDateTime(EncodeDate(2024, 2, 1))), 1);
  EXPECT_EQ(Locate("Count;Date", VarArrayOf({TVariant(int32_t(12)), TVariant::FromDateTime(EncodeDate(2024, 2, 2))})), 0);
}

TEST_F(LocateTest, FindListFollowsTheFilterAndTheCursor) {
  Open({{"1", "Ab"}, {"2", "A"}, {"3", "B"}, {"4", "Ac"}, {"5", "Aa"}}, true, "NAME");
  TFindList find;
  // Ordered by name: A (2), Aa (5), Ab (1), Ac (4), B (3). A filter ending in '*' is partial...
  std::vector<int32_t> seen;
  for (int32_t p = find.Find(true, true, *parser_, "Name='A*'", 0, *cursor_); p >= 0;
       p = find.Find(false, true, *parser_, "Name='A*'", 0, *cursor_))
    seen.push_back(Id(p));
  EXPECT_EQ(seen, (std::vector<int32_t>{2, 5, 1, 4}));
  // ... and past the last match the index stays where it was.
  EXPECT_EQ(find.Index(), 3);
  EXPECT_EQ(Id(find.Find(false, false, *parser_, "Name='A*'", 0, *cursor_)), 1);
  // Otherwise the comparison is whole-value.
  EXPECT_EQ(Id(find.Find(true, false, *parser_, "Name='A'", 0, *cursor_)), 2);
  EXPECT_EQ(find.Find(false, false, *parser_, "Name='A'", 0, *cursor_), -1);
  EXPECT_EQ(find.Find(false, true, *parser_, "Name='A'", 0, *cursor_), -1);
  EXPECT_EQ(find.Find(true, true, *parser_, "Name='C'", 0, *cursor_), -1);
  // The whole-value rule leaves explicit options alone.
  EXPECT_EQ(Id(find.Find(true, true, *parser_, "Name='a'", foCaseInsensitive | foNoPartialCompare, *cursor_)), 2);

  // A change through the dataset makes the list stale; the next step sees the new record.
  find.Find(true, true, *parser_, "Name='A*'", 0, *cursor_);
  AppendText(*table_, {{"NAME", "Aaa"}});
  find.MarkStale();
  EXPECT_EQ(Id(find.Find(false, true, *parser_, "Name='A*'", 0, *cursor_)), 5);
  EXPECT_EQ(Id(find.Find(false, true, *parser_, "Name='A*'", 0, *cursor_)), 6);
  EXPECT_EQ(find.Size(), 5);
}

}  // namespace
}  // namespace quor::testing
