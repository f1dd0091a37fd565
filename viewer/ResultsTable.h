// The results table the viewer shows: table "Test" of the database named "Test", whose file is
// "Results.qdb" in the program's folder. The window sees only the dataset, so any table dataset
// over that file serves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quor {

class TDataSet;

extern const char* const kResultsFileName;  // "Results.qdb"
extern const char* const kResultsDatabaseName;  // "Test"
extern const char* const kResultsTableName;  // "Test"
extern const char* const kPendingResultsFileName;  // "Results.pending"

// The database component and the table dataset over the results file, set up but not open:
// the database read-only (the viewer never writes, so it never keeps a tester from storing)
// and not in memory; the table with empty filter options (partial comparison, letter case
// counting), not in memory, automatic indexes on.
class TResultsTable {
 public:
  virtual ~TResultsTable() = default;
  virtual TDataSet& Table() = 0;
  // A value that moves whenever a writer may have changed the table since it was last read;
  // 0 when the table cannot tell (it is then refreshed only on demand).
  virtual uint64_t ChangeStamp() { return 0; }
  // Reads the table anew as the file holds it now: closed, let go and opened again, in the
  // same order. The filter settings stay with the dataset.
  virtual void Reopen();
  // Orders the records by `field` (ANSI name), descending or not; an empty name is record-id
  // order. False when this table cannot sort.
  virtual bool SortBy(const std::string& field, bool descending);
  // Once open: how many records could not be read from damaged pages (the table shows the
  // others), and the engine's description of the damage.
  virtual int DamagedRecords() const { return 0; }
  virtual std::string DamageReport() const { return std::string(); }
};

// Sets up the database component (file `programDir` + "Results.qdb", name "Test") and the table
// dataset (database "Test", table "Test"); raises when that cannot be done.
std::unique_ptr<TResultsTable> CreateResultsTable(const std::string& programDir);

using TResultsTableFactory = std::function<std::unique_ptr<TResultsTable>(const std::string& programDir)>;

// How many results the testers keep in "Results.pending" in `programDir` (UTF-8, ending with
// '/') because they could not store them yet; 0 without the file, -1 when it cannot be read.
int PendingResultCount(const std::string& programDir);

}  // namespace quor
