#include "platform/forms/DBGrid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/tests/VectorDataSet.h"
#include "platform/forms/tests/QStringPrint.h"
// This binary does not link the dataset framework's test kit; its in-memory dataset is
// compiled in here once for all the data-aware controls' tests.
#include "platform/db/tests/VectorDataSet.cpp"  // NOLINT(bugprone-suspicious-include)

namespace quor::testing {
namespace {

class DBGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.DefineField("NAME", ftString, 20);
    ds.DefineField("N", ftInteger);
    ds.Open();
    for (int i = 1; i <= 50; ++i) ds.AppendRecord({TVariant("r" + std::to_string(i)), TVariant(i)});
    ds.First();
    source.SetDataSet(&ds);
    grid.SetColumns({{"name", QString::fromUtf8("Имя"), 80}, {"N", QStringLiteral("Number"), 40}});
    grid.SetDataSource(&source);
    grid.resize(200, 120);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  }
  QTableView& view() { return *grid.View(); }
  TDBGridModel& model() { return grid.Model(); }
  QString Cell(int row, int column) { return model().index(row, column).data().toString(); }
  // The NAME of every row the grid shows.
  QStringList Rows() {
    QStringList out;
    for (int r = 0; r < model().rowCount(); ++r) out << Cell(r, 0);
    return out;
  }
  int SelectedRow() {
    const auto rows = view().selectionModel()->selectedRows();
    return rows.size() == 1 ? rows[0].row() : -1;
  }
  void Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(&view(), key, mods); }

  TVectorDataSet ds;
  TDataSource source;
  TDBGrid grid;
};

