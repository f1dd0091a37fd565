// The engine's dataset against SQLite in one run, on the results table's shape (nine fields and
// the automatic indexes):
//   append: Append, nine fields set from text, Post, for N records, then Close (all written);
//           SQLite inserts the same rows, bound as text, into a table with the same indexes in
//           one transaction.
//   walk:   First/Next over all records reading every field (and the record id) as text;
//           SQLite steps through SELECT * reading every column as text.
//   jumps:  N random RecNo assignments, reading one field each; SQLite looks the same records up
//           by rowid.
// The floor of the walk is the table engine's own pass over the stored records (no fields, no
// conversions), measured in the same run.
//
// Usage: bench_dataset [N ...]   (default 100000)
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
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
#include "engine/tables/QTblDataManager.h"

namespace {

using namespace quor;
using namespace quor::bench;

const Field kFields[] = {{"CLASS", ftString, 10},   {"NAME", ftString, 40},       {"TEST", ftString, 60},
                         {"SUBJECT", ftString, 40}, {"TOPIC", ftString, 60},      {"COUNT", ftInteger, 0},
                         {"TRUE_COUNT", ftInteger, 0}, {"ESTIMATION", ftString, 5}, {"DATE", ftDate, 0}};
constexpr int kFieldCount = 9;

struct Times {
  double append = 0, walk = 0, walkNoDate = 0, jumps = 0, floor = 0;
  int64_t checksum = 0;
};

Times RunOurs(const std::string& dir, int n) {
  Times t;
  const std::string file = dir + "/bench.qdb";
  std::filesystem::remove(file);
  if (!PFSManager().CreateContainer(file, "", false)) std::abort();
  auto db = std::make_unique<TQuorDatabase>();
  db->SetDatabaseFileName(file);
  db->SetDatabaseName("Test");
  {
    TQuorTable make;
    make.SetDatabaseName("Test");
    make.SetTableName("Test");
    for (const Field& f : kFields) make.FieldDefs().Add(f.name, f.type, f.size);
    make.InternalCreateTable();
  }
  TQuorTable table;
  table.SetDatabaseName("Test");
  table.SetTableName("Test");
  std::mt19937 rng(42);
  std::vector<std::vector<std::string>> rows;
  rows.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) rows.push_back(MakeResultRow(rng));

  auto start = Clock::now();
  table.Open();
  std::vector<TField*> fields;
  for (const Field& f : kFields) fields.push_back(table.FieldByName(f.name));
  for (const auto& row : rows) {
    table.Append();
    for (int f = 0; f < kFieldCount; ++f) fields[static_cast<size_t>(f)]->SetAsString(row[static_cast<size_t>(f)]);
    table.Post();
  }
  table.Close();
  t.append = Seconds(start);

  table.Open();
  start = Clock::now();
  for (table.First(); !table.Eof(); table.Next())
    for (int f = 0; f < table.FieldCount(); ++f) t.checksum += static_cast<int64_t>(table.Fields(f)->AsString().size());
  t.walk = Seconds(start);
  // The same walk without the date's text, which the runtime's date formatting dominates.
  const int dateField = table.FieldByName("DATE")->Index();
  start = Clock::now();
  for (table.First(); !table.Eof(); table.Next())
    for (int f = 0; f < table.FieldCount(); ++f)
      if (f != dateField) t.checksum += static_cast<int64_t>(table.Fields(f)->AsString().size());
  t.walkNoDate = Seconds(start);

  std::mt19937 jumpRng(7);
  TField* name = table.FieldByName("NAME");
  start = Clock::now();
  for (int i = 0; i < n; ++i) {
    table.SetRecNo(1 + static_cast<int>(jumpRng() % static_cast<unsigned>(n)));
    t.checksum += static_cast<int64_t>(name->AsString().size());
  }
  t.jumps = Seconds(start);

