/*
 * Keeps a detail dataset in step with its master. The link resolves the master fields by name and
 * turns master events into one callback when there are values to restrict by and another when
 * there are none. The helpers write the restriction as filter text and copy master values into a
 * detail record; both pair master field i with index field i, so the names must follow the index
 * order.
 */
#include "engine/dataset/MasterDetail.h"

#include <algorithm>

#include "platform/rtl/Exceptions.h"

namespace quor {

TQuorMasterDataLink::TQuorMasterDataLink(TDataSet* detail, TCallback onMasterChange, TCallback onMasterDisable)
    : detail_(detail), onMasterChange_(std::move(onMasterChange)), onMasterDisable_(std::move(onMasterDisable)) {}

void TQuorMasterDataLink::SetFieldNames(const std::string& value) {
  if (value == fieldNames_) return;
  fieldNames_ = value;
  ActiveChanged();
}

void TQuorMasterDataLink::SetMasterSource(TDataSource* source) {
  if (source && detail_ && detail_->IsLinkedTo(source))
    throw Exception("TQuorDataSet.SetDataSource - Invalid DataSource");
  SetDataSource(source);
}

void TQuorMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active() && DataSet()) {
    // If the lookup raises, the list stays empty, Restricting answers false and neither callback
    // runs.
    try {
      fields_ = DataSet()->GetFieldList(fieldNames_);
    } catch (...) {
      fields_.clear();
      throw;
    }
  }
  if (detail_ && detail_->Active()) {
    if (!fields_.empty()) {
      if (onMasterChange_) onMasterChange_();
    } else if (onMasterDisable_) {
      onMasterDisable_();
    }
  }
}

void TQuorMasterDataLink::CheckBrowseMode() {
  if (detail_ && detail_->Active()) detail_->CheckBrowseMode();
}

void TQuorMasterDataLink::RecordChanged(TField* field) {
  if (!DataSet() || DataSet()->State() == dsSetKey || !detail_ || !detail_->Active() || fields_.empty()) return;
  // A null field stands for a change of the whole record and passes; a single field counts only if
  // it is one of the master fields.
  if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  if (onMasterChange_) onMasterChange_();
}

// Values 12 and it's for index fields No and Name give (No = 12) and (Name = 'it''s').
std::string BuildMasterConditionText(const std::vector<TField*>& masterFields,
                                     const std::function<TField*(int)>& indexField) {
  std::string text;
  for (size_t i = 0; i < masterFields.size(); ++i) {
    TField* master = masterFields[i];
    TField* detail = indexField(static_cast<int>(i));
    std::string value = master->AsString();
    if (detail->DataType() == ftString || detail->DataType() == ftWideString) {
      std::string quoted = "'";
      for (char c : value) {
        quoted.push_back(c);
        if (c == '\'') quoted.push_back(c);
      }
      value = quoted + "'";
    }
    // An empty string, '' once quoted, is treated like Null and becomes an IS NULL condition.
    const bool hasValue = !master->IsNull() && !value.empty() && value != "''";
    if (i > 0) text += " and ";
    if (hasValue) text += "(" + detail->FieldName() + " = " + value + ")";
    else text += "(" + detail->FieldName() + (i == 0 ? " IS NULL )" : " IS NULL)");
  }
  return text;
}

void CopyMasterValues(const TQuorMasterDataLink& link, const std::function<TField*(int)>& indexField) {
  if (!link.Restricting()) return;
  const std::vector<TField*>& fields = link.Fields();
  for (size_t i = 0; i < fields.size(); ++i) indexField(static_cast<int>(i))->SetAsVariant(fields[i]->AsVariant());
}

}  // namespace quor
