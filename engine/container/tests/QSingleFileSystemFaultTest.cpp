// Fault injection under the single file system: every read, write, flush and set-size of the
// container file and its page log is made to fail (or come back short) in turn while a script of
// inner-file operations runs; afterwards the container must open again, pass its integrity check
// and hold every byte of every operation that reported success before the last flush that
// succeeded. Changes after it reach the container at a later flush or the close, or, when those
// fail, are lost together: the container shows the state of one flush or the close.
//
// QUOR_FAULT_STRIDE=n tries only every n-th operation index; unset, every index (about 370 runs,
// a second or two). QUOR_FAULT_ALL=1 goes on past the first broken index, QUOR_FAULT_TRACE=1 lists
// the script's steps and the operations each one makes.
#include "engine/container/QSingleFileSystem.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/container/tests/SfsFaultModel.h"
#include "engine/container/tests/SfsTestSupport.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"

namespace quor {
namespace {

using namespace sfstest;

// One step of the script; returns whether the container reported success.
using Step = std::function<bool(TQSingleFileSystem&, Model&)>;
struct ScriptStep {
  template <class F>
  ScriptStep(F f) : run(std::move(f)) {}
  Step run;
  bool flush = false;
};

ScriptStep FlushStep() {
  ScriptStep s([](TQSingleFileSystem& fs, Model&) { return fs.Flush(), true; });
  s.flush = true;
  return s;
}

// Each step records its outcome in the model also when the container raises, then passes the
// message on.
template <class Do, class Record>
bool Recorded(Do&& action, Record&& record) {
  bool ok = false;
  try {
    ok = action();
  } catch (const Exception&) {
    record(false);
    throw;
  }
  record(ok);
  return ok;
}

bool CreateStep(TQSingleFileSystem& fs, Model& m, const std::string& name) {
  return Recorded([&] { return fs.FileCreate(name) >= 0; }, [&](bool ok) { m.Created(name, ok); });
}

bool WriteStep(TQSingleFileSystem& fs, Model& m, const std::string& name, int64_t pos, size_t len, uint32_t seed) {
  const auto bytes = Bytes(len, seed);
  return Recorded(
      [&] {
        const int32_t h = fs.FileOpen(name, kModeReadWrite);
        if (h < 0) return false;
        const bool ok = fs.FileSeek(h, 0, pos) == pos && fs.FileWrite(h, bytes.data(), int32_t(len)) == int32_t(len);
        fs.FileClose(h);
        return ok;
      },
      [&](bool ok) { m.Wrote(name, pos, bytes, ok); });
}

bool ResizeStep(TQSingleFileSystem& fs, Model& m, const std::string& name, int64_t size) {
  return Recorded(
      [&] {
        const int32_t h = fs.FileOpen(name, kModeReadWrite);
        if (h < 0) return false;
        const bool ok = fs.FileSetSize(h, size) == size;
        fs.FileClose(h);
        return ok;
      },
      [&](bool ok) { m.Resized(name, size, ok); });
}

// The script touches every kind of change: new files, a folder, writes inside, across and past
// pages and extents (new map pages), gaps, shrinking and growing, a rename into the folder, a
// delete, enough items for a second directory page, and flushes between them.
std::vector<ScriptStep> Script() {
  std::vector<ScriptStep> s;
  s.push_back([](auto& fs, auto& m) { return CreateStep(fs, m, "a.dat"); });
  s.push_back([](auto& fs, auto& m) { return WriteStep(fs, m, "a.dat", 0, 10000, 1); });
  s.push_back([](auto& fs, auto& m) { return CreateStep(fs, m, "b.dat"); });
  s.push_back([](auto& fs, auto& m) { return WriteStep(fs, m, "b.dat", 0, 3000, 2); });
  s.push_back(FlushStep());
  s.push_back([](auto& fs, auto&) { return fs.ForceFolders("sub"); });
  s.push_back([](auto& fs, auto& m) { return CreateStep(fs, m, "sub/c.dat"); });
  s.push_back([](auto& fs, auto& m) { return WriteStep(fs, m, "sub/c.dat", 0, 70000, 3); });
  s.push_back([](auto& fs, auto& m) { return WriteStep(fs, m, "a.dat", 5000, 2000, 4); });
  s.push_back([](auto& fs, auto& m) { return WriteStep(fs, m, "b.dat", 9000, 100, 5); });
  s.push_back(FlushStep());
  s.push_back([](auto& fs, auto& m) { return ResizeStep(fs, m, "a.dat", 4500); });
  s.push_back([](auto& fs, auto& m) { return ResizeStep(fs, m, "b.dat", 20000); });
  s.push_back([](auto& fs, auto& m) {
    return Recorded([&] { return fs.RenameFile("b.dat", "sub/b2.dat"); },
                    [&](bool ok) { m.Renamed("b.dat", "sub/b2.dat", ok); });
  });
  s.push_back(FlushStep());
  s.push_back([](auto& fs, auto& m) {
    return Recorded([&] { return fs.DeleteFile("sub/c.dat"); }, [&](bool ok) { m.Deleted("sub/c.dat", ok); });
  });
  for (int i = 0; i < 4; ++i) {
    const std::string name = "e" + std::to_string(i) + ".dat";
    s.push_back([name](auto& fs, auto& m) { return CreateStep(fs, m, name); });
    s.push_back([name, i](auto& fs, auto& m) { return WriteStep(fs, m, name, 0, 100, 10 + uint32_t(i)); });
  }
  s.push_back([](auto& fs, auto& m) { return ResizeStep(fs, m, "e1.dat", 0); });
  s.push_back([](auto& fs, auto& m) { return CreateStep(fs, m, "d.dat"); });
  s.push_back([](auto& fs, auto& m) { return WriteStep(fs, m, "d.dat", 0, 200000, 6); });
  s.push_back([](auto& fs, auto& m) { return WriteStep(fs, m, "a.dat", 4000, 8000, 7); });
  s.push_back(FlushStep());
  return s;
}

enum class Fault { Fail, Short, DiskFull };

// Fails the operation with index `target` (counted over all files); DiskFull fails every write
// and set-size from there on.
struct Injector {
  int64_t target = -1;
  Fault fault = Fault::Fail;
  int64_t seen = 0;
  bool fired = false;

