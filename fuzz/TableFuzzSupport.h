// A dataset stand-in for opening tables in the fuzz targets and the seed maker.
#pragma once

#include <string>

#include "engine/tables/QTblTypes.h"

namespace quor::fuzz {

class TFuzzDataset : public ITableDataset {
 public:
  std::string table = "T";
  std::string DatasetTableName() const override { return table; }
  bool DatasetInMemory() const override { return false; }
  bool DatasetTemporary() const override { return false; }
  bool DatasetReadOnly() const override { return false; }
  void MakeReadOnlyByTable() override {}
  std::string DatasetPassword() const override { return "fuzz"; }
  int DatasetCacheSetting() const override { return -1; }
  bool DatasetCacheOption() const override { return false; }
  void IndexBuildProgress(bool, bool, double) override {}
  void DisableControls() override {}
  void EnableControls() override {}
};

}  // namespace quor::fuzz
