// Appending records of the results table's shape (nine fields, the 18 automatic indexes) into a
// table of a container file, flushed and closed, against SQLite inserting the same rows into a
// table with the same indexes in one transaction; then opening and reading every record, and
// building one index again. All in one run, for each size given.
//   bench_table_indexes [FOLDER] [SIZES...]     (default sizes: 10000 100000)
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/database/Registries.h"
#include "engine/files/PFSManager.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/rtl/Strings.h"

using namespace quor;

namespace {

// Eight text fields and one number: 8 x 2 + 1 automatic indexes and the record id's.
struct Column {
  const char* name;
  TFieldCode type;
  // Length handed to the table definition for a text field; the integer field passes 0.
  int size;
};
const Column kColumns[] = {
    {"CLASS", TFieldCode::ftString, 10},      {"NAME", TFieldCode::ftString, 40},
    {"TEST", TFieldCode::ftString, 60},       {"SUBJECT", TFieldCode::ftString, 40},
    {"TOPIC", TFieldCode::ftString, 60},      {"COUNT", TFieldCode::ftString, 5},
    {"TRUE_COUNT", TFieldCode::ftInteger, 0}, {"ESTIMATION", TFieldCode::ftString, 10},
    {"DATE", TFieldCode::ftString, 10},
};
// Must equal the number of entries in kColumns: it sizes Row::text, and the loops use it to index
// kColumns, the field headers and the SQL parameters.
constexpr int kColumnCount = 9;

struct Row {
  std::string text[kColumnCount];  // ANSI; TRUE_COUNT as decimal
  int trueCount = 0;
};

// The fixed seed makes a run repeatable. Rows are drawn one after another, so the 10000 rows of a
// small size are also the first 10000 of a larger one. Values come from short lists, so the
// indexes hold many equal keys.
std::vector<Row> MakeRows(int n) {
  std::mt19937 rng(2024);
  const char* classes[] = {"5А", "5Б", "6А", "6Б", "7А", "7В", "8А", "9Б", "10А", "11Б"};
  const char* first[] = {"Иван", "Пётр", "Мария", "Анна", "Сергей", "Ольга", "Дмитрий", "Елена"};
  const char* last[] = {"Иванов", "Петров", "Сидоров", "Кузнецов", "Смирнов", "Попов", "Соколов", "Лебедев"};
  const char* tests[] = {"Дроби", "Глаголы", "Столицы мира", "Законы Ньютона", "Реки России", "Уравнения"};
  const char* subjects[] = {"Математика", "Русский язык", "География", "Физика"};
  const char* marks[] = {"2", "3", "4", "5"};
  std::vector<Row> rows(static_cast<size_t>(n));
  for (Row& r : rows) {
    r.text[0] = Utf8ToAnsi(classes[rng() % 10]);
    r.text[1] = Utf8ToAnsi(std::string(last[rng() % 8]) + " " + first[rng() % 8] + " " + std::to_string(rng() % 1000));
    r.text[2] = Utf8ToAnsi(tests[rng() % 6]);
    r.text[3] = Utf8ToAnsi(subjects[rng() % 4]);
    r.text[4] = Utf8ToAnsi(std::string("Тема ") + std::to_string(rng() % 200));
    r.text[5] = std::to_string(10 + rng() % 20);
    r.trueCount = static_cast<int>(rng() % 30);
    r.text[6] = std::to_string(r.trueCount);
    r.text[7] = marks[rng() % 4];
    char date[16];
    // Two-digit parts give ten characters, such as "05.11.2017", the length declared for DATE.
    // Stopping at day 28 keeps the date valid in any month.
    std::snprintf(date, sizeof date, "%02u.%02u.20%02u", static_cast<unsigned>(1 + rng() % 28), static_cast<unsigned>(1 + rng() % 12), static_cast<unsigned>(10 + rng() % 15));
    r.text[8] = date;
  }
  return rows;
}

double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A failed check ends the process with exit code 1, so callers carry on without handling the
// failure themselves.
void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench_table_indexes: %s\n", what.c_str());
    std::exit(1);
  }
}

// Times are in seconds. Append and read include opening the table, and append also closing it;
// index covers the build alone. The checksum sums what the read phase saw, for main to compare the
// two engines.
struct Figures {
  double append = 0, read = 0, index = 0;
  long long checksum = 0;
};

