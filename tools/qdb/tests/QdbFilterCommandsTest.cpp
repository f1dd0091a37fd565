// Runs the built qdb binary for the filter language on the command line: dump --filter with its
// options, and locate, on a results database as the tester fills it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QdbTestSupport.h"

namespace quor {
namespace {

using qdbtest::Result;


// Names of the results below (UTF-8).
const std::string kIvanov = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2 \xD0\x9F\xD1\x91\xD1\x82\xD1\x80";  // Иванов Пётр
const std::string kIvanenko = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xB5\xD0\xBD\xD0\xBA\xD0\xBE \xD0\x9E\xD0\xBB\xD0\xB5\xD0\xB3";  // Иваненко Олег
const std::string kIvanova = "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xB0 \xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0";  // иванова Анна
const std::string kIvaStar = "\xD0\x98\xD0\xB2\xD0\xB0*";  // Ива*
const std::string kIva = "\xD0\x98\xD0\xB2\xD0\xB0";       // Ива
const std::string k10A = "10\xD0\x90";                      // 10А
const std::string k10B = "10\xD0\x91";                      // 10Б
const std::string k9B = "9\xD0\x91";                        // 9Б

class QdbFilterCommands : public qdbtest::QdbTest {
 protected:
  QdbFilterCommands() : QdbTest("quor_qflt_", "Results.qdb", qdbtest::Start::Folder) {}

