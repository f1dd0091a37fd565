// The filter language over a small table: record sets of expressions on the indexed and the
// scanning path, one-record evaluation against whole-table evaluation, every syntax message, and
// random texts.
#include "engine/dataset/SearchParser.h"

#include <algorithm>
#include <random>
#include <set>

#include "engine/dataset/tests/DatasetTestSupport.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/SysUtils.h"

namespace quor::testing {
namespace {

using Ids = std::set<int32_t>;

const std::vector<FieldSpec> kFilterFields = {
    {"NAME", ftString, 20},      {"COUNT", ftInteger},   {"FLAG", ftBoolean}, {"E", ftInteger},
    {"NOTE", ftInteger},         {"Full name", ftString, 20}, {"WNAME", ftWideString, 40},
    {"PRICE", ftFloat},          {"DAY", ftDate},        {"RAW", ftBytes, 4},
};

// Record IDs 1 to 7 in append order; an empty text leaves the field NULL.
const std::vector<std::vector<std::string>> kRows = {
    // NAME       COUNT FLAG     E    NOTE Full name WNAME       PRICE   DAY
    {"Иванов",    "5",  "True",  "1", "0", "Ivan I", "Иванов",   "1,5",  "01.02.2024"},
    {"Иващенко",  "3",  "False", "2", "1", "Petr P", "Иващенко", "2",    "15.03.2024"},
    {"иванова",   "",   "True",  "1", "",  "",       "иванова",  "",     ""},
    {"Петров",    "7",  "",      "3", "2", "O'Ne",   "Петров",   "10",   "01.01.2023"},
    {"",          "10", "False", "",  "3", "x y",    "",         "-1",   "31.12.2024"},
    {"it's",      "0",  "True",  "2", "1", "A",      "it's",     "0",    "01.02.2024"},
    {"Ab",        "1",  "False", "1", "0", "Ab",     "Ab",       "3,25", "02.02.2024"},
};

class SearchParserTest : public DatasetTest {
 protected:
  void TearDown() override {
    table_.reset();
    DatasetTest::TearDown();
  }

  // The filter table with or without its automatic indexes.
  void Open(bool autoIndexes) {
    MakeTable("F", kFilterFields, {}, autoIndexes);
    table_ = OpenTable("F");
    for (const auto& row : kRows) {
      table_->Append();
      for (size_t i = 0; i < row.size(); ++i)
        if (!row[i].empty()) table_->FieldByName(kFilterFields[i].name)->SetAsString(Utf8ToAnsi(row[i]));
      table_->Post();
    }
    search_ = std::make_unique<TSearchTable>(table_->DataManager());
    parser_ = std::make_unique<TSearchParser>(*search_);
  }

  TQuorDataManager& Dm() { return *table_->DataManager(); }

  // The record IDs of both evaluations; they must agree.
  Ids Evaluate(const std::string& utf8, TFilterOptions options = 0) {
    parser_->SetOptions(options);
    parser_->Parse(Utf8ToAnsi(utf8));
    parser_->Evaluate();
    Ids whole, single;
    for (int32_t r = 0; r < Dm().RecordCount(); ++r) {
      const uint8_t* rec = Dm().GetRecordPtr(r);
      const int32_t id = Dm().Layout().RecordId(rec);
      if (parser_->Result()[r]) whole.insert(id);
      if (parser_->MatchRecord(rec)) single.insert(id);
    }
    EXPECT_EQ(whole, single) << utf8;
    return whole;
  }

  std::string ParseError(const std::string& utf8, TFilterOptions options = 0) {
    parser_->SetOptions(options);
    return AnsiToUtf8(MessageOf([&] { parser_->Parse(Utf8ToAnsi(utf8)); }));
  }