// Creates the table off the clock, then times appending, reading and one index build.
// FinalizeEngine separates setup, append and read, so each stage asks for its managers again
// instead of keeping earlier pointers.
Figures RunEngine(const std::string& file, const std::vector<Row>& rows) {
  Figures f;
  std::filesystem::remove(file);
  Check(PFSManager().CreateContainer(file, "", false), "cannot create " + file);
  {
    TQuorDataManager* dm = zrGetDataManager("Test", GetDatabaseManager(file));
    std::vector<TTableFieldDef> defs;
    for (const Column& c : kColumns) defs.push_back({c.name, FieldCode(c.type), c.size, false});
    dm->CreateTable(defs, {}, 1000, true);
    // No dataset was connected to this manager, so there is no disconnect to end its use and it is
    // freed explicitly.
    TQuorDataManager::Free(dm);
  }
  FinalizeEngine();

  // Append, flush, close.
  auto t0 = std::chrono::steady_clock::now();
  {
    quor::TPlainTableDataset ds("Test");
    TQuorDataManager* dm = zrGetDataManager("Test", GetDatabaseManager(file));
    Check(dm->ConnectDataset(&ds) == 0, "cannot open the table");
    // Two indexes for each of eight text fields, one for the integer and one for the record id
    // make 18. Another count would make the comparison with SQLite uneven, so the run stops.
    Check(dm->IndexCount() == 18, "expected 18 indexes, got " + std::to_string(dm->IndexCount()));
    const TRecordLayout& layout = dm->Layout();
    const auto& fields = dm->FieldHeaders();
    std::vector<uint8_t> buffer(static_cast<size_t>(layout.BufferSize()));
    for (const Row& r : rows) {
      // One buffer serves all rows, so it is prepared again before the fields are filled. The
      // number passed is one past the table's current counter.
      layout.InitRecord(buffer.data(), dm->AutoIncCounter() + 1);
      for (int c = 0; c < kColumnCount; ++c) {
        const TFieldHeader& h = fields[static_cast<size_t>(c)];
        if (h.type == FieldCode(TFieldCode::ftInteger)) {
          std::memcpy(buffer.data() + h.offset, &r.trueCount, 4);
        } else {
          // At most width - 1 bytes are copied, so a long text is cut and the last byte stays free
          // for a terminator. Nothing here clears the rest of the field: strnlen in the read phase
          // counts on InitRecord having left zeros there.
          std::memcpy(buffer.data() + h.offset, r.text[c].data(), std::min<size_t>(r.text[c].size(), static_cast<size_t>(h.width - 1)));
        }
        layout.SetNull(buffer.data(), h, false);
      }
      // The pair surrounds one append rather than the loop, so its cost is paid per record and is
      // part of the figure.
      dm->DisableAutoFlush();
      dm->zrAppendRecord(buffer.data(), 0);
      dm->EnableAutoFlush(true);
    }
    dm->DisconnectDataset(&ds);  // the last dataset: flushes, writes T.idx, closes
  }
  FinalizeEngine();
  f.append = Since(t0);

  // Open and read every record in physical order.
  t0 = std::chrono::steady_clock::now();
  {
    quor::TPlainTableDataset ds("Test");
    TQuorDataManager* dm = zrGetDataManager("Test", GetDatabaseManager(file));
    Check(dm->ConnectDataset(&ds) == 0, "cannot reopen the table");
    Check(dm->RecordCount() == static_cast<int32_t>(rows.size()), "record count");
    const auto& fields = dm->FieldHeaders();
    for (int32_t n = 0; n < dm->RecordCount(); ++n) {
      const uint8_t* rec = dm->GetRecordPtr(n);
      for (int c = 0; c < kColumnCount; ++c) {
        const TFieldHeader& h = fields[static_cast<size_t>(c)];
        if (h.type == FieldCode(TFieldCode::ftInteger)) {
          int32_t v;
          std::memcpy(&v, rec + h.offset, 4);
          f.checksum += v;
        } else {
          // Length in bytes, matching sqlite3_column_bytes on the other side. A row with COUNT
          // "17" and TRUE_COUNT 12 adds 2 and 12 for these two fields.
          f.checksum += static_cast<long long>(strnlen(reinterpret_cast<const char*>(rec + h.offset), static_cast<size_t>(h.width)));
        }
      }
    }
    f.read = Since(t0);

    // Build one index again (the NAME index, ANSI collation).
    const int name = dm->InternalGetIndexNo("@NAME");
    t0 = std::chrono::steady_clock::now();
    // Marking comes before BuildIndex so that the call has an index to build. The index number was
    // looked up before the clock started.
    dm->Indexes().MarkNotBuilt(name);
    dm->BuildIndex(name);
    f.index = Since(t0);
    dm->DisconnectDataset(&ds);
  }
  FinalizeEngine();
  return f;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) Check(false, std::string("sqlite: ") + (err ? err : "?"));
}

