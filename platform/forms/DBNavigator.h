// The record navigator: buttons that move a dataset to its first, prior, next and last record,
// each disabled where its move could go nowhere.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class QToolButton;

namespace quor {

class TDataLink;
class TDataSource;
class TDataSet;

enum class TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast };
using enum TNavigateBtn;
constexpr int kNavigateButtons = 4;

class TDBNavigator : public QWidget {
  Q_OBJECT

 public:
  explicit TDBNavigator(QWidget* parent = nullptr);
  ~TDBNavigator() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* source);

  // Hidden buttons give their room to the visible ones.
  bool ButtonVisible(TNavigateBtn button) const { return visible_[Index(button)]; }
  void SetButtonVisible(TNavigateBtn button, bool visible);
  // The hint of a button, shown as its tool tip while ShowHint is on.
  const QString& Hint(TNavigateBtn button) const { return hints_[Index(button)]; }
  void SetHint(TNavigateBtn button, const QString& hint);
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool show);

  QToolButton* Button(TNavigateBtn button) const { return buttons_[Index(button)]; }
  // What a press of the button does; errors of the move go to the application's error box.
  void BtnClick(TNavigateBtn button);

  // After the move of a pressed button.
  std::function<void(TNavigateBtn)> OnClick;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  class TNavDataLink;
  static size_t Index(TNavigateBtn b) { return static_cast<size_t>(b); }
  void UpdateButtons();
  void LayoutButtons();
  void UpdateHints();

  std::unique_ptr<TDataLink> link_;  // a TNavDataLink
  std::array<QToolButton*, kNavigateButtons> buttons_{};
  std::array<bool, kNavigateButtons> visible_{true, true, true, true};
  std::array<QString, kNavigateButtons> hints_;
  bool showHint_ = false;
};

}  // namespace quor
