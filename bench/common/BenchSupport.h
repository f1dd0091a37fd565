// Pieces every table benchmark needs alike: a stopwatch, a SQLite statement that must succeed,
// and the rows of a results table.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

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

// A field of a benchmark's results table.
struct Field {
  const char* name;
  TFieldType type;
  int size;
};

// One result row as the tester hands it over: nine texts (class, name, test, subject, topic,
// question count, correct count, mark, date).
inline std::vector<std::string> MakeResultRow(std::mt19937& rng) {
  static const char* subjects[] = {"Mathematics", "Russian", "Geography", "Physics", "History", "Biology"};
  static const char* surnames[] = {"Ivanov", "Petrova", "Sidorov", "Smirnova", "Kuznetsov", "Popova", "Volkov"};
  std::vector<std::string> r(9);
  const int s = static_cast<int>(rng() % 6);
  r[0] = std::to_string(5 + rng() % 7) + static_cast<char>('A' + rng() % 4);
  r[1] = std::string(surnames[rng() % 7]) + " " + static_cast<char>('A' + rng() % 26) + ". " +
         std::to_string(rng() % 100000);
  r[2] = std::string(subjects[s]) + " test " + std::to_string(rng() % 40);
  r[3] = subjects[s];
  r[4] = "Topic " + std::to_string(rng() % 200) + " of " + subjects[s];
  const int count = 10 + static_cast<int>(rng() % 21);
  const int right = static_cast<int>(rng() % static_cast<unsigned>(count + 1));
  r[5] = std::to_string(count);
  r[6] = std::to_string(right);
  r[7] = std::to_string(std::min(5, 2 + right * 4 / count));
  char date[16];
  std::snprintf(date, sizeof date, "%02d.%02d.%04d", 1 + static_cast<int>(rng() % 28),
                1 + static_cast<int>(rng() % 12), 2015 + static_cast<int>(rng() % 10));
  r[8] = date;
  return r;
}

}  // namespace quor::bench
