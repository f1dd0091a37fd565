// The window over a real results file: the program's own table of "Results.qdb" in its folder.
#include "viewer/ResultsTable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <cstring>
#include <filesystem>

#include "engine/container/QSingleFileSystem.h"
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

// A Results.qdb copied from anywhere may carry field headers whose widths their types do not
// allow; the grid would copy values past its buffers. The table is refused with the field and
// the fault named, the window stays empty, and the file is left as it was.
TEST_F(ResultsFileTest, HostileFieldHeadersAreToldAndLeaveAnEmptyWindow) {
  struct Case {
    const char* what;
    int field;      // 1 CLASS ... 7 TRUE_COUNT
    int type;       // -1 keeps it
    int32_t width;  // -1 keeps it
    const char* fault;
  } cases[] = {
      {"string of width 0", 1, -1, 0, "field 1 \"CLASS\": width 0, but a field of type String needs at least 1 byte."},
      {"integer of width 20", 7, -1, 20, "field 7 \"TRUE_COUNT\": width 20, but a field of type Integer is 4 bytes wide."},
      {"unknown type code", 7, 99, -1, "field 7 \"TRUE_COUNT\": unknown field type code 99."},
  };
  const std::string file = programDir_ + "Results.qdb";
  // Test.dat as the container holds it (the container's own bytes may differ by an access time).
  auto readTable = [&] {
    TQSingleFileSystem fs(file, kModeRead, false, "", "", "", 4, 16);
    const int32_t h = fs.FileOpen("Test.dat", kModeRead);
    std::string bytes(static_cast<size_t>(h >= 0 ? fs.FileSize(h) : 0), '\0');
    if (h >= 0) fs.FileRead(h, bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  };
  for (const Case& c : cases) {
    g_dialogs.Clear();
    FinalizeEngine();
    std::filesystem::remove(file);
    MakeResults(true, {{"9А", "Иванов"}, {"9Б", "Петров"}});
    FinalizeEngine();
    {
      TQSingleFileSystem fs(file, kModeReadWrite, false, "", "", "", 4, 16);
      const int32_t h = fs.FileOpen("Test.dat", kModeReadWrite);
      ASSERT_GE(h, 0);
      uint8_t header[32];
      const int64_t at = 56 + 32 * (c.field - 1);
      fs.FileSeek(h, 0, at);
      ASSERT_EQ(fs.FileRead(h, header, 32), 32);
      if (c.type >= 0) header[21] = static_cast<uint8_t>(c.type);
      if (c.width >= 0) std::memcpy(header + 24, &c.width, 4);
      fs.FileSeek(h, 0, at);
      ASSERT_EQ(fs.FileWrite(h, header, 32), 32);
      fs.FileClose(h);
    }
    const std::string before = readTable();
    {
      TForm1 form(programDir_);
      ASSERT_EQ(g_dialogs.Boxes().size(), 1u) << c.what;
      EXPECT_TRUE(g_dialogs.Boxes()[0].error) << c.what;
      const std::string text = g_dialogs.Boxes()[0].text.toStdString();
      EXPECT_NE(text.find(std::string("damaged field header in table \"Test\", ") + c.fault), std::string::npos)
          << c.what << ": " << text;
      ASSERT_NE(form.Table(), nullptr);
      EXPECT_FALSE(form.Table()->Active()) << c.what;
      EXPECT_EQ(form.Ui().DBGrid1->Model().rowCount(), 0) << c.what;
    }
    FinalizeEngine();
    EXPECT_TRUE(readTable() == before) << c.what << ": the refused table was changed";
  }
}

}  // namespace
}  // namespace quor::testing
