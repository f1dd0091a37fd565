// The window shown while the indexes of a table are rebuilt: the table's name and a gauge.
#pragma once

#include <QDialog>
#include <memory>

class QLabel;

namespace Ui {
class FormBuildIndex;
}

namespace quor {

class ITableDataset;
class TQTGauge;

class TFormBuildIndex : public QDialog {
  Q_OBJECT

 public:
  explicit TFormBuildIndex(QWidget* parent = nullptr);
  ~TFormBuildIndex() override;

  QLabel* lbTable() const;
  TQTGauge* Gauge() const { return gauge_; }

 private:
  std::unique_ptr<Ui::FormBuildIndex> ui_;
  TQTGauge* gauge_;  // child of the form, freed with it
};

// The index-building progress step for `dataset`: the window comes up at the start, follows the
// percentage and goes at the end. Datasets of one table rebuilt together share one window, which
// goes when the last of them has seen the end.
void IndexBuildWindowStep(ITableDataset& dataset, bool start, bool finish, double percent);
// The window on screen, or nullptr.
TFormBuildIndex* ActiveBuildIndexWindow();

// Installs the window as the engine's index-building progress display.
void RegisterIndexBuildWindow();

}  // namespace quor