  void SetUp() override {
    QdbTest::SetUp();
    if (HasFatalFailure()) return;
    Result r = Run({"init-results", file_});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::vector<std::string>> rows = {
        {"NAME=" + kIvanov, "CLASS=" + k10A, "TRUE_COUNT=7"},
        {"NAME=" + kIvanenko, "CLASS=" + k10B, "TRUE_COUNT=4"},
        {"NAME=" + kIvanova, "CLASS=" + k10A, "TRUE_COUNT=9"},
        {"NAME=Petrov, Ivan", "CLASS=" + k10A, "TRUE_COUNT=7"},
        {"NAME=" + kIvaStar, "CLASS=" + k9B, "TRUE_COUNT=2"},
        {"NAME=Smith", "CLASS=" + k9B, "TRUE_COUNT=10"},
        {"NAME=O'Brien", "CLASS=11", "TRUE_COUNT=5"},
    };
    for (const auto& row : rows) {
      std::vector<std::string> args = {"append", file_, "Test"};
      args.insert(args.end(), row.begin(), row.end());
      r = Run(args);
      ASSERT_EQ(r.code, 0) << r.err;
    }
  }
};

std::string Names(const std::vector<std::string>& names) {
  std::string s = "NAME\n";
  for (const std::string& n : names) s += n + "\n";
  return s;
}

TEST_F(QdbFilterCommands, DumpFilter) {
  struct Case {
    std::string filter;
    std::vector<std::string> options;
    std::vector<std::string> names;  // in record id order unless an index is given
  } cases[] = {
      // The viewer's filter form: a prefix through the automatic index, and the same set by a scan.
      {"Name='" + kIvaStar + "'", {}, {kIvanov, kIvanenko, kIvaStar}},
      {"NAME like '" + kIva + "%'", {}, {kIvanov, kIvanenko, kIvaStar}},
      {"Name='" + kIva + "'", {}, {kIvanov, kIvanenko, kIvaStar}},
      {"Name='" + kIvaStar + "'", {"--no-partial"}, {kIvaStar}},
      {"Name='" + kIva + "'", {"--no-partial"}, {}},
      {"Name='\xD0\xB8\xD0\xB2\xD0\xB0*'", {"--case-insensitive"}, {kIvanov, kIvanenko, kIvanova, kIvaStar}},
      {"Name='" + kIvaStar + "'", {"--index", "@NAME"}, {kIvaStar, kIvanenko, kIvanov}},
      // Two conditions, brackets, not.
      {"Name='" + kIva + "*' and TRUE_COUNT>=5", {}, {kIvanov}},
      {"CLASS='" + k10A + "' or TRUE_COUNT<3", {}, {kIvanov, kIvanova, "Petrov, Ivan", kIvaStar}},
      {"not (CLASS = '10') and [TRUE_COUNT] > 4", {}, {"Smith", "O'Brien"}},
      // Like with both wildcards; a doubled quote stays inside the value.
      {"NAME like '%\xD0\xBE\xD0\xB2%'", {}, {kIvanov, kIvanova}},
      {"CLASS like '9_'", {}, {kIvaStar, "Smith"}},
      {"NAME='O''Brien'", {}, {"O'Brien"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<std::string> args = {"dump", file_, "Test", "--fields", "NAME", "--filter", c.filter};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, Names(c.names));
  }
  // The filter alone reads through the dataset too, with every field.
  const Result r = Run({"dump", file_, "Test", "--filter", "NAME='Smith'", "--csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "CLASS,NAME,TEST,SUBJECT,TOPIC,COUNT,TRUE_COUNT,ESTIMATION,DATE,id\n" + k9B + ",Smith,,,,,10,,,6\n");
}

TEST_F(QdbFilterCommands, Locate) {
  struct Case {
    std::vector<std::string> args;  // after FILE TABLE
    std::string name;               // the NAME printed
  } cases[] = {
      {{"NAME", "Petrov, Ivan"}, "Petrov, Ivan"},
      {{"name;Class", kIva, k10B, "--partial"}, kIvanenko},
      {{"NAME", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD", "--partial"}, kIvanova},
      {{"NAME", "\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD", "--partial", "--case-insensitive"}, kIvanov},
      {{"NAME", "\xD0\x98\xD0\x92\xD0\x90\xD0\x9D\xD0\x9E\xD0\x92\xD0\x90 \xD0\x90\xD0\x9D\xD0\x9D\xD0\x90", "--case-insensitive"}, kIvanova},
      {{"TRUE_COUNT", "9"}, kIvanova},
      {{"CLASS,TRUE_COUNT", k10A, "7"}, kIvanov},
      // The first match in the index's order, not in record id order.
      {{"NAME", kIva, "--partial", "--index", "@NAME"}, kIvaStar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = {"locate", file_, "Test"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--fields", "NAME"});
    const Result r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "NAME\n" + c.name + "\n");
  }
  const Result r = Run({"locate", file_, "Test", "NAME", "O'Brien"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "CLASS\tNAME\tTEST\tSUBJECT\tTOPIC\tCOUNT\tTRUE_COUNT\tESTIMATION\tDATE\tid\n"
                   "11\tO'Brien\t\t\t\t\t5\t\t\t7\n");
}

TEST_F(QdbFilterCommands, Refusals) {
  struct Case {
    std::vector<std::string> args;  // after FILE TABLE
    int code;
    std::string err;
  } cases[] = {
      // The engine's messages for texts it cannot read, as bad input.
      {{"dump", "--filter", "NAME = 'x' )"}, 2, "qdb: filter: End of line expected, but \" )\" found\n"},
      {{"dump", "--filter", "NAME ~ 1"}, 2, "qdb: filter: Operator expected, but \" ~ 1\"  found\n"},
      {{"dump", "--filter", "NAME = 'ab"}, 2, "qdb: filter: Unterminated string ab'ab\n"},
      {{"dump", "--filter", "(NAME = 'a'"}, 2, "qdb: filter: Closing bracket \")\" expected, but \"\" found\n"},
      {{"dump", "--filter", "TRUE_COUNT = x"}, 2, "qdb: filter: Number expected, but \"x\"  found\n"},
      {{"dump", "--filter", "NOPE = 1"}, 2, "qdb: filter: Error in TQuorDataManager.InternalGetFieldNo - field \"NOPE\" not found!\n"},
      {{"dump", "--filter", std::string(200, '(') + "NAME='a'" + std::string(200, ')')}, 2, ""},
      {{"dump", "--case-insensitive"}, 2, "qdb: dump: --case-insensitive needs --filter\n"},
      {{"locate", "NAME,CLASS", "Smith"}, 2, "qdb: locate: 2 fields but 1 value (give one VALUE argument per field)\n"},
      {{"locate", "NAME", "Smith", "9"}, 2, "qdb: locate: 1 field but 2 values (give one VALUE argument per field)\n"},
      {{"locate", "NOPE", "x"}, 1, "qdb: table Test has no field NOPE\n"},
      // Whole values unless --partial; letter case counts unless --case-insensitive.
      {{"locate", "NAME", kIva}, 1, "qdb: locate: no record of Test has NAME = \"" + kIva + "\"\n"},
      {{"locate", "NAME;CLASS", "smith", "9", "--partial"}, 1,
       "qdb: locate: no record of Test has NAME starting with \"smith\" and CLASS starting with \"9\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = {c.args[0], file_, "Test"};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const Result r = Run(args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(r.out.empty()) << r.out;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_EQ(r.err.rfind("qdb: filter: Expression nested too deeply", 0), 0u) << r.err;
    }
  }
}

}  // namespace
}  // namespace quor
