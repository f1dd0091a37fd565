// Readers beside a writer: a read-only container follows each flushed state of the file whole, a
// checkpoint waits for reads in progress but never forever, and a reader that dies releases its
// lock. The change indicator each writer advances is tested here as well.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "engine/container/ChangeStamp.h"
#include "engine/container/PageLog.h"
#include "engine/container/QSingleFileSystem.h"
#include "engine/container/tests/SfsTestSupport.h"
#include "platform/os/File.h"

namespace quor {
namespace {

using sfstest::Bytes;
using sfstest::ScratchDir;

// A writer as the programs open one: others may read, nobody else may write. A new container is
// made first (creation keeps everyone out).
std::unique_ptr<TQSingleFileSystem> Writer(const std::string& path, bool create = false) {
  if (create) TQSingleFileSystem(path, kModeCreate, false, "", "", "", 4, 16);
  return std::make_unique<TQSingleFileSystem>(path, uint16_t(kModeReadWrite | kModeDenyWrite), false, "", "", "", 4,
                                              16);
}

std::unique_ptr<TQSingleFileSystem> Reader(const std::string& path) {
  return std::make_unique<TQSingleFileSystem>(path, kModeRead, false, "", "", "", 4, 16);
}

void Put(TQSingleFileSystem& fs, const std::string& name, const std::vector<uint8_t>& bytes) {
  const int32_t h = fs.FileOpen(name, kModeCreate);
  ASSERT_GE(h, 0);
  ASSERT_EQ(fs.FileWrite(h, bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
  fs.FileClose(h);
}

std::vector<uint8_t> Content(TQSingleFileSystem& fs, int32_t h) {
  TQSingleFileSystem::TReadScope read(fs);
  std::vector<uint8_t> out(size_t(std::max<int64_t>(fs.FileSize(h), 0)));
  fs.FileSeek(h, 0, 0);
  out.resize(size_t(std::max(fs.FileRead(h, out.data(), int32_t(out.size())), 0)));
  return out;
}

TEST(ChangeStamp, EveryCheckpointMovesItAndNothingElseDoes) {
  ScratchDir dir;
  const std::string path = dir.File("r.qdb");
  EXPECT_EQ(ReadChangeStamp(path), 0u);
  auto w = Writer(path, true);
  Put(*w, "a.dat", Bytes(6000, 1));
  w->Flush();
  const uint64_t first = ReadChangeStamp(path);
  EXPECT_NE(first, 0u);
  w->Flush();  // nothing new: no checkpoint of pages, the stamp stays
  EXPECT_EQ(ReadChangeStamp(path), first);
  Put(*w, "a.dat", Bytes(6000, 2));
  EXPECT_EQ(ReadChangeStamp(path), first) << "moved before the change was in place";
  w->Flush();
  const uint64_t second = ReadChangeStamp(path);
  EXPECT_NE(second, first);
  w.reset();
  EXPECT_EQ(ReadChangeStamp(path), second);

  // A lock file made afresh never repeats an old state, and without one the stamp still follows
  // the container.
  std::filesystem::remove(ChangeStampPath(path));
  const uint64_t bare = ReadChangeStamp(path);
  EXPECT_NE(bare, 0u);
  EXPECT_NE(bare, second);
  {
    auto r = Reader(path);
    const int32_t h = r->FileOpen("a.dat", kModeRead);
    EXPECT_EQ(Content(*r, h), Bytes(6000, 2));
  }
  EXPECT_FALSE(os::FileExists(ChangeStampPath(path))) << "a reader made the lock file";
  EXPECT_EQ(ReadChangeStamp(path), bare);
  w = Writer(path);
  Put(*w, "b.dat", Bytes(100, 3));
  w->Flush();
  EXPECT_NE(ReadChangeStamp(path), bare);
  EXPECT_NE(ReadChangeStamp(path), second);
}

TEST(QSingleFileSystemReaders, AReaderFollowsEachFlushedStateWhole) {
  ScratchDir dir;
  const std::string path = dir.File("r.qdb");
  auto w = Writer(path, true);
  Put(*w, "a.dat", Bytes(20000, 1));
  w->Flush();

  auto r = Reader(path);
  const int32_t h = r->FileOpen("a.dat", kModeRead);
  ASSERT_GE(h, 0);
  EXPECT_EQ(Content(*r, h), Bytes(20000, 1));

  // What the writer has not flushed stays out of sight, also pages it rewrote in place.
  Put(*w, "a.dat", Bytes(30000, 2));
  Put(*w, "b.dat", Bytes(10, 3));
  EXPECT_EQ(Content(*r, h), Bytes(20000, 1));
  {
    TQSingleFileSystem::TReadScope read(*r);
    EXPECT_FALSE(r->FileExists("b.dat"));
  }

  w->Flush();
  EXPECT_EQ(Content(*r, h), Bytes(30000, 2)) << "the open handle follows the file";
  {
    TQSingleFileSystem::TReadScope read(*r);
    EXPECT_TRUE(r->FileExists("b.dat"));
  }

  // A file deleted under an open handle reads as empty.
  ASSERT_TRUE(w->DeleteFile("a.dat"));
  w->Flush();
  EXPECT_TRUE(Content(*r, h).empty());
  r->FileClose(h);
}

TEST(QSingleFileSystemReaders, ACheckpointWaitsForAReadButNotForeverAndLosesNothing) {
  ScratchDir dir;
  const std::string path = dir.File("r.qdb");
  auto w = Writer(path, true);
  Put(*w, "a.dat", Bytes(9000, 1));
  w->Flush();
  auto r = Reader(path);
  const int32_t h = r->FileOpen("a.dat", kModeRead);
  Put(*w, "a.dat", Bytes(9000, 2));

  r->BeginRead();  // a read that does not end
  const auto start = std::chrono::steady_clock::now();
  // The batch is committed and synced in the log before the wait: the flush has stored it, and
  // only this open container, which could not put it in place, is done for.
  EXPECT_NO_THROW(w->Flush());
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(waited.count(), kPageLogReadersWaitMs - 100);
  EXPECT_LT(waited.count(), kPageLogReadersWaitMs + 3000);
  EXPECT_EQ(Content(*r, h), Bytes(9000, 1)) << "the read saw a change it was not told of";
  r->EndRead();
  EXPECT_TRUE(w->Spoilt());
  w.reset();

  // The batch was committed before the wait: a reader sees it once the writer is gone, and the
  // next writer puts it in place.
  EXPECT_EQ(Content(*r, h), Bytes(9000, 2));
  r->FileClose(h);
  r.reset();
  w = Writer(path);
  const int32_t wh = w->FileOpen("a.dat", kModeRead);
  EXPECT_EQ(Content(*w, wh), Bytes(9000, 2));
  w->FileClose(wh);
  w.reset();
  EXPECT_FALSE(os::FileExists(TPageLog::PathFor(path)));
}

TEST(QSingleFileSystemReaders, AReaderKilledInItsReadDoesNotHoldUpTheWriter) {
  ScratchDir dir;
  const std::string path = dir.File("r.qdb");
  auto w = Writer(path, true);
  Put(*w, "a.dat", Bytes(5000, 1));
  w->Flush();
  Put(*w, "a.dat", Bytes(5000, 2));

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    try {
      auto r = Reader(path);
      r->BeginRead();
      const char started = 1;
      if (::write(fds[1], &started, 1) != 1) ::_exit(2);
      for (;;) ::pause();
    } catch (...) {
    }
    ::_exit(3);
  }
  ::close(fds[1]);
  char started = 0;
  ASSERT_EQ(::read(fds[0], &started, 1), 1) << "the reader did not start";
  ::close(fds[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(w->Flush());
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(took.count(), kPageLogReadersWaitMs / 2) << "the dead reader's lock held the checkpoint up";
  w.reset();
  auto r = Reader(path);
  EXPECT_EQ(Content(*r, r->FileOpen("a.dat", kModeRead)), Bytes(5000, 2));
}

}  // namespace
}  // namespace quor
