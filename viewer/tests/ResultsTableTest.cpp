// The window over a real results file: the program's own table of "Results.qdb" in its folder.
#include "viewer/ResultsTable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>
#include <iterator>

#include <QHeaderView>
#include <QLabel>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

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

// One dialog script serves the whole test binary, so tests clear it before counting boxes.
extern TScriptedDialogService g_dialogs;

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

class ResultsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_dialogs.Clear();
    FinalizeEngine();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name together keep parallel runs and neighbouring tests out of
    // each other's folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("quor-viewer-" + std::to_string(::getpid()) + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The trailing slash is needed because file names are appended to this string by plain
    // concatenation.
    programDir_ = dir_.string() + "/";
  }
  void TearDown() override {
    // The engine is finalized before the folder it worked in is removed.
    FinalizeEngine();
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Results.qdb with an empty container, and with table Test holding `rows` (UTF-8 texts in
  // field order) when `withTable`.
  void MakeResults(bool withTable, const std::vector<std::vector<std::string>>& rows = {}) {
    const std::string file = programDir_ + "Results.qdb";
    ASSERT_TRUE(PFSManager().CreateContainer(file, "", false));
    if (!withTable) return;
    // The table refers to this database by the name "Test", not by pointer. Being declared first,
    // the database is also destroyed after the table.
    TQuorDatabase db;
    db.SetDatabaseFileName(file);
    db.SetDatabaseName("Test");
    TQuorTable t;
    t.SetDatabaseName("Test");
    t.SetTableName("Test");
    t.SetAutoIndexes(true);
    const std::pair<const char*, int> fields[] = {{"CLASS", 10}, {"NAME", 60}, {"TEST", 60},
                                                  {"SUBJECT", 40}, {"TOPIC", 60}, {"COUNT", 5}};
    // Definition order fixes the field indexes used when rows are filled, and the grid columns the
    // tests read: NAME is 1, COUNT is 5, ESTIMATION is 7.
    for (const auto& [name, size] : fields) t.FieldDefs().Add(name, ftString, size, false);
    t.FieldDefs().Add("TRUE_COUNT", ftInteger, 0, false);
    t.FieldDefs().Add("ESTIMATION", ftString, 30, false);
    t.FieldDefs().Add("DATE", ftString, 10, false);
    t.InternalCreateTable();
    t.Open();
    for (const auto& row : rows) {
      t.Append();
      // Values go in by position and as text, even for the integer TRUE_COUNT. A row shorter than
      // nine values leaves its remaining fields unassigned.
      for (size_t i = 0; i < row.size(); ++i) t.Fields(static_cast<int>(i))->SetAsString(Utf8ToAnsi(row[i]));
      t.Post();
    }
    t.Close();
  }

  // Stores one result from another process, as a tester stores it.
  void Append(const std::string& cls, const std::string& name, int trueCount) {
    const std::string command = std::string(QUOR_BIN_DIR) + "/qdb append '" + programDir_ + "Results.qdb' Test 'CLASS=" +
                                cls + "' 'NAME=" + name + "' TRUE_COUNT=" + std::to_string(trueCount) + " >/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  }

  std::filesystem::path dir_;
  std::string programDir_;
};

// Checks the grid and the single-field labels against the same two records, then opens the file a
// second time once the window is gone.
TEST_F(ResultsFileTest, TheWindowShowsTheRecordsOfResultsQdbBesideTheProgram) {
  MakeResults(true, {{"9А", "Иванов Иван", "Дроби", "Математика", "Сложение", "010", "9", "5  ( Отлично )", "18.12.2026"},
                     {"10Б", "Петров Илья", "Столицы", "География", "Европа", "12", "7", "4  ( Хорошо )", "19.12.2026"}});
  {
    // The form lives in an inner block so that its destructor runs before the file is opened again
    // below.
    TForm1 form(programDir_);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Any box here means that opening failed, so its text is printed with the failure.
    EXPECT_TRUE(g_dialogs.Boxes().empty()) << (g_dialogs.Boxes().empty() ? "" : g_dialogs.Boxes()[0].text.toStdString());
    ASSERT_NE(form.Table(), nullptr);
    ASSERT_TRUE(form.Table()->Active());
    TDBGridModel& m = form.Ui().DBGrid1->Model();
    ASSERT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.index(0, 1).data().toString(), U("Иванов Иван"));
    // COUNT is a text field, so the leading zero has to survive.
    EXPECT_EQ(m.index(0, 5).data().toString(), "010");
    EXPECT_EQ(m.index(1, 7).data().toString(), U("4  ( Хорошо )"));
    EXPECT_EQ(form.Ui().DBText1->text(), U("9А"));
    // Moving the table's cursor must carry the labels along: they showed the first record and now
    // show the second.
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

// Both failures must end the same way: one error box, and a form that still exists with a closed
// table and blank controls.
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
    // Each case starts afresh, with no boxes from the previous one and no results file; remove
    // does not throw when the file is absent.
    g_dialogs.Clear();
    FinalizeEngine();
    std::filesystem::remove(dir_ / "Results.qdb");
    if (c.container) MakeResults(false);
    TForm1 form(programDir_);
    // The form is never shown in this test, so the box has to come from its constructor.
    ASSERT_EQ(g_dialogs.Boxes().size(), 1u) << c.container;
    EXPECT_TRUE(g_dialogs.Boxes()[0].error);
    EXPECT_EQ(g_dialogs.Boxes()[0].title, U("Результаты"));
    if (!c.message.empty()) {
      // The expected text includes the full path, which is why it is built from this test's own
      // folder.
      EXPECT_EQ(g_dialogs.Boxes()[0].text.toStdString(), c.message);
    } else {
      EXPECT_FALSE(g_dialogs.Boxes()[0].text.isEmpty());
    }
    // The table object must exist even after a failed opening; only its active state tells the two
    // outcomes apart.
    ASSERT_NE(form.Table(), nullptr);
    EXPECT_FALSE(form.Table()->Active());
    EXPECT_EQ(form.Ui().DBGrid1->Model().rowCount(), 0);
    EXPECT_EQ(form.Ui().DBText2->text(), "");
  }
}

// Testers storing while the teacher watches: the new results show at the next check without a
// key pressed, and the teacher's place stays: the current record and its row on screen, the
// filter, the column widths, the order chosen by a column title.
TEST_F(ResultsFileTest, NewResultsShowByThemselvesAndTheTeachersPlaceStays) {
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 60; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    rows.push_back({i % 2 ? "9Б" : "9А", "Pupil " + n, "T", "S", "P", "10", std::to_string(i % 11), "E", "D"});
  }
  MakeResults(true, rows);
  TForm1 form(programDir_);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ASSERT_TRUE(form.Table()->Active());
  TDataSet& t = *form.Table();
  TDBGridModel& grid = form.Ui().DBGrid1->Model();
  QHeaderView* titles = form.Ui().DBGrid1->View()->horizontalHeader();
  titles->resizeSection(1, 140);
  form.Ui().RadioButton1->setChecked(true);  // "Класс"
  form.Ui().Edit1->setText(U("9А"));
  ASSERT_EQ(t.RecordCount(), 30);
  // Down the list, far enough that the window has scrolled.
  t.First();
  t.MoveBy(25);
  const QString current = form.Ui().DBText2->text();
  const int row = grid.ActiveRow();
  const QString top = grid.index(0, 1).data().toString();
  ASSERT_EQ(current, "Pupil 50");
  ASSERT_GT(row, 0);
  ASSERT_NE(top, "Pupil 00");
  const auto expectPlaceKept = [&](int records) {
    EXPECT_EQ(t.RecordCount(), records);
    EXPECT_EQ(form.Ui().DBText2->text(), current);
    EXPECT_EQ(grid.ActiveRow(), row);
    EXPECT_EQ(grid.index(0, 1).data().toString(), top);
    EXPECT_EQ(titles->sectionSize(1), 140);
    EXPECT_EQ(form.Ui().Edit1->text(), U("9А"));
  };
  // A store of another class changes nothing that is shown; one of this class adds a row.
  Append("9Б", "Other", 3);
  Append("9А", "Late", 4);
  ASSERT_TRUE(QTest::qWaitFor([&] { return t.RecordCount() == 31; }, 2000)) << t.RecordCount();
  expectPlaceKept(31);
  // F5 reads at once, with nothing new as well.
  QTest::keyClick(&form, Qt::Key_F5);
  expectPlaceKept(31);

  // Titles: ascending by the column, then descending; a refresh keeps the order.
  const auto trueCounts = [&] {
    std::vector<int> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("TRUE_COUNT")->AsInteger());
    return out;
  };
  form.ColumnTitleClick(6);
  std::vector<int> counts = trueCounts();
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  EXPECT_EQ(titles->sortIndicatorSection(), 6);
  EXPECT_EQ(titles->sortIndicatorOrder(), Qt::AscendingOrder);
  form.ColumnTitleClick(6);
  counts = trueCounts();
  EXPECT_TRUE(std::is_sorted(counts.rbegin(), counts.rend()));
  EXPECT_EQ(titles->sortIndicatorOrder(), Qt::DescendingOrder);
  Append("9А", "Later", 11);
  form.RefreshResults(false);
  counts = trueCounts();
  ASSERT_EQ(counts.size(), 32u);
  EXPECT_EQ(counts.front(), 11);
  EXPECT_TRUE(std::is_sorted(counts.rbegin(), counts.rend()));
  EXPECT_TRUE(g_dialogs.Boxes().empty()) << (g_dialogs.Boxes().empty() ? "" : g_dialogs.Boxes()[0].text.toStdString());
}

// Results the testers kept beside the program are counted under the grid, so that the teacher
// knows the grid is short of them.
TEST_F(ResultsFileTest, TheWaitingResultsAreCounted) {
  MakeResults(true);
  TForm1 form(programDir_);
  EXPECT_EQ(form.PendingLabel()->text(), U("Ожидают записи в базу: 0"));
  std::ofstream(dir_ / "Results.pending") << "# kept\nR\ta\tb\tc\td\te\t1\t1\tm\tx\nP\t0\ta\tb\tc\td\te\t1\t1\tm\tx\n";
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.PendingLabel()->text() == U("Ожидают записи в базу: 2"); }, 2000))
      << form.PendingLabel()->text().toStdString();
  std::filesystem::remove(dir_ / "Results.pending");
  form.RefreshResults(true);
  EXPECT_EQ(form.PendingLabel()->text(), U("Ожидают записи в базу: 0"));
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

// Damaged record pages: the readable records are shown and the teacher is told, in Russian,
// how many are missing and how to rescue them.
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
