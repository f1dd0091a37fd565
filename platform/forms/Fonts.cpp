/*
 * Registers fallback families in Qt's substitution table, applies pixel sizes stored as widget
 * properties down a widget tree, and converts point sizes to pixels at 96 dpi.
 */
#include "platform/forms/Fonts.h"

#include <QFont>
#include <QWidget>
#include <algorithm>

namespace quor {

void InstallFontSubstitutions() {
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                             {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                              QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(QStringLiteral("Bookman Old Style"),
                             {QStringLiteral("URW Bookman"), QStringLiteral("URW Bookman L"),
                              QStringLiteral("DejaVu Serif")});
  QFont::insertSubstitutions(QStringLiteral("Times New Roman"),
                             {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});
  QFont::insertSubstitutions(QStringLiteral("Arial"),
                             {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(QStringLiteral("Courier New"),
                             {QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
}

namespace {

void Apply(QWidget* w) {
  // An unset property gives an invalid QVariant, and such a widget keeps its font.
  const QVariant px = w->property("pixelHeight");
  if (px.isValid()) {
    QFont f = w->font();
    f.setPixelSize(px.toInt());
    // Set before the descent, so that a child's font() below already includes what it inherits
    // from here.
    w->setFont(f);
  }
  for (QObject* child : w->children()) {
    if (auto* cw = qobject_cast<QWidget*>(child)) Apply(cw);
  }
}

}  // namespace

void ApplyDesignedFonts(QWidget* root) { Apply(root); }

int PointsToPixels(long long points) {
  if (points <= 0) return 0;
  // Rounded as the designed system scales (96 / 72), bounded to what a screen can show.
  const long long px = (points * 96 + 36) / 72;
  // The upper bound also keeps the value within int.
  return static_cast<int>(std::clamp<long long>(px, 1, 2000));
}

}  // namespace quor
