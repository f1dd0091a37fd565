// The classroom path against SQLite in one run: one result stored durably per connection, on a
// results table that already holds N records.
//   store:   open the database and the table, append one record (nine fields from text), post,
//            flush, close; SQLite opens, inserts one row with synchronous FULL (its own commit)
//            and closes. Averaged over several stores, in process.
//   process: the same store as a whole program (fork and exec of this bench), at N = 100 000
//            or the largest N given below it.
//   I/O:     bytes read and written (the process's read and write calls, /proc/self/io) and, for
//            the engine, file syncs (folder syncs included) per store.
//   refresh: a reader's Refresh of the table when nothing changed, and after another process
//            stored one record.
// The raw floor is one 4 KB write and fdatasync of a plain file, measured in the same run.
//
// Usage: bench_classroom [N ...]   (default 10000 100000)
//        bench_classroom --build-ours N FILE; bench_classroom --store-ours FILE (one store)
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "engine/files/PFSManager.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/os/File.h"

namespace {

using namespace quor;
using namespace quor::bench;

// The results table as the kit makes it (qdb init-results), with the automatic indexes.
const Field kFields[] = {{"CLASS", ftString, 20},    {"NAME", ftString, 100},      {"TEST", ftString, 150},
                         {"SUBJECT", ftString, 100}, {"TOPIC", ftString, 150},     {"COUNT", ftString, 10},
                         {"TRUE_COUNT", ftInteger, 0}, {"ESTIMATION", ftString, 40}, {"DATE", ftString, 20}};
constexpr int kFieldCount = 9;

// The process's read and write call totals so far.
struct Io {
  int64_t read = 0, written = 0;
};
Io ProcessIo() {
  Io io;
  std::ifstream f("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (f >> key >> value) {
    if (key == "rchar:") io.read = value;
    if (key == "wchar:") io.written = value;
  }
  return io;
}

int64_t g_syncs = 0;

// ---- the engine

void Connect(TQuorDatabase& db, const std::string& file, bool readOnly) {
  db.SetDatabaseFileName(file);
  db.SetDatabaseName("Test");
  db.SetReadOnly(readOnly);
}

void BuildOurs(const std::string& file, int n) {
  std::filesystem::remove(file);
  if (!PFSManager().CreateContainer(file, "", false)) std::abort();
  {
    TQuorDatabase db;
    Connect(db, file, false);
    {
      TQuorTable make;
      make.SetDatabaseName("Test");
      make.SetTableName("Test");
      make.SetAutoIndexes(true);
      for (const Field& f : kFields) make.FieldDefs().Add(f.name, f.type, f.size);
      make.InternalCreateTable();
    }
    TQuorTable t;
    t.SetDatabaseName("Test");
    t.SetTableName("Test");
    t.Open();
    std::mt19937 rng(42);
    std::vector<TField*> fields;
    for (const Field& f : kFields) fields.push_back(t.FieldByName(f.name));
    for (int i = 0; i < n; ++i) {
      const auto row = MakeResultRow(rng);
      t.Append();
      for (int f = 0; f < kFieldCount; ++f) fields[size_t(f)]->SetAsString(row[size_t(f)]);
      t.Post();
    }
    t.Close();
  }
  FinalizeEngine();
}

// One result stored as the tester stores it.
void StoreOurs(const std::string& file, std::mt19937& rng) {
  {
    TQuorDatabase db;
    Connect(db, file, false);
    TQuorTable t;
    t.SetDatabaseName("Test");
    t.SetTableName("Test");
    t.Open();
    if (!t.CanModify()) std::abort();
    const auto row = MakeResultRow(rng);
    t.Append();
    for (int f = 0; f < kFieldCount; ++f) t.FieldByName(kFields[f].name)->SetAsString(row[size_t(f)]);
    t.Post();
    t.DataManager()->FlushBuffers();
    t.Close();
  }
  FinalizeEngine();
}

// ---- SQLite

void BuildSqlite(const std::string& file, int n) {
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  Exec(db,
       "CREATE TABLE Test(id INTEGER PRIMARY KEY, CLASS TEXT, NAME TEXT, TEST TEXT, SUBJECT TEXT, TOPIC TEXT,"
       " COUNT TEXT, TRUE_COUNT INTEGER, ESTIMATION TEXT, DATE TEXT)");
  for (const Field& f : kFields) {
    const std::string c = f.name;
    if (f.type == ftString) Exec(db, ("CREATE INDEX ci_" + c + " ON Test(" + c + " COLLATE NOCASE)").c_str());
    Exec(db, ("CREATE INDEX ix_" + c + " ON Test(" + c + ")").c_str());
  }
  std::mt19937 rng(42);
  Exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Test VALUES(NULL,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
  for (int i = 0; i < n; ++i) {
    const auto row = MakeResultRow(rng);
    for (int f = 0; f < kFieldCount; ++f) sqlite3_bind_text(ins, f + 1, row[size_t(f)].c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

void StoreSqlite(const std::string& file, std::mt19937& rng) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
  Exec(db, "PRAGMA synchronous=FULL");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Test VALUES(NULL,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
  const auto row = MakeResultRow(rng);
  for (int f = 0; f < kFieldCount; ++f) sqlite3_bind_text(ins, f + 1, row[size_t(f)].c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
  sqlite3_finalize(ins);
  sqlite3_close(db);
}

// ---- measuring

struct Store {
  double seconds = 0;
  double read = 0, written = 0, syncs = 0;
};

template <class F>
Store Measure(int repeats, F&& store) {
  Store s;
  g_syncs = 0;
  const Io before = ProcessIo();
  const auto start = Clock::now();
  for (int i = 0; i < repeats; ++i) store();
  s.seconds = Seconds(start) / repeats;
  const Io after = ProcessIo();
  s.read = double(after.read - before.read) / repeats;
  s.written = double(after.written - before.written) / repeats;
  s.syncs = double(g_syncs) / repeats;
  return s;
}

// One store as a whole program: this bench run with --store-ours or --store-sqlite.
double StoreAsProcess(const char* self, const char* mode, const std::string& file) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(self, self, mode, file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return Seconds(start);
}

double RawSync(const std::string& dir) {
  const std::string path = dir + "/raw.bin";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  std::vector<char> block(4096, 'x');
  const auto start = Clock::now();
  for (int i = 0; i < 50; ++i) {
    if (::pwrite(fd, block.data(), block.size(), 0) != ssize_t(block.size())) std::abort();
    ::fdatasync(fd);
  }
  const double s = Seconds(start) / 50;
  ::close(fd);
  std::filesystem::remove(path);
  return s;
}

void Refresh(const char* self, const std::string& file) {
  TQuorDatabase db;
  Connect(db, file, true);
  TQuorTable t;
  t.SetDatabaseName("Test");
  t.SetTableName("Test");
  t.Open();
  const int before = t.RecordCount();
  constexpr int kQuiet = 200;
  auto start = Clock::now();
  for (int i = 0; i < kQuiet; ++i) t.Refresh();
  const double quiet = Seconds(start) / kQuiet;
  double changed = 0;
  constexpr int kChanged = 5;
  for (int i = 0; i < kChanged; ++i) {
    StoreAsProcess(self, "--store-ours", file);
    start = Clock::now();
    t.Refresh();
    changed += Seconds(start);
  }
  changed /= kChanged;
  const int after = t.RecordCount();
  std::printf("  refresh (reader, %d records): nothing changed %.3f ms, after one stored record %.1f ms (%s)\n",
              before, quiet * 1e3, changed * 1e3,
              after == before + kChanged ? "new records seen" : "NEW RECORDS NOT SEEN");
  t.Close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && (std::strcmp(argv[1], "--store-ours") == 0 || std::strcmp(argv[1], "--store-sqlite") == 0)) {
    std::mt19937 rng(static_cast<unsigned>(::getpid()));
    if (argv[1][8] == 'o')
      StoreOurs(argv[2], rng);
    else
      StoreSqlite(argv[2], rng);
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--build-ours") == 0) {  // a table to profile stores on
    BuildOurs(argv[3], std::atoi(argv[2]));
    return 0;
  }
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000};
  const std::string dir = std::filesystem::temp_directory_path() / ("quor-bench-classroom-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  os::SetFaultHook([](os::FaultOp op, const std::string&, size_t n) {
    if (op == os::FaultOp::Flush) ++g_syncs;
    return int64_t(n);
  });
  const char* self = "/proc/self/exe";
  char exe[4096] = {};
  const ssize_t len = ::readlink(self, exe, sizeof exe - 1);
  if (len > 0) self = exe;
  std::printf("raw floor: one 4 KB write + fdatasync %.3f ms\n", RawSync(dir) * 1e3);
  int processSize = 0;
  for (int n : sizes)
    if (n <= 100000) processSize = std::max(processSize, n);
  for (int n : sizes) {
    const std::string ours = dir + "/Results.qdb", theirs = dir + "/results.sqlite";
    BuildOurs(ours, n);
    BuildSqlite(theirs, n);
    const int repeats = n >= 1000000 ? 5 : 20;
    std::mt19937 rng(1);
    const Store a = Measure(repeats, [&] { StoreOurs(ours, rng); });
    const Store b = Measure(repeats, [&] { StoreSqlite(theirs, rng); });
    std::printf("N = %d (container %.1f MB)\n", n, double(std::filesystem::file_size(ours)) / 1e6);
    std::printf("  store in process: ours %.2f ms, SQLite %.2f ms, ratio %.2f\n", a.seconds * 1e3, b.seconds * 1e3,
                a.seconds / b.seconds);
    std::printf("  per store: ours read %.3f MB, wrote %.3f MB, %.0f syncs; SQLite read %.3f MB, wrote %.3f MB\n",
                a.read / 1e6, a.written / 1e6, a.syncs, b.read / 1e6, b.written / 1e6);
    if (n == processSize) {
      double p = 0, q = 0;
      constexpr int kRuns = 10;
      for (int i = 0; i < kRuns; ++i) p += StoreAsProcess(self, "--store-ours", ours);
      for (int i = 0; i < kRuns; ++i) q += StoreAsProcess(self, "--store-sqlite", theirs);
      std::printf("  store as a process: ours %.2f ms, SQLite %.2f ms, ratio %.2f\n", p / kRuns * 1e3,
                  q / kRuns * 1e3, p / q);
      Refresh(self, ours);
    }
    FinalizeEngine();
    std::filesystem::remove(ours);
    std::filesystem::remove(ours + "-lock");
    std::filesystem::remove(theirs);
  }
  os::SetFaultHook(nullptr);
  std::filesystem::remove_all(dir);
  return 0;
}
