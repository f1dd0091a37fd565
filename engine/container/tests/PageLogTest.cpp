#include "engine/container/PageLog.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "engine/container/PageFileManager.h"
#include "engine/container/QSFSFileCtrl.h"
#include "engine/container/QSingleFileSystem.h"
#include "engine/container/tests/SfsTestSupport.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"

namespace quor {
namespace {

using sfstest::ReadAll;
using sfstest::ScratchDir;
using sfstest::WriteAll;

struct HookGuard {
  explicit HookGuard(os::FaultHook hook) { os::SetFaultHook(std::move(hook)); }
  ~HookGuard() { os::SetFaultHook(nullptr); }
};

TEST(PageOverlay, ReadsBackWhatWasWrittenOverAnyOldExtents) {
  // Random writes over a small range against a plain byte image: overlaps from every side,
  // rewrites inside an extent, writes that only touch, and writes that swallow several extents.
  std::mt19937 rng(5);
  TPageOverlay overlay;
  std::vector<int> image(600, -1);  // -1: not in the overlay
  for (int i = 0; i < 3000; ++i) {
    const int64_t at = int64_t(rng() % 550);
    const size_t n = 1 + rng() % 48;
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = uint8_t(rng());
    overlay.Write(at, bytes.data(), n);
    for (size_t k = 0; k < n; ++k) image[size_t(at) + k] = bytes[k];

    const int64_t from = int64_t(rng() % 560);
    const size_t len = 1 + rng() % 40;
    std::vector<uint8_t> got(len, 0xEE);
    size_t held = 0;
    for (size_t k = 0; k < len; ++k) held += image[size_t(from) + k] >= 0;
    ASSERT_EQ(overlay.Patch(from, got.data(), len), held) << "step " << i;
    for (size_t k = 0; k < len; ++k) {
      const int want = image[size_t(from) + k];
      ASSERT_EQ(int(got[k]), want >= 0 ? want : 0xEE) << "step " << i << " byte " << from + int64_t(k);
    }
  }
  size_t total = 0;
  int64_t end = 0;
  for (size_t k = 0; k < image.size(); ++k)
    if (image[k] >= 0) ++total, end = int64_t(k) + 1;
  EXPECT_EQ(overlay.Bytes(), total);
  EXPECT_EQ(overlay.End(), end);
}

// Log images made by hand, for the cases a writer reaches only by chance.
struct LogImage {
  std::vector<uint8_t> bytes;
  uint32_t batchCrc = 0;
  uint32_t records = 0;
  static void Put(std::vector<uint8_t>& v, const void* p, size_t n) {
    v.insert(v.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  }
  static uint32_t Crc(const uint8_t* p, size_t n) { return uint32_t(crc32(0, p, uInt(n))); }
  LogImage& Write(uint32_t generation, int64_t offset, char fill, uint32_t length = 8) {
    std::vector<uint8_t> r;
    Put(r, &kPageLogWriteMagic, 4);
    Put(r, &length, 4);
    Put(r, &offset, 8);
    Put(r, &generation, 4);
    r.insert(r.end(), length, uint8_t(fill));
    const uint32_t crc = Crc(r.data(), r.size());
    Put(r, &crc, 4);
    batchCrc = uint32_t(crc32(batchCrc, reinterpret_cast<const Bytef*>(&crc), 4));
    ++records;
    Put(bytes, r.data(), r.size());
    return *this;
  }
  LogImage& Commit(uint32_t generation) {
    std::vector<uint8_t> c;
    Put(c, &kPageLogCommitMagic, 4);
    Put(c, &records, 4);
    Put(c, &batchCrc, 4);
    Put(c, &generation, 4);
    const uint32_t crc = Crc(c.data(), c.size());
    Put(c, &crc, 4);
    Put(bytes, c.data(), c.size());
    records = 0;
    batchCrc = 0;
    return *this;
  }
};

TEST(PageLogParse, AReusedLogNeverTakesAnOlderBatchForPartOfANewerOne) {
  // Generation 1 left two batches (a checkpoint that failed once); generation 2 overwrote the
  // first, so the older second batch, whole and committed, follows the newer commit.
  const auto older = LogImage().Write(1, 0, 'a').Commit(1).Write(1, 8, 'b').Commit(1).bytes;
  const auto newer = LogImage().Write(2, 0, 'c').Commit(2).bytes;
  ASSERT_EQ(newer.size(), older.size() / 2);
  std::vector<uint8_t> log = newer;
  log.insert(log.end(), older.begin() + std::ptrdiff_t(newer.size()), older.end());
  TPageLogContents c = ParsePageLog(log.data(), log.size());
  ASSERT_EQ(c.writes.size(), 1u);
  EXPECT_EQ(c.writes[0].bytes[0], 'c');
  EXPECT_EQ(c.batches, 1);
  EXPECT_FALSE(c.HasTail()) << "older bytes are no unfinished batch";
  // The newer batch without its commit: nothing, and an unfinished batch.
  log[newer.size() - 1] ^= 1;
  c = ParsePageLog(log.data(), log.size());
  EXPECT_TRUE(c.writes.empty());
  EXPECT_TRUE(c.HasTail());
  // Records of a newer generation after an older commit end the log as well.
  auto mixed = LogImage().Write(1, 0, 'a').Commit(1).Write(2, 8, 'd').Commit(2).bytes;
  c = ParsePageLog(mixed.data(), mixed.size());
  EXPECT_EQ(c.writes.size(), 1u);
  EXPECT_FALSE(c.HasTail());
}

// A container of two 1 KB pages filled with 'a', written in place.
class PageLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pf = Open(kModeCreate);
    ASSERT_TRUE(pf->AddPages(2));
    WriteBoth(*pf, 'a', 'a');
    pf->Flush();
  }
  std::unique_ptr<TPageFileManager> Open(uint16_t mode) const {
    return std::make_unique<TPageFileManager>(path_, mode, "", "", "", false, 1, 16);
  }
  static void WriteBoth(TPageFileManager& pf, char first, char second) {
    for (int n = 1; n <= 2; ++n) {
      TPage page(pf.UsableSize());
      page.PageType = kPageTypeData;
      std::memset(page.pData, n == 1 ? first : second, size_t(pf.UsableSize()));
      ASSERT_TRUE(pf.WritePage(page, n));
    }
  }
  // The fill bytes of both pages as the page file reads them; '?' for a page that does not read
  // or does not hold one byte throughout.
  static std::string Pages(TPageFileManager& pf) {
    std::string s;
    for (int n = 1; n <= 2; ++n) {
      TPage page(pf.UsableSize());
      const bool ok = pf.ReadPage(page, n);
      const bool even = std::all_of(page.Buffer().begin(), page.Buffer().end(),
                                    [&](uint8_t b) { return b == page.Buffer()[0]; });
      s += ok && even ? char(page.Buffer()[0]) : '?';
    }
    return s;
  }
  std::string PagesAfterOpen(uint16_t mode) const {
    auto pf = Open(mode);
    return Pages(*pf);
  }
  // Pages 'b' and 'c' logged and committed, but the kill came before any reached the container:
  // returns the log as it is then; the container still holds 'a' and 'a'.
  std::vector<uint8_t> CommittedLog() {
    auto pf = Open(kModeReadWrite);
    WriteBoth(*pf, 'b', 'c');
    {
      // Container writes fail: the checkpoint stops after the log's commit and sync.
      HookGuard guard([this](os::FaultOp op, const std::string& p, size_t n) {
        return op == os::FaultOp::Write && p == path_ ? int64_t(-1) : int64_t(n);
      });
      EXPECT_THROW(pf->Flush(), EOSError);
      auto log = ReadAll(log_);
      pf.reset();  // its own checkpoint fails the same way; the log stays
      return log;
    }
  }

