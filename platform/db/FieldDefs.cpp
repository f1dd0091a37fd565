#include "platform/db/FieldDefs.h"

#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Strings.h"

namespace quor {

TField* TFieldDef::CreateField(TDataSet& dataset) const {
  std::unique_ptr<TField> f = CreateFieldOfType(dataType_, size_);
  f->SetFieldName(name_);
  f->SetRequired(required_);
  return dataset.AddField(std::move(f));
}

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
  items_.push_back(std::make_unique<TFieldDef>(std::move(name), type, size, required, Count() + 1));
  return *items_.back();
}

int TFieldDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (AnsiSameText(items_[i]->Name(), name)) return static_cast<int>(i);
  return -1;
}

TFieldDef* TFieldDefs::Find(std::string_view name) {
  int i = IndexOf(name);
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

TFieldDef& TFieldDefs::FieldByName(std::string_view name) {
  TFieldDef* d = Find(name);
  if (!d) DatabaseError("Field '" + std::string(name) + "' not found");
  return *d;
}

void TFieldDefs::Update() {
  if (dataset_) dataset_->InitFieldDefs();
  updated_ = true;
}

}  // namespace quor
