/*
 * Checks the index-building window through the same hook the engine uses. The fixture makes sure a
 * QApplication exists and installs the hook, and a small dataset class passes its progress calls
 * to RunIndexBuildWindow while counting how often its controls are disabled. The tests cover the
 * designed layout, one rebuild from start to end, and two datasets sharing a window.
 */
#include "engine/ui/FormBuildIndex.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "engine/tables/QTblTypes.h"
#include "engine/ui/QTGauge.h"
#include "platform/rtl/Strings.h"

namespace quor {
namespace {

// Qt allows one application object per process, so it is created on first need and kept.
// QApplication holds on to argc and argv by reference, which is why they are static too.
void EnsureApplication() {
  if (QApplication::instance()) return;
  static int argc = 1;
  static char arg0[] = "ui_tests";
  static char* argv[] = {arg0, nullptr};
  static QApplication app(argc, argv);
}

class Dataset : public ITableDataset {
 public:
  explicit Dataset(std::string table) : table_(std::move(table)) {}
  std::string DatasetTableName() const override { return table_; }
  bool DatasetInMemory() const override { return false; }
  bool DatasetTemporary() const override { return false; }
  bool DatasetReadOnly() const override { return false; }
  void MakeReadOnlyByTable() override {}
  std::string DatasetPassword() const override { return {}; }
  int DatasetCacheSetting() const override { return -1; }
  bool DatasetCacheOption() const override { return false; }
  void IndexBuildProgress(bool start, bool finish, double percent) override {
    RunIndexBuildWindow(*this, start, finish, percent);
  }
  void DisableControls() override { ++disabled; }
  void EnableControls() override { --disabled; }
  // A count rather than a flag: a second disable would show as 2 and an unmatched enable as -1.
  int disabled = 0;

 private:
  std::string table_;
};

class FormBuildIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    RegisterIndexBuildWindow();
  }
  // An empty hook detaches the window, so later tests in the process do not open it.
  void TearDown() override { SetIndexBuildWindowHook({}); }
};

TEST_F(FormBuildIndexTest, Layout) {
  TFormBuildIndex form;
  EXPECT_EQ(form.windowTitle(), "Building indexes...");
  EXPECT_EQ(form.size(), QSize(242, 76));
  EXPECT_EQ(form.font().pixelSize(), 10);
  EXPECT_EQ(form.lbTable()->geometry(), QRect(46, 13, 163, 13));
  EXPECT_EQ(form.lbTable()->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
  TQTGauge* g = form.Gauge();
  EXPECT_EQ(g->parent(), &form);
  EXPECT_EQ(g->geometry(), QRect(46, 49, 162, 27));
  EXPECT_EQ(g->Color1(), clWhite);
  EXPECT_EQ(g->Color2(), clBlue);
  EXPECT_EQ(g->GradientBitmap().pixelColor(0, 21), QColor(5, 5, 255));  // band 250 of 256 over 22 rows
}

TEST_F(FormBuildIndexTest, WindowFollowsOneRebuild) {
  // The window decodes table names from ANSI, so the name is converted first; the label must then
  // show the original Cyrillic text.
  Dataset ds(Utf8ToAnsi("Тест"));
  ds.IndexBuildProgress(true, false, 0);
  TFormBuildIndex* w = ActiveBuildIndexWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->isModal());
  EXPECT_EQ(w->lbTable()->text(), QString::fromUtf8("Тест"));
  EXPECT_EQ(w->Gauge()->Caption(), "TQTGauge");  // 0 is below the gauge's minimum
  EXPECT_EQ(ds.disabled, 1);
  ds.IndexBuildProgress(false, false, 33.4);
  EXPECT_EQ(w->Gauge()->Progress(), 33);
  EXPECT_EQ(w->Gauge()->Caption(), "33/100");
  ds.IndexBuildProgress(false, false, 66.6);
  EXPECT_EQ(w->Gauge()->Progress(), 67);
  ds.IndexBuildProgress(false, true, 100);
  // The finish step has destroyed the window, so w must not be used from here on.
  EXPECT_EQ(ActiveBuildIndexWindow(), nullptr);
  EXPECT_EQ(ds.disabled, 0);
}

TEST_F(FormBuildIndexTest, DatasetsOfOneTableShareTheWindowUntilTheLastEnd) {
  Dataset a("T"), b("T");
  // The engine reports each stage to every dataset in turn.
  for (Dataset* d : {&a, &b}) d->IndexBuildProgress(true, false, 0);
  TFormBuildIndex* w = ActiveBuildIndexWindow();
  ASSERT_NE(w, nullptr);
  for (Dataset* d : {&a, &b}) d->IndexBuildProgress(false, false, 50);
  EXPECT_EQ(ActiveBuildIndexWindow(), w);
  a.IndexBuildProgress(false, true, 100);
  // Dataset b is still registered, so the window stays although a has its controls back.
  EXPECT_EQ(ActiveBuildIndexWindow(), w);
  EXPECT_EQ(a.disabled, 0);
  EXPECT_EQ(b.disabled, 1);
  b.IndexBuildProgress(false, true, 100);
  EXPECT_EQ(ActiveBuildIndexWindow(), nullptr);
  EXPECT_EQ(b.disabled, 0);
  // An end without a start enables nothing.
  a.IndexBuildProgress(false, true, 100);
  EXPECT_EQ(a.disabled, 0);
}

}  // namespace
}  // namespace quor
