/*
 * Builds field objects from stored definitions and hands their ownership to the dataset.
 */
#include "platform/db/FieldDefs.h"

#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"

namespace quor {

TField* TFieldDef::CreateField(TDataSet& dataset) const {
  std::unique_ptr<TField> f = CreateFieldOfType(dataType_, size_);
  f->SetFieldName(name_);
  f->SetRequired(required_);
  return dataset.AddField(std::move(f));
}

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
  // Count() is read before the append, so the first definition gets number 1.
  return Append(std::make_unique<TFieldDef>(std::move(name), type, size, required, Count() + 1));
}

void TFieldDefs::Update() {
  if (dataset_) dataset_->InitFieldDefs();
  updated_ = true;
}

}  // namespace quor
