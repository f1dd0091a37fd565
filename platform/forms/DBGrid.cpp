/*
 * Shows a window of dataset records in a Qt table, with the dataset rather than the view deciding
 * which record is current. Notifications reach the model through its data link; the model adjusts
 * its counts, signals the changed cells and emits DataSetMoved, on which the grid moves its
 * selection and scroll bar. In the other direction clicks, keys, the wheel and the scroll bar
 * become dataset moves, whose effect returns through the same notifications. The window's size
 * follows the height of the viewport.
 */
#include "platform/forms/DBGrid.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTableView>
#include <QWheelEvent>
#include <algorithm>

#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"
#include "platform/forms/Application.h"
#include "platform/forms/QtAnsi.h"

namespace quor {

// ---- the link ----

class TDBGridModel::TGridDataLink : public TDataLink {
 public:
  explicit TGridDataLink(TDBGridModel& model) : model_(model) {}

 protected:
  // Any of these events can change which records the window holds, so the whole model is
  // refreshed.
  void ActiveChanged() override { model_.Refresh(); }
  void DataSetChanged() override { model_.Refresh(); }
  void DataSetScrolled(int) override { model_.Refresh(); }
  void LayoutChanged() override { model_.Refresh(); }
  // An edit touches only the active record, so repainting its row is enough.
  void RecordChanged(TField*) override { model_.RowChanged(ActiveRecord()); }
  void EditingChanged() override { model_.RowChanged(ActiveRecord()); }

 private:
  TDBGridModel& model_;
};

namespace {

// Reads one row of the link's window: the dataset's active record is moved there for the
// reading and back afterwards, without any notification.
class TRowReader {
 public:
  TRowReader(TDataLink& link, int row) : link_(link), saved_(link.ActiveRecord()) {
    link_.SetActiveRecord(row);
  }
  // Restoring in the destructor also covers a field whose text raises an exception.
  ~TRowReader() { link_.SetActiveRecord(saved_); }
  TRowReader(const TRowReader&) = delete;
  TRowReader& operator=(const TRowReader&) = delete;

