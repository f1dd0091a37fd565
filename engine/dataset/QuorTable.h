// The table component programs place on their forms: the engine's dataset plus the master source,
// in-memory switching and the settings a form stores.
#pragma once

#include <string>

#include "engine/dataset/QuorDataset.h"

namespace quor {

class TDataSource;

class TQuorTable : public TQuorDataset {
 public:
  TQuorTable() = default;
  ~TQuorTable() override;

  const std::string& MasterFields() const { return masterFields_; }
  void SetMasterFields(const std::string& value);
  TDataSource* MasterSource() const { return masterSource_; }
  void SetMasterSource(TDataSource* value);
  // While open: an in-memory table is saved back before it leaves memory, the dataset reopens
  // with the new value.
  void SetInMemory(bool value);

  TDataSource* GetDataSource() override { return masterSource_; }

 protected:
  bool MasterLinkActive() const override;

 private:
  std::string masterFields_;
  TDataSource* masterSource_ = nullptr;
};

}  // namespace quor