  RussianFormats formats_;
  std::unique_ptr<TQuorTable> table_;
  std::unique_ptr<TSearchTable> search_;
  std::unique_ptr<TSearchParser> parser_;
};

struct Case {
  const char* expression;
  TFilterOptions options;
  Ids expected;
};

const Ids kAll = {1, 2, 3, 4, 5, 6, 7};

const std::vector<Case> kCases = {
    // partial and whole comparison of quoted texts
    {"Name='Ива*'", 0, {1, 2}},
    {"Name='Ива'", 0, {1, 2}},
    {"Name='Ива*'", foNoPartialCompare, {}},
    {"Name='Иванов'", foNoPartialCompare, {1}},
    {"Name='ива*'", foCaseInsensitive, {1, 2, 3}},
    {"Name='ИВАНОВ'", foCaseInsensitive | foNoPartialCompare, {1}},
    {"WNAME='Ива*'", 0, {1, 2}},
    {"wname = 'ИВА'", foCaseInsensitive, {1, 2, 3}},
    // '' and '*' stand for NULL; empty texts are stored as NULL
    {"Name=''", 0, {5}},
    {"Name='*'", 0, {5}},
    {"Name=''", foNoPartialCompare, {5}},
    {"Name<>''", 0, {1, 2, 3, 4, 6, 7}},
    {"Name is null", 0, {5}},
    {"Name is not null", 0, {1, 2, 3, 4, 6, 7}},
    {"Count isnull", 0, {3}},
    // bracketed names, doubled quotes, both quote characters
    {"[Full name] = 'x'", 0, {5}},
    {"[ full name ]=\"O'Ne\"", 0, {4}},
    {"Name = 'it''s'", 0, {6}},
    {"[Full name] = \"O\"\"\"", 0, {}},
    // comparisons; NULL sorts before every value
    {"Count = 5", 0, {1}},
    {"Count <= 5", 0, {1, 2, 3, 6, 7}},
    {"Count < 3", 0, {3, 6, 7}},
    {"Count > 5", 0, {4, 5}},
    {"Count >= 5", 0, {1, 4, 5}},
    {"Count <> 5", 0, {2, 3, 4, 5, 6, 7}},
    {"Count = -1", 0, {}},
    {"Price > 1,5", 0, {2, 4, 7}},
    {"Price <= 0", 0, {3, 5, 6}},
    {"Day = '01.02.2024'", 0, {1, 6}},
    {"Day > '01.02.2024'", 0, {2, 5, 7}},
    {"ID >= 6", 0, {6, 7}},
    // like: % any run, _ one character, NULL matches neither like nor not like
    {"Name like 'Ива%'", 0, {1, 2}},
    {"Name like 'A_'", 0, {7}},
    {"Name like '%в'", 0, {1, 4}},
    {"Name like '%'", 0, {1, 2, 3, 4, 6, 7}},
    {"Name not like 'Ива%'", 0, {3, 4, 6, 7}},
    {"Name like 'ИВА%'", foCaseInsensitive, {1, 2, 3}},
    {"Name like 'Ab*'", 0, {7}},
    {"WNAME like '%ов%'", 0, {1, 3, 4}},
    // precedence: or below and below not
    {"E = 1 or E = 2 and Count = 3", 0, {1, 2, 3, 7}},
    {"(E = 1 or E = 2) and Count = 3", 0, {2}},
    {"not Count = 5", 0, {2, 3, 4, 5, 6, 7}},
    {"not (E = 1 or E = 2)", 0, {4, 5}},
    {"((Count = 5))", 0, {1}},
    {"(E = 1) and (not (Flag = true))", 0, {7}},
    // "note = 1" reads as not followed by e = 1
    {"note = 1", 0, {2, 4, 5, 6}},
    // one unread character is ignored, two are not (below)
    {"Count = 1x", 0, {7}},
    {"Count = 1 ", 0, {7}},
    // booleans in either case
    {"Flag = true", 0, {1, 3, 6}},
    {"Flag = TRUE", 0, {1, 3, 6}},
    {"Flag = False", 0, {2, 5, 7}},
    {"Flag <> true", 0, {2, 4, 5, 7}},
};

class SearchParserCases : public SearchParserTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SearchParserCases, ExpressionsSelectTheirRecordsOnBothPaths) {
  Open(GetParam());
  for (const Case& c : kCases) EXPECT_EQ(Evaluate(c.expression, c.options), c.expected) << c.expression;
}

INSTANTIATE_TEST_SUITE_P(IndexedAndScanned, SearchParserCases, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Indexed" : "Scanned"; });

TEST_F(SearchParserTest, UnquotedValuesComparePartiallyOnlyOnTheIndexedPath) {
  // The automatic index compares strings partially whenever the options allow it; the scan and
  // the one-record test only do so for quoted texts.
  Open(true);
  AppendText(*table_, {{"NAME", "123"}});
  parser_->Parse("Name = 12");
  parser_->Evaluate();
  const int32_t last = Dm().RecordCount() - 1;
  EXPECT_EQ(parser_->Result()[last], 1);
  EXPECT_FALSE(parser_->MatchRecord(Dm().GetRecordPtr(last)));
  EXPECT_EQ(Evaluate("Name = '12'"), Ids{8});
  EXPECT_EQ(Evaluate("Name = 123"), Ids{8});
}

TEST_F(SearchParserTest, SyntaxMessages) {
  Open(true);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[ ] = 1", "Invalid field name \" \""},
      {"[Count = 1", "Closing square bracket \"]\" expected, but not found in \"Count = 1\""},
      {"(Count = 1", "Closing bracket \")\" expected, but \"\" found"},
      {"(Count = 1 or Count = 2 Name = 'a'", "Closing bracket \")\" expected, but \" Name = 'a'\" found"},
      {"Count ! 1", "Operator expected, but \" ! 1\"  found"},
      {"Count", "Operator expected, but \"\"  found"},
      {"Name = 'abc", "Unterminated string abc'abc"},
      {"Name = 'it''s", "Unterminated string it's'it''s"},
      {"Count = 1  ", "End of line expected, but \"  \" found"},
      {"Count = 1 Name = 'a'", "End of line expected, but \" Name = 'a'\" found"},
      {"Flag = tru", "Unexpected meet of \"tru\"  found"},
      {"Flag = yes", "Number expected, but \"yes\"  found"},
      {"Count =", "Number expected, but \"\"  found"},
      {"Count = 1 and", "Invalid field name \"\""},
      {"= 1", "Invalid field name \"\""},
      {"Nope = 1", "Error in TQuorDataManager.InternalGetFieldNo - field \"Nope\" not found!"},
      // The syntax is read before the name is looked up.
      {"Nope ! 1", "Operator expected, but \" ! 1\"  found"},
      {"Count like '1%'",
       "Error in TQuorDataSet.PrepareValueBuffer - 'like / not like' operation call with not string field!"},
      {"Count = 'x'", "'x' is not a valid integer value"},
      {"Raw = 1", "Error in TQuorDataSet.PrepareValueBuffer - unsupported field type!"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(ParseError(text), message) << text;
}

// Every prefix of a few real filters, as a user types them: each parses or answers what is
// missing with a syntax message, never that a name typed halfway is no field.
TEST_F(SearchParserTest, EveryCutShortFilterAnswersASyntaxMessage) {
  Open(true);
  const char* const filters[] = {
      "Name='Ива*'",
      "NAME = 'x' and (COUNT >= 5 or FLAG = true)",
      "not (Day is null) and [Full name] like 'A%'",
      "(COUNT = 3 or COUNT = 7) and NAME <> 'Петров' or E is not null",
      "[ WNAME ] not like '%ов' and Price <= 2",
  };
  const char* const syntax[] = {
      "Invalid field name ",         "Closing square bracket \"]\" expected", "Closing bracket \")\" expected",
      "Operator expected, but ",     "Unterminated string ",                 "End of line expected, but ",
      "Unexpected meet of ",         "Number expected, but ",
  };
  int failed = 0;
  for (const char* filter : filters) {
    const std::string full = Utf8ToAnsi(filter);
    EXPECT_NO_THROW(parser_->Parse(full)) << filter;
    for (size_t n = 1; n < full.size(); ++n) {
      const std::string prefix = full.substr(0, n);
      std::string message;
      try {
        parser_->Parse(prefix);
      } catch (const Exception& e) {
        message = e.Message();
      }
      if (message.empty()) continue;  // a whole expression already, or one unread character
      ++failed;
      const bool isSyntax = std::any_of(std::begin(syntax), std::end(syntax),
                                        [&](const char* head) { return message.rfind(head, 0) == 0; });
      EXPECT_TRUE(isSyntax) << AnsiToUtf8(prefix) << " answered " << AnsiToUtf8(message);
      EXPECT_EQ(parser_->OperationCount(), 0) << AnsiToUtf8(prefix);
    }
  }
  EXPECT_GT(failed, 100);
  // The reported form, and its neighbours at the end of each rule.
  EXPECT_EQ(ParseError("NAME = 'x' and ("), "Invalid field name \"\"");
  EXPECT_EQ(ParseError("NAME = 'x' and not"), "Invalid field name \"\"");
  EXPECT_EQ(ParseError("NAME = 'x' or (COUNT"), "Operator expected, but \"\"  found");
  EXPECT_EQ(ParseError("NAME = 'x' and (COUNT >= 5 or FLAG = true"), "Closing bracket \")\" expected, but \"\" found");
}

TEST_F(SearchParserTest, MatchedRecordsByModeAndPath) {
  for (bool indexes : {true, false}) {
    SCOPED_TRACE(indexes ? "automatic indexes" : "no indexes");
    Open(indexes);
    parser_->Parse("Count >= 5");
    const TSearchOperation& e = parser_->Operation(0);
    std::vector<int32_t> all, first;
    EXPECT_EQ(search_->GetMatchedRecordsArray(e, 0, TMatchMode::mmAll, &all), 3);
    EXPECT_EQ(search_->GetMatchedRecordsArray(e, 0, TMatchMode::mmCountOnly, nullptr), 3);
    search_->GetMatchedRecordsArray(e, 0, TMatchMode::mmFirstOnly, &first);
    ASSERT_EQ(first.size(), 1u);
    // Index order (5, 7, 10) or physical order (records 1, 4, 5): the first is record 1 either way.
    EXPECT_EQ(first[0], 0);
    std::vector<int32_t> ids;
    for (int32_t r : all) ids.push_back(Dm().Layout().RecordId(Dm().GetRecordPtr(r)));
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 4, 5}));
    parser_->Parse("Name like 'A%'");
    if (indexes) {
      EXPECT_EQ(MessageOf([&] { search_->GetMatchedRecordsArray(parser_->Operation(0), 0, TMatchMode::mmAll, &all); }),
                "TQuorDataSet.GetMatchedRecordsArray - Like operator is not supported in GetMatchedRecordsArray "
                "procedure.");
    }
    table_.reset();
    TearDown();
    SetUp();
  }
}