Figures RunSqlite(const std::string& file, const std::vector<Row>& rows) {
  Figures f;
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db) == SQLITE_OK, "sqlite open");
  std::string create = "CREATE TABLE Test (id INTEGER PRIMARY KEY AUTOINCREMENT";
  for (const Column& c : kColumns) create += std::string(", ") + c.name + (c.type == TFieldCode::ftInteger ? " INTEGER" : " TEXT");
  Exec(db, create + ")");
  for (const Column& c : kColumns) {
    // Ignoring case means nothing for a number, so the integer gets one index and each text column
    // two: 8 x 2 + 1 = 17, with the primary key as the eighteenth.
    if (c.type != TFieldCode::ftInteger)
      Exec(db, std::string("CREATE INDEX ci_") + c.name + " ON Test(" + c.name + " COLLATE NOCASE)");
    Exec(db, std::string("CREATE INDEX i_") + c.name + " ON Test(" + c.name + ")");
  }
  sqlite3_close(db);

  auto t0 = std::chrono::steady_clock::now();
  Check(sqlite3_open(file.c_str(), &db) == SQLITE_OK, "sqlite open");
  // Without an explicit transaction SQLite would commit after each insert, and the commits would
  // dominate the time.
  Exec(db, "BEGIN");
  sqlite3_stmt* st = nullptr;
  // The column list here and in the SELECT below is written by hand in the order of kColumns; a
  // change there must be repeated in both.
  sqlite3_prepare_v2(db, "INSERT INTO Test (CLASS, NAME, TEST, SUBJECT, TOPIC, COUNT, TRUE_COUNT, ESTIMATION, DATE) VALUES (?,?,?,?,?,?,?,?,?)",
                     -1, &st, nullptr);
  for (const Row& r : rows) {
    for (int c = 0; c < kColumnCount; ++c) {
      // SQL parameters count from 1, hence c + 1. SQLITE_STATIC makes SQLite use the text in
      // place, which holds because rows outlives the statement and is not changed.
      if (kColumns[c].type == TFieldCode::ftInteger) sqlite3_bind_int(st, c + 1, r.trueCount);
      else sqlite3_bind_text(st, c + 1, r.text[c].data(), static_cast<int>(r.text[c].size()), SQLITE_STATIC);
    }
    Check(sqlite3_step(st) == SQLITE_DONE, std::string("sqlite insert: ") + sqlite3_errmsg(db));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Exec(db, "COMMIT");
  sqlite3_close(db);
  f.append = Since(t0);

  t0 = std::chrono::steady_clock::now();
  Check(sqlite3_open(file.c_str(), &db) == SQLITE_OK, "sqlite open");
  sqlite3_prepare_v2(db, "SELECT CLASS, NAME, TEST, SUBJECT, TOPIC, COUNT, TRUE_COUNT, ESTIMATION, DATE FROM Test", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW)
    for (int c = 0; c < kColumnCount; ++c) {
      if (kColumns[c].type == TFieldCode::ftInteger) f.checksum += sqlite3_column_int(st, c);
      else f.checksum += sqlite3_column_bytes(st, c);
    }
  sqlite3_finalize(st);
  f.read = Since(t0);

  t0 = std::chrono::steady_clock::now();
  Exec(db, "DROP INDEX i_NAME");
  // Started after the drop, so the figure holds the creation alone.
  const auto t1 = std::chrono::steady_clock::now();
  Exec(db, "CREATE INDEX i_NAME ON Test(NAME)");
  f.index = Since(t1);
  (void)t0;
  sqlite3_close(db);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  std::vector<int> sizes;
  // Sizes begin at the second argument, so the folder has to be given before any size.
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000};
  std::printf("%10s %12s %12s %7s %12s %12s %7s %12s %12s %7s\n", "records", "append s", "sqlite s", "ratio",
              "read s", "sqlite s", "ratio", "index s", "sqlite s", "ratio");
  for (int n : sizes) {
    const std::vector<Row> rows = MakeRows(n);
    const std::string stem = folder + "/bench_idx_" + std::to_string(::getpid());
    const std::string ours = stem + ".qdb", peer = stem + ".sqlite";
    const Figures e = RunEngine(ours, rows);
    const Figures s = RunSqlite(peer, rows);
    // Equal sums show that both sides read the same values; otherwise the times would not be
    // comparable.
    Check(e.checksum == s.checksum, "the engines read different data");
    // Ratios are engine time over SQLite time: 0.50 means the engine took half as long.
    std::printf("%10d %12.3f %12.3f %7.2f %12.3f %12.3f %7.2f %12.3f %12.3f %7.2f\n", n, e.append, s.append,
                e.append / s.append, e.read, s.read, e.read / s.read, e.index, s.index, e.index / s.index);
    std::fflush(stdout);
    std::filesystem::remove(ours);
    std::filesystem::remove(peer);
    std::filesystem::remove(peer + "-journal");
  }
  return 0;
}
