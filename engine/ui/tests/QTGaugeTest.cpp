#include "engine/ui/QTGauge.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

namespace quor {
namespace {

// The binary's other tests may have made the application object already.
void EnsureApplication() {
  if (QApplication::instance()) return;
  static int argc = 1;
  static char arg0[] = "ui_tests";
  static char* argv[] = {arg0, nullptr};
  static QApplication app(argc, argv);
}

class GaugeTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureApplication(); }
  // The gauge as painted on screen.
  QImage Painted(TQTGauge& g) {
    g.show();
    return g.grab().toImage();
  }
};

TEST(MulDiv, RoundsToNearestHalvesAwayFromZero) {
  struct Case {
    int a, b, c, expected;
  } cases[] = {{5, 3, 2, 8}, {-5, 3, 2, -8}, {1, 1, 3, 0}, {2, 1, 3, 1}, {255, 35, 256, 35}, {7, -255, 255, -7}, {1, 2, 0, -1}};
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST_F(GaugeTest, InitialState) {
  TQTGauge g;
  EXPECT_EQ(g.Backcolor(), clWhite);
  EXPECT_EQ(g.Color1(), clWhite);
  EXPECT_EQ(g.Color2(), clYellow);
  EXPECT_EQ(g.Min(), 1);
  EXPECT_EQ(g.Max(), 100);
  EXPECT_EQ(g.Progress(), 1);
  EXPECT_EQ(g.Caption(), "TQTGauge");
  EXPECT_FALSE(g.Autocaption());
  EXPECT_EQ(g.size(), QSize(200, 40));
  EXPECT_EQ(g.GradientBitmap().size(), QSize(200, 35));
}

TEST_F(GaugeTest, GradientBandsRunFromColor1ToColor2) {
  TQTGauge g;
  const QImage& b = g.GradientBitmap();
  // 256 bands over 35 rows: the first row is the last of bands 0 to 3, the last row band 252;
  // blue = 255 + MulDiv(i, -255, 255).
  EXPECT_EQ(b.pixelColor(0, 0), QColor(255, 255, 252));
  EXPECT_EQ(b.pixelColor(199, 34), QColor(255, 255, 3));
  g.SetColor2(clBlue);
  EXPECT_EQ(g.GradientBitmap().pixelColor(0, 34), QColor(3, 3, 255));
}

TEST_F(GaugeTest, ProgressCaptionAndLimits) {
  TQTGauge g;
  g.SetProgress(0);  // below Min
  EXPECT_EQ(g.Progress(), 1);
  EXPECT_EQ(g.Caption(), "TQTGauge");
  g.SetProgress(2);
  EXPECT_EQ(g.Caption(), "2/100");
  g.SetProgress(101);
  EXPECT_EQ(g.Progress(), 2);

  g.SetMin(100);  // not below Max
  EXPECT_EQ(g.Min(), 1);
  g.SetMin(50);  // Progress follows it up, the caption does not
  EXPECT_EQ(g.Progress(), 50);
  EXPECT_EQ(g.Caption(), "2/100");
  g.SetMax(50);  // not above Min
  EXPECT_EQ(g.Max(), 100);
  g.SetProgress(90);
  g.SetMax(80);
  EXPECT_EQ(g.Progress(), 80);
  EXPECT_EQ(g.Caption(), "90/100");  // without Autocaption the caption waits for the next value
  g.SetAutocaption(true);
  EXPECT_EQ(g.Caption(), "80/80");
  g.SetMax(90);
  EXPECT_EQ(g.Caption(), "80/90");
  g.SetCaption("x");
  g.SetAutocaption(false);
  EXPECT_EQ(g.Caption(), "x");
}

TEST_F(GaugeTest, FillFollowsTheRoundedPercentage) {
  TQTGauge g;
  g.SetBackcolor(0x0000FF);  // red
  const QColor back(255, 0, 0);
  struct Case {
    int progress, percent, filled;
  } cases[] = {{50, 49, 96}, {1, 0, 0}, {100, 100, 197}, {51, 51, 100}};  // 49.49... and 50.5 -> 51
  for (const Case& c : cases) {
    g.SetProgress(c.progress);
    EXPECT_EQ(g.Percent(), c.percent) << c.progress;
    EXPECT_EQ(g.FilledWidth(), c.filled) << c.progress;
    const QImage img = Painted(g);
    const int y = 3;  // above the caption
    if (c.filled > 1) {
      EXPECT_NE(img.pixelColor(c.filled, y), back) << c.progress;
    }
    if (c.percent < 100) {
      EXPECT_EQ(img.pixelColor(c.filled + 2, y), back) << c.progress;
      EXPECT_EQ(img.pixelColor(g.width() - 3, y), back) << c.progress;
    } else {
      for (int x = 2; x < g.width() - 2; ++x) ASSERT_NE(img.pixelColor(x, y), back) << x;
    }
  }
  const QImage img = Painted(g);
  for (QPoint p : {QPoint(0, 20), QPoint(1, 20), QPoint(199, 20), QPoint(100, 0), QPoint(100, 39)})
    EXPECT_EQ(img.pixelColor(p), QColor(0, 0, 0)) << p.x() << "," << p.y();  // the frame
}

}  // namespace
}  // namespace quor
