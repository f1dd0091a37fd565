/*
 * Paints a progress bar from a cached gradient image, a plain background and a caption. The
 * setters keep min below max and ask for a repaint only on a real change; a new colour also
 * refills the cache, while a new size is noticed when GradientBitmap is next asked for. Painting
 * takes its pixel width from FilledWidth, which builds on Percent.
 */
#include "engine/ui/QTGauge.h"

#include <QPainter>
#include <cmath>
#include <cstdlib>

namespace quor {

// Red sits in the lowest byte, so clBlue, 0xFF0000, becomes QColor(0, 0, 255).
QColor TColorToQColor(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

int MulDiv(int a, int b, int c) {
  // A zero divisor answers -1 instead of dividing.
  if (c == 0) return -1;
  const long long p = static_cast<long long>(a) * b;
  long long q = p / c;
  const long long r = p % c;
  // Division truncates towards zero, so a remainder of at least half the divisor moves the result
  // one step away from it. For -1 * 1 / 2 the quotient is 0 and the remainder -1, which gives -1.
  if (2 * std::llabs(r) >= std::llabs(static_cast<long long>(c))) q += ((p < 0) != (c < 0)) ? -1 : 1;
  return static_cast<int>(q);
}

TQTGauge::TQTGauge(QWidget* parent) : QWidget(parent) {
  resize(200, 40);
  FillGradient();
}

// Const so that GradientBitmap can refill the mutable cache on demand. Sizes are kept at 1 or
// more, so the image is never empty.
void TQTGauge::FillGradient() const {
  const int w = width() > 0 ? width() : 1;
  const int h = height() - 5 > 0 ? height() - 5 : 1;
  gradient_ = QImage(w, h, QImage::Format_RGB32);
  QPainter p(&gradient_);
  const int r1 = color1_ & 0xFF, g1 = (color1_ >> 8) & 0xFF, b1 = (color1_ >> 16) & 0xFF;
  const int r2 = color2_ & 0xFF, g2 = (color2_ >> 8) & 0xFF, b2 = (color2_ >> 16) & 0xFF;
  for (int i = 0; i < 256; ++i) {
    // Each band ends where the next begins, so rounding leaves no gaps. At 22 rows band 250 runs
    // from 21 to 22 and fills the last row; bands that round to no height are skipped.
    const int top = MulDiv(i, h, 256), bottom = MulDiv(i + 1, h, 256);
    const QColor c((r1 + MulDiv(i, r2 - r1, 255)) & 0xFF, (g1 + MulDiv(i, g2 - g1, 255)) & 0xFF,
                   (b1 + MulDiv(i, b2 - b1, 255)) & 0xFF);
    if (bottom > top) p.fillRect(QRect(0, top, w, bottom - top), c);
  }
}

const QImage& TQTGauge::GradientBitmap() const {
  // A hidden control gets its resize events only when shown, so the size is checked here.
  if (gradient_.size() != QSize(width() > 0 ? width() : 1, height() - 5 > 0 ? height() - 5 : 1)) FillGradient();
  return gradient_;
}

int TQTGauge::Percent() const {
  // The divisor cannot be zero because SetMin and SetMax refuse values that would let the limits
  // meet. With limits 1 and 100, progress 33 is 32 / 99, so 32 percent.
  return static_cast<int>(std::nearbyint(static_cast<double>(progress_ - min_) / (max_ - min_) * 100));
}

int TQTGauge::FilledWidth() const { return (width() - 3) * Percent() / 100; }

void TQTGauge::paintEvent(QPaintEvent*) {
  if (!isVisible()) return;
  QPainter p(this);
  const int w = width(), h = height();
  p.setPen(QPen(Qt::black, 2, Qt::SolidLine));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(1, 1, w - 2, h - 2));
  const int percent = Percent();
  const int filled = FilledWidth();
  // The image is scaled into the filled part, so the gradient is squeezed in width rather than
  // cut.
  if (filled != 0) p.drawImage(QRect(2, 2, filled - 1, h - 4), GradientBitmap());
  if (percent < 100) p.fillRect(QRect(filled + 2, 2, w - 4 - filled, h - 4), TColorToQColor(backcolor_));
  p.setPen(palette().color(QPalette::WindowText));
  p.setFont(font());
  p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, caption_);
}

void TQTGauge::SetBackcolor(TColor value) {
  if (value == backcolor_) return;
  backcolor_ = value;
  update();
}

void TQTGauge::SetColor1(TColor value) {
  if (value == color1_) return;
  color1_ = value;
  FillGradient();
  update();
}

void TQTGauge::SetColor2(TColor value) {
  if (value == color2_) return;
  color2_ = value;
  FillGradient();
  update();
}

void TQTGauge::SetCaption(const QString& value) {
  if (value == caption_) return;
  caption_ = value;
  repaint();
}

void TQTGauge::SetMin(int value) {
  if (value == min_ || value >= max_) return;
  min_ = value;
  if (progress_ < min_) progress_ = min_;
  update();
}

void TQTGauge::SetMax(int value) {
  if (value == max_ || value <= min_) return;
  max_ = value;
  if (progress_ > max_) progress_ = max_;
  if (autocaption_) {
    // The progress is unchanged, so SetProgress would return early; the flag lets it through once
    // to rebuild the caption with the new maximum.
    forceProgress_ = true;
    SetProgress(progress_);
  }
  update();
}

void TQTGauge::SetProgress(int value) {
  // Values outside the limits are ignored, not clamped: with the default minimum of 1, a 0 leaves
  // both bar and caption as they were.
  if (!forceProgress_ && (value == progress_ || value < min_ || value > max_)) return;
  progress_ = value;
  SetCaption(QString::number(value) + "/" + QString::number(max_));
  forceProgress_ = false;
  repaint();
}

void TQTGauge::SetAutocaption(bool value) {
  if (value == autocaption_) return;
  autocaption_ = value;
  if (autocaption_) {
    forceProgress_ = true;
    SetProgress(progress_);
  }
  update();
}

}  // namespace quor