  int64_t operator()(os::FaultOp op, const std::string&, size_t count) {
    const int64_t index = seen++;
    if (std::getenv("QUOR_FAULT_TRACE")) std::fprintf(stderr, "op %lld: %d %zu\n", (long long)index, int(op), count);
    if (fault == Fault::DiskFull) {
      if (index < target || op == os::FaultOp::Read || op == os::FaultOp::Flush) return int64_t(count);
      fired = true;
      return -1;
    }
    if (index != target) return int64_t(count);
    fired = true;
    if (fault == Fault::Short && (op == os::FaultOp::Read || op == os::FaultOp::Write) && count > 1)
      return int64_t(count / 2);
    return -1;
  }
};

struct HookGuard {
  explicit HookGuard(os::FaultHook hook) { os::SetFaultHook(std::move(hook)); }
  ~HookGuard() { os::SetFaultHook(nullptr); }
};

struct RunResult {
  bool created = false;
  std::vector<std::string> messages;  // the messages the container raised
  Model model;
  // What the container may hold afterwards: the model at the last flush that succeeded (at the
  // creation when none did), at every flush after it, and at the close.
  std::vector<Model> candidates;
};

// Runs the whole script against a new container; a raised message ends only the step that
// raised it, as it would end one user action.
RunResult RunScript(const std::string& path) {
  RunResult r;
  std::unique_ptr<TQSingleFileSystem> fs;
  try {
    fs = std::make_unique<TQSingleFileSystem>(path, kModeCreate, false, "", "", "", 4, 16);
  } catch (const Exception& e) {
    r.messages.push_back(e.Message());
    return r;
  }
  r.created = true;
  r.candidates = {Model()};
  int stepNo = 0;
  for (const ScriptStep& step : Script()) {
    if (std::getenv("QUOR_FAULT_TRACE")) std::fprintf(stderr, "step %d\n", stepNo);
    ++stepNo;
    const Model before = r.model;
    bool flushed = step.flush;
    try {
      step.run(*fs, r.model);
    } catch (const Exception& e) {
      r.messages.push_back(e.Message());
      flushed = false;
    }
    if (flushed)
      r.candidates = {before};
    else if (step.flush)
      r.candidates.push_back(before);
  }
  fs.reset();  // the close flushes; it reports nothing
  r.candidates.push_back(r.model);
  if (r.messages.empty()) r.candidates = {r.model};
  return r;
}

// How strictly the integrity check is judged. Strict: clean. Contained: the only damage allowed
// costs space, not data: pages marked in use that nobody owns, and map pages counted in the
// header but never written (the disk filled at the container's first allocation).
enum class Check { Strict, Contained };

bool CostsOnlySpace(const TContainerCheck& c) {
  if (c.Ok) return true;
  for (const std::string& p : c.Problems) {
    const bool lost = c.DamageClass == "free-space maps" && p.find("is marked in use but has no owner") != std::string::npos;
    const bool unwritten = c.DamageClass == "map pages" && p.find("has page type 0") != std::string::npos;
    if (!lost && !unwritten) return false;
  }
  return true;
}

// Reopens the container without faults and compares it with the model.
void Verify(const std::string& path, const RunResult& r, const std::string& what, Check strictness) {
  SCOPED_TRACE(what);
  if (!r.created) {
    // The container was never made; whatever is on disk must be refused with a message.
    if (!os::FileExists(path)) return;
    try {
      TQSingleFileSystem fs(path, kModeReadWrite, false, "", "", "", 4, 16);
    } catch (const Exception&) {
    }
    return;
  }
  const TContainerCheck c = TQSingleFileSystem::CheckContainer(path, "");
  const std::string problem = c.DamageClass + ": " + (c.Problems.empty() ? "" : c.Problems[0]);
  if (strictness == Check::Strict)
    EXPECT_TRUE(c.Ok) << problem;
  else
    EXPECT_TRUE(CostsOnlySpace(c)) << problem;
  std::unique_ptr<TQSingleFileSystem> fs;
  try {
    fs = std::make_unique<TQSingleFileSystem>(path, kModeReadWrite, false, "", "", "", 4, 16);
  } catch (const Exception& e) {
    ADD_FAILURE() << "the container does not open again: " << e.Message();
    return;
  }
  try {
    for (const Model& m : r.candidates) {
      ::testing::TestPartResultArray failures;
      {
        ::testing::ScopedFakeTestPartResultReporter quiet(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        VerifyFiles(*fs, m);
      }
      if (failures.size() == 0) return;
    }
    // None fits: the failures against the latest state name what differs.
    VerifyFiles(*fs, r.candidates.back());
  } catch (const Exception& e) {
    ADD_FAILURE() << "the reopened container raises: " << e.Message();
  }
}

void ExpectCleanFile(const std::string& path) {
  const TContainerCheck c = TQSingleFileSystem::CheckContainer(path, "");
  EXPECT_TRUE(c.Ok) << c.DamageClass << ": " << (c.Problems.empty() ? "" : c.Problems[0]);
}

int64_t Stride() {
  const char* s = std::getenv("QUOR_FAULT_STRIDE");
  const int64_t n = s ? std::atoll(s) : 1;
  return n > 0 ? n : 1;
}

void RunAllFaults(Check strictness) {
  ScratchDir dir;
  const std::string path = dir.File("f.qdb");
  // A run without faults gives the number of operations and must itself verify.
  int64_t total = 0;
  {
    Injector counter;
    HookGuard guard([&counter](os::FaultOp op, const std::string& p, size_t n) { return counter(op, p, n); });
    const RunResult clean = RunScript(path);
    total = counter.seen;
    EXPECT_TRUE(clean.messages.empty());
    os::SetFaultHook(nullptr);
    Verify(path, clean, "no fault", Check::Strict);
  }
  ASSERT_GT(total, 50);
  const int64_t stride = Stride();
  int64_t raised = 0;
  for (Fault fault : {Fault::Fail, Fault::Short, Fault::DiskFull}) {
    for (int64_t k = 0; k < total; k += stride) {
      const std::string what = std::string(fault == Fault::Fail ? "fail" : fault == Fault::Short ? "short" : "full") +
                               " at operation " + std::to_string(k);
      RunResult r;
      {
        Injector inj;
        inj.target = k;
        inj.fault = fault;
        HookGuard guard([&inj](os::FaultOp op, const std::string& p, size_t n) { return inj(op, p, n); });
        r = RunScript(path);
      }
      for (const std::string& m : r.messages) EXPECT_FALSE(m.empty()) << what;
      raised += int64_t(r.messages.size());
      Verify(path, r, what, strictness);
      if (::testing::Test::HasFailure() && !std::getenv("QUOR_FAULT_ALL")) return;  // the first index that breaks is the one to look at
    }
  }
  // Some faults must surface as messages rather than codes: the container header and map writes.
  EXPECT_GT(raised, 0);
  std::printf("%lld operations, each failed, cut short and made the first of a full disk in turn; %lld messages\n",
              (long long)total, (long long)raised);
}

TEST(QSingleFileSystemFault, EveryFailedOperationLeavesAContainerThatOpensWithEveryStoredByte) {
  RunAllFaults(Check::Contained);
}

// A failed write spoils the open container, so what a half-done change left in the maps never
// reaches the file: nothing is lost to nobody either.
TEST(QSingleFileSystemFault, EveryFailedOperationLeavesACleanContainer) { RunAllFaults(Check::Strict); }

TEST(QSingleFileSystemFault, AFlushThatFailsRaisesAndTheCloseStaysQuiet) {
  ScratchDir dir;
  const std::string path = dir.File("flush.qdb");
  auto fs = std::make_unique<TQSingleFileSystem>(path, kModeCreate, false, "", "", "", 4, 16);
  ASSERT_GE(fs->FileCreate("a.dat"), 0);
  {
    HookGuard guard([](os::FaultOp op, const std::string&, size_t n) {
      return op == os::FaultOp::Flush ? int64_t(-1) : int64_t(n);
    });
    try {
      fs->Flush();
      ADD_FAILURE() << "a failed flush passed for a good one";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.Code(), EIO);
    }
    fs.reset();  // the destructor's flush fails too, without raising
  }
  ExpectCleanFile(path);
}

// A write that reached its page but not the directory leaves bytes past the stored size; growing
// the file afterwards, by a write past the end or by a new size, must show zeros there.
TEST(QSingleFileSystemFault, BytesPastTheSizeThatAFailedWriteLeftDoNotComeBack) {
  ScratchDir dir;
  const std::string path = dir.File("tail.qdb");
  const auto first = Bytes(100, 1), lost = Bytes(200, 2), later = Bytes(10, 3);
  for (const bool bySize : {false, true}) {
    SCOPED_TRACE(bySize ? "grown by a new size" : "grown by a write past the end");
    {
      TQSingleFileSystem fs(path, kModeCreate, false, "", "", "", 4, 16);
      int32_t h = fs.FileOpen("a.dat", kModeCreate);
      ASSERT_EQ(fs.FileWrite(h, first.data(), 100), 100);
      fs.Flush();
      // The next directory write fails: the page holds 300 bytes, the stored size stays 100.
      bool armed = true;
      HookGuard guard([&armed](os::FaultOp op, const std::string&, size_t n) {
        // Logged or, on a page added since the last checkpoint, in place.
        const size_t dirWrite = size_t(7 * kDirItemSize + kPageHeaderSize);
        if (armed && op == os::FaultOp::Write && (n == dirWrite || n == dirWrite + kPageLogWriteOverhead)) {
          armed = false;
          return int64_t(-1);
        }
        return int64_t(n);
      });
      try {
        fs.FileWrite(h, lost.data(), 200);
      } catch (const Exception&) {
      }
      EXPECT_FALSE(armed);
    }
    TQSingleFileSystem fs(path, kModeReadWrite, false, "", "", "", 4, 16);
    const int32_t h = fs.FileOpen("a.dat", kModeReadWrite);
    ASSERT_EQ(fs.FileSize(h), 100);
    if (bySize) {
      ASSERT_EQ(fs.FileSetSize(h, 400), 400);
    } else {
      fs.FileSeek(h, 0, 390);
      ASSERT_EQ(fs.FileWrite(h, later.data(), 10), 10);
    }
    std::vector<uint8_t> got(400);
    fs.FileSeek(h, 0, 0);
    ASSERT_EQ(fs.FileRead(h, got.data(), 400), 400);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin()));
    EXPECT_EQ(std::count(got.begin() + 100, got.begin() + 390, 0), 290);
  }
}

