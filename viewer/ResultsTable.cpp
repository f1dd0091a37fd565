#include "viewer/ResultsTable.h"

#include "engine/database/QuorDatabase.h"
#include "engine/dataset/QuorTable.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/rtl/Strings.h"

namespace quor {

const char* const kResultsFileName = "Results.qdb";
const char* const kResultsDatabaseName = "Test";
const char* const kResultsTableName = "Test";

namespace {

class TQuorResultsTable : public TResultsTable {
 public:
  explicit TQuorResultsTable(const std::string& programDir) {
    // Engine paths are ANSI; the program's folder comes as UTF-8.
    database_.SetDatabaseFileName(Utf8ToAnsi(programDir) + kResultsFileName);
    database_.SetDatabaseName(kResultsDatabaseName);
    table_.SetDatabaseName(kResultsDatabaseName);
    table_.SetTableName(kResultsTableName);
    table_.SetAutoIndexes(true);
  }
  ~TQuorResultsTable() override { table_.Close(); }

  TDataSet& Table() override { return table_; }
  int DamagedRecords() const override {
    const TQuorDataManager* dm = table_.DataManager();
    return dm ? dm->DamagedRecordCount() : 0;
  }
  std::string DamageReport() const override {
    const TQuorDataManager* dm = table_.DataManager();
    return dm ? dm->DamageReport() : std::string();
  }

 private:
  TQuorDatabase database_;  // outlives the table that connects through it
  TQuorTable table_;
};

}  // namespace

std::unique_ptr<TResultsTable> CreateResultsTable(const std::string& programDir) {
  return std::make_unique<TQuorResultsTable>(programDir);
}

}  // namespace quor
