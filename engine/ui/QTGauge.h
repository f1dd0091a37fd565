// The engine's progress bar: a framed bar filled from the left with a vertical colour gradient,
// with a centred caption. Colours are Windows colour values (0x00BBGGRR).
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>

namespace quor {

using TColor = uint32_t;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clYellow = 0x00FFFF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clBlack = 0x000000;

QColor TColorToQColor(TColor c);
// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c);

class TQTGauge : public QWidget {
  Q_OBJECT

 public:
  explicit TQTGauge(QWidget* parent = nullptr);

  TColor Backcolor() const { return backcolor_; }
  void SetBackcolor(TColor value);
  TColor Color1() const { return color1_; }
  void SetColor1(TColor value);
  TColor Color2() const { return color2_; }
  void SetColor2(TColor value);
  int Min() const { return min_; }
  void SetMin(int value);
  int Max() const { return max_; }
  void SetMax(int value);
  int Progress() const { return progress_; }
  void SetProgress(int value);
  const QString& Caption() const { return caption_; }
  void SetCaption(const QString& value);
  bool Autocaption() const { return autocaption_; }
  void SetAutocaption(bool value);

  // The rounded share of the bar filled (0 to 100) and its width in pixels.
  int Percent() const;
  int FilledWidth() const;
  // As wide as the control and 5 pixels less high (refilled after a resize).
  const QImage& GradientBitmap() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void FillGradient() const;

  TColor backcolor_ = clWhite;
  TColor color1_ = clWhite;
  TColor color2_ = clYellow;
  int min_ = 1;
  int max_ = 100;
  int progress_ = 1;
  QString caption_ = QStringLiteral("TQTGauge");
  bool autocaption_ = false;
  bool forceProgress_ = false;
  mutable QImage gradient_;
};

}  // namespace quor
