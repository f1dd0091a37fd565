// The results table the viewer shows: table "Test" of the database named "Test", whose file is
// "Results.qdb" in the program's folder. The window sees only the dataset, so any table dataset
// over that file serves.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quor {

class TDataSet;

extern const char* const kResultsFileName;  // "Results.qdb"
extern const char* const kResultsDatabaseName;  // "Test"
extern const char* const kResultsTableName;  // "Test"

// The database component and the table dataset over the results file, set up but not open:
// the database neither in memory nor read-only; the table with empty filter options (partial
// comparison, letter case counting), not in memory, automatic indexes on.
class TResultsTable {
 public:
  virtual ~TResultsTable() = default;
  virtual TDataSet& Table() = 0;
  // Once open: how many records could not be read from damaged pages (the table shows the
  // others), and the engine's description of the damage.
  virtual int DamagedRecords() const { return 0; }
  virtual std::string DamageReport() const { return std::string(); }
};

// Sets up the database component (file `programDir` + "Results.qdb", name "Test") and the table
// dataset (database "Test", table "Test"); raises when that cannot be done.
std::unique_ptr<TResultsTable> CreateResultsTable(const std::string& programDir);

using TResultsTableFactory = std::function<std::unique_ptr<TResultsTable>(const std::string& programDir)>;

}  // namespace quor
