// The table component programs place on their forms: the engine's dataset plus the master/detail
// link, in-memory switching and the settings a form stores.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/dataset/QuorDataset.h"

namespace quor {

class TDataSource;
class TQuorMasterDataLink;

class TQuorTable : public TQuorDataset {
 public:
  TQuorTable();
  ~TQuorTable() override;

  // The master fields (names separated by ";") whose values select this table's records by the
  // key fields of its current index.
  const std::string& MasterFields() const;
  void SetMasterFields(const std::string& value);
  TDataSource* MasterSource() const;
  // "TQuorDataSet.SetDataSource - Invalid DataSource" for a source linked to this table.
  void SetMasterSource(TDataSource* value);
  // While open: an in-memory table is saved back before it leaves memory, the dataset reopens
  // with the new value.
  void SetInMemory(bool value);

  TDataSource* GetDataSource() override { return MasterSource(); }
  TQuorMasterDataLink& MasterLink() const { return *masterLink_; }

 protected:
  const std::vector<TField*>* ActiveMasterFields() const override;
  void RefreshMasterDetail() override;
  // New detail records take the master's key values before the new-record event.
  void DoOnNewRecord() override;

 private:
  void OnMasterChange();
  void OnMasterDisable();
  TField* IndexField(int i) { return GetIndexField(i); }

  std::unique_ptr<TQuorMasterDataLink> masterLink_;
};

}  // namespace quor