  // The floor: the storage engine's own pass over the records.
  TQuorDataManager* dm = table.DataManager();
  start = Clock::now();
  for (int32_t r = 0; r < dm->RecordCount(); ++r) t.checksum += dm->Layout().RecordId(dm->GetRecordPtr(r));
  t.floor = Seconds(start);
  table.Close();
  db.reset();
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
       " COUNT INTEGER, TRUE_COUNT INTEGER, ESTIMATION TEXT, DATE TEXT)");
  // The same secondary indexes as the automatic ones: text columns as typed and ignoring case,
  // every other column once.
  for (const Field& f : kFields) {
    const std::string c = f.name;
    if (f.type == ftString) Exec(db, ("CREATE INDEX ci_" + c + " ON Test(" + c + " COLLATE NOCASE)").c_str());
    Exec(db, ("CREATE INDEX ix_" + c + " ON Test(" + c + ")").c_str());
  }
  std::mt19937 rng(42);
  std::vector<std::vector<std::string>> rows;
  rows.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) rows.push_back(MakeResultRow(rng));

  auto start = Clock::now();
  Exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO Test VALUES(NULL,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
  for (const auto& row : rows) {
    for (int f = 0; f < kFieldCount; ++f)
      sqlite3_bind_text(ins, f + 1, row[static_cast<size_t>(f)].c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Exec(db, "COMMIT");
  sqlite3_close(db);
  t.append = Seconds(start);

  sqlite3_open(file.c_str(), &db);
  start = Clock::now();
  sqlite3_stmt* sel = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM Test", -1, &sel, nullptr);
  while (sqlite3_step(sel) == SQLITE_ROW)
    for (int c = 0; c <= kFieldCount; ++c) {
      const unsigned char* text = sqlite3_column_text(sel, c);
      t.checksum += text ? sqlite3_column_bytes(sel, c) : 0;
    }
  sqlite3_finalize(sel);
  t.walk = Seconds(start);
  start = Clock::now();
  sel = nullptr;
  sqlite3_prepare_v2(db, "SELECT * FROM Test", -1, &sel, nullptr);
  while (sqlite3_step(sel) == SQLITE_ROW)
    for (int c = 0; c < kFieldCount; ++c) {
      const unsigned char* text = sqlite3_column_text(sel, c);
      t.checksum += text ? sqlite3_column_bytes(sel, c) : 0;
    }
  sqlite3_finalize(sel);
  t.walkNoDate = Seconds(start);

  std::mt19937 jumpRng(7);
  sqlite3_stmt* one = nullptr;
  sqlite3_prepare_v2(db, "SELECT NAME FROM Test WHERE id = ?", -1, &one, nullptr);
  start = Clock::now();
  for (int i = 0; i < n; ++i) {
    sqlite3_bind_int(one, 1, 1 + static_cast<int>(jumpRng() % static_cast<unsigned>(n)));
    if (sqlite3_step(one) == SQLITE_ROW) t.checksum += sqlite3_column_bytes(one, 0);
    sqlite3_reset(one);
  }
  sqlite3_finalize(one);
  t.jumps = Seconds(start);
  sqlite3_close(db);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {100000};
  std::string dir = (std::filesystem::temp_directory_path() / "bench-dataset-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;

  std::printf("%9s | %-30s | %-30s | %-30s | %-30s | %s\n", "records", "append+post s (ours/sqlite)",
              "walk, all as text s", "walk, all but DATE s", "random RecNo jumps s", "engine pass s");
  for (int n : sizes) {
    const Times ours = RunOurs(dir, n);
    const Times lite = RunSqlite(dir, n);
    std::printf("%9d | %8.3f %8.3f  x%-9.2f | %8.3f %8.3f  x%-9.2f | %8.3f %8.3f  x%-9.2f | %8.3f %8.3f  x%-9.2f | %.4f\n",
                n, ours.append, lite.append, ours.append / lite.append, ours.walk, lite.walk, ours.walk / lite.walk,
                ours.walkNoDate, lite.walkNoDate, ours.walkNoDate / lite.walkNoDate, ours.jumps, lite.jumps,
                ours.jumps / lite.jumps, ours.floor);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
