/*
 * Tests how designed point sizes turn into pixel heights, and how a form's pixelHeight properties
 * reach the fonts of its widgets with substituted faces behind them.
 */
#include "platform/forms/Fonts.h"

#include <gtest/gtest.h>

#include "platform/forms/tests/QStringPrint.h"

#include <QFontInfo>
#include <QLabel>
#include <QWidget>

namespace quor {
namespace {

TEST(PointsToPixels, DesignedScreenRounding) {
  // The table fits pt * 4 / 3 rounded to nearest: 8 gives 10.67, so 11, and 10 gives 13.33, so 13.
  // Sizes of zero or below give 0, and the huge entry stops at 2000.
  const std::pair<long long, int> cases[] = {{8, 11}, {10, 13}, {12, 16}, {14, 19}, {18, 24},
                                             {0, 0},  {-3, 0},  {1, 1},   {1LL << 40, 2000}};
  for (auto [pt, px] : cases) EXPECT_EQ(PointsToPixels(pt), px) << pt;
}

TEST(ApplyDesignedFonts, PixelHeightsAndSubstitutedFaces) {
  InstallFontSubstitutions();
  QWidget form;
  QFont base(QStringLiteral("MS Sans Serif"));
  form.setFont(base);
  form.setProperty("pixelHeight", 11);
  auto* prompt = new QLabel(&form);
  QFont bookman(QStringLiteral("Bookman Old Style"));
  prompt->setFont(bookman);
  prompt->setProperty("pixelHeight", 24);
  auto* plain = new QLabel(&form);
  ApplyDesignedFonts(&form);
  EXPECT_EQ(form.font().pixelSize(), 11);
  EXPECT_EQ(plain->font().pixelSize(), 11);  // inherits the form's font
  EXPECT_EQ(prompt->font().pixelSize(), 24);
  // family() keeps the designed name; QFontInfo reports the face that was matched.
  EXPECT_EQ(prompt->font().family(), QStringLiteral("Bookman Old Style"));
  // The designed faces resolve to the installed stand-ins.
  EXPECT_TRUE(QFontInfo(plain->font()).family().startsWith(QStringLiteral("Liberation Sans")));
  EXPECT_TRUE(QFontInfo(prompt->font()).family().startsWith(QStringLiteral("URW Bookman")))
      << QFontInfo(prompt->font()).family().toStdString();
}

}  // namespace
}  // namespace quor
