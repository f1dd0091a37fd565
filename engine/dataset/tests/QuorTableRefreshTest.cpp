// A read-only table beside a writer in another process: each Refresh shows one state the writer
// stored, whole (records, BLOB values and indexes agree), and keeps the current record.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>

#include "engine/dataset/tests/DatasetTestSupport.h"
#include "engine/tables/QTblDataManager.h"

namespace quor {
namespace {

using testing::DatasetTest;

using QuorTableRefresh = DatasetTest;

// Writer operations: QUOR_COHERENCE_OPS, or a size CI runs in seconds.
int Operations() {
  const char* s = std::getenv("QUOR_COHERENCE_OPS");
  const int n = s ? std::atoi(s) : 0;
  return n > 0 ? n : 2000;
}

std::string Text(int n, int v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "n%06d v%04d", n, v);
  return buf;
}

// BLOB values of varying length, so that their blocks move as they change.
std::string Memo(int n, int v) {
  const std::string unit = std::to_string(n) + "." + std::to_string(v) + ";";
  std::string out;
  const size_t length = size_t((n * 37 + v * 11) % 1500 + 1);
  while (out.size() < length) out += unit;
  return out;
}

// Records whose N is a multiple of this are never deleted: a reader standing on one must still
// stand on it after a refresh.
constexpr int kKept = 5;

// The writer: appends, modifies and deletes records with their BLOB values, flushing after
// each; reports every stored operation on `fd`, then the final record count as a negative number.
[[noreturn]] void Write(int fd, int operations) {
  int status = 1;
  try {
    TQuorTable t;
    t.SetDatabaseName("Test");
    t.SetTableName("T");
    t.Open();
    if (!t.CanModify()) std::_Exit(4);
    std::mt19937 rng(7);
    int next = 1;
    for (int op = 0; op < operations; ++op) {
      const int count = t.RecordCount();
      const int kind = count < 8 ? 0 : int(rng() % 3);
      if (kind == 0) {
        t.Append();
        t.FieldByName("N")->SetAsInteger(next);
        t.FieldByName("V")->SetAsInteger(0);
        t.FieldByName("TEXT")->SetAsString(Text(next, 0));
        t.FieldByName("MEMO")->SetAsString(Memo(next, 0));
        t.Post();
        ++next;
      } else {
        t.First();
        t.MoveBy(int(rng() % uint32_t(count)));
        const int n = t.FieldByName("N")->AsInteger();
        if (kind == 1 || n % kKept == 0) {
          const int v = t.FieldByName("V")->AsInteger() + 1;
          t.Edit();
          t.FieldByName("V")->SetAsInteger(v);
          t.FieldByName("TEXT")->SetAsString(Text(n, v));
          t.FieldByName("MEMO")->SetAsString(Memo(n, v));
          t.Post();
        } else {
          t.Delete();
        }
      }
      t.DataManager()->FlushBuffers();
      const int done = op + 1;
      if (::write(fd, &done, sizeof done) != ssize_t(sizeof done)) std::_Exit(5);
    }
    const int final = -t.RecordCount();
    t.Close();
    FinalizeEngine();
    if (::write(fd, &final, sizeof final) == ssize_t(sizeof final)) status = 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "writer: %s\n", e.what());
  }
  std::_Exit(status);
}

// Checks one state the reader shows; returns its record count.
int CheckState(TQuorTable& byId, TQuorTable& byText) {
  std::set<int> seen;
  int count = 0;
  for (byId.First(); !byId.Eof(); byId.Next()) {
    ++count;
    const int n = byId.FieldByName("N")->AsInteger();
    const int v = byId.FieldByName("V")->AsInteger();
    EXPECT_TRUE(seen.insert(n).second) << "record " << n << " shows twice";
    EXPECT_EQ(byId.FieldByName("TEXT")->AsString(), Text(n, v));
    EXPECT_TRUE(byId.FieldByName("MEMO")->AsString() == Memo(n, v)) << "the BLOB value of record " << n << " v" << v;
  }
  EXPECT_EQ(count, byId.RecordCount());
  std::string last;
  int ordered = 0;
  for (byText.First(); !byText.Eof(); byText.Next()) {
    const std::string text = byText.FieldByName("TEXT")->AsString();
    EXPECT_LT(last, text) << "the index is out of order";
    EXPECT_TRUE(seen.count(byText.FieldByName("N")->AsInteger())) << "the index holds a record the table does not";
    last = text;
    ++ordered;
  }
  EXPECT_EQ(ordered, count) << "the index and the table count differently";
  return count;
}

