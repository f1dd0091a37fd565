// Table engine against SQLite in one run, on the results table's shape (nine fields, the 18
// automatic indexes): appending N records into a container file and flushing them, opening the
// table and reading every record, and building one index. SQLite inserts the same rows into a
// table with the same indexes in one transaction, scans them, and creates one index. The raw
// operating-system write of the same record bytes is measured too.
//
// Usage: bench_tables [N ...]   (default 10000 100000 1000000)
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/database/Registries.h"
#include "engine/files/PFSManager.h"
#include "engine/tables/QTblDataManager.h"

namespace {

using namespace quor;
using namespace quor::bench;

struct Field {
  const char* name;
  TFieldCode type;
  int size;
};
// The eight text fields come first and the date last. Loops below run to a literal 8 and treat
// index 8 as the date, so the order matters.
const Field kFields[] = {{"CLASS", TFieldCode::ftString, 10},     {"NAME", TFieldCode::ftString, 40},
                         {"TEST", TFieldCode::ftString, 60},      {"SUBJECT", TFieldCode::ftString, 40},
                         {"TOPIC", TFieldCode::ftString, 60},     {"COUNT", TFieldCode::ftString, 5},
                         {"TRUE_COUNT", TFieldCode::ftString, 5}, {"ESTIMATION", TFieldCode::ftString, 5},
                         {"DATE", TFieldCode::ftDate, 0}};
constexpr int kFieldCount = 9;

// One result row, reproducible from its number.
struct Row {
  // Values for the first eight entries of kFields, in the same order.
  std::string text[8];
  int32_t day;
};

// A row depends on all draws made before it, so both engines get the same rows by seeding with 42
// and calling this once per record in sequence.
Row MakeRow(std::mt19937& rng) {
  static const char* subjects[] = {"Mathematics", "Russian", "Geography", "Physics", "History", "Biology"};
  static const char* surnames[] = {"Ivanov", "Petrova", "Sidorov", "Smirnova", "Kuznetsov", "Popova", "Volkov"};
  Row r;
  const int s = static_cast<int>(rng() % 6);
  r.text[0] = std::to_string(5 + rng() % 7) + static_cast<char>('A' + rng() % 4);
  r.text[1] = std::string(surnames[rng() % 7]) + " " + static_cast<char>('A' + rng() % 26) + ". " +
              std::to_string(rng() % 100000);
  r.text[2] = std::string(subjects[s]) + " test " + std::to_string(rng() % 40);
  r.text[3] = subjects[s];
  r.text[4] = "Topic " + std::to_string(rng() % 200) + " of " + subjects[s];
  const int count = 10 + static_cast<int>(rng() % 21);
  // The modulus is count + 1 so that a fully correct result, right equal to count, can occur.
  const int right = static_cast<int>(rng() % static_cast<unsigned>(count + 1));
  r.text[5] = std::to_string(count);
  r.text[6] = std::to_string(right);
  // Integer division maps the share of right answers to a mark: 10 of 20 gives 2 + 40 / 20 = 4. A
  // full score would give 6 and is capped at 5. The count is at least 10, so the division is
  // defined.
  r.text[7] = std::to_string(2 + right * 4 / count > 5 ? 5 : 2 + right * 4 / count);
  r.day = 738000 + static_cast<int32_t>(rng() % 2000);
  return r;
}

struct Times {
  double append = 0, read = 0, build = 0, raw = 0;
  int64_t checksum = 0;
  int64_t bytes = 0;
};

// Table creation is off the clock. The append time runs from fetching the data manager to
// FinalizeEngine, the read time from reopening the container to the last record, and the build
// time covers one index.
Times RunOurs(const std::string& dir, int n) {
  Times t;
  const std::string file = dir + "/bench.qdb";
  std::filesystem::remove(file);
  if (!PFSManager().CreateContainer(file, "", false)) std::abort();
  TQuorDatabaseManager* mgr = GetDatabaseManager(file);
  {
    TQuorDataManager* dm = zrGetDataManager("Test", mgr);
    std::vector<TTableFieldDef> defs;
    for (const Field& f : kFields) defs.push_back({f.name, FieldCode(f.type), f.size, false});
    dm->CreateTable(defs, {}, 1000, true);
    TQuorDataManager::Free(dm);
  }
  std::mt19937 rng(42);
  // Connected twice, for appending and for reading, and disconnected before FinalizeEngine both
  // times.
  TPlainTableDataset ds("Test");
  auto start = Clock::now();
  {
    TQuorDataManager* dm = zrGetDataManager("Test", mgr);
    if (dm->ConnectDataset(&ds) != kOpenOk) std::abort();
    const TRecordLayout& l = dm->Layout();
    std::vector<uint8_t> rec(static_cast<size_t>(l.BufferSize()));
    for (int i = 0; i < n; ++i) {
      const Row row = MakeRow(rng);
      l.InitRecord(rec.data(), dm->AutoIncCounter() + 1);
      for (int f = 0; f < 8; ++f) {
        const TFieldHeader& h = dm->FieldHeaders()[static_cast<size_t>(f)];
        // Clearing the full width first means a short text is followed by zeros, and copying at
        // most width - 1 bytes keeps the last byte zero even when the text is cut.
        std::memset(FieldData(rec.data(), h), 0, static_cast<size_t>(h.width));
        std::memcpy(FieldData(rec.data(), h), row.text[f].data(), std::min<size_t>(row.text[f].size(), static_cast<size_t>(h.width - 1)));
        l.SetNull(rec.data(), h, false);
      }
      const TFieldHeader& date = dm->FieldHeaders()[8];
      std::memcpy(FieldData(rec.data(), date), &row.day, 4);
      l.SetNull(rec.data(), date, false);
      dm->DisableAutoFlush();
      dm->zrAppendRecord(rec.data(), 0);
      dm->EnableAutoFlush(true);
    }
    // Read before the disconnect, because l refers to the layout held by the data manager. The
    // cast comes before the multiplication so that a large n does not overflow 32 bits.
    t.bytes = static_cast<int64_t>(n) * l.recordSize;
    dm->DisconnectDataset(&ds);  // closes the table: the last writes and the index file
  }
  FinalizeEngine();  // and the container file
  t.append = Seconds(start);

  start = Clock::now();
  // The manager fetched before FinalizeEngine must not be used again, so a new one is requested.
  mgr = GetDatabaseManager(file);
  TQuorDataManager* dm = zrGetDataManager("Test", mgr);
  if (dm->ConnectDataset(&ds) != kOpenOk) std::abort();
  const TFieldHeader& name = dm->FieldHeaders()[1];
  for (int32_t r = 0; r < dm->RecordCount(); ++r) {
    const uint8_t* rec = dm->GetRecordPtr(r);
    // Touches the first byte of NAME and the record id, so each record is reached without reading
    // all its fields.
    t.checksum += FieldData(rec, name)[0] + dm->Layout().RecordId(rec);
  }
  t.read = Seconds(start);

  const int index = dm->InternalGetIndexNo("@NAME");
  start = Clock::now();
  dm->Indexes().MarkNotBuilt(index);
  dm->BuildIndex(index);
  // Stopped before the disconnect, so closing the table is not counted as building.
  t.build = Seconds(start);
  dm->DisconnectDataset(&ds);
  FinalizeEngine();
  return t;
}

Times RunSqlite(const std::string& dir, int n) {
  Times t;
  const std::string file = dir + "/bench.sqlite";
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  Exec(db,
       "CREATE TABLE Test(id INTEGER PRIMARY KEY, CLASS TEXT, NAME TEXT, TEST TEXT, SUBJECT TEXT, TOPIC TEXT,"
       " COUNT TEXT, TRUE_COUNT TEXT, ESTIMATION TEXT, DATE INTEGER)");
  // The same 17 secondary indexes as the automatic ones: each text column as typed and ignoring
  // case, and the date.
  for (int f = 0; f < 8; ++f) {
    const std::string c = kFields[f].name;
    Exec(db, ("CREATE INDEX ci_" + c + " ON Test(" + c + " COLLATE NOCASE)").c_str());
    Exec(db, ("CREATE INDEX ix_" + c + " ON Test(" + c + ")").c_str());
  }
  Exec(db, "CREATE INDEX ix_DATE ON Test(DATE)");
  std::mt19937 rng(42);
  auto start = Clock::now();
  Exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  // NULL for the id lets SQLite assign the row number itself.
  sqlite3_prepare_v2(db, "INSERT INTO Test VALUES(NULL,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
  for (int i = 0; i < n; ++i) {
    const Row row = MakeRow(rng);
    for (int f = 0; f < 8; ++f) sqlite3_bind_text(ins, f + 1, row.text[f].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 9, row.day);
    if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
    // A statement must be reset after a step before new values can be bound to it.
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Exec(db, "COMMIT");
  // Closing counts towards the append time, as it does for the engine.
  sqlite3_close(db);
  t.append = Seconds(start);

  start = Clock::now();
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM Test", -1, &sel, nullptr);
  while (sqlite3_step(sel) == SQLITE_ROW) {
    // Column 0 is the id and column 9 the date, both read as integers; 1 to 8 are text. The & 0
    // fetches the value without changing the sum.
    for (int c = 0; c <= kFieldCount; ++c) {
      if (c == 0 || c == kFieldCount) t.checksum += sqlite3_column_int(sel, c) & 0;
      else sqlite3_column_text(sel, c);
    }
    // The id shifts the columns by one, so NAME is column 2 here although it is field 1 in
    // kFields.
    t.checksum += sqlite3_column_text(sel, 2)[0] + sqlite3_column_int(sel, 0);
  }
  sqlite3_finalize(sel);
  t.read = Seconds(start);

  start = Clock::now();
  // Built beside the existing ix_NAME under a new name, so nothing has to be dropped first.
  Exec(db, "CREATE INDEX extra_NAME ON Test(NAME)");
  t.build = Seconds(start);
  sqlite3_close(db);
  return t;
}

// The floor: writing the same record bytes to a plain file in 64 KB writes, synced at the end
// as the container is at close.
double RunRaw(const std::string& dir, int64_t bytes) {
  const std::string file = dir + "/raw.bin";
  std::vector<char> block(64 * 1024, 'x');
  const auto start = Clock::now();
  const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  // Whole blocks are written, so the size is rounded up: 100000 bytes take two writes, 131072
  // bytes in total.
  for (int64_t done = 0; done < bytes; done += static_cast<int64_t>(block.size()))
    if (::write(fd, block.data(), block.size()) < 0) std::abort();
  ::fsync(fd);
  ::close(fd);
  const double s = Seconds(start);
  std::filesystem::remove(file);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  // mkdtemp replaces the X characters in place, so the string must be writable and holds the real
  // folder name afterwards.
  std::string dir = (std::filesystem::temp_directory_path() / "bench-tables-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;

  std::printf("%9s | %-28s | %-28s | %-28s | %s\n", "records", "append+flush s (ours/sqlite)", "open+read all s",
              "build one index s", "raw write s");
  double previous = 0;
  int previousN = 0;
  for (int n : sizes) {
    const Times ours = RunOurs(dir, n);
    // BENCH_TABLES_OURS_ONLY=1 skips the peer (for profiling the engine alone).
    const Times lite = std::getenv("BENCH_TABLES_OURS_ONLY") ? Times{1, 1, 1, 0, 0, 0} : RunSqlite(dir, n);
    // Uses the engine's record size times n, so the floor covers record data without indexes.
    const double raw = RunRaw(dir, ours.bytes);
    // With the peer skipped its times are 1, so the ratio columns repeat the engine's own seconds.
    std::printf("%9d | %7.3f %7.3f  x%-9.2f | %7.3f %7.3f  x%-9.2f | %7.3f %7.3f  x%-9.2f | %.3f\n", n, ours.append,
                lite.append, ours.append / lite.append, ours.read, lite.read, ours.read / lite.read, ours.build,
                lite.build, ours.build / lite.build, raw);
    // Skipped for the first size, which has nothing to compare with. Going from 0.2 s for 10000
    // records to 2.4 s for 100000 prints x12.00 for x10, and 24.00 us per record.
    if (previousN)
      std::printf("%9s   append cost grew x%.2f for x%.0f records (%.2f us per record)\n", "", ours.append / previous,
                  static_cast<double>(n) / previousN, ours.append / n * 1e6);
    previous = ours.append;
    previousN = n;
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
