// Pieces the qdb table commands share: passwords from an option or the environment, value text
// for the dump layouts, a table opened through a database component, and the container and a
// table opened read-only straight through the table engine.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/tables/QTblTypes.h"
#include "tools/qdb/Command.h"
#include "viewer/stats/CsvExport.h"

namespace quor {
class TQuorDatabase;
class TQuorDatabaseManager;
class TQuorDataManager;
class TQuorTable;
}  // namespace quor

namespace quor::qdb {

// The password options of the table commands, read with FromOptionOrEnv.
inline const OptionSpec kPasswordOption{"password", true,
                                        "password of an encrypted container (default: the QDB_PASSWORD variable)"};
// How long a command that writes waits for another program writing the file.
inline constexpr int kDefaultWaitSeconds = 20;
inline const OptionSpec kWaitOption{"wait", true,
                                    "seconds to wait while another program writes the file (default 20)"};
// The --wait option in milliseconds; a usage error for anything but a whole number 0..3600.
int WaitMsFromOption(const Args& args);

inline const OptionSpec kTablePasswordOption{
    "table-password", true, "password of an encrypted table (default: the QDB_TABLE_PASSWORD variable)"};

// The option's value, else the environment variable's, else empty; in the files' code page.
std::string FromOptionOrEnv(const Args& args, const char* option, const char* variable);

// A CSV cell, quoted only when the value needs it.
std::string Csv(const std::string& v);
using stats::ShortestFloatText;
// Tabs and line breaks inside values would break the plain layout.
std::string Plain(std::string v);

// The container file FILE (positional 0) connected through a database component, and the table
// TABLE (positional 1) opened on it, with --password / --table-password or their variables.
class TableSession {
 public:
  // A session for writing with writeWaitMs >= 0 waits that long for another program writing the
  // file, and fails when it stays held, instead of connecting read-only.
  TableSession(const std::string& shown, const Args& args, bool readOnly, int writeWaitMs = -1);
  ~TableSession();
  TQuorTable& Table() { return *table_; }

 private:
  std::unique_ptr<TQuorDatabase> db_;
  std::unique_ptr<TQuorTable> table_;
};

// What a table opened read-only straight through its data manager is told about its dataset.
// With reportRebuild, stale indexes rebuilt in memory are noted on stderr.
class ReadOnlyDataset : public TPlainTableDataset {
 public:
  ReadOnlyDataset(std::string table, std::string password, bool reportRebuild = false)
      : TPlainTableDataset(std::move(table), std::move(password), true), reportRebuild_(reportRebuild) {}
  void IndexBuildProgress(bool start, bool, double) override;
  // The table it is connected to: a rebuild over records left out for damage is no stale index.
  void SetTable(const TQuorDataManager* dm) { dm_ = dm; }

 private:
  bool reportRebuild_;
  const TQuorDataManager* dm_ = nullptr;
};

// The container connected read-only through a database component, as the programs connect it;
// the engine is shut down with the object.
class Database {
 public:
  Database(const std::string& shown, const std::string& ansiPath, const std::string& password);
  ~Database();
  TQuorDatabaseManager* Manager() const { return manager_; }
  // The container's tables, in the order of their names regardless of letter case.
  std::vector<std::string> TableNames() const;

 private:
  std::unique_ptr<TQuorDatabase> db_;
  TQuorDatabaseManager* manager_ = nullptr;
};

// One table opened read-only; closed again with the object. reportRebuild as for ReadOnlyDataset.
class OpenTable {
 public:
  OpenTable(TQuorDatabaseManager* manager, const std::string& table, const std::string& password,
            bool reportRebuild);
  ~OpenTable();
  bool Ok() const { return dm_ != nullptr; }
  int Code() const { return code_; }
  // Why the table did not open, for the user.
  std::string Why(const std::string& table) const;
  // Whether it did not open because of damage.
  bool Damaged() const { return damaged_; }
  // The error to raise for a table that did not open: damage exits with the damage code.
  QdbError Error(const std::string& table) const { return QdbError(Why(table), damaged_ ? kExitDamage : kExitError); }
  TQuorDataManager& Dm() const { return *dm_; }

 private:
  ReadOnlyDataset ds_;
  TQuorDataManager* dm_ = nullptr;
  int code_;
  std::string error_;
  bool damaged_ = false;
};

// After a read command showed a table: when records of it could not be read, or its index file
// was damaged, says so on the error stream and answers kExitDamage; otherwise kExitOk.
int ReportSkippedRecords(const std::string& shown, const TQuorDataManager& dm);

}  // namespace quor::qdb