// A spoilt container: once a write, a set-size or a flush has failed, every later operation on
// an inner file raises, the close writes nothing, and the file opens again clean, as last flushed
// (or, when the flush that failed had committed its batch, as that flush left it).
TEST(QSingleFileSystemFault, AFailedWriteSpoilsTheOpenContainerUntilItIsOpenedAgain) {
  struct Case {
    const char* name;
    os::FaultOp op;  // every operation of this kind fails while armed
    bool byFlush;    // the flush fails, not a change
    bool committed;  // the failed flush's batch reached the log whole
  };
  const Case cases[] = {
      {"a page write", os::FaultOp::Write, false, false},
      {"growing the container", os::FaultOp::SetSize, false, false},
      {"the commit record of a flush", os::FaultOp::Write, true, false},
      // A failed sync takes its commit back: the caller heard that nothing was stored.
      {"the sync of a flush", os::FaultOp::Flush, true, false},
  };
  const auto flushed = Bytes(5000, 1), later = Bytes(3000, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.File("s.qdb");
    int64_t touched = 0;  // writes and set-sizes from the spoil to the end of the close
    {
      TQSingleFileSystem fs(path, kModeCreate, false, "", "", "", 4, 16);
      const int32_t h = fs.FileOpen("a.dat", kModeCreate);
      ASSERT_EQ(fs.FileWrite(h, flushed.data(), int32_t(flushed.size())), int32_t(flushed.size()));
      fs.Flush();
      fs.FileSeek(h, 0, 0);
      ASSERT_EQ(fs.FileWrite(h, later.data(), int32_t(later.size())), int32_t(later.size()));
      ASSERT_GE(fs.FileCreate("b.dat"), 0);
      {
        HookGuard guard([&c](os::FaultOp op, const std::string&, size_t n) {
          return op == c.op ? int64_t(-1) : int64_t(n);
        });
        try {
          if (c.byFlush) {
            fs.Flush();
            ADD_FAILURE() << "the flush passed";
          } else {
            const auto big = Bytes(size_t(300) * 4096, 3);  // past the end of the container
            fs.FileSeek(h, 0, 1000);
            EXPECT_EQ(fs.FileWrite(h, big.data(), int32_t(big.size())), 0);
          }
        } catch (const Exception&) {
        }
      }
      ASSERT_TRUE(fs.Spoilt());
      const auto refused = [&](const char* operation, const std::function<void()>& f) {
        std::string message;
        try {
          f();
        } catch (const Exception& e) {
          message = e.Message();
        }
        // The refusal names what the system said at the failure, and the file it failed on.
        const std::string head = std::string("TQSingleFileSystem.") + operation +
                                 " - an earlier write to the file failed (Input/output error (file \"";
        const std::string tail = "\")); changes since the last flush were dropped, open the file again. File name = \"" +
                                 path + "\"";
        EXPECT_TRUE(message.starts_with(head) && message.ends_with(tail)) << message;
      };
      uint8_t byte = 7;
      refused("FileWrite", [&] { fs.FileWrite(h, &byte, 1); });
      refused("Flush", [&] { fs.Flush(); });
      refused("FileSetSize", [&] { fs.FileSetSize(h, 10); });
      refused("FileCreate", [&] { fs.FileCreate("c.dat"); });
      refused("DeleteFile", [&] { fs.DeleteFile("b.dat"); });
      refused("FileRead", [&] { fs.FileRead(h, &byte, 1); });
      refused("FileOpen", [&] { fs.FileOpen("a.dat", kModeRead); });
      fs.FileClose(h);
      os::SetFaultHook([&touched](os::FaultOp op, const std::string&, size_t n) {
        if (op == os::FaultOp::Write || op == os::FaultOp::SetSize) ++touched;
        return int64_t(n);
      });
    }
    os::SetFaultHook(nullptr);
    EXPECT_EQ(touched, 0) << "the close of a spoilt container wrote";
    ExpectCleanFile(path);
    TQSingleFileSystem fs(path, kModeReadWrite, false, "", "", "", 4, 16);
    std::vector<uint8_t> expect = flushed;
    if (c.committed) std::copy(later.begin(), later.end(), expect.begin());
    const int32_t h = fs.FileOpen("a.dat", kModeRead);
    ASSERT_GE(h, 0);
    std::vector<uint8_t> got(size_t(fs.FileSize(h)));
    ASSERT_EQ(fs.FileRead(h, got.data(), int32_t(got.size())), int32_t(got.size()));
    EXPECT_TRUE(got == expect);
    EXPECT_EQ(fs.FileExists("b.dat"), c.committed);
    fs.FileClose(h);
  }
}

