// Filter expressions and searches by field values against SQLite in one run, on the results
// table's shape with its automatic indexes:
//   - the viewer's filter Name='Ива*' applied as the viewer applies it on each keystroke (filter
//     text set, Filtered true, true again) through the table component, and the filter steps of
//     that alone (the filter read and evaluated twice, each time followed by the cursor walk over
//     the current order that keeps the matching records), through the automatic index;
//   - a two-condition filter, Class='7А' and Name='Ива*';
//   - a like filter, Name like 'Ива%' (a scan of every record);
//   - a search on one field (a whole name) and on two fields (class and name).
// SQLite answers the same questions from a table with the equivalent indexes: a range query
// (NAME >= 'Ива' AND NAME < 'Ивб') for the prefix, the class added for two conditions, LIKE for
// the scan, and "= ? LIMIT 1" lookups. The raw floor is a prefix compare over the names held in
// memory.
//
// Usage: bench_filter [N]   (default 100000)
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/Locate.h"
#include "engine/dataset/QuorTable.h"
#include "engine/dataset/SearchParser.h"
#include "engine/files/PFSManager.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/rtl/Strings.h"

namespace {

using namespace quor;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// Best of `rounds` runs of `work`, in milliseconds.
double Best(int rounds, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto t = Clock::now();
    work();
    best = std::min(best, Ms(t));
  }
  return best;
}

std::string A(const char* utf8) { return Utf8ToAnsi(utf8); }

struct Row {
  std::string cls, name, test, subject, topic, count, trueCount, estimation, date;
};

std::vector<Row> MakeRows(int n) {
  static const char* surnames[] = {"Иванов",   "Иванова",  "Ивашкин", "Петров",  "Петрова",  "Сидоров",
                                   "Смирнова", "Кузнецов", "Попова",  "Волков",  "Иволгин",  "Соколова",
                                   "Лебедев",  "Козлова",  "Новиков", "Морозова", "Павлов",  "Семёнова",
                                   "Голубев",  "Виноградова", "Богданов", "Воробьёва", "Фёдоров", "Михайлова"};
  static const char* first[] = {"Мария", "Иван", "Анна", "Пётр", "Ольга", "Сергей", "Елена", "Дмитрий"};
  static const char* subjects[] = {"Математика", "Русский язык", "География", "Физика", "История"};
  std::mt19937 rng(12345);
  std::vector<Row> rows(static_cast<size_t>(n));
  for (Row& r : rows) {
    r.cls = std::to_string(5 + rng() % 7) + A(std::vector<const char*>{"А", "Б", "В", "Г"}[rng() % 4]);
    r.name = A(surnames[rng() % 24]) + " " + A(first[rng() % 8]) + " " + std::to_string(rng() % 1000);
    const int s = static_cast<int>(rng() % 5);
    r.subject = A(subjects[s]);
    r.test = r.subject + " " + std::to_string(rng() % 40);
    r.topic = A("Тема ") + std::to_string(rng() % 200);
    const int count = 10 + static_cast<int>(rng() % 21);
    r.count = std::to_string(count);
    r.trueCount = std::to_string(rng() % (count + 1));
    r.estimation = std::to_string(2 + rng() % 4);
    r.date = std::to_string(1 + rng() % 28) + ".0" + std::to_string(1 + rng() % 9) + ".2024";
  }
  return rows;
}

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    std::abort();
  }
}

