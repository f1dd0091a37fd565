// What the database manager needs of the engine's datasets: their database naming and modes, and
// a way to close them and to make them read-only. The engine's dataset derives from this.
#pragma once

#include <string>

namespace quor {

class TQuorDatabase;

class TQuorDatasetBase {
 public:
  TQuorDatasetBase() = default;
  virtual ~TQuorDatasetBase() = default;
  TQuorDatasetBase(const TQuorDatasetBase&) = delete;
  TQuorDatasetBase& operator=(const TQuorDatasetBase&) = delete;

  // The dataset's database alias or folder, and its container file path.
  virtual std::string DatasetDatabaseName() const = 0;
  virtual std::string DatasetDatabaseFileName() const = 0;
  virtual bool DatasetInMemory() const = 0;
  virtual bool DatasetReadOnly() const = 0;
  // The database is read-only: refuse every change from now on, without closing.
  virtual void MakeReadOnlyByDatabase() = 0;
  // The database goes away: close the dataset. Must do nothing when the dataset is closed or
  // already closing, because closing reaches the manager's RemoveDataset, which calls this again.
  virtual void CloseByDatabase() = 0;

  // The name a dataset opens its database by: the file name when set, else the alias.
  std::string DatabaseLookupName() const;
  // The database component the dataset belongs to, found by that name; null when none.
  TQuorDatabase* Database() const;
};

}  // namespace quor