TEST_F(SearchParserTest, AFailedParseLeavesNothingBehind) {
  Open(true);
  parser_->Parse("Count = 5");
  ASSERT_EQ(parser_->OperationCount(), 1);
  EXPECT_NE(ParseError("Count = 5 or Name = 'x"), "<no exception>");
  EXPECT_EQ(parser_->OperationCount(), 0);
  EXPECT_EQ(parser_->Text(), "");
  EXPECT_EQ(MessageOf([&] { parser_->Evaluate(); }), "TSearchParser.Parse - Expression is blank.");
  // A blank text parses to nothing, which cannot be evaluated either.
  parser_->Parse("   ");
  EXPECT_EQ(parser_->OperationCount(), 0);
  EXPECT_EQ(MessageOf([&] { parser_->Evaluate(); }), "TSearchParser.Parse - Expression is blank.");
  // The parser works again afterwards.
  EXPECT_EQ(Evaluate("Count = 5"), Ids{1});
}

TEST_F(SearchParserTest, BracketsCollapseAndNestingIsBounded) {
  Open(true);
  parser_->Parse("((Count = 5))");
  EXPECT_EQ(parser_->OperationCount(), 1);
  EXPECT_EQ(parser_->Operation(0).kind, skCondition);
  parser_->Parse("(Count = 5 or E = 2)");
  ASSERT_EQ(parser_->OperationCount(), 5);
  EXPECT_EQ(parser_->Operation(0).kind, skOpen);
  EXPECT_EQ(parser_->Operation(4).kind, skClose);

  const int fine = kMaxSearchNesting - 1;
  const std::string deep = std::string(fine, '(') + "Count = 5 or E = 2" + std::string(fine, ')');
  EXPECT_EQ(Evaluate(deep), (Ids{1, 2, 6}));
  const std::string nots = [] {
    std::string s;
    for (int i = 0; i < kMaxSearchNesting - 2; ++i) s += "not ";
    return s + "Count = 5";
  }();
  EXPECT_EQ(Evaluate(nots), Ids{1});
  const std::string tooDeep = std::string(100000, '(') + "Count = 5";
  EXPECT_EQ(ParseError(tooDeep).rfind("Expression nested too deeply (more than 64 levels", 0), 0u);
  EXPECT_EQ(parser_->OperationCount(), 0);
}