// The viewer's way through a table: open, walk, read BLOB values, refresh, close. The folder is
// left as it was found, file times included.
TEST_F(QuorTableRefresh, AReaderWritesNothing) {
  MakeTable("T", {{"N", ftInteger}, {"TEXT", ftString, 20}, {"MEMO", ftMemo}});
  {
    auto t = OpenTable("T");
    for (int n = 1; n <= 30; ++n) {
      t->Append();
      t->FieldByName("N")->SetAsInteger(n);
      t->FieldByName("TEXT")->SetAsString(Text(n, 0));
      t->FieldByName("MEMO")->SetAsString(Memo(n, 0));
      t->Post();
    }
  }
  db_.reset();
  FinalizeEngine();
  const auto state = [&] {
    std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> files;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      std::ifstream f(e.path(), std::ios::binary);
      files[e.path().filename().string()] = {std::string(std::istreambuf_iterator<char>(f), {}),
                                             std::filesystem::last_write_time(e.path())};
    }
    return files;
  };
  const auto before = state();
  db_ = std::make_unique<TQuorDatabase>();
  db_->SetDatabaseFileName(file_);
  db_->SetDatabaseName("Test");
  db_->SetReadOnly(true);
  {
    auto t = OpenTable("T");
    int count = 0;
    for (t->First(); !t->Eof(); t->Next()) count += t->FieldByName("MEMO")->AsString().empty() ? 0 : 1;
    EXPECT_EQ(count, 30);
    t->Refresh();
    EXPECT_TRUE(t->Locate("N", 7, {}));
  }
  db_.reset();
  FinalizeEngine();
  EXPECT_TRUE(state() == before) << "a reader changed, made or touched a file";
}

TEST_F(QuorTableRefresh, EachRefreshShowsOneStoredStateWhole) {
  MakeTable("T", {{"N", ftInteger}, {"V", ftInteger}, {"TEXT", ftString, 20}, {"MEMO", ftMemo}},
            {{"ByText", "TEXT"}});
  // Nothing of this process may hold the container when the writer starts: the engine begins
  // afresh, the alias with it.
  db_.reset();
  FinalizeEngine();
  db_ = std::make_unique<TQuorDatabase>();
  db_->SetDatabaseFileName(file_);
  db_->SetDatabaseName("Test");
  const int operations = Operations();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    Write(fds[1], operations);
  }
  ::close(fds[1]);
  int first = 0;
  ASSERT_EQ(::read(fds[0], &first, sizeof first), ssize_t(sizeof first)) << "the writer did not start";

  db_->SetReadOnly(true);
  auto byId = OpenTable("T");
  auto byText = OpenTable("T", "ByText");
  ASSERT_FALSE(byId->CanModify());
  std::mt19937 rng(11);
  int rounds = 0, grew = 0, last = -1, final = 0;
  for (bool writing = true; writing;) {
    int report = 0;
    // The reports that came meanwhile; the last one ends the loop after one more check.
    while (true) {
      const ssize_t got = ::read(fds[0], &report, sizeof report);
      if (got != ssize_t(sizeof report)) {
        writing = false;
        break;
      }
      if (report < 0) {
        final = -report;
        writing = false;
        break;
      }
      if (report % 4 == 0) break;  // check often while the writer runs
    }
    // Stand on a kept record, if there is one, and expect to stay on it.
    int kept = -1;
    for (byId->First(); !byId->Eof(); byId->Next())
      if (byId->FieldByName("N")->AsInteger() % kKept == 0 && rng() % 2 == 0) {
        kept = byId->FieldByName("N")->AsInteger();
        break;
      }
    byId->Refresh();
    byText->Refresh();
    if (kept > 0) {
      EXPECT_EQ(byId->FieldByName("N")->AsInteger(), kept) << "the refresh lost the current record";
    }
    const int count = CheckState(*byId, *byText);
    if (last >= 0 && count != last) ++grew;
    last = count;
    ++rounds;
    if (::testing::Test::HasFailure()) break;
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed: " << status;
  byId->Refresh();
  byText->Refresh();
  EXPECT_EQ(CheckState(*byId, *byText), final) << "the last refresh misses the writer's last state";
  EXPECT_GT(grew, 0) << "the reader never saw the table change";
  std::printf("%d writer operations, %d reader rounds, %d changes seen\n", operations, rounds, grew);
}

}  // namespace
}  // namespace quor