 private:
  TDataLink& link_;
  int saved_;
};

// Decides the alignment in data(): numbers go right, everything else left.
bool IsNumeric(TFieldType type) {
  switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD:
    case ftAutoInc: case ftLargeint:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- the model ----

TDBGridModel::TDBGridModel(QObject* parent)
    : QAbstractTableModel(parent), link_(std::make_unique<TGridDataLink>(*this)) {}

TDBGridModel::~TDBGridModel() {
  // The link must not call back into a model being destroyed.
  link_->SetDataSource(nullptr);
}

// An empty list means the dataset's visible fields are shown instead. The counts change between
// the begin and end calls, as Qt requires of a reset.
void TDBGridModel::SetColumns(std::vector<TGridColumn> columns) {
  beginResetModel();
  columns_ = std::move(columns);
  shownRows_ = link_->RecordCount();
  columnsShown_ = ColumnCount();
  endResetModel();
  emit DataSetMoved();
}

int TDBGridModel::ColumnCount() const {
  // A given column list counts even when no dataset is open.
  if (!columns_.empty()) return static_cast<int>(columns_.size());
  TDataSet* ds = DataSet();
  if (!Active() || !ds) return 0;
  int n = 0;
  for (int i = 0; i < ds->FieldCount(); ++i) n += ds->Fields(i)->Visible() ? 1 : 0;
  return n;
}

TField* TDBGridModel::ColumnField(int column) const {
  TDataSet* ds = DataSet();
  if (!Active() || !ds || column < 0) return nullptr;
  if (!columns_.empty()) {
    if (column >= static_cast<int>(columns_.size())) return nullptr;
    return ds->FindField(columns_[static_cast<size_t>(column)].FieldName);
  }
  for (int i = 0; i < ds->FieldCount(); ++i) {
    if (!ds->Fields(i)->Visible()) continue;
    // Counts down over visible fields only: with visible, hidden, visible, column 1 is the third
    // field.
    if (column-- == 0) return ds->Fields(i);
  }
  return nullptr;
}

QString TDBGridModel::ColumnTitle(int column) const {
  // Given titles need no field, so the headers stay while the dataset is closed.
  if (!columns_.empty()) {
    if (column < 0 || column >= static_cast<int>(columns_.size())) return {};
    return columns_[static_cast<size_t>(column)].Title;
  }
  TField* f = ColumnField(column);
  return f ? AnsiToQString(f->DisplayLabel()) : QString();
}

void TDBGridModel::SetVisibleRows(int rows) {
  link_->SetBufferCount(rows);
  // The dataset fills a larger window without telling its links.
  Refresh();
}

// Row of the active record within the window, not within the dataset; -1 when closed or empty.
int TDBGridModel::ActiveRow() const {
  if (!Active() || link_->RecordCount() == 0) return -1;
  return link_->ActiveRecord();
}

int TDBGridModel::rowCount(const QModelIndex& parent) const {
  // Reports the count last announced to the view, not the link's current one. Qt expects the count
  // to change only between begin and end calls, which Refresh makes.
  return parent.isValid() ? 0 : shownRows_;
}

int TDBGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columnsShown_;
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
  // The link may already hold fewer records than the view has been told of, so the row is checked
  // against the link.
  if (!index.isValid() || !Active() || index.row() >= link_->RecordCount()) return {};
  if (role != Qt::DisplayRole && role != Qt::TextAlignmentRole) return {};
  TField* field = ColumnField(index.column());
  if (!field) return {};
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(Qt::AlignVCenter |
                               (IsNumeric(field->DataType()) ? Qt::AlignRight : Qt::AlignLeft));
  }
  try {
    // The field reads from the active record, so the row must be active while its text is taken.
    TRowReader reader(*link_, index.row());
    return AnsiToQString(field->DisplayText());
  } catch (const std::exception&) {
    // A value that cannot be shown leaves its cell empty rather than stopping the painting.
    return {};
  }
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return ColumnTitle(section);
  if (section != ActiveRow()) return QString();
  // The row indicator: the active record, marked by the dataset's state.
  TDataSet* ds = DataSet();
  switch (ds ? ds->State() : dsInactive) {
    case dsEdit: return QStringLiteral("I");
    case dsInsert: return QStringLiteral("*");
    default: return QString(QChar(0x25B8));
  }
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Brings the announced counts in line with the link. A changed column count resets the model; a
// changed row count only adds or removes rows at the end, which keeps the view's column widths.
void TDBGridModel::Refresh() {
  const int rows = link_->RecordCount();
  if (ColumnCount() != columnsShown_) {
    beginResetModel();
    shownRows_ = rows;
    columnsShown_ = ColumnCount();
    endResetModel();
  } else {
    if (rows > shownRows_) {
      // Going from 5 rows to 8 announces rows 5 to 7; going from 5 to 3 removes rows 3 and 4.
      beginInsertRows(QModelIndex(), shownRows_, rows - 1);
      shownRows_ = rows;
      endInsertRows();
    } else if (rows < shownRows_) {
      beginRemoveRows(QModelIndex(), rows, shownRows_ - 1);
      shownRows_ = rows;
      endRemoveRows();
    }
    if (shownRows_ > 0 && columnsShown_ > 0) {
      // The window may have slid over the records, so each cell can show something new even when
      // the row count is the same.
      emit dataChanged(index(0, 0), index(shownRows_ - 1, columnsShown_ - 1));
    }
    // The indicator in the row header may have moved to another row.
    if (shownRows_ > 0) emit headerDataChanged(Qt::Vertical, 0, shownRows_ - 1);
  }
  emit DataSetMoved();
}

void TDBGridModel::RowChanged(int row) {
  // The active row may not have been announced to the view yet, or there may be no columns.
  if (row >= 0 && row < shownRows_ && columnsShown_ > 0) {
    emit dataChanged(index(row, 0), index(row, columnsShown_ - 1));
    emit headerDataChanged(Qt::Vertical, row, row);
  }
}

// ---- the view ----

TDBGrid::TDBGrid(QWidget* parent)
    : QFrame(parent),
      model_(std::make_unique<TDBGridModel>()),
      view_(new QTableView(this)),
      scroll_(new QScrollBar(Qt::Vertical, this)) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(frameWidth(), frameWidth(), frameWidth(), frameWidth());
  layout->setSpacing(0);
  layout->addWidget(view_);
  layout->addWidget(scroll_);

  view_->setFrameStyle(QFrame::NoFrame);
  view_->setModel(model_.get());
  // The view knows only the records in the window, so its own bar could not show the place in the
  // dataset; scroll_ does that.
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setTabKeyNavigation(true);
  view_->setShowGrid(true);
  view_->setWordWrap(false);
  view_->setTextElideMode(Qt::ElideNone);  // long texts are cut at the cell's edge
  view_->setCornerButtonEnabled(false);

  QHeaderView* top = view_->horizontalHeader();
  top->setSectionResizeMode(QHeaderView::Interactive);
  top->setStretchLastSection(false);
  top->setHighlightSections(false);
  top->setSectionsClickable(false);
  top->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QHeaderView* side = view_->verticalHeader();
  side->setSectionResizeMode(QHeaderView::Fixed);
  // Lets the font-based height below apply without being raised to the style's minimum.
  side->setMinimumSectionSize(1);
  // One fixed height for the rows lets FitRows find their number by a division.
  side->setDefaultSectionSize(fontMetrics().height() + 4);
  side->setFixedWidth(12);
  side->setDefaultAlignment(Qt::AlignCenter);
  side->setHighlightSections(false);
  side->setSectionsClickable(false);