TEST_F(SearchParserTest, NestedOperatorsGrowTheMatchStack) {
  // Each pending or/and level holds one array; more than the initial five must work.
  Open(true);
  std::string text = "Count = 5";
  for (int i = 0; i < 12; ++i) text = "(E = 3 or (" + text + " and Flag = true))";
  EXPECT_EQ(Evaluate(text), (Ids{1, 4}));
}

TEST(SearchMatchLike, Patterns) {
  struct P {
    const char* text;
    const char* pattern;
    bool ci;
    bool expected;
  };
  const std::vector<P> cases = {
      {"Abc", "A%", false, true},     {"Abc", "a%", false, false},   {"Abc", "a%", true, true},
      {"Ab", "A_", false, true},      {"Abc", "A_", false, false},   {"A", "A_", false, false},
      {"Abc", "%c", false, true},     {"Abc", "%b%", false, true},   {"Abc", "%", false, true},
      {"", "%", false, true},         {"", "", false, true},         {"A", "", false, false},
      {"Abc", "Abc", false, true},    {"Abc", "Ab", false, false},   {"Abc", "A%%", false, true},
      // a doubled "%" at the end needs a character left for the first one
      {"A", "A%%", false, false},     {"a*b", "a*b", false, true},   {"aXbXc", "a%b%c", false, true},
      {"aXbXd", "a%b%c", false, false},
  };
  for (const P& c : cases) {
    EXPECT_EQ(TSearchTable::MatchLike(c.text, c.pattern, c.ci), c.expected) << c.text << " / " << c.pattern;
    EXPECT_EQ(TSearchTable::MatchLikeWide(AnsiToWide(c.text), AnsiToWide(c.pattern), c.ci), c.expected)
        << c.text << " / " << c.pattern;
  }
  EXPECT_TRUE(TSearchTable::MatchLike(Utf8ToAnsi("Иванов"), Utf8ToAnsi("иВА%"), true));
  EXPECT_TRUE(TSearchTable::MatchLikeWide(u"Иванов", u"иВА%", true));
  // Many "%" against a long text answer at once instead of trying every split.
  const std::string text(200, 'a');
  EXPECT_FALSE(TSearchTable::MatchLike(text, std::string(60, '%') + "b", false));
  EXPECT_FALSE(TSearchTable::MatchLike(text, "%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%b", false));
}