  ScratchDir dir_;
  std::string path_ = dir_.File("Results.qdb");
  std::string log_ = TPageLog::PathFor(path_);
};

TEST_F(PageLogTest, ReadsSeeTheOverlayAndTheFileChangesOnlyAtTheFlush) {
  const auto before = ReadAll(path_);
  auto pf = Open(kModeReadWrite);
  ASSERT_TRUE(std::filesystem::exists(log_));
  WriteBoth(*pf, 'b', 'c');
  EXPECT_EQ(Pages(*pf), "bc");
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_EQ(PagesAfterOpen(kModeRead), "aa") << "a reader beside a live writer sees the last flush";
  pf->Flush();
  // The log keeps its bytes for the next batch to overwrite: what it holds is in place already.
  const auto used = ReadAll(log_);
  EXPECT_EQ(ParsePageLog(used.data(), used.size()).batches, 1);
  EXPECT_EQ(PagesAfterOpen(kModeRead), "bc");
  WriteBoth(*pf, 'd', 'e');
  pf->Flush();
  EXPECT_EQ(std::filesystem::file_size(log_), used.size()) << "overwritten, not appended to";
  EXPECT_EQ(PagesAfterOpen(kModeRead), "de");
  pf.reset();
  EXPECT_FALSE(std::filesystem::exists(log_)) << "a clean close removes the empty log";
}

TEST_F(PageLogTest, PagesAddedSinceTheCheckpointGoInPlaceUnloggedAndSyncBeforeTheCommit) {
  auto pf = Open(kModeReadWrite);
  ASSERT_TRUE(pf->AddPages(3));  // pages 3..5: fresh
  auto page = [&](int n, char fill) {
    TPage p(pf->UsableSize());
    std::memset(p.pData, fill, size_t(pf->UsableSize()));
    ASSERT_TRUE(pf->WritePage(p, n));
  };
  page(2, 'b');
  page(3, 'c');
  page(4, 'd');
  page(3, 'e');  // fresh still: in place again
  const uint64_t logged = uint64_t(kPageLogWriteOverhead) * 2 + kContainerHeaderSize + 1024;
  EXPECT_EQ(std::filesystem::file_size(log_), logged) << "the header and page 2 alone";
  // The file's bytes at a logical offset of the stream: its one part starts with the part header.
  std::vector<uint8_t> raw;
  auto at = [&raw](int64_t offset) { return char(raw.at(size_t(TQSFSHugeFile::kPartHeaderSize + offset))); };
  raw = ReadAll(path_);
  ASSERT_EQ(raw.size(), size_t(TQSFSHugeFile::kPartHeaderSize + 6 * 1024));
  EXPECT_EQ(at(3 * 1024 + kPageHeaderSize), 'e');
  EXPECT_EQ(at(4 * 1024 + kPageHeaderSize), 'd');
  EXPECT_EQ(at(2 * 1024 + kPageHeaderSize), 'a');

  // A write across the old end: the part before it is logged, the rest goes in place.
  std::vector<uint8_t> across(100, 'x');
  ASSERT_EQ(pf->StreamWrite(3 * 1024 - 40, across.data(), 100), 100);
  EXPECT_EQ(std::filesystem::file_size(log_), logged + kPageLogWriteOverhead + 40);
  raw = ReadAll(path_);
  EXPECT_EQ(at(3 * 1024 - 1), 'a');
  EXPECT_EQ(at(3 * 1024), 'x');
  std::vector<uint8_t> back(100);
  ASSERT_EQ(pf->StreamRead(3 * 1024 - 40, back.data(), 100), 100);
  EXPECT_EQ(back, across);
  page(2, 'b');  // whole pages again over the bytes that broke their checksums
  page(3, 'e');

  // The container is synced before the commit record and again after the batch went in place.
  std::vector<std::string> flushes;
  {
    HookGuard guard([&](os::FaultOp op, const std::string& p, size_t n) {
      if (op == os::FaultOp::Flush) flushes.push_back(p == log_ ? "log" : p == path_ ? "container" : p);
      return int64_t(n);
    });
    pf->Flush();
  }
  EXPECT_EQ(flushes, (std::vector<std::string>{"container", "log", "container"}));
  pf.reset();
  auto reader = Open(kModeRead);
  EXPECT_EQ(reader->PageCount(), 6);
  for (const auto& [n, fill] : std::vector<std::pair<int, char>>{{2, 'b'}, {3, 'e'}, {4, 'd'}}) {
    TPage p(reader->UsableSize());
    ASSERT_TRUE(reader->ReadPage(p, n)) << n;
    EXPECT_EQ(p.Buffer()[500], uint8_t(fill)) << n;
  }

  // Nothing added: the log is synced first.
  flushes.clear();
  pf = Open(kModeReadWrite);
  page(4, 'f');
  {
    HookGuard guard([&](os::FaultOp op, const std::string& p, size_t n) {
      if (op == os::FaultOp::Flush) flushes.push_back(p == log_ ? "log" : p == path_ ? "container" : p);
      return int64_t(n);
    });
    pf->Flush();
  }
  EXPECT_EQ(flushes, (std::vector<std::string>{"log", "container"}));
}

// A writer killed after its fresh pages reached the file but before its commit leaves the file
// longer than the committed header says. The container opens and checks clean, and the next
// growth takes that space again, unlogged.
TEST_F(PageLogTest, AKillBeforeTheCommitLeavesSpaceThatTheNextGrowthReuses) {
  const std::string db = dir_.File("kill.qdb");
  const std::string dbLog = TPageLog::PathFor(db);
  const std::vector<uint8_t> first(1000, 1), lost(40000, 2), later(40000, 3);
  {
    TQSingleFileSystem fs(db, kModeCreate, false, "", "", "", 1, 4);
    const int32_t h = fs.FileOpen("a.dat", kModeCreate);
    ASSERT_EQ(fs.FileWrite(h, first.data(), 1000), 1000);
    fs.FileClose(h);
  }
  const auto committed = std::filesystem::file_size(db);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TQSingleFileSystem fs(db, kModeReadWrite, false, "", "", "", 1, 4);
    const int32_t h = fs.FileOpen("a.dat", kModeReadWrite);
    fs.FileSeek(h, 0, 1000);
    ::_exit(fs.FileWrite(h, lost.data(), int32_t(lost.size())) == int32_t(lost.size()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto crashed = std::filesystem::file_size(db);
  ASSERT_GT(crashed, committed + lost.size());
  const auto hot = ReadAll(dbLog);
  EXPECT_LT(hot.size(), size_t(16384)) << "the new pages went in place, not to the log";
  EXPECT_EQ(ParsePageLog(hot.data(), hot.size()).batches, 0);

  TContainerCheck check = TQSingleFileSystem::CheckContainer(db, "");
  EXPECT_TRUE(check.Ok) << check.DamageClass;
  {
    TQSingleFileSystem fs(db, kModeReadWrite, false, "", "", "", 1, 4);
    const int32_t h = fs.FileOpen("a.dat", kModeReadWrite);
    ASSERT_EQ(fs.FileSize(h), 1000);
    fs.FileSeek(h, 0, 1000);
    ASSERT_EQ(fs.FileWrite(h, later.data(), int32_t(later.size())), int32_t(later.size()));
    EXPECT_LT(std::filesystem::file_size(dbLog), size_t(16384)) << "the space past the committed pages is fresh";
    fs.FileClose(h);
    fs.Flush();
  }
  EXPECT_EQ(std::filesystem::file_size(db), crashed) << "the same growth takes the same space";
  check = TQSingleFileSystem::CheckContainer(db, "");
  EXPECT_TRUE(check.Ok) << check.DamageClass;
  TQSingleFileSystem fs(db, kModeRead, false, "", "", "", 1, 4);
  const int32_t h = fs.FileOpen("a.dat", kModeRead);
  ASSERT_EQ(fs.FileSize(h), 41000);
  std::vector<uint8_t> got(41000);
  ASSERT_EQ(fs.FileRead(h, got.data(), 41000), 41000);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin()));
  EXPECT_TRUE(std::equal(later.begin(), later.end(), got.begin() + 1000));
}

TEST_F(PageLogTest, ACommittedBatchIsReplayedAndOnlyByAWriter) {
  const auto container = ReadAll(path_);
  const auto log = CommittedLog();
  EXPECT_EQ(ReadAll(path_), container);
  ASSERT_EQ(ReadAll(log_), log);

  // Readers see the batch without putting it in place, until a writer has put it there.
  EXPECT_EQ(PagesAfterOpen(kModeRead), "bc");
  EXPECT_EQ(ReadAll(path_), container);
  EXPECT_EQ(ReadAll(log_), log);
  {
    auto reader = Open(kModeRead);
    EXPECT_EQ(Pages(*reader), "bc");
    {
      auto writer = Open(kModeReadWrite);
      EXPECT_EQ(Pages(*reader), "bc");
      WriteBoth(*writer, 'd', 'e');
      writer->Flush();
    }
    EXPECT_EQ(Pages(*reader), "de") << "the reader's copy of the batch gave way to newer pages";
  }
  WriteAll(path_, container);
  WriteAll(log_, log);

  // A new container of the same name does not take in the old one's log.
  WriteAll(path_ + ".bak", container);
  {
    TPageFileManager fresh(path_, kModeCreate, "", "", "", false, 1, 16);
    EXPECT_EQ(fresh.StreamSize(), kContainerHeaderSize);
  }
  std::filesystem::remove(path_);
  std::filesystem::rename(path_ + ".bak", path_);
  EXPECT_FALSE(std::filesystem::exists(log_));
  WriteAll(log_, log);

  EXPECT_EQ(PagesAfterOpen(kModeReadWrite), "bc");
  EXPECT_FALSE(std::filesystem::exists(log_));
  EXPECT_EQ(PagesAfterOpen(kModeRead), "bc") << "the replay reached the container file";
}

// A log beside a container is outside input: a forged batch, its checksums right, that writes past
// the container's end (a genuine one never does) is neither put in place nor shown to readers.
TEST_F(PageLogTest, AForgedBatchWritingPastTheEndIsPutNowhere) {
  const auto container = ReadAll(path_);
  const int64_t end = int64_t(container.size());
  for (const int64_t offset : {end - 4, end, int64_t(1) << 40, INT64_MAX - 8}) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    WriteAll(path_, container);
    WriteAll(log_, LogImage().Write(1, 0, 'z', 8).Write(1, offset, 'x').Commit(1).bytes);
    EXPECT_EQ(PagesAfterOpen(kModeRead), "aa");
    EXPECT_EQ(PagesAfterOpen(kModeReadWrite), "aa");
    EXPECT_EQ(ReadAll(path_), container) << "the container file changed";
    EXPECT_FALSE(std::filesystem::exists(path_ + "1")) << "a part was made for the forged write";
  }
}

