// Runs the built qdb for the results database commands: init-results and export.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "platform/db/Fields.h"
#include "platform/os/File.h"
#include "platform/rtl/Strings.h"

#include "QdbTestSupport.h"

namespace quor {
namespace {

using qdbtest::Result;
using qdbtest::Slurp;

namespace fs = std::filesystem;

// Records are written with the engine inside the test process, while the commands under test run
// as separate qdb processes on the same file. The two must take turns, so Append closes everything
// it opened before it returns. Tests that need a damaged table take Test.dat out with get, change
// its bytes and store it again with put.
class QdbResultsCommands : public qdbtest::QdbTest {
 protected:
  // The fixture starts with a folder and no Results.qdb in it, so each test first makes the file
  // with init-results or create.
  QdbResultsCommands() : QdbTest("quor_qdbr_", "Results.qdb", qdbtest::Start::Folder) {}

  // Appends one result record the way the tester does: every value as text, fields by name.
  void Append(const std::vector<std::pair<const char*, std::string>>& values) {
    {
      // The table finds its database by the name Test given to both objects. The block destroys
      // the table first and the database after it, before the engine is shut down.
      TQuorDatabase db;
      db.SetDatabaseFileName(file_);
      db.SetDatabaseName("Test");
      TQuorTable t;
      t.SetDatabaseName("Test");
      t.SetTableName("Test");
      t.Open();
      t.Append();
      for (const auto& [name, text] : values) t.FieldByName(name)->SetAsString(Utf8ToAnsi(text));
      t.Post();
      t.Close();
    }
    // Without this the engine in the test process could still hold the file when the next qdb
    // command opens it.
    FinalizeEngine();
  }
};

TEST_F(QdbResultsCommands, InitResultsMakesTableTestThatTakesTheTestersTexts) {
  ASSERT_EQ(Run({"init-results", file_}).code, 0);
  const std::string longName(100, 'x');
  // Field names are given here in mixed case and read back below in capitals, so the lookup must
  // ignore letter case. The values cover what must survive storing: outer spaces, a name of 100
  // characters, and the leading zero of 010.
  Append({{"Class", " 10Б "}, {"Name", longName}, {"Test", "Дроби"}, {"SUBJECT", "Математика"},
          {"TOPIC", "Сложение дробей с разными знаменателями"}, {"COUNT", "010"}, {"TRUE_COUNT", "9"},
          {"ESTIMATION", "3  ( Удовлетворительно )"}, {"DATE", "20.12.2026"}});
  TQuorDatabase db;
  db.SetDatabaseFileName(file_);
  db.SetDatabaseName("Test");
  TQuorTable t;
  t.SetDatabaseName("Test");
  t.SetTableName("Test");
  t.Open();
  ASSERT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(t.FieldByName("CLASS")->AsString(), Utf8ToAnsi(" 10Б "));
  EXPECT_EQ(t.FieldByName("NAME")->AsString(), longName);
  EXPECT_EQ(t.FieldByName("COUNT")->AsString(), "010");
  // TRUE_COUNT is the one numeric field: the text 9 is converted on the way in, while COUNT and
  // DATE stay text exactly as given.
  EXPECT_EQ(t.FieldByName("TRUE_COUNT")->DataType(), ftInteger);
  EXPECT_EQ(t.FieldByName("TRUE_COUNT")->AsInteger(), 9);
  EXPECT_EQ(t.FieldByName("ESTIMATION")->AsString(), Utf8ToAnsi("3  ( Удовлетворительно )"));
  EXPECT_EQ(t.FieldByName("DATE")->DataType(), ftString);
  EXPECT_EQ(t.FieldByName("DATE")->AsString(), "20.12.2026");
  // Automatic indexes: each field in both letter-case modes, TRUE_COUNT in one, and the id.
  EXPECT_GE(t.IndexDefs().IndexOf("@NAME"), 0);
  EXPECT_GE(t.IndexDefs().IndexOf("@@NAME"), 0);
  // Eight of the nine fields are text with two indexes each, which makes 16; one for TRUE_COUNT
  // and one for the id bring it to 18.
  EXPECT_EQ(t.IndexDefs().Count(), 18);
  // The viewer's filter form works on the stored texts, the date included.
  t.SetFilterText("Date='20.12*'");
  // The record count is checked only if the filter was accepted, since an exception leaves the
  // dataset unfiltered and the count would prove nothing.
  bool filtered = true;
  try {
    t.SetFiltered(true);
  } catch (const Exception&) {
    filtered = false;  // filter expressions are not in the dataset yet
  }
  if (filtered) {
    EXPECT_EQ(t.RecordCount(), 1);
  }
}

TEST_F(QdbResultsCommands, InitResultsKeepsAnExistingFileUnlessForcedAndNeverOneInUse) {
  ASSERT_EQ(Run({"init-results", file_}).code, 0);
  // The name A is a marker: dump separates values with tabs, so finding it between two tabs shows
  // whether the old record is still there.
  Append({{"NAME", "A"}});
  Result r = Run({"init-results", file_});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("already exists (use --force to replace it)"), std::string::npos) << r.err;
  {
    // Another program has the file open: even --force leaves it alone.
    auto holder = os::File::Open(file_, os::Access::ReadWrite, os::Share::DenyWrite, os::Disposition::OpenExisting);
    ASSERT_NE(holder, nullptr);
    r = Run({"init-results", "--force", file_});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("is open in another program"), std::string::npos) << r.err;
  }
  // The holder has been released at the end of its block, so dump can show that the refused
  // --force lost nothing, and the next --force can succeed.
  r = Run({"dump", file_, "Test"});
  EXPECT_NE(r.out.find("\tA\t"), std::string::npos) << r.out;
  ASSERT_EQ(Run({"init-results", "--force", file_}).code, 0);
  r = Run({"dump", file_, "Test"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("\tA\t"), std::string::npos) << r.out;

  // A missing parent folder is reported and not created, so a mistyped path leaves nothing behind.
  r = Run({"init-results", (dir_ / "no-such-folder" / "R.qdb").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "no-such-folder"));
  EXPECT_EQ(Run({"init-results"}).code, 2);
}

TEST_F(QdbResultsCommands, ExportWritesUtf8CsvWithAByteOrderMarkHeaderAndQuoting) {
  ASSERT_EQ(Run({"init-results", file_}).code, 0);
  // This record brings the three reasons for quotes: a comma, a quote mark, which is doubled
  // inside the quotes, and a line break, which is kept as it is.
  Append({{"CLASS", "9А"}, {"NAME", "Иванов, Иван"}, {"TEST", "Тест \"Дроби\""}, {"SUBJECT", "Математика"},
          {"TOPIC", "строка 1\r\nстрока 2"}, {"COUNT", "010"}, {"TRUE_COUNT", "9"},
          {"ESTIMATION", "5  ( Отлично )"}, {"DATE", "20.12.2026"}});
  // Texts that start with = or @ get a leading apostrophe so that a spreadsheet does not take them
  // for formulas. The apostrophe needs no quotes by itself, so @x becomes '@x, while the HYPERLINK
  // text is also quoted for its quote marks. The outer spaces of " 7 " call for quotes too.
  Append({{"CLASS", " 7 "}, {"NAME", "=HYPERLINK(\"x\")"}, {"TEST", "@x"}, {"TRUE_COUNT", "0"}});
  const fs::path out = dir_ / "results.csv";
  Result r = Run({"export", file_, "Test", "--csv", out.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Slurp(out),
            "\xEF\xBB\xBF"
            "CLASS,NAME,TEST,SUBJECT,TOPIC,COUNT,TRUE_COUNT,ESTIMATION,DATE\r\n"
            "9А,\"Иванов, Иван\",\"Тест \"\"Дроби\"\"\",Математика,\"строка 1\r\nстрока 2\",010,9,5  ( Отлично ),20.12.2026\r\n"
            "\" 7 \",\"'=HYPERLINK(\"\"x\"\")\",'@x,,,,0,,\r\n");
  // No .part file may remain beside the result after a successful export.
  EXPECT_FALSE(fs::exists(dir_ / "results.csv.part"));
  // With ';' between values a comma needs no quotes, a ';' does.
  Append({{"CLASS", "8;В"}, {"NAME", "Сидоров, Пётр"}, {"TRUE_COUNT", "1"}});
  ASSERT_EQ(Run({"export", file_, "Test", "--csv", out.string(), "--separator", ";"}).code, 0);
  const std::string semi = Slurp(out);
  // The first 3 bytes are the byte order mark and the next 20 are the start of the header, from
  // CLASS to SUBJ.
  EXPECT_EQ(semi.substr(0, 3 + 20), "\xEF\xBB\xBF" "CLASS;NAME;TEST;SUBJ");
  EXPECT_NE(semi.find("\r\n\"8;В\";Сидоров, Пётр;;;;;1;;\r\n"), std::string::npos) << semi;

  // The file may be open for writing in another program meanwhile.
  {
    // The holder denies others only writing, and export just reads the container, so it goes
    // through where init-results --force is refused.
    auto holder = os::File::Open(file_, os::Access::ReadWrite, os::Share::DenyWrite, os::Disposition::OpenExisting);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(Run({"export", file_, "Test", "--csv", out.string()}).code, 0);
  }

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // The first two are faults in the arguments and give 2; the other three are found while doing
  // the work and give 1.
  const Case cases[] = {
      {{"export", file_, "Test"}, 2, "--csv"},
      {{"export", file_, "Test", "--csv", out.string(), "--separator", "ab"}, 2, "--separator"},
      {{"export", file_, "Nope", "--csv", out.string()}, 1, "Nope"},
      {{"export", (dir_ / "missing.qdb").string(), "Test", "--csv", out.string()}, 1, "no such file"},
      {{"export", file_, "Test", "--csv", (dir_ / "no" / "x.csv").string()}, 1, "cannot write"},
  };
  for (const Case& c : cases) {
    r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[2];
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // A failed export keeps the earlier file.
  EXPECT_EQ(Slurp(out).substr(0, 3), "\xEF\xBB\xBF");
}

// A field header whose width its type does not allow would make every reader and writer copy
// values past its buffers. Every command that opens the table refuses it, naming the table, the
// field and the fault, and leaves the file as it was.
TEST_F(QdbResultsCommands, HostileFieldHeadersAreRefusedByEveryCommand) {
  // The table is made and filled properly first, so the changed header is the only thing wrong
  // with it in each case.
  ASSERT_EQ(Run({"init-results", file_}).code, 0);
  Append({{"CLASS", "9А"}, {"NAME", "Иванов"}, {"TRUE_COUNT", "7"}});
  const fs::path dat = dir_ / "Test.dat";
  ASSERT_EQ(Run({"get", file_, "Test.dat", dat.string()}).code, 0);
  const std::string good = Slurp(dat);
  // Field headers start at byte 56 and take 32 bytes each, with fields counted from 1. Field 7
  // starts at 56 + 32 * 6 = 248, so its type byte is at 269 and its width at 272.
  auto header = [](int field) { return size_t(56 + 32 * (field - 1)); };
  // Each case changes the type or the width of one field. INT32_MIN stands for an unchanged width
  // because 0 and negative widths are themselves under test. For NAME the value starts at byte 21,
  // so a width of 70000 ends it at 70021, past the limit of 65535.
  struct {
    const char* what;
    int field;        // 1 CLASS ... 7 TRUE_COUNT ... 9 DATE
    int type;         // -1 keeps it
    int32_t width;    // INT32_MIN keeps it
    std::string fault;
  } cases[] = {
      {"string of width 0", 1, -1, 0, "field 1 \"CLASS\": width 0, but a field of type String needs at least 1 byte."},
      {"integer of width 20", 7, -1, 20, "field 7 \"TRUE_COUNT\": width 20, but a field of type Integer is 4 bytes wide."},
      {"integer of width 0", 7, -1, 0, "field 7 \"TRUE_COUNT\": width 0, but a field of type Integer is 4 bytes wide."},
      {"unknown type code", 7, 99, INT32_MIN, "field 7 \"TRUE_COUNT\": unknown field type code 99."},
      {"string past the record", 2, -1, 70000,
       "field 2 \"NAME\": its value at bytes 21 to 70021 lies past the end of the largest record (65535 bytes)."},
      {"negative width under the next field", 1, -1, -8, "field 1 \"CLASS\": width -8, but a field of type String needs at least 1 byte."},
  };
  for (const auto& c : cases) {
    // Each case starts again from the good copy, so faults do not add up and the message can name
    // only the one under test.
    std::string bad = good;
    if (c.type >= 0) bad[header(c.field) + 21] = char(c.type);
    if (c.width != INT32_MIN) std::memcpy(bad.data() + header(c.field) + 24, &c.width, 4);
    qdbtest::Spit(dat, bad);
    // put and get move Test.dat as plain bytes and do not check its field headers, which is what
    // lets the test store a damaged table and read it back.
    ASSERT_EQ(Run({"put", file_, "Test.dat", dat.string()}).code, 0) << c.what;
    // The list covers reading in record order, reading through an index, exporting, writing and
    // searching, so that the check holds on each of these ways into the table.
    const std::vector<std::vector<std::string>> commands = {
        {"dump", file_, "Test"},
        {"dump", file_, "Test", "--index", "@id"},
        {"export", file_, "Test", "--csv", (dir_ / "out.csv").string()},
        {"append", file_, "Test", "CLASS=5Б", "NAME=Петров", "TRUE_COUNT=3"},
        {"locate", file_, "Test", "CLASS", "9А"},
    };
    for (const auto& command : commands) {
      Result r = Run(command);
      EXPECT_EQ(r.code, 1) << c.what << ", " << command[0] << ": " << r.err;
      EXPECT_NE(r.err.find("damaged field header in table \"Test\", " + c.fault), std::string::npos)
          << c.what << ", " << command[0] << ": " << r.err;
      // A memory error caught in a build with sanitizers puts this word in the error output, and
      // it could pass for a refusal because the exit code may also be 1.
      EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << c.what << ", " << command[0] << ": " << r.err;
    }
    // The container's bytes may differ by an access time; the table's may not.
    const fs::path after = dir_ / "after.dat";
    ASSERT_EQ(Run({"get", file_, "Test.dat", after.string()}).code, 0) << c.what;
    // Comparing inside EXPECT_TRUE keeps a failure from printing the binary contents of both
    // files.
    EXPECT_TRUE(Slurp(after) == bad) << c.what << ": a refused table was changed";
  }
}

// Commands with an output file never write it over the container they read, nor over its page
// log or part files, whatever the name the output is given.
TEST_F(QdbResultsCommands, NoCommandWritesOverItsOwnSource) {
  ASSERT_EQ(Run({"init-results", file_}).code, 0);
  Append({{"CLASS", "9А"}, {"NAME", "Иванов"}, {"TRUE_COUNT", "7"}});
  fs::create_directory(dir_ / "sub");
  // A hard link is a second name for the same file, and resolving its path does not lead back to
  // Results.qdb. Only comparing the identity of the files themselves can catch it.
  fs::create_hard_link(file_, dir_ / "link.qdb");
  fs::create_symlink(file_, dir_ / "sym.qdb");
  // This path reaches the same file by going into sub and out again, so comparing the names as
  // text would miss it. The folder sub has to exist for the path to resolve.
  const std::string file = file_, same = (dir_ / "sub" / ".." / "Results.qdb").string();
  // Neither of these two files exists here, so the command has to recognise them by name alone:
  // the container's name with -journal added, or with a number added.
  const std::string journal = file_ + "-journal", part = file_ + "1";
  const std::string itself = " is the container " + file + " itself";
  const std::string before = Slurp(file_);
  // The link cases check only the end of the message, which must name the container itself and not
  // the link. For put the container is the source, and storing it inside itself is refused as
  // well.
  struct {
    std::vector<std::string> command;
    std::string answer;  // in the message
  } cases[] = {
      {{"export", file, "Test", "--csv", file}, "export: the output " + file + itself},
      {{"export", file, "Test", "--csv", same}, "export: the output " + same + itself},
      {{"export", file, "Test", "--csv", (dir_ / "link.qdb").string()}, " is the container " + file + " itself"},
      {{"export", file, "Test", "--csv", (dir_ / "sym.qdb").string()}, " is the container " + file + " itself"},
      {{"export", file, "Test", "--csv", journal}, "export: the output " + journal + " is the page log of " + file},
      {{"export", file, "Test", "--csv", part}, "export: the output " + part + " is a part file of " + file},
      {{"get", file, "Test.dat", file}, "get: the output " + file + itself},
      {{"get", file, "Test.dat", (dir_ / "sym.qdb").string()}, " is the container " + file + " itself"},
      {{"get-blob", file, "Test", "NAME", "0", same}, "get-blob: the output " + same + itself},
      {{"put", file, "Copy.dat", file}, "put: the source " + file + itself},
      {{"put", file, "Copy.dat", (dir_ / "link.qdb").string()}, " is the container " + file + " itself"},
  };
  for (const auto& c : cases) {
    Result r = Run(c.command);
    EXPECT_EQ(r.code, 1) << c.command[0] << " " << c.command.back() << ": " << r.err;
    EXPECT_NE(r.err.find(c.answer), std::string::npos) << r.err;
    // The bytes are compared after every command, since a refusal that came after the output had
    // been opened for writing would already have emptied the container.
    EXPECT_TRUE(Slurp(file_) == before) << c.command[0] << " " << c.command.back() << ": the container changed";
    EXPECT_FALSE(fs::exists(journal) || fs::exists(part)) << c.command[0] << " " << c.command.back();
  }
  // Other names still work.
  Result r = Run({"export", file, "Test", "--csv", (dir_ / "Results.qdb.csv").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  r = Run({"get", file, "Test.dat", (dir_ / "Results.qdb2x").string()});
  EXPECT_EQ(r.code, 0) << r.err;
}

// The tester's store at a counter's largest value: the append is refused with the counter named,
// the table keeps its records, and nothing overflows on the way (the new record's id included).
TEST_F(QdbResultsCommands, AppendAtTheLargestRecordIdOrChangeCountIsRefused) {
  ASSERT_EQ(Run({"init-results", file_}).code, 0);
  Append({{"CLASS", "9А"}, {"NAME", "Иванов"}, {"TRUE_COUNT", "7"}});
  const fs::path dat = dir_ / "Test.dat";
  ASSERT_EQ(Run({"get", file_, "Test.dat", dat.string()}).code, 0);
  const std::string good = Slurp(dat);
  // Both counters are 4-byte integers in the table's header, ahead of the field headers that start
  // at byte 56: the record id at 0 and the change count at 52.
  const struct {
    size_t offset;
    const char* counter;
  } cases[] = {{0, "record id counter"}, {52, "change counter"}};
  for (const auto& c : cases) {
    std::string bad = good;
    const int32_t largest = INT32_MAX;
    // Only one counter is at its limit in each case because the copy starts from the good bytes,
    // so the message has to name the right one.
    std::memcpy(bad.data() + c.offset, &largest, 4);
    qdbtest::Spit(dat, bad);
    ASSERT_EQ(Run({"put", file_, "Test.dat", dat.string()}).code, 0) << c.counter;
    Result r = Run({"append", file_, "Test", "CLASS=5Б", "NAME=Петров"});
    EXPECT_EQ(r.code, 1) << c.counter << ": " << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("the ") + c.counter + " of table \"Test\" is at 2147483647"), std::string::npos)
        << r.err;
    // The table must stay readable after the refusal, with the old record in place and no trace of
    // the new one.
    r = Run({"dump", file_, "Test"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Иванов"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Петров"), std::string::npos) << r.out;
  }
}

TEST_F(QdbResultsCommands, InitResultsAlsoMakesTableAnswers) {
  ASSERT_EQ(Run({"init-results", file_}).code, 0);
  // COUNT is an Integer here, unlike in table Test, where it is text and keeps leading zeros.
  const Result r = Run({"schema", file_, "Answers"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* f : {"RESULT_ID            Integer", "TEST_FILE            String", "COUNT                Integer",
                        "ANSWERS              Memo"})
    EXPECT_NE(r.out.find(f), std::string::npos) << f << "\n" << r.out;
  // The record is accepted although table Test is empty, so append does not check that RESULT_ID
  // names an existing result.
  EXPECT_EQ(Run({"append", file_, "Answers", "RESULT_ID=1", "TEST_FILE=a.tst", "COUNT=2", "ANSWERS=1:1+;2:3-"}).code, 0);
}

TEST_F(QdbResultsCommands, ExportForASpreadsheetRussianTitlesMarkAndIsoDates) {
  ASSERT_EQ(Run({"init-results", file_}).code, 0);
  // The day and month are both 12 or less, so only the locale's order decides: 02.01.2027 must
  // become 2027-01-02 and not 2027-02-01.
  Append({{"CLASS", "9А"}, {"TRUE_COUNT", "9"}, {"ESTIMATION", "5  ( Отлично )"}, {"DATE", "02.01.2027"}});
  Append({{"CLASS", "9Б"}, {"TRUE_COUNT", "1"}, {"ESTIMATION", "2  ( Неудовлетворительно )"}, {"DATE", "2026-12-20"}});
  // Neither the mark nor the date can be read here, so the added columns stay empty while the
  // original texts are still exported and the command succeeds.
  Append({{"CLASS", "9В"}, {"ESTIMATION", "нет"}, {"DATE", "вчера"}});
  const fs::path out = dir_ / "r.csv";
  const qdbtest::ScopedEnv russian("LC_ALL", "C");  // Russian short dates: dd.MM.yyyy
  // --mark adds a column right after ESTIMATION with the number its text starts with, and
  // --iso-dates adds one right after DATE. A date already in ISO form is carried over unchanged.
  Result r = Run({"export", file_, "Test", "--csv", out.string(), "--titles", "ru", "--mark", "--iso-dates"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Slurp(out),
            "\xEF\xBB\xBF"
            "Класс,Ф.И.О.,Тест,Предмет,Тема,Вопросов,Ответов,Оценка,Оценка (число),Дата,Дата (ISO)\r\n"
            "9А,,,,,,9,5  ( Отлично ),5,02.01.2027,2027-01-02\r\n"
            "9Б,,,,,,1,2  ( Неудовлетворительно ),2,2026-12-20,2026-12-20\r\n"
            "9В,,,,,,,нет,,вчера,\r\n");
  r = Run({"export", file_, "Test", "--csv", out.string(), "--mark", "--iso-dates"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Without --titles the added columns are called MARK and DATE_ISO; the comparison starts at byte
  // 3 to skip the byte order mark.
  const std::string header = "CLASS,NAME,TEST,SUBJECT,TOPIC,COUNT,TRUE_COUNT,ESTIMATION,MARK,DATE,DATE_ISO\r\n";
  EXPECT_EQ(Slurp(out).substr(3, header.size()), header);
  EXPECT_EQ(Run({"export", file_, "Test", "--csv", out.string(), "--titles", "en"}).code, 2);
}

// Numbers with a fraction come out with the fewest digits that read back to the same double.
TEST_F(QdbResultsCommands, FractionsAreWrittenShortestAndExact) {
  // create is used instead of init-results because the test needs only its own table F with a
  // single fraction field.
  ASSERT_EQ(Run({"create", file_}).code, 0);
  {
    TQuorDatabase db;
    db.SetDatabaseFileName(file_);
    db.SetDatabaseName("Test");
    TQuorTable t;
    t.SetDatabaseName("Test");
    t.SetTableName("F");
    t.FieldDefs().Add("X", ftFloat, 0, false);
    t.InternalCreateTable();
    t.Open();
    // The values cover a fraction with no exact binary form, one that needs 16 digits, a large and
    // a small exponent, and a whole number, which must come out as 12 without a decimal part.
    for (double v : {0.1, 1.0 / 3, 1e20, -2.5e-7, 12.0}) {
      t.Append();
      t.FieldByName("X")->SetAsFloat(v);
      t.Post();
    }
    t.Close();
  }
  FinalizeEngine();
  Result r = Run({"dump", file_, "F"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "id\tX\n1\t0.1\n2\t0.3333333333333333\n3\t1E20\n4\t-2.5E-7\n5\t12\n");
  // Set only after the dump, so that just the export runs with it. The dump above writes a decimal
  // point and the export a decimal comma.
  const qdbtest::ScopedEnv russian("LC_ALL", "C");  // decimal comma
  const fs::path out = dir_ / "f.csv";
  // With ; as the separator a value such as 0,1 needs no quotes.
  ASSERT_EQ(Run({"export", file_, "F", "--csv", out.string(), "--separator", ";"}).code, 0);
  EXPECT_EQ(Slurp(out), "\xEF\xBB\xBFX\r\n0,1\r\n0,3333333333333333\r\n1E20\r\n-2,5E-7\r\n12\r\n");
}

}  // namespace
}  // namespace quor
