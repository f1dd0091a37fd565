// The data grid: a read-only table of a dataset's records. The model shows only the records of
// the dataset's buffer window that its link asks for (as many as the view has rows), so a
// table of any size costs the same to show; scrolling moves the dataset, not the view.
#pragma once

#include <QAbstractTableModel>
#include <QFrame>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSource.h"

class QScrollBar;
class QTableView;

namespace quor {

class TDataSet;
class TField;

// One column of a grid: the field it shows (ANSI name, any letter case), its title and its
// width in pixels.
struct TGridColumn {
  std::string FieldName;
  QString Title;
  int Width = 64;
};

class TDBGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TDBGridModel(QObject* parent = nullptr);
  ~TDBGridModel() override;

  TDataSource* DataSource() const { return link_->DataSource(); }
  void SetDataSource(TDataSource* source) { link_->SetDataSource(source); }
  TDataSet* DataSet() const { return link_->DataSet(); }
  bool Active() const { return link_->Active(); }

  // With no columns set, the grid shows every visible field under its display label.
  void SetColumns(std::vector<TGridColumn> columns);
  const std::vector<TGridColumn>& Columns() const { return columns_; }
  int ColumnCount() const;
  QString ColumnTitle(int column) const;
  // The field a column shows; nullptr when the dataset is closed or has no such field.
  TField* ColumnField(int column) const;

  // Records the view can show at once: the size of the link's part of the buffer window.
  void SetVisibleRows(int rows);
  int VisibleRows() const { return link_->BufferCount(); }
  // Row of the dataset's active record; -1 while the dataset is closed or empty.
  int ActiveRow() const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // After every change the dataset reports (moves, new contents, open, close).
  void DataSetMoved();

 private:
  class TGridDataLink;
  // Brings the rows in line with the link's window: a full reset when the columns changed,
  // else rows added or removed at the end and every shown cell repainted.
  void Refresh();
  void RowChanged(int row);

  std::unique_ptr<TDataLink> link_;  // a TGridDataLink
  std::vector<TGridColumn> columns_;
  // What the view was last told: rows of the window and columns.
  int shownRows_ = 0;
  int columnsShown_ = 0;
};

// Grid options fixed by its use: titles, row indicator, resizable columns, column and row lines,
// Tab between cells, whole-row selection that stays shown without focus, no editing.
class TDBGrid : public QFrame {
  Q_OBJECT

 public:
  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;

  TDataSource* DataSource() const { return model_->DataSource(); }
  void SetDataSource(TDataSource* source);
  void SetColumns(std::vector<TGridColumn> columns);

  TDBGridModel& Model() { return *model_; }
  QTableView* View() const { return view_; }
  // The dataset's scroll bar (position of the active record among all records).
  QScrollBar* ScrollBar() const { return scroll_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ApplyWidths();
  void FitRows();
  void FollowDataSet();
  void UpdateScrollBar();
  void RowClicked(int row);
  void ScrollAction(int action);
  bool Key(int key, Qt::KeyboardModifiers modifiers);
  // Runs a dataset move; errors go to the application's error box.
  void Move(const std::function<void(TDataSet&)>& move);

  std::unique_ptr<TDBGridModel> model_;
  QTableView* view_;
  QScrollBar* scroll_;
  bool following_ = false;
};

}  // namespace quor
