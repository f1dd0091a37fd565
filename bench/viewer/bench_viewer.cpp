// The viewer's refresh and the classroom's queue of stores, on the results table's shape, with
// SQLite's counterpart measured in the same run:
//   check:   the viewer's test for new results when nothing changed (every half second);
//            SQLite: PRAGMA data_version on an open connection.
//   refresh: reading the table anew after one record was stored by another process, as the
//            viewer does (reopen, first rows of the grid); SQLite: open, the first 20 rows by
//            name, close.
//   queue:   K writer processes (qdb append) started at one moment, each waiting for the others;
//            against the same K run one after another (the floor of the queue).
//
// Usage: bench_viewer [N ...]   (default 10000 100000)
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "engine/files/PFSManager.h"
#include "platform/db/Fields.h"
#include "viewer/ResultsTable.h"

namespace {

using namespace quor;
using namespace quor::bench;

// The order is shared: `Row` chooses a value by position, `MakeOurs` makes positions 5 and 6
// integers, and the SQLite columns follow the same sequence.
const char* const kNames[] = {"CLASS", "NAME", "TEST", "SUBJECT", "TOPIC", "COUNT", "TRUE_COUNT", "ESTIMATION", "DATE"};

// Gives one field's value as text, even for the two numeric columns. Names come from a million
// values, so few repeat and sorting by them has real work; positions 2, 3, 4 and 7 share the
// default with 500 values.
std::string Row(std::mt19937& rng, int field) {
  switch (field) {
    case 0: return std::to_string(5 + rng() % 7) + static_cast<char>('A' + rng() % 4);
    case 1: return "Pupil " + std::to_string(rng() % 1000000);
    case 5: return std::to_string(10 + rng() % 20);
    case 6: return std::to_string(rng() % 10);
    case 8: return "18.12.2026";
    default: return "Text " + std::to_string(rng() % 500);
  }
}

// `dir` must end with a separator, because file names are simply appended to it. The old file is
// removed first since `main` runs several sizes in one folder.
void MakeOurs(const std::string& dir, int n) {
  const std::string file = dir + "Results.qdb";
  std::filesystem::remove(file);
  if (!PFSManager().CreateContainer(file, "", false)) std::abort();
  TQuorDatabase db;
  db.SetDatabaseFileName(file);
  db.SetDatabaseName("Make");
  TQuorTable t;
  t.SetDatabaseName("Make");
  t.SetTableName("Test");
  for (int f = 0; f < 9; ++f) t.FieldDefs().Add(kNames[f], f == 5 || f == 6 ? ftInteger : ftString, f == 5 || f == 6 ? 0 : 60, false);
  t.InternalCreateTable();
  t.Open();
  // The same seed and the same order of `Row` calls as in `MakeSqlite` give both databases
  // identical rows.
  std::mt19937 rng(7);
  for (int i = 0; i < n; ++i) {
    t.Append();
    for (int f = 0; f < 9; ++f) t.FieldByName(kNames[f])->SetAsString(Row(rng, f));
    t.Post();
  }
  // Closes the table, disconnects the database and finalises the engine, in that order, so that
  // `Bench` opens the filled file anew.
  t.Close();
  db.SetConnected(false);
  FinalizeEngine();
}

void MakeSqlite(const std::string& path, int n) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // The NOCASE index matches the ORDER BY of the refresh query, which can then take its first 20
  // names from the index without sorting. BEGIN puts the inserts into one transaction instead of a
  // commit for each row.
  Exec(db, "CREATE TABLE t(class TEXT, name TEXT, test TEXT, subject TEXT, topic TEXT, count INT, true_count INT, "
           "estimation TEXT, date TEXT); CREATE INDEX t_name ON t(name COLLATE NOCASE); BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
  std::mt19937 rng(7);
  for (int i = 0; i < n; ++i) {
    for (int f = 0; f < 9; ++f) {
      const std::string v = Row(rng, f);
      // Parameters count from 1, hence `f + 1`. SQLITE_TRANSIENT makes SQLite copy the text, as
      // `v` is gone before the statement is stepped.
      sqlite3_bind_text(ins, f + 1, v.c_str(), -1, SQLITE_TRANSIENT);
    }
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

// Returns the command's exit code, or -1 when the shell did not exit normally, so comparing with 0
// catches both kinds of failure.
int Run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Builds the shell command for one store by a separate process. `i` only makes the name distinct:
// the callers use 0 to 4, 100 to 129 and 200 to 229. Standard output is dropped to keep it out of
// the printed figures.
std::string Append(const std::string& dir, int i) {
  return std::string(QUOR_BIN_DIR) + "/qdb append " + dir + "Results.qdb Test CLASS=7A NAME=New" + std::to_string(i) +
         " TRUE_COUNT=3 >/dev/null";
}

void Bench(const std::string& dir, int n) {
  MakeOurs(dir, n);
  MakeSqlite(dir + "peer.db", n);
  std::unique_ptr<TResultsTable> results = CreateResultsTable(dir);
  TDataSet& t = results->Table();
  t.Open();
  // Sorted by name so that the first rows read below correspond to SQLite's ORDER BY.
  results->SortBy("NAME", false);

  constexpr int kChecks = 2000;
  Clock::time_point at = Clock::now();
  uint64_t stamps = 0;
  // One check is too short to time alone, so 2000 are timed together and averaged. The sum is used
  // in the printout, which keeps the calls' results in use.
  for (int i = 0; i < kChecks; ++i) stamps += results->ChangeStamp();
  const double check = Seconds(at) / kChecks;
  sqlite3* peer = nullptr;
  sqlite3_open((dir + "peer.db").c_str(), &peer);
  at = Clock::now();
  for (int i = 0; i < kChecks; ++i) Exec(peer, "PRAGMA data_version");
  const double peerCheck = Seconds(at) / kChecks;
  sqlite3_close(peer);

  constexpr int kRefreshes = 5;
  double refresh = 0;
  for (int i = 0; i < kRefreshes; ++i) {
    // The store is finished before the clock starts, so only the reading is timed, and each round
    // finds one new record.
    if (Run(Append(dir, i)) != 0) std::abort();
    at = Clock::now();
    results->Reopen();
    t.First();
    // Stops early if the table has fewer than 20 rows.
    for (int r = 0; r < 20 && !t.Eof(); ++r) t.Next();
    refresh += Seconds(at);
  }
  refresh /= kRefreshes;
  at = Clock::now();
  // Each round opens and closes its own connection, so opening is part of the time. Nothing is
  // added to the SQLite file between rounds.
  for (int i = 0; i < kRefreshes; ++i) {
    sqlite3* db = nullptr;
    sqlite3_open((dir + "peer.db").c_str(), &db);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM t ORDER BY name COLLATE NOCASE LIMIT 20", -1, &q, nullptr);
    while (sqlite3_step(q) == SQLITE_ROW) {
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
  }
  const double peerRefresh = Seconds(at) / kRefreshes;
  // This process lets go of its table and engine before the writers start, so they compete only
  // with one another.
  t.Close();
  results.reset();
  FinalizeEngine();

  constexpr int kWriters = 30;
  std::string all;
  // Each command ends in `&`, so the shell starts all 30 without waiting; the closing `wait` makes
  // the timing last until the final one ends.
  for (int i = 0; i < kWriters; ++i) all += Append(dir, 100 + i) + " & ";
  at = Clock::now();
  if (Run("(" + all + "wait)") != 0) std::abort();
  const double queue = Seconds(at);
  at = Clock::now();
  // The same number of stores, but each starts only after the previous one has ended. A queue
  // ratio below 1 means that starting them together was quicker.
  for (int i = 0; i < kWriters; ++i)
    if (Run(Append(dir, 200 + i)) != 0) std::abort();
  const double serial = Seconds(at);

  std::printf("N=%d\n", n);
  std::printf("  check, nothing changed: %9.4f ms   SQLite %9.4f ms   ratio %.2f   (stamp %llu)\n", check * 1e3,
              peerCheck * 1e3, check / peerCheck, static_cast<unsigned long long>(stamps % 10));
  std::printf("  refresh after a store:  %9.2f ms   SQLite %9.2f ms   ratio %.1f\n", refresh * 1e3, peerRefresh * 1e3,
              refresh / peerRefresh);
  std::printf("  %d writers at once:     %9.1f ms   one after another %9.1f ms   ratio %.2f\n", kWriters, queue * 1e3,
              serial * 1e3, queue / serial);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000};
  // The trailing slash is required by the helpers, which append file names directly.
  const std::string dir = std::filesystem::temp_directory_path().string() + "/quor-bench-viewer-" +
                          std::to_string(::getpid()) + "/";
  std::filesystem::create_directories(dir);
  // The sizes run in turn in the same folder, each rebuilding both databases.
  for (int n : sizes) Bench(dir, n);
  std::filesystem::remove_all(dir);
  return 0;
}