  // The selected row stays marked while another control has the focus.
  QPalette pal = view_->palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
               pal.color(QPalette::Active, QPalette::HighlightedText));
  view_->setPalette(pal);

  // Key presses arrive at the view, while resizing and the wheel arrive at its viewport, so both
  // are watched.
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);
  connect(model_.get(), &TDBGridModel::DataSetMoved, this, [this] { FollowDataSet(); });
  // A reset can bring other columns, so the widths are set again.
  connect(model_.get(), &QAbstractItemModel::modelReset, this, [this] { ApplyWidths(); });
  // Must come after setModel, which gives the view a new selection model.
  connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // following_ tells a user's selection from one made by FollowDataSet, which must not
            // move the dataset again.
            if (!following_ && current.isValid()) RowClicked(current.row());
          });
  connect(scroll_, &QAbstractSlider::actionTriggered, this, [this](int action) { ScrollAction(action); });
  // -1 is no slider action, so a release ends up in the default branch of ScrollAction.
  connect(scroll_, &QAbstractSlider::sliderReleased, this, [this] { ScrollAction(-1); });
  UpdateScrollBar();
}

TDBGrid::~TDBGrid() {
  // Detach before the view and its signals go away.
  model_->SetDataSource(nullptr);
  // The model is a member and is destroyed before the child view, which the base destructor
  // deletes later.
  view_->setModel(nullptr);
}

void TDBGrid::SetDataSource(TDataSource* source) {
  model_->SetDataSource(source);
  // Sets the window to as many records as the viewport has room for.
  FitRows();
}

void TDBGrid::SetColumns(std::vector<TGridColumn> columns) { model_->SetColumns(std::move(columns)); }

// A given column uses its own Width, and zero leaves the section as it is. Other columns use the
// field's width in characters: 10 characters of 7 pixels give 74.
void TDBGrid::ApplyWidths() {
  const int columns = model_->ColumnCount();
  const int charWidth = view_->fontMetrics().averageCharWidth();
  for (int c = 0; c < columns; ++c) {
    int width = 0;
    if (c < static_cast<int>(model_->Columns().size())) {
      width = model_->Columns()[static_cast<size_t>(c)].Width;
    } else if (TField* f = model_->ColumnField(c)) {
      width = f->DisplayWidth() * charWidth + 4;
    }
    if (width > 0) view_->horizontalHeader()->resizeSection(c, width);
  }
}

void TDBGrid::FitRows() {
  const int rowHeight = std::max(1, view_->verticalHeader()->defaultSectionSize());
  // Counts whole rows only: a height of 205 with rows of 20 gives 10. At least one row is kept,
  // however small the viewport.
  const int rows = std::max(1, view_->viewport()->height() / rowHeight);
  // Setting the rows refreshes the whole model, so it is skipped when nothing changes.
  if (rows != model_->VisibleRows()) model_->SetVisibleRows(rows);
}