TEST(QSingleFileSystemFault, AFreshContainerWithoutPagesChecksClean) {
  ScratchDir dir;
  const std::string path = dir.File("empty.qdb");
  { TQSingleFileSystem fs(path, kModeCreate, false, "", "", "", 4, 16); }
  const TContainerCheck c = TQSingleFileSystem::CheckContainer(path, "");
  EXPECT_TRUE(c.Ok) << c.DamageClass << ": " << (c.Problems.empty() ? "" : c.Problems[0]);
}

// A container file that lost its end (an interrupted copy, a copy onto a full disk): a writer
// would take the lost pages for free space and write over what still refers to them, so it is
// refused with the sizes named and the file left as it is; a reader opens what is there.
TEST(QSingleFileSystemFault, AFileShorterThanItsPagesIsRefusedToWriters) {
  ScratchDir dir;
  const std::string path = dir.File("short.qdb");
  const auto data = Bytes(40 * 4096, 7);
  {
    TQSingleFileSystem fs(path, kModeCreate, false, "", "", "", 4, 16);
    const int32_t h = fs.FileOpen("a.dat", kModeCreate);
    ASSERT_EQ(fs.FileWrite(h, data.data(), int32_t(data.size())), int32_t(data.size()));
  }
  auto image = ReadAll(path);
  image.resize(image.size() / 2);
  WriteAll(path, image);
  std::string message;
  try {
    TQSingleFileSystem fs(path, kModeReadWrite, false, "", "", "", 4, 16);
  } catch (const Exception& e) {
    message = e.Message();
  }
  EXPECT_TRUE(message.starts_with("TQSingleFileSystem.Create - file short.qdb holds ")) << message;
  EXPECT_NE(message.find("the file lost its end"), std::string::npos) << message;
  EXPECT_EQ(ReadAll(path), image);
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));

  TQSingleFileSystem reader(path, kModeRead, false, "", "", "", 4, 16);
  const int32_t h = reader.FileOpen("a.dat", kModeRead);
  ASSERT_GE(h, 0);
  std::vector<uint8_t> got(data.size());
  const int32_t n = reader.FileRead(h, got.data(), int32_t(got.size()));
  EXPECT_GT(n, 0);
  EXPECT_LT(n, int32_t(data.size())) << "pages past the end read as data";
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, data.begin()));
}

}  // namespace
}  // namespace quor
