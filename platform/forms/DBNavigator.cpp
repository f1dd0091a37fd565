/*
 * Shows four tool buttons that move a dataset, and enables them according to the dataset's
 * position. A click reaches BtnClick, which moves the dataset found through the data link; what
 * the dataset then reports comes back through the link to UpdateButtons, so the buttons also
 * follow moves made elsewhere. Visibility and hints are kept in arrays indexed by button, and
 * LayoutButtons and UpdateHints carry them over to the widgets.
 */
#include "platform/forms/DBNavigator.h"

#include <QPainter>
#include <QPixmap>
#include <QToolButton>

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/forms/Application.h"

namespace quor {

class TDBNavigator::TNavDataLink : public TDataLink {
 public:
  // Only the reference is stored: the navigator is still being constructed here and has no buttons
  // yet.
  explicit TNavDataLink(TDBNavigator& nav) : nav_(nav) {}

 protected:
  void ActiveChanged() override { nav_.UpdateButtons(); }
  void DataSetChanged() override { nav_.UpdateButtons(); }
  void EditingChanged() override { nav_.UpdateButtons(); }

 private:
  TDBNavigator& nav_;
};

namespace {

// The glyphs: a bar before the triangle for "first", after it for "last".
QIcon Glyph(TNavigateBtn button, const QColor& color) {
  QPixmap pix(12, 10);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  const bool left = button == nbFirst || button == nbPrior;
  // Leaves room for the bar. The triangle is 6 wide, so for nbFirst it spans 4 to 10 beside a bar
  // at 1 to 3, and for nbLast 2 to 8 beside a bar at 9 to 11; alone it spans 3 to 9, the middle of
  // the 12 pixels.
  const int x0 = button == nbFirst ? 4 : button == nbLast ? 2 : 3;
  QPolygonF triangle;
  if (left) triangle << QPointF(x0 + 6, 0) << QPointF(x0 + 6, 10) << QPointF(x0, 5);
  else triangle << QPointF(x0, 0) << QPointF(x0, 10) << QPointF(x0 + 6, 5);
  p.drawPolygon(triangle);
  if (button == nbFirst) p.drawRect(QRectF(1, 0, 2, 10));
  if (button == nbLast) p.drawRect(QRectF(9, 0, 2, 10));
  return QIcon(pix);
}

const char* const kDefaultHints[kNavigateButtons] = {"First record", "Prior record", "Next record",
                                                     "Last record"};

}  // namespace

TDBNavigator::TDBNavigator(QWidget* parent)
    : QWidget(parent), link_(std::make_unique<TNavDataLink>(*this)) {
  for (int i = 0; i < kNavigateButtons; ++i) {
    const auto b = static_cast<TNavigateBtn>(i);
    auto* button = new QToolButton(this);
    button->setIcon(Glyph(b, palette().color(QPalette::ButtonText)));
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRepeat(b == nbPrior || b == nbNext);
    connect(button, &QToolButton::clicked, this, [this, b] { RunHandler([&] { BtnClick(b); }); });
    buttons_[Index(b)] = button;
    hints_[Index(b)] = QString::fromLatin1(kDefaultHints[i]);
  }
  UpdateHints();
  UpdateButtons();
}

// Detaches while the buttons still exist, as a notification from the link runs UpdateButtons,
// which uses them unchecked.
TDBNavigator::~TDBNavigator() { link_->SetDataSource(nullptr); }

TDataSource* TDBNavigator::DataSource() const { return link_->DataSource(); }

void TDBNavigator::SetDataSource(TDataSource* source) {
  link_->SetDataSource(source);
  UpdateButtons();
}

void TDBNavigator::SetButtonVisible(TNavigateBtn button, bool visible) {
  // LayoutButtons reads this array, so it must be set before that call.
  visible_[Index(button)] = visible;
  buttons_[Index(button)]->setVisible(visible);
  LayoutButtons();
}

void TDBNavigator::SetHint(TNavigateBtn button, const QString& hint) {
  hints_[Index(button)] = hint;
  UpdateHints();
}

void TDBNavigator::SetShowHint(bool show) {
  showHint_ = show;
  UpdateHints();
}

void TDBNavigator::UpdateHints() {
  for (size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setToolTip(showHint_ ? hints_[i] : QString());
}

// The move comes first, so OnClick runs after it, and does not run when the move throws or no
// dataset is active.
void TDBNavigator::BtnClick(TNavigateBtn button) {
  TDataSet* ds = link_->DataSet();
  if (!link_->Active() || !ds) return;
  switch (button) {
    case nbFirst: ds->First(); break;
    case nbPrior: ds->Prior(); break;
    case nbNext: ds->Next(); break;
    case nbLast: ds->Last(); break;
  }
  if (OnClick) OnClick(button);
}

void TDBNavigator::UpdateButtons() {
  TDataSet* ds = link_->DataSet();
  const bool active = link_->Active() && ds;
  const bool upEnabled = active && !ds->Bof();
  const bool downEnabled = active && !ds->Eof();
  buttons_[Index(nbFirst)]->setEnabled(upEnabled);
  buttons_[Index(nbPrior)]->setEnabled(upEnabled);
  buttons_[Index(nbNext)]->setEnabled(downEnabled);
  buttons_[Index(nbLast)]->setEnabled(downEnabled);
}

void TDBNavigator::LayoutButtons() {
  int shown = 0;
  for (bool v : visible_) shown += v ? 1 : 0;
  if (shown == 0) return;
  // The width is shared out evenly; the rest goes to the first buttons, a pixel each.
  const int width = this->width() / shown;
  // With 100 pixels and three visible buttons, width is 33 and extra is 1, giving 34, 33 and 33,
  // so no gap is left at the right edge.
  int extra = this->width() - width * shown;
  int x = 0;
  for (size_t i = 0; i < buttons_.size(); ++i) {
    if (!visible_[i]) continue;
    const int w = width + (extra-- > 0 ? 1 : 0);
    buttons_[i]->setGeometry(x, 0, w, height());
    x += w;
  }
}

void TDBNavigator::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutButtons();
}

}  // namespace quor
