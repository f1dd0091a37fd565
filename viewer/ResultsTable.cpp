#include "viewer/ResultsTable.h"

#include <sys/stat.h>

#include <fstream>
#include <map>

#include "engine/container/ChangeStamp.h"
#include "engine/database/QuorDatabase.h"
#include "engine/dataset/QuorTable.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Strings.h"

namespace quor {

const char* const kResultsFileName = "Results.qdb";
const char* const kResultsDatabaseName = "Test";
const char* const kResultsTableName = "Test";
const char* const kPendingResultsFileName = "Results.pending";

void TResultsTable::Reopen() {
  Table().Close();
  Table().Open();
}

bool TResultsTable::SortBy(const std::string&, bool) { return false; }

namespace {

class TQuorResultsTable : public TResultsTable {
 public:
  explicit TQuorResultsTable(const std::string& programDir) {
    // Engine paths are ANSI; the program's folder comes as UTF-8.
    path_ = Utf8ToAnsi(programDir) + kResultsFileName;
    database_.SetDatabaseFileName(path_);
    database_.SetDatabaseName(kResultsDatabaseName);
    database_.SetReadOnly(true);
    table_.SetDatabaseName(kResultsDatabaseName);
    table_.SetTableName(kResultsTableName);
    table_.SetReadOnly(true);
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

  // Moves at every writer's checkpoint; reading it writes nothing and takes no lock.
  uint64_t ChangeStamp() override { return ReadChangeStamp(path_); }

  void Reopen() override {
    table_.Close();
    // The container is read again only once no one holds it open in this program.
    database_.SetConnected(false);
    descendingIndexes_.clear();
    table_.Open();
    ApplySort();
  }

  bool SortBy(const std::string& field, bool descending) override {
    sortField_ = field;
    descending_ = descending;
    if (table_.Active()) ApplySort();
    return true;
  }

 private:
  // Ascending orders come from the automatic indexes (case-insensitive for texts); a descending
  // one is built in memory once per open, and never written, as the connection is read-only.
  void ApplySort() {
    if (sortField_.empty()) {
      table_.SetIndexName("");
    } else if (!descending_) {
      table_.SetIndexFieldNames(sortField_);
    } else {
      std::string& name = descendingIndexes_[AnsiUpperCase(sortField_)];
      if (name.empty()) {
        const TField* field = table_.FieldByName(sortField_);
        const bool text = field->DataType() == ftString || field->DataType() == ftWideString;
        name = table_.DataManager()->CreateTemporaryIndex(sortField_, sortField_, text ? sortField_ : "");
        table_.UpdateIndexDefs();
      }
      table_.SetIndexName(name);
    }
  }

  std::string path_;
  TQuorDatabase database_;  // outlives the table that connects through it
  TQuorTable table_;
  std::string sortField_;
  bool descending_ = false;
  std::map<std::string, std::string> descendingIndexes_;  // field (upper case) -> index name
};

}  // namespace

std::unique_ptr<TResultsTable> CreateResultsTable(const std::string& programDir) {
  return std::make_unique<TQuorResultsTable>(programDir);
}

int PendingResultCount(const std::string& programDir) {
  std::ifstream in(programDir + kPendingResultsFileName, std::ios::binary);
  if (!in) {
    struct stat st {};
    return ::stat((programDir + kPendingResultsFileName).c_str(), &st) == 0 ? -1 : 0;
  }
  // One result a line: "R" or "P" and its fields, tab-separated; comments and other lines are not results.
  int count = 0;
  for (std::string line; std::getline(in, line);)
    if (line.size() > 2 && (line[0] == 'R' || line[0] == 'P') && line[1] == '\t') ++count;
  if (in.bad()) return -1;
  return count;
}

}  // namespace quor
