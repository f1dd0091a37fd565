/*
 * Keeps a label's text in step with one field of a dataset. The data link's notifications, and a
 * change of source or field name, end in DataChange, which looks the field up again by name and
 * sets the whole text.
 */
#include "platform/forms/DBText.h"

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/Fields.h"
#include "platform/forms/QtAnsi.h"

namespace quor {

class TDBText::TTextDataLink : public TDataLink {
 public:
  explicit TTextDataLink(TDBText& text) : text_(text) {}

 protected:
  void ActiveChanged() override { text_.DataChange(); }
  void DataSetChanged() override { text_.DataChange(); }
  void LayoutChanged() override { text_.DataChange(); }
  void RecordChanged(TField* field) override {
    // A null field counts as a change that may touch any field; a change to a different field is
    // skipped.
    if (!field || field == text_.Field()) text_.DataChange();
  }

 private:
  TDBText& text_;
};

TDBText::TDBText(QWidget* parent) : QLabel(parent), link_(std::make_unique<TTextDataLink>(*this)) {
  // Drawn from the top, as a caption beside it is.
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

// Detaches first: a notification during member destruction could read dataField_, which is
// destroyed before link_.
TDBText::~TDBText() { link_->SetDataSource(nullptr); }

TDataSource* TDBText::DataSource() const { return link_->DataSource(); }

void TDBText::SetDataSource(TDataSource* source) {
  link_->SetDataSource(source);
  DataChange();
}

void TDBText::SetDataField(std::string name) {
  dataField_ = std::move(name);
  DataChange();
}

TField* TDBText::Field() const {
  TDataSet* ds = link_->DataSet();
  if (!link_->Active() || !ds || dataField_.empty()) return nullptr;
  return ds->FindField(dataField_);
}

void TDBText::DataChange() {
  QString shown;
  TField* field = Field();
  // An open dataset can have the field but no record to read, so the text then stays blank.
  if (field && !field->DataSet()->IsEmpty()) {
    try {
      shown = AnsiToQString(field->DisplayText());
    } catch (const std::exception&) {
      // A value the field cannot show leaves the text empty; the grid shows the same.
    }
  }
  setText(shown);
}

}  // namespace quor