TEST_F(SearchParserTest, PrepareValueBufferLaysOutValues) {
  Open(true);
  const TRecordLayout& layout = Dm().Layout();
  const TFieldHeader& count = Dm().FieldHeaders()[1];
  std::vector<uint8_t> buffer;
  uint8_t op = soEqual;
  const std::string five = "5";
  search_->PrepareValueBuffer(1, op, buffer, &five);
  ASSERT_EQ(static_cast<int32_t>(buffer.size()), layout.BufferSize());
  int32_t v = 0;
  std::memcpy(&v, buffer.data() + count.offset, 4);
  EXPECT_EQ(v, 5);
  EXPECT_FALSE(layout.IsNull(buffer.data(), count));

  op = soNotEqual;
  const std::string empty;
  search_->PrepareValueBuffer(0, op, buffer, &empty);
  EXPECT_EQ(op, soNotEqual);
  EXPECT_TRUE(layout.IsNull(buffer.data(), Dm().FieldHeaders()[0]));
  op = soIsNotNull;
  search_->PrepareValueBuffer(0, op, buffer, nullptr);
  EXPECT_EQ(op, soNotEqual);

  // The primary key's value goes into the record-ID slot.
  op = soEqual;
  const std::string id = "42";
  search_->PrepareValueBuffer(-1, op, buffer, &id);
  EXPECT_EQ(layout.RecordId(buffer.data()), 42);

  // A string is cut to its field's width less the closing zero.
  const std::string longText(50, 'z');
  search_->PrepareValueBuffer(0, op, buffer, &longText);
  const TFieldHeader& name = Dm().FieldHeaders()[0];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data() + name.offset)), std::string(name.width - 1, 'z'));
}

