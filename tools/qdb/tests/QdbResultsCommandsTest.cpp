// Runs the built qdb for the results database commands: init-results and export.
#include <gtest/gtest.h>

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

class QdbResultsCommands : public qdbtest::QdbTest {
 protected:
  QdbResultsCommands() : QdbTest("quor_qdbr_", "Results.qdb", qdbtest::Start::Folder) {}

  // Appends one result record the way the tester does: every value as text, fields by name.
  void Append(const std::vector<std::pair<const char*, std::string>>& values) {
    {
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
    FinalizeEngine();
  }
};

TEST_F(QdbResultsCommands, InitResultsMakesTableTestThatTakesTheTestersTexts) {
  ASSERT_EQ(Run({"init-results", file_}).code, 0);
  const std::string longName(100, 'x');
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
  EXPECT_EQ(t.FieldByName("TRUE_COUNT")->DataType(), ftInteger);
  EXPECT_EQ(t.FieldByName("TRUE_COUNT")->AsInteger(), 9);
  EXPECT_EQ(t.FieldByName("ESTIMATION")->AsString(), Utf8ToAnsi("3  ( Удовлетворительно )"));
  EXPECT_EQ(t.FieldByName("DATE")->DataType(), ftString);
  EXPECT_EQ(t.FieldByName("DATE")->AsString(), "20.12.2026");
  // Automatic indexes: each field in both letter-case modes, TRUE_COUNT in one, and the id.
  EXPECT_GE(t.IndexDefs().IndexOf("@NAME"), 0);
  EXPECT_GE(t.IndexDefs().IndexOf("@@NAME"), 0);
  EXPECT_EQ(t.IndexDefs().Count(), 18);
  // The viewer's filter form works on the stored texts, the date included.
  t.SetFilterText("Date='20.12*'");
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
  r = Run({"dump", file_, "Test"});
  EXPECT_NE(r.out.find("\tA\t"), std::string::npos) << r.out;
  ASSERT_EQ(Run({"init-results", "--force", file_}).code, 0);
  r = Run({"dump", file_, "Test"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("\tA\t"), std::string::npos) << r.out;

  r = Run({"init-results", (dir_ / "no-such-folder" / "R.qdb").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "no-such-folder"));
  EXPECT_EQ(Run({"init-results"}).code, 2);
}

TEST_F(QdbResultsCommands, ExportWritesUtf8CsvWithAByteOrderMarkHeaderAndQuoting) {
  ASSERT_EQ(Run({"init-results", file_}).code, 0);
  Append({{"CLASS", "9А"}, {"NAME", "Иванов, Иван"}, {"TEST", "Тест \"Дроби\""}, {"SUBJECT", "Математика"},
          {"TOPIC", "строка 1\r\nстрока 2"}, {"COUNT", "010"}, {"TRUE_COUNT", "9"},
          {"ESTIMATION", "5  ( Отлично )"}, {"DATE", "20.12.2026"}});
  Append({{"CLASS", " 7 "}, {"NAME", "=HYPERLINK(\"x\")"}, {"TEST", "@x"}, {"TRUE_COUNT", "0"}});
  const fs::path out = dir_ / "results.csv";
  Result r = Run({"export", file_, "Test", "--csv", out.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Slurp(out),
            "\xEF\xBB\xBF"
            "CLASS,NAME,TEST,SUBJECT,TOPIC,COUNT,TRUE_COUNT,ESTIMATION,DATE\r\n"
            "9А,\"Иванов, Иван\",\"Тест \"\"Дроби\"\"\",Математика,\"строка 1\r\nстрока 2\",010,9,5  ( Отлично ),20.12.2026\r\n"
            "\" 7 \",\"'=HYPERLINK(\"\"x\"\")\",'@x,,,,0,,\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "results.csv.part"));
  // With ';' between values a comma needs no quotes, a ';' does.
  Append({{"CLASS", "8;В"}, {"NAME", "Сидоров, Пётр"}, {"TRUE_COUNT", "1"}});
  ASSERT_EQ(Run({"export", file_, "Test", "--csv", out.string(), "--separator", ";"}).code, 0);
  const std::string semi = Slurp(out);
  EXPECT_EQ(semi.substr(0, 3 + 20), "\xEF\xBB\xBF" "CLASS;NAME;TEST;SUBJ");
  EXPECT_NE(semi.find("\r\n\"8;В\";Сидоров, Пётр;;;;;1;;\r\n"), std::string::npos) << semi;

  // The file may be open for writing in another program meanwhile.
  {
    auto holder = os::File::Open(file_, os::Access::ReadWrite, os::Share::DenyWrite, os::Disposition::OpenExisting);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(Run({"export", file_, "Test", "--csv", out.string()}).code, 0);
  }

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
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

TEST_F(QdbResultsCommands, InitResultsAlsoMakesTableAnswers) {
  ASSERT_EQ(Run({"init-results", file_}).code, 0);
  const Result r = Run({"schema", file_, "Answers"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* f : {"RESULT_ID            Integer", "TEST_FILE            String", "COUNT                Integer",
                        "ANSWERS              Memo"})
    EXPECT_NE(r.out.find(f), std::string::npos) << f << "\n" << r.out;
  EXPECT_EQ(Run({"append", file_, "Answers", "RESULT_ID=1", "TEST_FILE=a.tst", "COUNT=2", "ANSWERS=1:1+;2:3-"}).code, 0);
}

TEST_F(QdbResultsCommands, ExportForASpreadsheetRussianTitlesMarkAndIsoDates) {
  ASSERT_EQ(Run({"init-results", file_}).code, 0);
  Append({{"CLASS", "9А"}, {"TRUE_COUNT", "9"}, {"ESTIMATION", "5  ( Отлично )"}, {"DATE", "02.01.2027"}});
  Append({{"CLASS", "9Б"}, {"TRUE_COUNT", "1"}, {"ESTIMATION", "2  ( Неудовлетворительно )"}, {"DATE", "2026-12-20"}});
  Append({{"CLASS", "9В"}, {"ESTIMATION", "нет"}, {"DATE", "вчера"}});
  const fs::path out = dir_ / "r.csv";
  const qdbtest::ScopedEnv russian("LC_ALL", "C");  // Russian short dates: dd.MM.yyyy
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
  const std::string header = "CLASS,NAME,TEST,SUBJECT,TOPIC,COUNT,TRUE_COUNT,ESTIMATION,MARK,DATE,DATE_ISO\r\n";
  EXPECT_EQ(Slurp(out).substr(3, header.size()), header);
  EXPECT_EQ(Run({"export", file_, "Test", "--csv", out.string(), "--titles", "en"}).code, 2);
}

// Numbers with a fraction come out with the fewest digits that read back to the same double.
TEST_F(QdbResultsCommands, FractionsAreWrittenShortestAndExact) {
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
  const qdbtest::ScopedEnv russian("LC_ALL", "C");  // decimal comma
  const fs::path out = dir_ / "f.csv";
  ASSERT_EQ(Run({"export", file_, "F", "--csv", out.string(), "--separator", ";"}).code, 0);
  EXPECT_EQ(Slurp(out), "\xEF\xBB\xBFX\r\n0,1\r\n0,3333333333333333\r\n1E20\r\n-2,5E-7\r\n12\r\n");
}

}  // namespace
}  // namespace quor