TEST_F(DBGridTest, ShowsOnlyTheRowsThatFitWithTheColumnsTitlesAndWidths) {
  const int rows = model().VisibleRows();
  const int rowHeight = view().verticalHeader()->defaultSectionSize();
  EXPECT_EQ(rows, view().viewport()->height() / rowHeight);
  ASSERT_GT(rows, 1);
  ASSERT_LT(rows, 50);
  // The dataset's window is as large as the grid's rows, no larger.
  EXPECT_EQ(ds.BufferCount(), rows);
  EXPECT_EQ(model().rowCount(), rows);
  EXPECT_EQ(Cell(0, 0), "r1");
  EXPECT_EQ(Cell(rows - 1, 1), QString::number(rows));
  EXPECT_EQ(model().headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("Имя"));
  EXPECT_EQ(model().headerData(1, Qt::Horizontal).toString(), "Number");
  EXPECT_EQ(view().horizontalHeader()->sectionSize(0), 80);
  EXPECT_EQ(view().horizontalHeader()->sectionSize(1), 40);
  EXPECT_EQ(model().index(0, 1).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight, Qt::AlignRight);
  // Read only, whole rows selected, the active one marked.
  EXPECT_FALSE(model().flags(model().index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_EQ(view().editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(SelectedRow(), 0);
  EXPECT_FALSE(model().headerData(0, Qt::Vertical).toString().isEmpty());
  EXPECT_TRUE(model().headerData(1, Qt::Vertical).toString().isEmpty());

  // A taller grid asks for a larger window.
  grid.resize(200, 300);
  QApplication::processEvents();
  EXPECT_GT(model().VisibleRows(), rows);
  EXPECT_EQ(ds.BufferCount(), model().VisibleRows());
  EXPECT_EQ(model().rowCount(), model().VisibleRows());
}

TEST_F(DBGridTest, KeysAndClicksMoveTheDataSetAndTheRowsFollow) {
  const int rows = model().VisibleRows();
  Press(Qt::Key_Down);
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(SelectedRow(), 1);
  // Past the last shown row the rows scroll; the active record stays the selected one.
  for (int i = 0; i < rows; ++i) Press(Qt::Key_Down);
  EXPECT_EQ(ds.RecNo(), rows + 2);
  EXPECT_EQ(SelectedRow(), rows - 1);
  EXPECT_EQ(Cell(rows - 1, 0), QString("r%1").arg(rows + 2));
  EXPECT_EQ(Cell(0, 0), "r3");

  Press(Qt::Key_End, Qt::ControlModifier);
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(Cell(rows - 1, 0), "r50");
  EXPECT_EQ(SelectedRow(), rows - 1);
  Press(Qt::Key_PageUp);
  EXPECT_EQ(ds.RecNo(), 50 - rows);
  Press(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_EQ(Rows().first(), "r1");

  // A click on a row makes its record the active one.
  QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, view().visualRect(model().index(2, 1)).center());
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "r3");
  EXPECT_EQ(SelectedRow(), 2);

  // Moves made elsewhere show too.
  ds.Last();
  EXPECT_EQ(Rows().last(), "r50");
  EXPECT_EQ(SelectedRow(), rows - 1);
}

TEST_F(DBGridTest, ScrollBarShowsThePlaceAndMovesTheDataSet) {
  QScrollBar& bar = *grid.ScrollBar();
  EXPECT_EQ(bar.minimum(), 0);
  EXPECT_EQ(bar.maximum(), 49);
  EXPECT_EQ(bar.value(), 0);
  bar.triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(bar.value(), 1);
  bar.triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(ds.RecNo(), 50);
  EXPECT_EQ(bar.value(), 49);
  bar.triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(ds.RecNo(), 50 - model().VisibleRows());
  EXPECT_EQ(bar.value(), ds.RecNo() - 1);
  // Filtered, record numbers no longer tell the place: start, end or between.
  ds.OnFilterRecord = [](TDataSet& d, bool& accept) { accept = d.FieldByName("N")->AsInteger() % 2 == 0; };
  ds.SetFiltered(true);
  EXPECT_EQ(bar.value(), bar.minimum());
  ds.Next();
  EXPECT_GT(bar.value(), bar.minimum());
  EXPECT_LT(bar.value(), bar.maximum());
  bar.triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(ds.FieldByName("N")->AsInteger(), 50);
  EXPECT_EQ(bar.value(), bar.maximum());
}

TEST_F(DBGridTest, RowsFollowFilteringEditingAndClosing) {
  const int rows = model().VisibleRows();
  // Fewer records than rows: only those rows.
  ds.OnFilterRecord = [](TDataSet& d, bool& accept) { accept = d.FieldByName("N")->AsInteger() <= 3; };
  ds.SetFiltered(true);
  EXPECT_EQ(Rows(), (QStringList{"r1", "r2", "r3"}));
  ds.SetFiltered(false);
  EXPECT_EQ(model().rowCount(), rows);
  EXPECT_EQ(view().horizontalHeader()->sectionSize(0), 80);  // widths survive the changes

  // A field changed in the active record shows at once, marked as being edited.
  ds.Next();
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("changed");
  EXPECT_EQ(Cell(1, 0), "changed");
  EXPECT_EQ(model().headerData(1, Qt::Vertical).toString(), "I");
  ds.Post();

  ds.OnFilterRecord = [](TDataSet&, bool& accept) { accept = false; };
  ds.SetFiltered(true);
  EXPECT_EQ(model().rowCount(), 0);
  EXPECT_EQ(SelectedRow(), -1);
  EXPECT_FALSE(grid.ScrollBar()->isEnabled());
  ds.SetFiltered(false);

  ds.Close();
  EXPECT_EQ(model().rowCount(), 0);
  EXPECT_FALSE(model().index(0, 0).data().isValid());
  ds.Open();
  EXPECT_EQ(Rows().first(), "r1");
  EXPECT_EQ(Cell(1, 0), "changed");
  EXPECT_EQ(SelectedRow(), 0);
}

TEST(DBGridColumns, WithoutColumnsEveryVisibleFieldIsShownUnderItsLabel) {
  TVectorDataSet ds;
  ds.DefineField("A", ftString, 5);
  ds.DefineField("B", ftString, 5);
  ds.DefineField("C", ftInteger);
  ds.Open();
  ds.AppendRecord({TVariant("x"), TVariant("y"), TVariant(7)});
  ds.FieldByName("B")->SetVisible(false);
  ds.FieldByName("C")->SetDisplayLabel("Count");
  TDataSource source;
  source.SetDataSet(&ds);
  TDBGrid grid;
  grid.SetDataSource(&source);
  ASSERT_EQ(grid.Model().columnCount(), 2);
  EXPECT_EQ(grid.Model().headerData(1, Qt::Horizontal).toString(), "Count");
  EXPECT_EQ(grid.Model().index(0, 1).data().toString(), "7");
  // A column naming a field the dataset lacks stays empty instead of failing.
  grid.SetColumns({{"MISSING", "M", 30}, {"a", "A", 30}});
  EXPECT_FALSE(grid.Model().index(0, 0).data().isValid());
  EXPECT_EQ(grid.Model().index(0, 1).data().toString(), "x");
}

}  // namespace
}  // namespace quor::testing
