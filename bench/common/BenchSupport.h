// Pieces every table benchmark needs alike: a stopwatch, a SQLite statement that must succeed,
// and a dataset stand-in for opening a table without the UI.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/tables/QTblTypes.h"

namespace quor::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

inline void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err);
    std::abort();
  }
}

// A disk table, writable, with the default cache; no progress or controls to drive.
class BenchDataset : public ITableDataset {
 public:
  std::string DatasetTableName() const override { return "Test"; }
  bool DatasetInMemory() const override { return false; }
  bool DatasetTemporary() const override { return false; }
  bool DatasetReadOnly() const override { return false; }
  void MakeReadOnlyByTable() override {}
  std::string DatasetPassword() const override { return {}; }
  int DatasetCacheSetting() const override { return 1000; }
  bool DatasetCacheOption() const override { return false; }
  void IndexBuildProgress(bool, bool, double) override {}
  void DisableControls() override {}
  void EnableControls() override {}
};

}  // namespace quor::bench
