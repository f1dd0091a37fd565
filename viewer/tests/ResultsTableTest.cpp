// The window over a real results file: the program's own table of "Results.qdb" in its folder.
#include "viewer/ResultsTable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "engine/files/PFSManager.h"
#include "platform/db/Fields.h"
#include "platform/forms/DBGrid.h"
#include "platform/forms/DBText.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/tests/QStringPrint.h"
#include "platform/rtl/Strings.h"
#include "ui_MainForm.h"
#include "viewer/MainForm.h"

namespace quor::testing {

extern TScriptedDialogService g_dialogs;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

class ResultsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_dialogs.Clear();
    FinalizeEngine();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("quor-viewer-" + std::to_string(::getpid()) + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    programDir_ = dir_.string() + "/";
  }
  void TearDown() override {
    FinalizeEngine();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Results.qdb with an empty container, and with table Test holding `rows` (UTF-8 texts in
  // field order) when `withTable`.
  void MakeResults(bool withTable, const std::vector<std::vector<std::string>>& rows = {}) {
    const std::string file = programDir_ + "Results.qdb";
    ASSERT_TRUE(PFSManager().CreateContainer(file, "", false));
    if (!withTable) return;
    TQuorDatabase db;
    db.SetDatabaseFileName(file);
    db.SetDatabaseName("Test");
    TQuorTable t;
    t.SetDatabaseName("Test");
    t.SetTableName("Test");
    t.SetAutoIndexes(true);
    const std::pair<const char*, int> fields[] = {{"CLASS", 10}, {"NAME", 60}, {"TEST", 60},
                                                  {"SUBJECT", 40}, {"TOPIC", 60}, {"COUNT", 5}};
    for (const auto& [name, size] : fields) t.FieldDefs().Add(name, ftString, size, false);
    t.FieldDefs().Add("TRUE_COUNT", ftInteger, 0, false);
    t.FieldDefs().Add("ESTIMATION", ftString, 30, false);
    t.FieldDefs().Add("DATE", ftString, 10, false);
    t.InternalCreateTable();
    t.Open();
    for (const auto& row : rows) {
      t.Append();
      for (size_t i = 0; i < row.size(); ++i) t.Fields(static_cast<int>(i))->SetAsString(Utf8ToAnsi(row[i]));
      t.Post();
    }
    t.Close();
  }

  std::filesystem::path dir_;
  std::string programDir_;
};

TEST_F(ResultsFileTest, TheWindowShowsTheRecordsOfResultsQdbBesideTheProgram) {
  MakeResults(true, {{"9А", "Иванов Иван", "Дроби", "Математика", "Сложение", "010", "9", "5  ( Отлично )", "18.12.2026"},
                     {"10Б", "Петров Илья", "Столицы", "География", "Европа", "12", "7", "4  ( Хорошо )", "19.12.2026"}});
  {
    TForm1 form(programDir_);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_TRUE(g_dialogs.Boxes().empty()) << (g_dialogs.Boxes().empty() ? "" : g_dialogs.Boxes()[0].text.toStdString());
    ASSERT_NE(form.Table(), nullptr);
    ASSERT_TRUE(form.Table()->Active());
    TDBGridModel& m = form.Ui().DBGrid1->Model();
    ASSERT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.index(0, 1).data().toString(), U("Иванов Иван"));
    EXPECT_EQ(m.index(0, 5).data().toString(), "010");
    EXPECT_EQ(m.index(1, 7).data().toString(), U("4  ( Хорошо )"));
    EXPECT_EQ(form.Ui().DBText1->text(), U("9А"));
    form.Table()->Next();
    EXPECT_EQ(form.Ui().DBText2->text(), U("Петров Илья"));
    EXPECT_EQ(form.Ui().DBText6->text(), "19.12.2026");
  }
  // The window closed its table: the file can be connected for writing again.
  TQuorDatabase db;
  db.SetDatabaseFileName(programDir_ + "Results.qdb");
  db.SetDatabaseName("Test");
  TQuorTable t;
  t.SetDatabaseName("Test");
  t.SetTableName("Test");
  t.Open();
  EXPECT_TRUE(t.CanModify());
}

TEST_F(ResultsFileTest, AMissingFileOrTableIsToldAndLeavesAnEmptyWindow) {
  struct Case {
    bool container;
    std::string message;  // empty: any text
  };
  const Case cases[] = {
      {false, "TQuorDatabase.SetConnected - File \"" + programDir_ + "Results.qdb\" doesn't exist."},
      {true, ""},  // a container without table Test
  };
  for (const Case& c : cases) {
    g_dialogs.Clear();
    FinalizeEngine();
    std::filesystem::remove(dir_ / "Results.qdb");
    if (c.container) MakeResults(false);
    TForm1 form(programDir_);
    ASSERT_EQ(g_dialogs.Boxes().size(), 1u) << c.container;
    EXPECT_TRUE(g_dialogs.Boxes()[0].error);
    EXPECT_EQ(g_dialogs.Boxes()[0].title, U("Результаты"));
    if (!c.message.empty()) {
      EXPECT_EQ(g_dialogs.Boxes()[0].text.toStdString(), c.message);
    } else {
      EXPECT_FALSE(g_dialogs.Boxes()[0].text.isEmpty());
    }
    ASSERT_NE(form.Table(), nullptr);
    EXPECT_FALSE(form.Table()->Active());
    EXPECT_EQ(form.Ui().DBGrid1->Model().rowCount(), 0);
    EXPECT_EQ(form.Ui().DBText2->text(), "");
  }
}

TEST_F(ResultsFileTest, DamagedRecordPagesShowTheReadableRecordsAndSaySoInRussian) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 40; ++i) rows.push_back({"9А", "Ученик" + std::to_string(i), "Дроби"});
  MakeResults(true, rows);
  FinalizeEngine();
  // One flipped bit in the name of a record on a later page of the table.
  const std::filesystem::path file = dir_ / "Results.qdb";
  std::string raw;
  {
    std::ifstream in(file, std::ios::binary);
    raw.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t at = raw.find(Utf8ToAnsi("Ученик30"));
  ASSERT_NE(at, std::string::npos);
  raw[at + 1] = static_cast<char>(raw[at + 1] ^ 0x80);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << raw;
  }

  TForm1 form(programDir_);
  ASSERT_EQ(g_dialogs.Boxes().size(), 1u);
  const auto& box = g_dialogs.Boxes()[0];
  EXPECT_EQ(box.type, TMsgDlgType::mtWarning);
  ASSERT_NE(form.Table(), nullptr);
  ASSERT_TRUE(form.Table()->Active());
  const int shown = form.Table()->RecordCount();
  EXPECT_GT(shown, 0);
  EXPECT_LT(shown, 40);
  EXPECT_TRUE(box.text.startsWith(U("Часть записей в файле результатов повреждена"))) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains(U("прочитана: ") + QString::number(40 - shown) + ".")) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains("qdb recover")) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains("checksum mismatch")) << box.text.toStdString();
  EXPECT_EQ(form.Ui().DBGrid1->Model().index(0, 1).data().toString(), U("Ученик1"));
  // Nothing is stored into a table with records missing.
  EXPECT_FALSE(form.Table()->CanModify());
}

TEST_F(ResultsFileTest, ADamagedTableHeaderIsToldInRussianWithTheWayOut) {
  MakeResults(true, {{"9А", "Иванов Иван", "Дроби"}});
  FinalizeEngine();
  const std::filesystem::path file = dir_ / "Results.qdb";
  std::string raw;
  {
    std::ifstream in(file, std::ios::binary);
    raw.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The one record shares its page with the table header.
  const size_t at = raw.find(Utf8ToAnsi("Иванов Иван"));
  ASSERT_NE(at, std::string::npos);
  raw[at] = static_cast<char>(raw[at] ^ 0x80);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << raw;
  }
  TForm1 form(programDir_);
  ASSERT_EQ(g_dialogs.Boxes().size(), 1u);
  const auto& box = g_dialogs.Boxes()[0];
  EXPECT_TRUE(box.error);
  EXPECT_TRUE(box.text.startsWith(U("Файл результатов повреждён"))) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains("qdb recover")) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains("checksum mismatch")) << box.text.toStdString();
  ASSERT_NE(form.Table(), nullptr);
  EXPECT_FALSE(form.Table()->Active());
}

}  // namespace
}  // namespace quor::testing
