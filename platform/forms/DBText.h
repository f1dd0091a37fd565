// A data-aware text: a label that shows one field of a dataset's active record and follows it
// as the record changes or the dataset moves.
#pragma once

#include <QLabel>
#include <memory>
#include <string>

namespace quor {

class TDataLink;
class TDataSource;
class TField;

class TDBText : public QLabel {
  Q_OBJECT

 public:
  explicit TDBText(QWidget* parent = nullptr);
  ~TDBText() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* source);
  // ANSI field name, found whatever the letter case.
  const std::string& DataField() const { return dataField_; }
  void SetDataField(std::string name);
  // The field shown; nullptr while the dataset is closed or has no such field.
  TField* Field() const;

 private:
  class TTextDataLink;
  void DataChange();

  std::unique_ptr<TDataLink> link_;  // a TTextDataLink
  std::string dataField_;
};

}  // namespace quor