TEST_F(PageLogTest, TheCheckReportsAHotLogAndChecksTheContainerAsItWillBe) {
  const std::string db = dir_.File("db.qdb");
  const std::string dbLog = TPageLog::PathFor(db);
  const auto bytes = sfstest::Bytes(9000, 3);
  {
    // Writes of the container fail from the flush on, also at the close: the writer's last
    // batch stays committed in the log, as a kill during the checkpoint leaves it.
    bool failing = false;
    HookGuard guard([&](os::FaultOp op, const std::string& p, size_t n) {
      return failing && op == os::FaultOp::Write && p == db ? int64_t(-1) : int64_t(n);
    });
    TQSingleFileSystem fs(db, kModeCreate, false, "", "", "", 4, 16);
    ASSERT_GE(fs.FileCreate("kept.dat"), 0);
    fs.Flush();
    const int32_t h = fs.FileOpen("new.dat", kModeCreate);
    ASSERT_EQ(fs.FileWrite(h, bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
    fs.FileClose(h);
    failing = true;
    // The batch is committed and synced before it goes in place: stored, so the flush passes,
    // and the container refuses further work until it is opened again.
    fs.Flush();
    EXPECT_TRUE(fs.Spoilt());
  }
  const auto container = ReadAll(db), log = ReadAll(dbLog);
  ASSERT_FALSE(log.empty());
  const TContainerCheck c = TQSingleFileSystem::CheckContainer(db, "");
  EXPECT_TRUE(c.Ok) << c.DamageClass << ": " << (c.Problems.empty() ? "" : c.Problems[0]);
  EXPECT_GE(c.PageLog.batches, 1);
  EXPECT_GT(c.PageLog.writes, 2);
  EXPECT_FALSE(c.PageLog.tail);
  EXPECT_EQ(c.Files, 2);
  EXPECT_EQ(c.FileBytes, int64_t(bytes.size()));
  EXPECT_EQ(ReadAll(db), container) << "the check changes nothing";
  EXPECT_EQ(ReadAll(dbLog), log);

  // A log whose last batch never got its commit: reported, and not taken for part of the file.
  WriteAll(dbLog, std::vector<uint8_t>(log.begin(), log.end() - 1));
  const TContainerCheck cut = TQSingleFileSystem::CheckContainer(db, "");
  EXPECT_TRUE(cut.Ok);
  EXPECT_TRUE(cut.PageLog.tail);
  EXPECT_EQ(cut.Files, 1);
}

TEST_F(PageLogTest, ALogCutOrDamagedAnywhereIsAppliedWholeOrNotAtAll) {
  const auto container = ReadAll(path_);
  const auto log = CommittedLog();
  const size_t record = size_t(kPageLogWriteOverhead + 1024);
  ASSERT_EQ(log.size(), 2 * record + size_t(kPageLogCommitSize));
  // Every cut and every damaged byte, as the log is read.
  for (size_t cut = 0; cut <= log.size(); ++cut) {
    const TPageLogContents c = ParsePageLog(log.data(), cut);
    ASSERT_EQ(c.writes.size(), cut == log.size() ? 2u : 0u) << "cut at " << cut;
    ASSERT_EQ(c.HasTail(), cut > 0 && cut < log.size()) << "cut at " << cut;
  }
  for (size_t at = 0; at < log.size(); ++at) {
    auto bad = log;
    bad[at] ^= 0x40;
    ASSERT_EQ(ParsePageLog(bad.data(), bad.size()).writes.size(), 0u) << "damaged at " << at;
  }
  // And through an open for writing, at the places that matter: nothing, inside a record, at a
  // record's end, inside the commit, whole; damage in a record's bytes, its CRC and the commit.
  for (size_t cut : {size_t(0), size_t(10), record, record + 500, 2 * record, log.size() - 1, log.size()}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    WriteAll(path_, container);
    WriteAll(log_, std::vector<uint8_t>(log.begin(), log.begin() + std::ptrdiff_t(cut)));
    EXPECT_EQ(PagesAfterOpen(kModeReadWrite), cut == log.size() ? "bc" : "aa");
    EXPECT_EQ(PagesAfterOpen(kModeRead), cut == log.size() ? "bc" : "aa") << "the container file itself";
  }
  for (size_t at : {size_t(5), record + 700, 2 * record - 1, log.size() - 6}) {
    SCOPED_TRACE("damaged at " + std::to_string(at));
    WriteAll(path_, container);
    auto bad = log;
    bad[at] ^= 0x40;
    WriteAll(log_, bad);
    EXPECT_EQ(PagesAfterOpen(kModeReadWrite), "aa");
  }
}

TEST_F(PageLogTest, AFailedCheckpointLeavesTheContainerUntouchedAndRaisesTheFlushError) {
  const auto container = ReadAll(path_);
  auto pf = Open(kModeReadWrite);
  WriteBoth(*pf, 'b', 'c');
  struct Case {
    const char* what;
    os::FaultOp op;
  } cases[] = {{"the commit record", os::FaultOp::Write}, {"the sync of the log", os::FaultOp::Flush}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t containerOps = 0;
    {
      HookGuard guard([&](os::FaultOp op, const std::string& p, size_t n) {
        if (p == path_) ++containerOps;
        return op == c.op && p == log_ ? int64_t(-1) : int64_t(n);
      });
      try {
        pf->Flush();
        ADD_FAILURE() << "the flush passed";
      } catch (const EOSError& e) {
        EXPECT_EQ(e.Code(), EIO);
      }
    }
    EXPECT_EQ(containerOps, 0);
    EXPECT_EQ(ReadAll(path_), container);
    EXPECT_EQ(Pages(*pf), "bc");
  }
  pf->Flush();
  EXPECT_EQ(PagesAfterOpen(kModeRead), "bc");
  const auto log = ReadAll(log_);
  EXPECT_FALSE(ParsePageLog(log.data(), log.size()).HasTail());
}

TEST_F(PageLogTest, AFailedLogWriteReportsTheCodesOfAFailedWriteAndChangesNothing) {
  auto pf = Open(kModeReadWrite);
  TPage page(pf->UsableSize());
  page.PageType = kPageTypeData;
  struct Case {
    int64_t allowed;
    int code;
  } cases[] = {{-1, kPageErrWriteHeader}, {20, kPageErrWriteHeader}, {400, kPageErrWriteData}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allowed);
    std::memset(page.pData, 'x', size_t(pf->UsableSize()));
    {
      HookGuard guard([&](os::FaultOp op, const std::string& p, size_t n) {
        return op == os::FaultOp::Write && p == log_ ? std::min<int64_t>(c.allowed, int64_t(n)) : int64_t(n);
      });
      EXPECT_FALSE(pf->WritePage(page, 1));
    }
    EXPECT_EQ(pf->LastError(), c.code);
    EXPECT_EQ(Pages(*pf), "aa") << "the page keeps what it held, untorn";
  }
  // The next record goes where the cut one began; the log stays readable past it.
  std::memset(page.pData, 'y', size_t(pf->UsableSize()));
  ASSERT_TRUE(pf->WritePage(page, 2));
  pf.reset();
  EXPECT_EQ(PagesAfterOpen(kModeRead), "ay");
}

TEST_F(PageLogTest, AMultiPartContainerGrowsAndReplaysAcrossItsParts) {
  // A container whose parts hold 4000 bytes each, so 1 KB pages straddle part boundaries.
  const std::string multi = dir_.File("multi.qdb");
  std::vector<uint8_t> header;
  {
    TPageFileManager model(dir_.File("model.qdb"), kModeCreate, "", "", "", false, 1, 16);
    header.assign(model.HeaderImage(), model.HeaderImage() + kContainerHeaderSize);
  }
  {
    TQSFSHugeFile hf(multi, TQSFSHugeFile::kPartHeaderSize + 4000, false, false, false);
    ASSERT_TRUE(hf.InternalOpen(true, false));
    hf.WriteBuffer(header.data(), kContainerHeaderSize);
  }
  auto fill = [](TPageFileManager& pf, int from, int to, char base) {
    for (int n = from; n <= to; ++n) {
      TPage page(pf.UsableSize());
      std::memset(page.pData, base + n, size_t(pf.UsableSize()));
      ASSERT_TRUE(pf.WritePage(page, n));
    }
  };
  auto expect = [&](uint16_t mode, int pages, char base) {
    TPageFileManager pf(multi, mode, "", "", "", false, 1, 16);
    ASSERT_EQ(pf.PageCount(), pages + 1);
    for (int n = 1; n <= pages; ++n) {
      TPage page(pf.UsableSize());
      ASSERT_TRUE(pf.ReadPage(page, n)) << "page " << n;
      ASSERT_EQ(page.Buffer(), std::vector<uint8_t>(size_t(pf.UsableSize()), uint8_t(base + n))) << "page " << n;
    }
  };
  {
    TPageFileManager pf(multi, kModeReadWrite, "", "", "", false, 1, 16);
    ASSERT_TRUE(pf.AddPages(8));
    fill(pf, 1, 8, 'a');
    pf.Flush();
    EXPECT_EQ(pf.Stream().PartCount(), 3);
  }
  expect(kModeRead, 8, 'a');
  {
    // Grown by four parts and rewritten throughout; the kill comes while the batch goes in place.
    bool failing = false;
    HookGuard guard([&](os::FaultOp op, const std::string& p, size_t n) {
      return failing && op == os::FaultOp::Write && p != TPageLog::PathFor(multi) ? int64_t(-1) : int64_t(n);
    });
    TPageFileManager pf(multi, kModeReadWrite, "", "", "", false, 1, 16);
    ASSERT_TRUE(pf.AddPages(16));
    fill(pf, 1, 24, 'A');
    failing = true;
    EXPECT_THROW(pf.Flush(), EOSError);
  }
  expect(kModeRead, 24, 'A');
  expect(kModeReadWrite, 24, 'A');
  EXPECT_FALSE(std::filesystem::exists(TPageLog::PathFor(multi)));
  expect(kModeRead, 24, 'A');
}

TEST_F(PageLogTest, ALongRunWithoutAFlushCheckpointsByItself) {
  const std::string big = dir_.File("big.qdb");
  { TPageFileManager made(big, kModeCreate, "", "", "", false, 4, 16); }
  TPageFileManager pf(big, kModeReadWrite, "", "", "", false, 4, 16);
  const int pages = int(2 * kPageLogCheckpointBytes / 4096) + 100;
  ASSERT_TRUE(pf.AddPages(pages));
  pf.Flush();  // pages that are not fresh: every write is logged
  TPage page(pf.UsableSize());
  for (int n = 1; n <= pages; ++n) {
    std::memset(page.pData, n, size_t(pf.UsableSize()));
    ASSERT_TRUE(pf.WritePage(page, n));
    ASSERT_LE(std::filesystem::file_size(TPageLog::PathFor(big)), size_t(kPageLogCheckpointBytes + 8192)) << n;
  }
  // The first pages went in place at a checkpoint of their own; every page still reads.
  TPageFileManager reader(big, kModeRead, "", "", "", false, 4, 16);
  TPage got(reader.UsableSize());
  ASSERT_TRUE(reader.ReadPage(got, 1));
  EXPECT_EQ(got.Buffer()[0], 1);
  for (int n : {1, pages / 2, pages}) {
    ASSERT_TRUE(pf.ReadPage(got, n));
    EXPECT_EQ(got.Buffer()[100], uint8_t(n));
  }
}

TEST_F(PageLogTest, AContainerInMemoryHasNoLogUntilItGoesToDisk) {
  const std::string mem = dir_.File("mem.qdb");
  const std::string memLog = TPageLog::PathFor(mem);
  TPageFileManager pf(mem, kModeCreate, "", "", "", true, 1, 16);
  ASSERT_TRUE(pf.AddPages(2));
  WriteBoth(pf, 'm', 'n');
  EXPECT_FALSE(std::filesystem::exists(memLog));
  pf.SetInMemory(false);
  EXPECT_TRUE(std::filesystem::exists(memLog));
  WriteBoth(pf, 'p', 'q');
  pf.SetInMemory(true);
  EXPECT_FALSE(std::filesystem::exists(memLog)) << "the logged pages went to the files first";
  TPageFileManager reader(mem, kModeRead, "", "", "", false, 1, 16);
  EXPECT_EQ(Pages(reader), "pq");
}

TEST_F(PageLogTest, TheLogAndEveryNewPartAreMadeLastingWithTheirFolder) {
  const std::string folder = os::ExtractFilePath(path_);
  int folderSyncs = 0;
  bool failFolder = false;
  HookGuard guard([&](os::FaultOp op, const std::string& p, size_t n) {
    if (op != os::FaultOp::Flush || p != folder) return int64_t(n);
    ++folderSyncs;
    return failFolder ? int64_t(-1) : int64_t(n);
  });
  Open(kModeReadWrite);
  EXPECT_EQ(folderSyncs, 1) << "the log's name";
  folderSyncs = 0;
  const std::string multi = dir_.File("multi.qdb");
  const std::vector<uint8_t> bytes(9000, 'm');
  {
    TQSFSHugeFile hf(multi, TQSFSHugeFile::kPartHeaderSize + 4000, false, false, false);
    ASSERT_TRUE(hf.InternalOpen(true, false));
    hf.WriteBuffer(bytes.data(), int(bytes.size()));
    ASSERT_EQ(hf.PartCount(), 3);
  }
  EXPECT_EQ(folderSyncs, 3) << "the first part and the two added";

  // A folder that cannot be synced: nothing is opened for writing and no new file stays behind.
  failFolder = true;
  EXPECT_THROW(Open(kModeReadWrite), EOSError);
  const std::string fresh = dir_.File("fresh.qdb");
  {
    TQSFSHugeFile hf(fresh, TQSFSHugeFile::kPartHeaderSize + 4000, false, false, false);
    EXPECT_FALSE(hf.InternalOpen(true, false));
  }
  EXPECT_FALSE(std::filesystem::exists(fresh));
  failFolder = false;
  EXPECT_EQ(PagesAfterOpen(kModeReadWrite), "aa");
}

TEST_F(PageLogTest, EncryptedPagesReachTheLogAsStored) {
  const std::string secret = "pupil answers in the clear";
  const std::string enc = dir_.File("enc.qdb");
  TPageFileManager pf(enc, kModeCreate, "a password", "", "", false, 1, 16);
  ASSERT_TRUE(pf.AddPages(1));
  TPage page(pf.UsableSize());
  page.EncryptionType = kEncryptionAES;
  std::memcpy(page.pData, secret.data(), secret.size());
  // A page added since the checkpoint goes in place, a page written again after it to the log.
  ASSERT_TRUE(pf.WritePage(page, 1));
  const auto file = ReadAll(enc);
  ASSERT_GE(file.size(), size_t(2048));
  EXPECT_EQ(std::search(file.begin(), file.end(), secret.begin(), secret.end()), file.end());
  pf.Flush();
  std::memcpy(page.pData, secret.data(), secret.size());
  ASSERT_TRUE(pf.WritePage(page, 1));
  const auto log = ReadAll(TPageLog::PathFor(enc));
  ASSERT_GT(log.size(), size_t(1024));
  EXPECT_EQ(std::search(log.begin(), log.end(), secret.begin(), secret.end()), log.end());
  TPage back(pf.UsableSize());
  ASSERT_TRUE(pf.ReadPage(back, 1));
  EXPECT_EQ(std::string(back.Buffer().begin(), back.Buffer().begin() + std::ptrdiff_t(secret.size())), secret);
}

}  // namespace
}  // namespace quor
