/*
 * Turns index-building callbacks from the engine into one shared progress window.
 * RegisterIndexBuildWindow installs IndexBuildWindowStep as the hook, and each step works on a
 * static state holding the window and the set of datasets under rebuild. A start step adds the
 * dataset and creates the window if needed, later steps move the gauge, and a finish step removes
 * the dataset and closes the window once the set is empty.
 */
#include "engine/ui/FormBuildIndex.h"

#include <QApplication>
#include <QLabel>
#include <cmath>
#include <set>

#include "engine/tables/QTblTypes.h"
#include "engine/ui/QTGauge.h"
#include "platform/forms/Fonts.h"
#include "platform/forms/QtAnsi.h"
#include "ui_FormBuildIndex.h"

namespace quor {

TFormBuildIndex::TFormBuildIndex(QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::FormBuildIndex>()) {
  ui_->setupUi(this);
  setFixedSize(242, 76);
  gauge_ = new TQTGauge(this);  // owned by the form through the widget tree
  gauge_->SetColor1(clWhite);
  gauge_->SetColor2(clBlue);
  gauge_->setGeometry(46, 49, 162, 27);
  ApplyDesignedFonts(this);
}

TFormBuildIndex::~TFormBuildIndex() = default;

QLabel* TFormBuildIndex::lbTable() const { return ui_->lbTable; }

namespace {

// The one window of a rebuild and the datasets whose controls it holds disabled.
struct BuildWindowState {
  std::unique_ptr<TFormBuildIndex> window;
  std::set<ITableDataset*> datasets;
  ~BuildWindowState() {
    // At program end the application may be gone already, and its windows with it.
    if (!QApplication::instance()) (void)window.release();
  }
};
BuildWindowState& State() {
  static BuildWindowState state;
  return state;
}

// Under the default rounding mode halves go to the even neighbour: 33.4 gives 33, 66.6 gives 67
// and 2.5 gives 2.
int Rounded(double percent) { return static_cast<int>(std::nearbyint(percent)); }

}  // namespace

TFormBuildIndex* ActiveBuildIndexWindow() { return State().window.get(); }

void IndexBuildWindowStep(ITableDataset& dataset, bool start, bool finish, double percent) {
  // Handles pending events at each step, so windows can repaint during the rebuild.
  QApplication::processEvents();
  BuildWindowState& s = State();
  if (start) {
    // Only the first start of a dataset disables its controls, so a repeated start still needs
    // just one enable.
    if (s.datasets.insert(&dataset).second) dataset.DisableControls();
    if (!s.window) {
      s.window = std::make_unique<TFormBuildIndex>();
      s.window->lbTable()->setText(AnsiToQString(dataset.DatasetTableName()));
      s.window->Gauge()->SetProgress(Rounded(percent));
      s.window->show();
    } else {
      s.window->Gauge()->SetProgress(Rounded(percent));
    }
    return;
  }
  if (s.window) s.window->Gauge()->SetProgress(Rounded(percent));
  if (finish) {
    // An end without a start finds nothing to erase, so it must not enable controls that were
    // never disabled here.
    const bool held = s.datasets.erase(&dataset) > 0;
    if (s.datasets.empty()) s.window.reset();
    if (held) dataset.EnableControls();
  }
}

void RegisterIndexBuildWindow() { SetIndexBuildWindowHook(IndexBuildWindowStep); }

}  // namespace quor
