/*
 * Ties a dataset to a master link and lets it move in and out of memory. When the link reports a
 * change, the condition is rebuilt from the master fields and the records are selected anew; when
 * the link is disabled, only the selection runs again. ActiveMasterFields hands out fields only
 * while the link restricts.
 */
#include "engine/dataset/QuorTable.h"

#include "engine/dataset/MasterDetail.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/DataSource.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

TQuorTable::TQuorTable()
    : masterLink_(std::make_unique<TQuorMasterDataLink>(this, [this] { OnMasterChange(); },
                                                        [this] { OnMasterDisable(); })) {}

TQuorTable::~TQuorTable() {
  try {
    Close();
  } catch (const std::exception& e) {
    // Nobody to raise to: a close that could not store is shown, as the table object would.
    ShowTableMessage(e.what());
  } catch (...) {
  }
  masterLink_.reset();
}

const std::string& TQuorTable::MasterFields() const { return masterLink_->FieldNames(); }
void TQuorTable::SetMasterFields(const std::string& value) { masterLink_->SetFieldNames(value); }
TDataSource* TQuorTable::MasterSource() const { return masterLink_->DataSource(); }
void TQuorTable::SetMasterSource(TDataSource* value) { masterLink_->SetMasterSource(value); }

const std::vector<TField*>* TQuorTable::ActiveMasterFields() const {
  return masterLink_ && masterLink_->Restricting() ? &masterLink_->Fields() : nullptr;
}

void TQuorTable::OnMasterChange() {
  BuildMasterCondition(masterLink_->Fields());
  RebuildAndRefresh();
}

void TQuorTable::OnMasterDisable() { RebuildAndRefresh(); }

void TQuorTable::RefreshMasterDetail() {
  if (!masterLink_->Restricting()) return;
  // The master is refreshed first, so that the condition is built from its refreshed values.
  masterLink_->DataSet()->Refresh();
  BuildMasterCondition(masterLink_->Fields());
  RebuildAndRefresh();
}

void TQuorTable::DoOnNewRecord() {
  CopyMasterValues(*masterLink_, [this](int i) { return IndexField(i); });
  TQuorDataset::DoOnNewRecord();
}

void TQuorTable::SetInMemory(bool value) {
  if (!Active()) {
    StoreInMemory(value);
    return;
  }
  const bool leavingMemory = InMemory() && !value;
  // Saving comes before closing, so a save that raises leaves the dataset open and still in
  // memory. The in-memory table is deleted only after the close.
  if (leavingMemory) InternalSaveTable();
  Close();
  if (leavingMemory) InternalDeleteTable();
  StoreInMemory(value);
  Open();
}

}  // namespace quor