// Selects the row of the dataset's active record, or nothing when there is none.
void TDBGrid::FollowDataSet() {
  following_ = true;
  const int row = model_->ActiveRow();
  if (row >= 0) {
    int column = view_->currentIndex().isValid() ? view_->currentIndex().column() : 0;
    // Keeps the user's column, but moves it back into range when there are now fewer columns.
    column = std::clamp(column, 0, std::max(0, model_->ColumnCount() - 1));
    const QModelIndex at = model_->index(row, column);
    view_->selectionModel()->setCurrentIndex(
        at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  } else {
    view_->selectionModel()->clear();
  }
  following_ = false;
  UpdateScrollBar();
}

void TDBGrid::UpdateScrollBar() {
  TDataSet* ds = model_->DataSet();
  // Setting the range and value here must not come back as scroll signals.
  QSignalBlocker block(scroll_);
  if (!model_->Active() || !ds || ds->IsEmpty()) {
    scroll_->setRange(0, 0);
    scroll_->setEnabled(false);
    return;
  }
  scroll_->setEnabled(true);
  // Where the dataset knows record numbers, the bar shows the place among all records;
  // otherwise only the start, the end and somewhere between.
  int count = -1, recNo = -1;
  // With a filter on, record numbers need not match the place among the records shown, so they are
  // not used.
  if (!ds->Filtered()) {
    try {
      count = ds->RecordCount();
      recNo = ds->RecNo();
    } catch (const std::exception&) {
      // A dataset that raises here is treated as one without record numbers.
      count = -1;
    }
  }
  if (count > 0 && recNo >= 1 && recNo <= count) {
    // Record 1 of 50 stands at 0 and record 50 at 49.
    scroll_->setRange(0, count - 1);
    scroll_->setPageStep(std::max(1, model_->VisibleRows()));
    scroll_->setValue(recNo - 1);
  } else {
    // Without numbers the bar has three places: 0 at the start, 4 at the end and 2 between.
    scroll_->setRange(0, 4);
    scroll_->setPageStep(1);
    scroll_->setValue(ds->Bof() ? 0 : ds->Eof() ? 4 : 2);
  }
}

void TDBGrid::Move(const std::function<void(TDataSet&)>& move) {
  TDataSet* ds = model_->DataSet();
  if (!model_->Active() || !ds) return;
  // An error raised by the move is shown in the error box and does not pass through Qt's event
  // code.
  RunHandler([&] { move(*ds); });
}

void TDBGrid::RowClicked(int row) {
  const int active = model_->ActiveRow();
  if (active < 0 || row == active) return;
  // Rows are positions in the window, so the difference is the distance to move: from row 2 to row
  // 5 is MoveBy(3).
  Move([&](TDataSet& ds) { ds.MoveBy(row - active); });
  // A move that failed leaves the selection on the record that is still active.
  FollowDataSet();
}

void TDBGrid::ScrollAction(int action) {
  const int rows = model_->VisibleRows();
  const int position = scroll_->sliderPosition();
  // Recognises the bar without record numbers by the range and page step UpdateScrollBar gives it;
  // the two places must change together.
  const bool numbered = scroll_->maximum() != 4 || scroll_->pageStep() != 1;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: Move([](TDataSet& ds) { ds.Next(); }); break;
    case QAbstractSlider::SliderSingleStepSub: Move([](TDataSet& ds) { ds.Prior(); }); break;
    case QAbstractSlider::SliderPageStepAdd: Move([rows](TDataSet& ds) { ds.MoveBy(rows); }); break;
    case QAbstractSlider::SliderPageStepSub: Move([rows](TDataSet& ds) { ds.MoveBy(-rows); }); break;
    case QAbstractSlider::SliderToMinimum: Move([](TDataSet& ds) { ds.First(); }); break;
    case QAbstractSlider::SliderToMaximum: Move([](TDataSet& ds) { ds.Last(); }); break;
    case QAbstractSlider::SliderMove:
      // Position 9 means record 10, so from record 4 this moves by 6. Without numbers it returns
      // early, because UpdateScrollBar would pull the slider from under the mouse.
      if (numbered) Move([position](TDataSet& ds) { ds.MoveBy(position + 1 - ds.RecNo()); });
      else return;  // settled when the slider is let go
      break;
    default:  // released
      // A numbered bar has already moved the dataset while being dragged.
      if (numbered) break;
      // Only the two ends mean a move; released in between, the slider goes back to its place.
      if (position <= scroll_->minimum()) Move([](TDataSet& ds) { ds.First(); });
      else if (position >= scroll_->maximum()) Move([](TDataSet& ds) { ds.Last(); });
      break;
  }
  // Puts the slider where the dataset really is, also when the move failed or stopped early.
  UpdateScrollBar();
}

// Returns true when the key is used up here. Home and End without Ctrl are left to the view.
bool TDBGrid::Key(int key, Qt::KeyboardModifiers modifiers) {
  const int rows = model_->VisibleRows();
  const bool ctrl = modifiers & Qt::ControlModifier;
  switch (key) {
    case Qt::Key_Up: Move([](TDataSet& ds) { ds.Prior(); }); return true;
    case Qt::Key_Down: Move([](TDataSet& ds) { ds.Next(); }); return true;
    case Qt::Key_PageUp: Move([rows](TDataSet& ds) { ds.MoveBy(-rows); }); return true;
    case Qt::Key_PageDown: Move([rows](TDataSet& ds) { ds.MoveBy(rows); }); return true;
    case Qt::Key_Home:
      if (!ctrl) return false;
      Move([](TDataSet& ds) { ds.First(); });
      return true;
    case Qt::Key_End:
      if (!ctrl) return false;
      Move([](TDataSet& ds) { ds.Last(); });
      return true;
    default: return false;
  }
}

bool TDBGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_->viewport()) {
    // The event is still passed on, so that the view can lay itself out.
    if (event->type() == QEvent::Resize) FitRows();
    if (event->type() == QEvent::Wheel) {
      const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
      // One wheel notch is 120 units: 240 moves two records, and a smaller turn of 40 still moves
      // one. A positive delta goes towards earlier records.
      const int steps = std::max(1, std::abs(delta) / 120);
      if (delta != 0) Move([&](TDataSet& ds) { ds.MoveBy(delta > 0 ? -steps : steps); });
      // Used up even without a vertical turn, so the view does not scroll by itself.
      return true;
    }
  } else if (watched == view_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (Key(key->key(), key->modifiers())) return true;
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace quor
