// The store path under a failing disk: every write, sync and size change that `qdb append` or the
// tester's store makes into a results file of a few hundred records fails in turn, with ENOSPC,
// with EIO, or comes back short. After each: the answer is success exactly when the record is in
// the reopened file, every earlier record is there, `qdb check` passes, and a failure names the
// system's error instead of blaming a lock. A real full disk on a small tmpfs and kills in the
// middle of a large `qdb put` follow.
//
// QUOR_FAULT_STRIDE=n tries only every n-th operation; QUOR_PUT_KILL_MB=40 runs the kill test at
// its full size (a 40 MB file over a 30 MB one; the default is 16 over 12, still past the page
// log's automatic checkpoint).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"
#include "tools/qdb/Command.h"
#include "tools/qdb/tests/QdbTestSupport.h"

extern char** environ;

namespace quor::qdbtest {
namespace {

constexpr int kRecords = 300;

std::string PupilName(int n) { return "Pupil " + std::to_string(n); }

// Runs a qdb command in this process, its output caught in files, so that the fault hook set here
// reaches every file operation it makes.
Result RunHere(const fs::path& dir, std::vector<std::string> args) {
  std::fflush(stdout);
  std::fflush(stderr);
  const std::string out = (dir / ".out").string(), err = (dir / ".err").string();
  const int savedOut = ::dup(1), savedErr = ::dup(2);
  const int o = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  const int e = ::open(err.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ::dup2(o, 1);
  ::dup2(e, 2);
  ::close(o);
  ::close(e);
  args.insert(args.begin(), "qdb");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Result r;
  r.code = qdb::Main(int(args.size()), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

// The NAME column of every record `qdb dump` lists, by record id.
std::map<int, std::string> Names(const fs::path& dir, const std::string& file) {
  const Result r = RunHere(dir, {"dump", file, "Test"});
  EXPECT_EQ(r.code, 0) << r.err;
  // An index file left out of date is rebuilt and said so; anything else the dump worked around
  // is damage.
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  std::map<int, std::string> names;
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream row(line);
    while (std::getline(row, cell, '\t')) cells.push_back(cell);
    if (cells.size() < 3) continue;
    EXPECT_TRUE(names.emplace(std::atoi(cells[0].c_str()), cells[2]).second) << "id " << cells[0] << " twice";
  }
  return names;
}

enum class Fault { NoSpace, Io, Short };
const char* NameOf(Fault f) { return f == Fault::NoSpace ? "ENOSPC" : f == Fault::Io ? "EIO" : "a short write"; }
// What the answer must say when it fails.
const char* CauseOf(Fault f) { return f == Fault::Io ? "Input/output error" : "No space left on device"; }

// Fails the k-th write, sync or size change of any file (reads pass: the disk is full or
// failing, not unreadable).
struct Injector {
  int64_t target = -1;
  Fault fault = Fault::Io;
  int64_t seen = 0;
  int64_t operator()(os::FaultOp op, const std::string&, size_t count) {
    if (op == os::FaultOp::Read || seen++ != target) return int64_t(count);
    if (fault == Fault::Short) return op == os::FaultOp::Write && count > 1 ? int64_t(count / 2) : -ENOSPC;
    return fault == Fault::NoSpace ? -ENOSPC : -EIO;
  }
};

// One way of storing a result: true when it answered success; `message` is what it said.
using Store = std::function<bool(const fs::path& dir, const std::string& file, const std::string& name,
                                 std::string& message)>;

bool AppendCommand(const fs::path& dir, const std::string& file, const std::string& name, std::string& message) {
  const Result r = RunHere(dir, {"append", file, "Test", "NAME=" + name, "CLASS=7A"});
  message = r.err;
  if (r.code == 0) {
    EXPECT_EQ(r.out, std::to_string(kRecords + 1) + "\n") << "the id of the new record";
  }
  return r.code == 0;
}

// The calls of the tester's store: open, append, post, flush; stored once the flush returned.
bool TesterStore(const fs::path&, const std::string& file, const std::string& name, std::string& message) {
  bool stored = false;
  {
    TQuorDatabase database;
    TQuorTable table;
    database.SetDatabaseFileName(file);
    database.SetDatabaseName("Test");
    table.SetDatabaseName("Test");
    table.SetTableName("Test");
    try {
      table.Open();
      table.Append();
      table.FieldByName("NAME")->SetAsString(name);
      table.FieldByName("CLASS")->SetAsString("7A");
      table.Post();
      table.DataManager()->FlushBuffers();
      stored = true;
      table.Close();
    } catch (const Exception& e) {
      message = e.Message();
      try {
        if (table.State() == dsInsert) table.Cancel();
        table.Close();
      } catch (const Exception&) {
      }
    }
  }
  FinalizeEngine();
  return stored;
}

class QdbStoreFault : public QdbTest {
 protected:
  QdbStoreFault() : QdbTest("qdb_store_", "R.qdb", Start::Folder) {}

  void SetUp() override {
    QdbTest::SetUp();
    ASSERT_EQ(RunHere(dir_, {"init-results", file_}).code, 0);
    for (int n = 1; n <= kRecords; ++n)
      ASSERT_EQ(RunHere(dir_, {"append", file_, "Test", "NAME=" + PupilName(n)}).code, 0);
    pristine_ = Slurp(file_);
  }
  void TearDown() override {
    os::SetFaultHook(nullptr);
    QdbTest::TearDown();
  }

  void Restore() {
    fs::remove(file_ + "-journal");
    Spit(file_, pristine_);
  }

  // The store answered `stored`: the file must hold the earlier records and the new one exactly
  // then, and check clean.
  void Verify(bool stored, const std::string& name) {
    const std::map<int, std::string> names = Names(dir_, file_);
    for (int n = 1; n <= kRecords; ++n) {
      const auto it = names.find(n);
      EXPECT_TRUE(it != names.end() && it->second == PupilName(n)) << "record " << n << " is lost or changed";
    }
    int found = 0;
    for (const auto& [id, got] : names) found += got == name;
    EXPECT_EQ(found, stored ? 1 : 0) << (stored ? "a record reported stored is not there" : "a failed store left its record");
    EXPECT_EQ(names.size(), size_t(kRecords + (stored ? 1 : 0)));
    const Result check = RunHere(dir_, {"check", file_});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
  }

  void RunEveryFault(const Store& store) {
    int64_t total = 0;
    {
      Injector counter;
      os::SetFaultHook([&](os::FaultOp op, const std::string& p, size_t n) { return counter(op, p, n); });
      std::string message;
      const bool stored = store(dir_, file_, "Clean run", message);
      os::SetFaultHook(nullptr);
      ASSERT_TRUE(stored) << message;
      total = counter.seen;
    }
    ASSERT_GT(total, 5);
    const char* s = std::getenv("QUOR_FAULT_STRIDE");
    const int64_t stride = s && std::atoll(s) > 0 ? std::atoll(s) : 1;
    int failures = 0;
    for (Fault fault : {Fault::NoSpace, Fault::Io, Fault::Short}) {
      for (int64_t k = 0; k < total; k += stride) {
        SCOPED_TRACE(std::string(NameOf(fault)) + " at operation " + std::to_string(k) + " of " +
                     std::to_string(total));
        Restore();
        Injector inj;
        inj.target = k;
        inj.fault = fault;
        const std::string name = "Fault " + std::to_string(k);
        std::string message;
        os::SetFaultHook([&](os::FaultOp op, const std::string& p, size_t n) { return inj(op, p, n); });
        const bool stored = store(dir_, file_, name, message);
        os::SetFaultHook(nullptr);
        if (!stored) {
          ++failures;
          EXPECT_NE(message.find(CauseOf(fault)), std::string::npos) << message;
          for (const char* blame : {"opened by other application", "missed or locked"})
            EXPECT_EQ(message.find(blame), std::string::npos) << message;
        }
        Verify(stored, name);
        if (::testing::Test::HasFailure()) return;
      }
    }
    EXPECT_GT(failures, 0) << "no fault made the store fail";
  }

  std::string pristine_;
};

TEST_F(QdbStoreFault, AppendAnswersForExactlyWhatItStored) { RunEveryFault(AppendCommand); }

TEST_F(QdbStoreFault, TheTestersStoreAnswersForExactlyWhatItStored) { RunEveryFault(TesterStore); }

// Files whose parts disagree so that a writer would lose stored records: the append and the
// tester's store are refused with the fault named and change nothing; a reader still lists what
// is there.
TEST_F(QdbStoreFault, AnInconsistentFileIsRefusedToWritersAndLeftAsItIs) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const std::string& file)> damage;
    const char* fault;   // in every refusal
    size_t listed;       // records a reader still lists (0: not counted)
  };
  const Case cases[] = {
      {"a container cut short", [](const fs::path&, const std::string& file) { fs::resize_file(file, fs::file_size(file) / 2); },
       "the file lost its end", 0},
      {"a record count below the records present",
       [](const fs::path& dir, const std::string& file) {
         const std::string dat = (dir / "Test.dat").string();
         ASSERT_EQ(RunHere(dir, {"get", file, "Test.dat", dat}).code, 0);
         std::string bytes = Slurp(dat);
         const int32_t count = 10;
         std::memcpy(bytes.data() + 32, &count, 4);
         Spit(dat, bytes);
         ASSERT_EQ(RunHere(dir, {"put", file, "Test.dat", dat}).code, 0);
       },
       "records past the 10 its header counts", size_t(kRecords)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restore();
    c.damage(dir_, file_);
    // A writer refused at the table's open has opened the container, and its open stamps the
    // table file's access time (in 2-second steps): the table's own bytes must stay, and a
    // container refused whole must not be touched at all.
    const fs::path tableCopy = dir_ / "table-now.dat";
    const auto state = [&] {
      if (c.listed == 0) return Slurp(file_);
      EXPECT_EQ(RunHere(dir_, {"get", file_, "Test.dat", tableCopy.string()}).code, 0);
      return Slurp(tableCopy);
    };
    const std::string damaged = state();
    std::string message;
    EXPECT_FALSE(AppendCommand(dir_, file_, "Refused", message));
    EXPECT_NE(message.find(c.fault), std::string::npos) << message;
    message.clear();
    EXPECT_FALSE(TesterStore(dir_, file_, "Refused", message));
    EXPECT_NE(message.find(c.fault), std::string::npos) << message;
    EXPECT_TRUE(state() == damaged) << "a refused writer changed the file";
    EXPECT_FALSE(fs::exists(file_ + "-journal"));
    const Result dump = RunHere(dir_, {"dump", file_, "Test"});
    EXPECT_NE(dump.err.find(c.fault), std::string::npos) << "the reader does not say what is wrong: " << dump.err;
    if (c.listed > 0) {
      EXPECT_EQ(dump.code, 0) << dump.err;
      EXPECT_EQ(size_t(std::count(dump.out.begin(), dump.out.end(), '\n')), c.listed + 1);
    }
  }
}

// A real full disk: a small tmpfs filled to a few kilobytes short of the end, at every size from
// nothing free to enough.
TEST_F(QdbStoreFault, AFullTmpfsLosesNothingReportedStored) {
  const fs::path mount = dir_ / "disk";
  fs::create_directories(mount);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); the full-disk run needs root";
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount};
  const std::string file = (mount / "R.qdb").string(), filler = (mount / "filler").string();
  int stored = 0, refused = 0;
  for (int freeKb = 0; freeKb <= 96; freeKb += 4) {
    SCOPED_TRACE(std::to_string(freeKb) + " KiB free");
    fs::remove(filler);
    fs::remove(file + "-journal");
    Spit(file, pristine_);
    const fs::space_info space = fs::space(mount);
    const int64_t fill = int64_t(space.available) - int64_t(freeKb) * 1024;
    if (fill > 0) Spit(filler, std::string(size_t(fill), '\0'));
    const std::string name = "Full " + std::to_string(freeKb);
    const Result r = RunHere(dir_, {"append", file, "Test", "NAME=" + name});
    if (r.code == 0) {
      ++stored;
    } else {
      ++refused;
      EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    }
    fs::remove(filler);
    const std::map<int, std::string> names = Names(dir_, file);
    int found = 0;
    for (const auto& [id, got] : names) found += got == name;
    EXPECT_EQ(found, r.code == 0 ? 1 : 0) << r.err;
    EXPECT_EQ(names.size(), size_t(kRecords + (r.code == 0 ? 1 : 0)));
    const Result check = RunHere(dir_, {"check", file});
    EXPECT_EQ(check.code, 0) << check.out;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(refused, 0) << "the disk never filled";
  EXPECT_GT(stored, 0) << "no size let the record through";
}

// ---- kills in the middle of a large put -------------------------------------------------------

class QdbPutKill : public QdbTest {
 protected:
  QdbPutKill() : QdbTest("qdb_putkill_", "P.qdb", Start::Container) {}
};

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  all.insert(all.begin(), std::string(QUOR_BIN_DIR) + "/qdb");
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

TEST_F(QdbPutKill, AKilledPutLeavesTheOldContentOrTheNew) {
  const char* mb = std::getenv("QUOR_PUT_KILL_MB");
  const int64_t newBytes = int64_t(mb && std::atoi(mb) > 0 ? std::atoi(mb) : 16) << 20;
  const int64_t oldBytes = newBytes * 3 / 4;
  std::mt19937 random(20270104);
  auto bytes = [&](int64_t n) {
    std::string s(size_t(n), '\0');
    for (char& c : s) c = char(random());
    return s;
  };
  const std::string oldContent = bytes(oldBytes), newContent = bytes(newBytes);
  const std::string oldFile = (dir_ / "old.bin").string(), newFile = (dir_ / "new.bin").string();
  Spit(oldFile, oldContent);
  Spit(newFile, newContent);
  ASSERT_EQ(Run({"put", file_, "big", oldFile}).code, 0);
  const std::string start = Slurp(file_);
  // How long a put takes here, to spread the kills over it.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(Run({"put", file_, "big", newFile}).code, 0);
  const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  std::vector<int64_t> delays;
  for (int i = 1; i <= 12; ++i) delays.push_back(us * i / 12);
  for (int i = 0; i < 12; ++i) delays.push_back(int64_t(random() % uint64_t(us + 1)));
  int old = 0, fresh = 0;
  for (const int64_t delay : delays) {
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us of " + std::to_string(us));
    fs::remove(file_ + "-journal");
    Spit(file_, start);
    const pid_t pid = Spawn({"put", file_, "big", newFile});
    ASSERT_GT(pid, 0);
    ::usleep(useconds_t(delay));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string out = (dir_ / "out.bin").string();
    const Result got = Run({"get", file_, "big", out});
    ASSERT_EQ(got.code, 0) << got.err;
    const std::string content = Slurp(out);
    const bool isOld = content == oldContent, isNew = content == newContent;
    EXPECT_TRUE(isOld || isNew) << "a state between: " << content.size() << " bytes";
    old += isOld;
    fresh += isNew;
    const Result check = Run({"check", file_});
    EXPECT_EQ(check.code, 0) << check.out;
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("%zu kills: %d left the old content, %d the new\n", delays.size(), old, fresh);
}

// A source that fails half-way (here at once: the process's own memory from address 0 reads as an
// I/O error): the put fails and the old file stays, although replacing it began with a delete.
TEST_F(QdbPutKill, APutWhoseSourceFailsKeepsTheOldContent) {
  const std::string oldFile = (dir_ / "old.bin").string(), out = (dir_ / "out.bin").string();
  Spit(oldFile, std::string(100000, 'o'));
  ASSERT_EQ(Run({"put", file_, "big", oldFile}).code, 0);
  const Result r = Run({"put", file_, "big", "/proc/self/mem"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("reading /proc/self/mem"), std::string::npos) << r.err;
  ASSERT_EQ(Run({"get", file_, "big", out}).code, 0);
  EXPECT_EQ(Slurp(out), std::string(100000, 'o'));
  EXPECT_EQ(Run({"check", file_}).code, 0);
}

}  // namespace
}  // namespace quor::qdbtest
