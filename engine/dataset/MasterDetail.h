// The master/detail link: a detail dataset shows only the records whose index fields equal the
// master dataset's current values. The link follows the master through a data source; the
// restriction itself is an expression of the filter language built from the master's values.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"

namespace quor {

class TQuorMasterDataLink : public TDataLink {
 public:
  using TCallback = std::function<void()>;

  // `detail` is the dataset restricted by the link; the callbacks are its OnMasterChange and
  // OnMasterDisable.
  TQuorMasterDataLink(TDataSet* detail, TCallback onMasterChange, TCallback onMasterDisable);

  TDataSet* Detail() const { return detail_; }
  const std::string& FieldNames() const { return fieldNames_; }
  // The MasterFields setter: a different text is stored and the link re-reads its fields.
  void SetFieldNames(const std::string& value);
  // The master fields named by FieldNames, while the link is active.
  const std::vector<TField*>& Fields() const { return fields_; }
  // Active with at least one master field: the restriction applies.
  bool Restricting() const { return Active() && !fields_.empty(); }
  // The MasterSource setter: refuses a source that is linked to the detail dataset itself
  // ("TQuorDataSet.SetDataSource - Invalid DataSource").
  void SetMasterSource(TDataSource* source);

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet* detail_;
  std::string fieldNames_;
  std::vector<TField*> fields_;
  TCallback onMasterChange_;
  TCallback onMasterDisable_;
};

// The master/detail condition for the master fields' current values against the detail's index
// fields (`indexField(i)` = the detail field that is key field i of its current index):
// "(F = value)" or "(F IS NULL )" for the first field, " and (F = value)" or " and (F IS NULL)"
// for the others, string values quoted with inner quotes doubled.
std::string BuildMasterConditionText(const std::vector<TField*>& masterFields,
                                     const std::function<TField*(int)>& indexField);

// The new-record step of a detail table: the master's key values into the detail's index fields.
void CopyMasterValues(const TQuorMasterDataLink& link, const std::function<TField*(int)>& indexField);

}  // namespace quor
