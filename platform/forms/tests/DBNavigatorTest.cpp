/*
 * Tests a navigator's buttons against an in-memory dataset of five records, connected through a
 * data source. Clicks must move the dataset, and moves, filters or closing must in turn update
 * which buttons are enabled. The last test covers hints and how the visible buttons divide the
 * width.
 */
#include "platform/forms/DBNavigator.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/tests/VectorDataSet.h"
#include "platform/forms/tests/QStringPrint.h"

namespace quor::testing {
namespace {

class DBNavigatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.DefineField("N", ftInteger);
    ds.Open();
    for (int i = 1; i <= 5; ++i) ds.AppendRecord({TVariant(i)});
    // Puts every test at record 1, where first and prior have nowhere to go.
    ds.First();
    source.SetDataSet(&ds);
    nav.SetDataSource(&source);
    // 200 pixels over four buttons make the 50 each that the width test expects.
    nav.resize(200, 20);
    nav.show();
  }
  // Enabled states of first, prior, next, last.
  std::string Enabled() {
    std::string out;
    // One digit per button, so "0011" means that only next and last are enabled.
    for (auto b : {nbFirst, nbPrior, nbNext, nbLast}) out += nav.Button(b)->isEnabled() ? '1' : '0';
    return out;
  }
  void Click(TNavigateBtn b) { QTest::mouseClick(nav.Button(b), Qt::LeftButton); }

  // Members are destroyed in reverse order, so the navigator goes before the source and the
  // dataset it is connected to.
  TVectorDataSet ds;
  TDataSource source;
  TDBNavigator nav;
};

TEST_F(DBNavigatorTest, ButtonsMoveTheDataSet) {
  std::vector<TNavigateBtn> clicked;
  nav.OnClick = [&](TNavigateBtn b) { clicked.push_back(b); };
  Click(nbNext);
  EXPECT_EQ(ds.RecNo(), 2);
  Click(nbLast);
  EXPECT_EQ(ds.RecNo(), 5);
  Click(nbPrior);
  EXPECT_EQ(ds.RecNo(), 4);
  Click(nbFirst);
  EXPECT_EQ(ds.RecNo(), 1);
  // The callback must report each click once, in click order.
  EXPECT_EQ(clicked, (std::vector<TNavigateBtn>{nbNext, nbLast, nbPrior, nbFirst}));
}

TEST_F(DBNavigatorTest, ButtonsThatCouldGoNowhereAreDisabled) {
  EXPECT_EQ(Enabled(), "0011");  // at the first record
  ds.Next();
  EXPECT_EQ(Enabled(), "1111");
  ds.Last();
  EXPECT_EQ(Enabled(), "1100");
  ds.OnFilterRecord = [](TDataSet&, bool& accept) { accept = false; };
  ds.SetFiltered(true);
  EXPECT_EQ(Enabled(), "0000");  // empty
  ds.SetFiltered(false);
  // Removing the filter leaves the dataset at its first record again.
  EXPECT_EQ(Enabled(), "0011");
  ds.Close();
  EXPECT_EQ(Enabled(), "0000");
  ds.Open();
  // The dataset is open at this point, so only the missing source can disable the buttons.
  nav.SetDataSource(nullptr);
  EXPECT_EQ(Enabled(), "0000");
}

TEST_F(DBNavigatorTest, HintsAndVisibleButtonsShareTheWidth) {
  nav.SetHint(nbNext, QString::fromUtf8("Вперёд"));
  EXPECT_TRUE(nav.Button(nbNext)->toolTip().isEmpty());  // hints off
  nav.SetShowHint(true);
  EXPECT_EQ(nav.Button(nbNext)->toolTip(), QString::fromUtf8("Вперёд"));
  EXPECT_EQ(nav.Button(nbFirst)->toolTip(), "First record");
  for (auto b : {nbFirst, nbPrior, nbNext, nbLast}) EXPECT_EQ(nav.Button(b)->width(), 50);
  // Three buttons of 50 pixels stand before it.
  EXPECT_EQ(nav.Button(nbLast)->x(), 150);
  nav.SetButtonVisible(nbPrior, false);
  EXPECT_FALSE(nav.Button(nbPrior)->isVisibleTo(&nav));
  // 200 does not divide by 3 (66 each leaves 2 over), so the sum is checked instead of single
  // widths.
  EXPECT_EQ(nav.Button(nbFirst)->width() + nav.Button(nbNext)->width() + nav.Button(nbLast)->width(), 200);
  // The hidden button must leave no gap between its neighbours.
  EXPECT_EQ(nav.Button(nbNext)->x(), nav.Button(nbFirst)->width());
}

}  // namespace
}  // namespace quor::testing