// Random texts: expressions built from the grammar, then damaged by inserting, deleting or
// replacing pieces. Each parses or fails with a message; those that parse agree between the two
// evaluations.
TEST_F(SearchParserTest, RandomTextsParseOrFailWithAMessage) {
  Open(false);
  const std::vector<std::string> names = {"Name", "Count", "Flag", "E", "note", "[Full name]", "[ WNAME ]", "Price", "Day", "ID"};
  const std::vector<std::string> ops = {"=", "<>", "<=", ">=", "<", ">", " like ", " not like ", "=", "<"};
  const std::vector<std::string> values = {"'Ива*'", "'it''s'", "'%в'", "'A_'", "''", "'*'", "\"O'Ne\"", "true", "FALSE",
                                           "1", "-5", "1,5", "+3", "'01.02.2024'", "'x'", "0"};
  const std::vector<std::string> junk = {"(", ")", "[", "]", "'", "\"", "''", " ", "  ", "not ", " and ", " or ", "%",
                                         "_", "*", "\xFF", std::string(1, '\0'), "\t", ",", "tru", "is", "null"};
  std::mt19937 rng(20240201);
  auto pick = [&](const std::vector<std::string>& v) { return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)]; };
  auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
  std::function<std::string(int)> expression = [&](int depth) -> std::string {
    if (depth < 4 && chance(30)) return "(" + expression(depth + 1) + ")";
    if (depth < 4 && chance(15)) return "not " + expression(depth + 1);
    if (depth < 4 && chance(35)) return expression(depth + 1) + (chance(50) ? " and " : " or ") + expression(depth + 1);
    if (chance(10)) return pick(names) + (chance(50) ? " is null" : " is not null");
    return pick(names) + pick(ops) + pick(values);
  };
  int parsed = 0, failed = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string text = expression(0);
    for (int damage = std::uniform_int_distribution<int>(0, 2)(rng); damage > 0; --damage) {
      const size_t at = std::uniform_int_distribution<size_t>(0, text.size())(rng);
      if (chance(50)) text.insert(at, pick(junk));
      else if (at < text.size()) text.erase(at, std::uniform_int_distribution<size_t>(1, 3)(rng));
    }
    parser_->SetOptions(static_cast<TFilterOptions>(i % 4));
    try {
      parser_->Parse(text);
    } catch (const Exception& e) {
      ++failed;
      EXPECT_FALSE(e.Message().empty()) << text;
      EXPECT_EQ(parser_->OperationCount(), 0) << text;
      continue;
    }
    if (parser_->OperationCount() == 0) continue;
    ++parsed;
    try {
      parser_->Evaluate();
    } catch (const Exception& e) {
      ADD_FAILURE() << text << ": " << e.Message();
      continue;
    }
    for (int32_t r = 0; r < Dm().RecordCount(); ++r)
      ASSERT_EQ(parser_->Result()[r] != 0, parser_->MatchRecord(Dm().GetRecordPtr(r))) << text << " record " << r;
  }
  // The mix must exercise both the evaluation and the messages.
  EXPECT_GT(parsed, 500);
  EXPECT_GT(failed, 500);
}

}  // namespace
}  // namespace quor::testing
