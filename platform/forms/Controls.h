// Small control helpers for forms built from .ui files.
#pragma once

#include <QLabel>
#include <QRadioButton>
#include <QString>

namespace quor {

// Labels size themselves to their caption, as the designed labels do, so that centring by
// width works on the text actually shown.
inline void SetLabelCaption(QLabel* label, const QString& caption) {
  label->setText(caption);
  label->adjustSize();
}

// Unchecks a button of an exclusive group (Qt refuses to uncheck the checked one directly).
inline void UncheckRadio(QRadioButton* button) {
  const bool exclusive = button->autoExclusive();
  button->setAutoExclusive(false);
  button->setChecked(false);
  button->setAutoExclusive(exclusive);
}

}  // namespace quor