// Rows answered by a prepared statement (its first column collected, as a cursor would be).
int64_t Collect(sqlite3_stmt* st, std::vector<int64_t>& out) {
  out.clear();
  while (sqlite3_step(st) == SQLITE_ROW) out.push_back(sqlite3_column_int64(st, 0));
  sqlite3_reset(st);
  return static_cast<int64_t>(out.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = 7;
  const auto dir = std::filesystem::temp_directory_path() / ("quor-bench-filter-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::vector<Row> rows = MakeRows(n);

  // ---- our table, made and filled through the table component
  const std::string file = (dir / "Results.qdb").string();
  if (!PFSManager().CreateContainer(file, "", false)) return 1;
  auto db = std::make_unique<TQuorDatabase>();
  db->SetDatabaseFileName(file);
  db->SetDatabaseName("Test");
  auto table = std::make_unique<TQuorTable>();
  table->SetDatabaseName("Test");
  table->SetTableName("Test");
  const std::pair<const char*, int> strings[] = {{"CLASS", 10}, {"NAME", 40}, {"TEST", 60}, {"SUBJECT", 40},
                                                 {"TOPIC", 60}};
  for (const auto& [name, size] : strings) table->FieldDefs().Add(name, ftString, size, false);
  table->FieldDefs().Add("COUNT", ftInteger, 0, false);
  table->FieldDefs().Add("TRUE_COUNT", ftInteger, 0, false);
  table->FieldDefs().Add("ESTIMATION", ftString, 10, false);
  table->FieldDefs().Add("DATE", ftDate, 0, false);
  table->InternalCreateTable();
  table->Open();
  {
    const auto t = Clock::now();
    TField* f[9];
    const char* names[9] = {"CLASS", "NAME", "TEST", "SUBJECT", "TOPIC", "COUNT", "TRUE_COUNT", "ESTIMATION", "DATE"};
    for (int i = 0; i < 9; ++i) f[i] = table->FieldByName(names[i]);
    table->DisableControls();
    for (const Row& r : rows) {
      table->Append();
      const std::string* v[9] = {&r.cls, &r.name, &r.test, &r.subject, &r.topic, &r.count, &r.trueCount, &r.estimation, &r.date};
      for (int i = 0; i < 9; ++i) f[i]->SetAsString(*v[i]);
      table->Post();
    }
    table->EnableControls();
    std::printf("setup: %d records appended through the table in %.0f ms\n", n, Ms(t));
  }
  TQuorDataManager& dm = *table->DataManager();
  TSearchTable search(&dm);
  TSearchParser parser(search);
  TDatasetSearchCursor cursor(*table);

  // The filter step of a cursor rebuild: evaluate, then keep the matching records in the order of
  // the current index (index 0, record IDs).
  std::vector<int32_t> visible;
  auto applyFilter = [&](const std::string& text) {
    if (parser.Text() != text) parser.Parse(text);
    parser.Evaluate();
    const TBitsArray& m = parser.Result();
    dm.BuildIndex(0);
    const IIndexList& list = dm.Indexes();
    const int32_t count = list.EntryCount(0);
    visible.clear();
    for (int32_t i = 0; i < count; ++i) {
      const int32_t r = list.Entry(0, i);
      if (m[r]) visible.push_back(r);
    }
  };
  // The viewer sets the text, then Filtered true twice: each assignment reads the filter anew.
  auto keystroke = [&](const std::string& text) {
    parser.Parse(text);
    applyFilter(text);
    parser.Parse(text);
    applyFilter(text);
  };

  const std::string prefix = A("Ива");
  const std::string viewer = "Name='" + prefix + "*'";
  const std::string twoConditions = A("Class='7А' and ") + viewer;
  const std::string like = "Name like '" + prefix + "%'";
  const std::string locateName = rows[static_cast<size_t>(n / 2)].name;
  const std::string locateClass = rows[static_cast<size_t>(n / 2)].cls;

  // Through the table component, exactly as the viewer does it (each Filtered assignment
  // rebuilds the cursor and refreshes the dataset).
  const double qViewer = Best(rounds, [&] {
    table->SetFilter(viewer);
    table->SetFiltered(true);
    table->SetFiltered(true);
  });
  const int viewerCount = table->RecordCount();
  table->SetFiltered(false);
  size_t found[4] = {};
  const double qKey = Best(rounds, [&] { keystroke(viewer); });
  found[0] = visible.size();
  const double qApply = Best(rounds, [&] { applyFilter(viewer); });
  const double qTwo = Best(rounds, [&] { applyFilter(twoConditions); });
  found[1] = visible.size();
  const double qLike = Best(rounds, [&] { applyFilter(like); });
  found[2] = visible.size();
  int32_t at1 = -1, at2 = -1;
  const double qLoc1 = Best(rounds, [&] {
    at1 = PrepareAndLocate(search, cursor, "Name", TVariant(locateName), foNoPartialCompare);
  });
  const double qLoc2 = Best(rounds, [&] {
    at2 = PrepareAndLocate(search, cursor, "Class;Name", VarArrayOf({TVariant(locateClass), TVariant(locateName)}),
                           foNoPartialCompare);
  });
  if (at1 < 0 || at2 < 0) {
    std::fprintf(stderr, "locate found nothing\n");
    return 1;
  }

  // ---- SQLite with the equivalent indexes
  sqlite3* sq = nullptr;
  sqlite3_open((dir / "peer.db").string().c_str(), &sq);
  Exec(sq, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  Exec(sq,
       "CREATE TABLE Test(id INTEGER PRIMARY KEY, CLASS TEXT, NAME TEXT, TEST TEXT, SUBJECT TEXT, TOPIC TEXT,"
       " COUNT INTEGER, TRUE_COUNT INTEGER, ESTIMATION TEXT, DATE TEXT)");
  Exec(sq, "CREATE INDEX ix_name ON Test(NAME)");
  Exec(sq, "CREATE INDEX ix_class ON Test(CLASS)");
  {
    Exec(sq, "BEGIN");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(sq, "INSERT INTO Test VALUES(NULL,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
    for (const Row& r : rows) {
      const std::string* v[9] = {&r.cls, &r.name, &r.test, &r.subject, &r.topic, &r.count, &r.trueCount, &r.estimation, &r.date};
      for (int i = 0; i < 9; ++i) {
        const std::string u = AnsiToUtf8(*v[i]);
        sqlite3_bind_text(ins, i + 1, u.c_str(), -1, SQLITE_TRANSIENT);
      }
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Exec(sq, "COMMIT");
    Exec(sq, "ANALYZE");
  }
  auto prepare = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(sq, sql, -1, &st, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(sq));
      std::abort();
    }
    return st;
  };
  const std::string lo = AnsiToUtf8(prefix), hi = AnsiToUtf8(A("Ивб")), cls = AnsiToUtf8(A("7А"));
  sqlite3_stmt* range = prepare("SELECT id FROM Test WHERE NAME >= ?1 AND NAME < ?2");
  sqlite3_bind_text(range, 1, lo.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(range, 2, hi.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_stmt* two = prepare("SELECT id FROM Test WHERE CLASS = ?3 AND NAME >= ?1 AND NAME < ?2");
  sqlite3_bind_text(two, 1, lo.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(two, 2, hi.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(two, 3, cls.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_stmt* likeSt = prepare("SELECT id FROM Test WHERE NAME LIKE ?1");
  const std::string likePattern = lo + "%";
  sqlite3_bind_text(likeSt, 1, likePattern.c_str(), -1, SQLITE_TRANSIENT);
  const std::string uName = AnsiToUtf8(locateName), uClass = AnsiToUtf8(locateClass);
  sqlite3_stmt* one = prepare("SELECT id FROM Test WHERE NAME = ?1 LIMIT 1");
  sqlite3_bind_text(one, 1, uName.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_stmt* both = prepare("SELECT id FROM Test WHERE CLASS = ?1 AND NAME = ?2 LIMIT 1");
  sqlite3_bind_text(both, 1, uClass.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(both, 2, uName.c_str(), -1, SQLITE_TRANSIENT);

  std::vector<int64_t> ids;
  int64_t sFound[3] = {};
  const double sRange = Best(rounds, [&] { sFound[0] = Collect(range, ids); });
  const double sTwo = Best(rounds, [&] { sFound[1] = Collect(two, ids); });
  const double sLike = Best(rounds, [&] { sFound[2] = Collect(likeSt, ids); });
  const double sOne = Best(rounds, [&] { Collect(one, ids); });
  const double sBoth = Best(rounds, [&] { Collect(both, ids); });

  // ---- the raw floor: a prefix compare over names in memory
  std::vector<std::string> names;
  for (const Row& r : rows) names.push_back(r.name);
  size_t rawFound = 0;
  const double raw = Best(rounds, [&] {
    rawFound = 0;
    for (const std::string& s : names) rawFound += s.compare(0, prefix.size(), prefix) == 0;
  });

  std::printf("\n%d records; best of %d rounds; ms (matches)\n", n, rounds);
  std::printf("%-44s %10s %10s %8s\n", "", "engine", "SQLite", "ratio");
  auto line = [](const char* what, double ours, double peer, long long a, long long b) {
    std::printf("%-44s %10.3f %10.3f %8.2f   (%lld / %lld)\n", what, ours, peer, ours / peer, a, b);
  };
  line("viewer keystroke through the table component", qViewer, 2 * sRange, viewerCount, sFound[0]);
  line("viewer keystroke Name='Ива*' (filter steps only)", qKey, 2 * sRange, static_cast<long long>(found[0]), sFound[0]);
  line("one application of Name='Ива*'", qApply, sRange, static_cast<long long>(found[0]), sFound[0]);
  line("Class='7А' and Name='Ива*'", qTwo, sTwo, static_cast<long long>(found[1]), sFound[1]);
  line("Name like 'Ива%' (scan)", qLike, sLike, static_cast<long long>(found[2]), sFound[2]);
  line("locate Name (whole value)", qLoc1, sOne, 1, 1);
  line("locate Class;Name", qLoc2, sBoth, 1, 1);
  std::printf("raw prefix compare over %d names in memory: %.3f ms (%zu); one application / raw = %.1f\n", n, raw,
              rawFound, qApply / raw);

  for (sqlite3_stmt* st : {range, two, likeSt, one, both}) sqlite3_finalize(st);
  sqlite3_close(sq);
  table.reset();
  db.reset();
  FinalizeEngine();
  std::filesystem::remove_all(dir);
  return 0;
}
