#include "engine/container/QSingleFileSystem.h"
#include "engine/container/PageLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "engine/container/tests/SfsTestSupport.h"
#include "platform/os/File.h"

namespace quor {
namespace {

using namespace sfstest;

// Data bytes that one page holds: a file of 3 * kU bytes takes three data pages. It is int32_t so
// that such products pass as read and write counts without a cast.
constexpr int32_t kU = 4064;

// With this mode an existing container at the path is replaced, which CheckNamesEachClassOfDamage
// relies on to begin each round afresh.
std::unique_ptr<TQSingleFileSystem> Create(const std::string& path, const std::string& password = "") {
  return std::make_unique<TQSingleFileSystem>(path, kModeCreate, false, password, "", "", 4, 16);
}
std::unique_ptr<TQSingleFileSystem> Open(const std::string& path, const std::string& password = "",
                                         uint16_t mode = kModeReadWrite) {
  return std::make_unique<TQSingleFileSystem>(path, mode, false, password, "", "", 4, 16);
}

std::vector<uint8_t> ReadInner(TQSingleFileSystem& fs, const std::string& name, const std::string& pw = "") {
  const int32_t h = fs.FileOpen(name, kModeRead, pw);
  EXPECT_GE(h, 0) << name;
  // EXPECT_GE does not stop the function after a failed open. Raising a negative size to 0 keeps
  // it from turning into a huge vector length.
  std::vector<uint8_t> out(size_t(std::max<int64_t>(fs.FileSize(h), 0)));
  EXPECT_EQ(fs.FileRead(h, out.data(), int32_t(out.size())), int32_t(out.size()));
  fs.FileClose(h);
  return out;
}

// kModeCreate empties an existing closed file first, so the file ends up holding exactly data. On
// success no handle stays open, so a delete or rename can follow. A failed ASSERT ends only this
// helper; the calling test goes on.
void WriteInner(TQSingleFileSystem& fs, const std::string& name, const std::vector<uint8_t>& data,
                const std::string& pw = "") {
  const int32_t h = fs.FileOpen(name, kModeCreate, pw);
  ASSERT_GE(h, 0);
  ASSERT_EQ(fs.FileWrite(h, data.data(), int32_t(data.size())), int32_t(data.size()));
  fs.FileClose(h);
}

// The caller must have destroyed its own object for path first, so that the check sees everything
// that was written.
void ExpectClean(const std::string& path, const std::string& password = "") {
  const TContainerCheck c = TQSingleFileSystem::CheckContainer(path, password);
  EXPECT_TRUE(c.Ok) << c.DamageClass << ": " << (c.Problems.empty() ? "" : c.Problems[0]);
}

TEST(QSingleFileSystem, DataSurvivesReopenAcrossManyPagesAndFiles) {
  ScratchDir dir;
  const std::string path = dir.File("a.qdb");
  // 200000 bytes at 4064 a page need 50 data pages, as 49 hold only 199136.
  const auto big = Bytes(200000, 1), small = Bytes(10, 2);
  {
    auto fs = Create(path);
    WriteInner(*fs, "big.dat", big);
    WriteInner(*fs, "small.dat", small);
  }
  auto fs = Open(path);
  EXPECT_EQ(ReadInner(*fs, "BIG.DAT"), big);
  EXPECT_EQ(ReadInner(*fs, "small.dat"), small);
  fs.reset();
  ExpectClean(path);
}

TEST(QSingleFileSystem, CreateReplacesClosedFileAndRefusesOpenOne) {
  ScratchDir dir;
  auto fs = Create(dir.File("a.qdb"));
  WriteInner(*fs, "t.dat", Bytes(9000, 3));
  EXPECT_GE(fs->FileCreate("t.dat"), 0);
  EXPECT_TRUE(ReadInner(*fs, "t.dat").empty());
  const int32_t h = fs->FileOpen("t.dat", kModeReadWrite);
  EXPECT_EQ(fs->FileCreate("t.dat"), kSfsErrFileOpen);
  EXPECT_EQ(fs->LastError(), kSfsErrFileOpen);
  fs->FileClose(h);
}

TEST(QSingleFileSystem, OpenRefusesFoldersAndMissingFiles) {
  ScratchDir dir;
  auto fs = Create(dir.File("a.qdb"));
  ASSERT_TRUE(fs->ForceFolders("sub"));
  EXPECT_EQ(fs->FileOpen("sub", kModeReadWrite), -1);
  EXPECT_EQ(fs->FileOpen("nothing.dat", kModeReadWrite), -1);
  // A folder is not replaced by a file of the same name.
  EXPECT_LT(fs->FileCreate("sub"), 0);
  EXPECT_GE(fs->FileCreate("sub\\inner.dat"), 0);
  EXPECT_TRUE(fs->FileExists("sub/inner.dat"));
  EXPECT_FALSE(fs->DeleteFile("sub")) << "a folder that holds items is not deleted";
}

TEST(QSingleFileSystem, ReadAtOrBeyondSizeReturnsZeroAndKeepsPosition) {
  ScratchDir dir;
  auto fs = Create(dir.File("a.qdb"));
  WriteInner(*fs, "t.dat", Bytes(100, 4));
  const int32_t h = fs->FileOpen("t.dat", kModeReadWrite);
  uint8_t buf[16];
  // 100 is the exact end and 5000 lies well past it. Both must read 0 bytes without pulling the
  // position back to the end.
  for (int64_t pos : {int64_t(100), int64_t(5000)}) {
    EXPECT_EQ(fs->FileSeek(h, 0, pos), pos);
    EXPECT_EQ(fs->FileRead(h, buf, 16), 0);
    EXPECT_EQ(fs->FileSeek(h, 1, 0), pos);
  }
  EXPECT_EQ(fs->FileSeek(h, 0, -1), -1) << "a seek before the start is refused";
  EXPECT_EQ(fs->FileSeek(h, 1, 0), 5000);
  // With an unknown handle FileRead reports 0 bytes, while FileSetSize returns the error code
  // itself.
  EXPECT_EQ(fs->FileRead(-5, buf, 16), 0);
  EXPECT_EQ(fs->FileSetSize(77, 0), kSfsErrBadHandle);
}

TEST(QSingleFileSystem, WriteBeyondEndFillsTheGapWithZeros) {
  ScratchDir dir;
  const std::string path = dir.File("a.qdb");
  const auto ten = Bytes(10, 5);
  {
    auto fs = Create(path);
    const int32_t h = fs->FileOpen("t.dat", kModeCreate);
    // The gap from 0 to 4999 is wider than one page of 4064 bytes, so a page the write skips
    // altogether and the start of the page it does touch must both read as zero.
    fs->FileSeek(h, 0, 5000);
    EXPECT_EQ(fs->FileWrite(h, ten.data(), 10), 10);
    EXPECT_EQ(fs->FileSize(h), 5010);
    fs->FileClose(h);
  }
  auto fs = Open(path);
  const auto got = ReadInner(*fs, "t.dat");
  ASSERT_EQ(got.size(), 5010u);
  EXPECT_EQ(std::count(got.begin(), got.begin() + 5000, 0), 5000);
  EXPECT_TRUE(std::equal(ten.begin(), ten.end(), got.begin() + 5000));
  fs.reset();
  ExpectClean(path);
}

TEST(QSingleFileSystem, SetSizeZeroFreesEverythingAndShrunkBytesDoNotReturn) {
  ScratchDir dir;
  auto fs = Create(dir.File("a.qdb"));
  WriteInner(*fs, "t.dat", Bytes(3 * kU, 6));
  // Counted while the file still holds its three data pages and one map page, so 4 more must be
  // free once the size is 0.
  const int32_t freeBefore = fs->FreeSpace().FreePageCount();
  const int32_t h = fs->FileOpen("t.dat", kModeReadWrite);
  // Size 10 keeps the first page, whose old bytes could linger after offset 10. Growing back to
  // 12192 must then show 12182 zeros.
  EXPECT_EQ(fs->FileSetSize(h, 10), 10);
  EXPECT_EQ(fs->FileSetSize(h, 3 * kU), 3 * kU);
  std::vector<uint8_t> got(3 * kU);
  fs->FileSeek(h, 0, 0);
  ASSERT_EQ(fs->FileRead(h, got.data(), 3 * kU), 3 * kU);
  EXPECT_EQ(std::count(got.begin() + 10, got.end(), 0), 3 * kU - 10) << "grown bytes read as zero";

  EXPECT_EQ(fs->FileSetSize(h, 0), 0);
  // The read left the position at 12192; cutting the file to 0 must bring it back to 0.
  EXPECT_EQ(fs->FileSeek(h, 1, 0), 0);
  const TDirItem item = fs->Directory().ReadItem(fs->Directory().FindItem("t.dat"));
  EXPECT_EQ(item.FirstMapPageNo, -1);
  EXPECT_EQ(item.Size, 0);
  EXPECT_EQ(fs->FreeSpace().FreePageCount(), freeBefore + 4) << "three data pages and the page-map page";
  fs->FileClose(h);
}

TEST(QSingleFileSystem, FilePasswordEncryptsDataPagesAndGuardsOpening) {
  ScratchDir dir;
  const std::string path = dir.File("a.qdb");
  const auto secret = Bytes(5000, 7);
  auto fs = Create(path);
  WriteInner(*fs, "s.dat", secret, "pw");
  EXPECT_EQ(fs->FileOpen("s.dat", kModeRead, "other"), -1);
  EXPECT_EQ(fs->FileOpen("s.dat", kModeRead), -1);
  EXPECT_EQ(ReadInner(*fs, "s.dat", "pw"), secret);

  const TDirItem item = fs->Directory().ReadItem(fs->Directory().FindItem("s.dat"));
  TIntegerArray* maps = nullptr;
  TIntegerArray* data = nullptr;
  fs->PageMaps().GetMaps(item, maps, data);
  std::vector<uint8_t> buf(kU);
  // Zero data bytes are asked for, as only the EncryptionType filled into the record matters here.
  for (int32_t p : *data) {
    TPageRecord rec;
    rec.pData = buf.data();
    ASSERT_TRUE(fs->PageFile().ReadPage(rec, p, "", 0));
    EXPECT_EQ(rec.EncryptionType, kEncryptionAES);
  }
  TPageRecord mapRec;
  ASSERT_TRUE(fs->PageFile().ReadPage(mapRec, (*maps)[0], "", 0));
  EXPECT_EQ(mapRec.EncryptionType, kEncryptionNone);
  // The plain bytes appear nowhere in the file.
  fs.reset();
  const auto raw = ReadAll(path);
  // A run of 64 bytes fits inside one page. The whole 5000 would be split at a page edge, and so
  // not be found even if it were stored plain.
  EXPECT_EQ(std::search(raw.begin(), raw.end(), secret.begin(), secret.begin() + 64), raw.end());
}

TEST(QSingleFileSystem, EncryptedContainerChecksPasswordAndLeavesFileUntouched) {
  ScratchDir dir;
  const std::string path = dir.File("a.qdb");
  const auto data = Bytes(6000, 8);
  {
    auto fs = Create(path, "secret");
    EXPECT_TRUE(fs->IsEncrypted());
    WriteInner(*fs, "t.dat", data);
  }
  EXPECT_TRUE(TQSingleFileSystem::IsFileEncrypted(path));
  const auto before = ReadAll(path);
  // A wrong password makes the constructor throw. The copy in before was taken first, so that any
  // byte changed by the failed opening would show.
  EXPECT_EQ(MessageOf([&] { Open(path, "wrong"); }),
            "TQSingleFileSystem.Create - invalid password specified, file name = \"" + path + "\"");
  EXPECT_EQ(ReadAll(path), before);

  auto fs = Open(path, "secret");
  EXPECT_EQ(ReadInner(*fs, "t.dat"), data);
  TPageRecord rec;
  ASSERT_TRUE(fs->PageFile().ReadPage(rec, fs->PageFile().FirstDirPageNo(), "", 0));
  EXPECT_EQ(rec.EncryptionType, kEncryptionAES) << "directory pages use the container key";
  ASSERT_TRUE(fs->PageFile().ReadPage(rec, 1, "", 0));
  EXPECT_EQ(rec.EncryptionType, kEncryptionNone) << "map pages stay plain";
  fs.reset();
  ExpectClean(path, "secret");
}

TEST(QSingleFileSystem, InMemoryContainerLoadsAnExistingFile) {
  ScratchDir dir;
  const std::string path = dir.File("a.qdb");
  const auto data = Bytes(7000, 9);
  {
    auto fs = Create(path);
    WriteInner(*fs, "t.dat", data);
  }
  const auto before = ReadAll(path);
  {
    // The argument true keeps the container in memory. kModeCreate then loads the file at path
    // instead of replacing it, unlike in Create above.
    TQSingleFileSystem fs(path, kModeCreate, true, "", "", "", 4, 16);
    EXPECT_EQ(ReadInner(fs, "t.dat"), data);
    WriteInner(fs, "u.dat", Bytes(100, 10));
  }
  EXPECT_EQ(ReadAll(path), before) << "changes in memory never reach the disk";
}

TEST(QSingleFileSystem, ReadOnlyHandlesAndContainersRefuseChanges) {
  ScratchDir dir;
  const std::string path = dir.File("a.qdb");
  {
    auto fs = Create(path);
    WriteInner(*fs, "t.dat", Bytes(100, 11));
  }
  auto fs = Open(path, "", kModeRead);
  EXPECT_TRUE(fs->ReadOnly());
  const int32_t h = fs->FileOpen("t.dat", kModeRead);
  ASSERT_GE(h, 0);
  const uint8_t b = 1;
  // FileWrite returns a byte count, so a refusal shows as 0 with the reason in LastError;
  // FileSetSize returns the reason directly.
  EXPECT_EQ(fs->FileWrite(h, &b, 1), 0);
  EXPECT_EQ(fs->LastError(), kSfsErrReadOnly);
  EXPECT_EQ(fs->FileSetSize(h, 0), kSfsErrReadOnly);
  EXPECT_FALSE(fs->DeleteFile("x.dat"));
  EXPECT_LT(fs->FileCreate("new.dat"), 0);
  EXPECT_EQ(ReadInner(*fs, "t.dat"), Bytes(100, 11));
}

TEST(QSingleFileSystem, DeleteAndRenameFollowOpenCounts) {
  ScratchDir dir;
  auto fs = Create(dir.File("a.qdb"));
  WriteInner(*fs, "a.dat", Bytes(10, 12));
  const int32_t h = fs->FileOpen("a.dat", kModeReadWrite);
  EXPECT_FALSE(fs->DeleteFile("a.dat"));
  EXPECT_FALSE(fs->RenameFile("a.dat", "b.dat"));
  fs->FileClose(h);
  fs->FileClose(h);  // unknown handles are ignored
  EXPECT_TRUE(fs->RenameFile("a.dat", "dir\\b.dat")) << "missing folders are made";
  EXPECT_EQ(ReadInner(*fs, "dir/b.dat"), Bytes(10, 12));
  EXPECT_TRUE(fs->DeleteFile("dir/b.dat"));
  EXPECT_FALSE(fs->FileExists("dir/b.dat"));
  EXPECT_FALSE(fs->DeleteFile("dir/b.dat"));
}

TEST(QSingleFileSystem, HandlesAreNeverReusedAndKeepOwnPositions) {
  ScratchDir dir;
  auto fs = Create(dir.File("a.qdb"));
  WriteInner(*fs, "a.dat", Bytes(50, 13));
  const int32_t h1 = fs->FileOpen("a.dat", kModeReadWrite);
  const int32_t h2 = fs->FileOpen("a.dat", kModeReadWrite);
  EXPECT_NE(h1, h2);
  fs->FileSeek(h1, 0, 20);
  uint8_t x = 0xEE;
  // h2 has not been moved, so this writes at offset 0. Positions belong to the handle: h1 stays at
  // 20 and h2 goes to 1.
  fs->FileWrite(h2, &x, 1);
  EXPECT_EQ(fs->FileSeek(h1, 1, 0), 20);
  EXPECT_EQ(fs->FileSeek(h2, 1, 0), 1);
  fs->FileClose(h1);
  // The number of h1 is free by now, yet the new handle must be larger than h2, so a stale h1
  // cannot reach a file opened later.
  EXPECT_GT(fs->FileOpen("a.dat", kModeRead), h2);
}

TEST(QSingleFileSystem, OutOfSpaceReportsMinus17AndLeaksNoPage) {
  ScratchDir dir;
  const std::string path = dir.File("a.qdb");
  {
    auto fs = Create(path);
    WriteInner(*fs, "a.dat", Bytes(100, 14));
    // The flushed state is what must survive. b.dat is created after it, so it is gone when the
    // container is opened again.
    fs->Flush();
    int calls = 0;
    fs->SetOnOutOfSpace([&](TQSingleFileSystem&) { ++calls; });
    const int32_t h = fs->FileOpen("b.dat", kModeCreate);
    ASSERT_GE(h, 0);
    // Returning -1 makes the operation fail and returning count lets it pass. Only size changes
    // fail here, so the container cannot grow to take the 200 pages written next.
    os::SetFaultHook([](os::FaultOp op, const std::string&, size_t count) -> int64_t {
      return op == os::FaultOp::SetSize ? -1 : int64_t(count);
    });
    const auto big = Bytes(200 * kU, 15);
    EXPECT_EQ(fs->FileWrite(h, big.data(), int32_t(big.size())), 0);
    // Removed at once, as the hook would otherwise stay in place for the closing and reopening
    // that follow.
    os::SetFaultHook(nullptr);
    EXPECT_EQ(fs->LastError(), kSfsErrNoSpace);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(fs->Spoilt());
    fs->FileClose(h);
  }
  ExpectClean(path);
  // Opened again, the container is as flushed, and once the disk has room the write succeeds.
  {
    auto fs = Open(path);
    EXPECT_EQ(ReadInner(*fs, "a.dat"), Bytes(100, 14));
    EXPECT_FALSE(fs->FileExists("b.dat"));
    const auto big = Bytes(200 * kU, 15);
    WriteInner(*fs, "b.dat", big);
    EXPECT_EQ(ReadInner(*fs, "b.dat"), big);
  }
  ExpectClean(path);
}

TEST(QSingleFileSystem, WriteThatFailsMidwayKeepsSizeAndPagesInStep) {
  ScratchDir dir;
  const std::string path = dir.File("a.qdb");
  {
    auto fs = Create(path);
    WriteInner(*fs, "a.dat", Bytes(100, 40));
    // Freed pages that still hold bytes are what the failed write gets.
    WriteInner(*fs, "junk.dat", std::vector<uint8_t>(80000, 0xAB));
    // junk.dat took 20 pages filled with 0xAB, a non-zero byte, so that any leftovers spoil the
    // count of zeros at the end.
    ASSERT_TRUE(fs->DeleteFile("junk.dat"));
    fs->Flush();
    const int32_t h = fs->FileOpen("a.dat", kModeReadWrite);
    // Runs of data pages fail; the small map and directory writes go through.
    os::SetFaultHook([](os::FaultOp op, const std::string&, size_t count) -> int64_t {
      // Writes of up to three 4096-byte pages plus the log overhead pass. Offset 100 plus 60000
      // bytes spans 15 pages, so the run of data goes over the limit.
      return op == os::FaultOp::Write && count > 3 * 4096 + kPageLogWriteOverhead ? -1 : int64_t(count);
    });
    const auto big = Bytes(60000, 41);
    fs->FileSeek(h, 0, 100);
    const int32_t written = fs->FileWrite(h, big.data(), int32_t(big.size()));
    os::SetFaultHook(nullptr);
    // Nothing of a write that spoilt the container is kept.
    EXPECT_EQ(written, 0);
    EXPECT_EQ(fs->LastError(), kPageErrWriteHeader);
    fs->FileClose(h);
  }
  ExpectClean(path);
  auto fs = Open(path);
  const int32_t h = fs->FileOpen("a.dat", kModeReadWrite);
  EXPECT_EQ(fs->FileSize(h), 100);
  // Growing to the size the failed write would have reached makes the container hand out pages
  // again; bytes 100 to 60099 must all be zero.
  EXPECT_EQ(fs->FileSetSize(h, 60100), 60100);
  std::vector<uint8_t> got(60100);
  fs->FileSeek(h, 0, 0);
  ASSERT_EQ(fs->FileRead(h, got.data(), 60100), 60100);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 100, Bytes(100, 40).begin()));
  EXPECT_EQ(std::count(got.begin() + 100, got.end(), 0), 60000)
      << "pages of the failed write do not come back with stale bytes";
  fs->FileClose(h);
  fs.reset();
  ExpectClean(path);
}

TEST(QSingleFileSystem, CheckNamesEachClassOfDamage) {
  ScratchDir dir;
  const std::string path = dir.File("a.qdb");
  // Pairs one kind of damage with the class reported for it and a piece of the first problem text.
  // damage runs on the open container and gets the first data page of a.dat and the first map page
  // of b.dat.
  struct Case {
    const char* damageClass;
    const char* text;
    std::function<void(TQSingleFileSystem&, int32_t pageOfA, int32_t mapOfB)> damage;
  } cases[] = {
      {"free-space maps", "is marked free",
       [](TQSingleFileSystem& fs, int32_t a, int32_t) { fs.FreeSpace().FreePages({a}); }},
      {"free-space maps", "is marked in use but has no owner",
       [](TQSingleFileSystem& fs, int32_t, int32_t) {
         // The page taken here is given to no file, so it is in use without an owner.
         TIntegerArray pages;
         fs.FreeSpace().GetPages(1, 0, pages, false);
       }},
      {"ownership", "is both a data page of \"a.dat\" and a data page of \"b.dat\"",
       [](TQSingleFileSystem& fs, int32_t a, int32_t mapOfB) {
         std::vector<uint8_t> buf(kU);
         TPageRecord rec;
         rec.pData = buf.data();
         ASSERT_TRUE(fs.PageFile().ReadPage(rec, mapOfB, "", kU));
         // The first four bytes of the map page are the page number of data page 0 of b.dat. They
         // now name the page of a.dat, so two files claim it.
         std::memcpy(buf.data(), &a, 4);
         ASSERT_TRUE(fs.PageFile().WritePage(rec, mapOfB, "", kU));
       }},
      {"page maps", "data page 1 is page 0, outside the container",
       [](TQSingleFileSystem& fs, int32_t, int32_t) {
         const int32_t n = fs.Directory().FindItem("b.dat");
         TDirItem item = fs.Directory().ReadItem(n);
         // 100 bytes need one data page, so only entry 0 of the map is filled. With a size of 2000
         // pages entry 1 is looked at too, and it holds 0.
         item.Size = 2000 * kU;
         fs.Directory().WriteItem(n, item);
       }},
      {"directory", "which is not a live folder",
       [](TQSingleFileSystem& fs, int32_t, int32_t) {
         const int32_t n = fs.Directory().FindItem("b.dat");
         TDirItem item = fs.Directory().ReadItem(n);
         item.ParentID = 0;  // a.dat, a plain file
         fs.Directory().WriteItem(n, item);
       }},
  };
  for (const Case& k : cases) {
    {
      auto fs = Create(path);
      WriteInner(*fs, "a.dat", Bytes(100, 30));
      WriteInner(*fs, "b.dat", Bytes(100, 31));
      TIntegerArray* maps = nullptr;
      TIntegerArray* data = nullptr;
      fs->PageMaps().GetMaps(fs->Directory().ReadItem(fs->Directory().FindItem("a.dat")), maps, data);
      // Copied out now, as the next GetMaps call redirects maps and data to b.dat.
      const int32_t pageOfA = data->front();
      fs->PageMaps().GetMaps(fs->Directory().ReadItem(fs->Directory().FindItem("b.dat")), maps, data);
      // The object is destroyed right after this, which carries the damage to the file before
      // CheckContainer opens it.
      k.damage(*fs, pageOfA, maps->front());
    }
    const TContainerCheck c = TQSingleFileSystem::CheckContainer(path, "");
    EXPECT_FALSE(c.Ok) << k.text;
    EXPECT_EQ(c.DamageClass, k.damageClass) << k.text;
    ASSERT_FALSE(c.Problems.empty()) << k.text;
    EXPECT_NE(c.Problems[0].find(k.text), std::string::npos) << c.Problems[0];
  }
  // A header that claims more pages than the file holds.
  {
    auto fs = Create(path);
    WriteInner(*fs, "a.dat", Bytes(100, 30));
  }
  auto bytes = ReadAll(path);
  // Drops the last 4096 bytes, one page, while the page count in the header stays as it was.
  bytes.resize(bytes.size() - 4096);
  WriteAll(path, bytes);
  const TContainerCheck c = TQSingleFileSystem::CheckContainer(path, "");
  EXPECT_EQ(c.DamageClass, "header");
}

// Random damage to any byte of a container is either reported by an exception with a message or
// read past; neither the file system nor the integrity check crashes on it.
TEST(QSingleFileSystem, DamagedContainersAreReportedNotCrashedOn) {
  ScratchDir dir;
  const std::string path = dir.File("a.qdb");
  {
    auto fs = Create(path);
    ASSERT_TRUE(fs->ForceFolders("d"));
    WriteInner(*fs, "d\\one.dat", Bytes(9000, 20));
    WriteInner(*fs, "two.dat", Bytes(70000, 21));
    WriteInner(*fs, "three.dat", Bytes(10, 22));
  }
  // Each round damages a fresh copy of these bytes, so damage does not add up over the 300 rounds.
  const auto pristine = ReadAll(path);
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    auto bytes = pristine;
    // Positions run from kStreamOffset to the last byte; the bytes before kStreamOffset are left
    // alone.
    const size_t at = kStreamOffset + rng() % (bytes.size() - kStreamOffset);
    // The mask is 1 to 255 and never 0, so the byte always changes: 0x41 with mask 0x01 becomes
    // 0x40.
    bytes[at] ^= uint8_t(1 + rng() % 255);
    WriteAll(path, bytes);
    try {
      auto fs = Open(path);
      for (const char* name : {"d\\one.dat", "two.dat", "three.dat"}) {
        const int32_t h = fs->FileOpen(name, kModeReadWrite);
        if (h < 0) continue;
        std::vector<uint8_t> buf(80000);
        fs->FileRead(h, buf.data(), int32_t(buf.size()));
        fs->FileSeek(h, 0, 100);
        // Covers offsets 100 to 5099 and so crosses the page edge at 4064. The results are
        // ignored: a damaged file may give wrong bytes or errors, as long as nothing crashes.
        fs->FileWrite(h, buf.data(), 5000);
        fs->FileClose(h);
      }
      TSearchRec rec;
      for (int r = fs->FindFirst("*", 0x1E, rec); r == kFindOk; r = fs->FindNext(rec)) {
      }
      fs->FindClose(rec);
    } catch (const Exception& e) {
      EXPECT_FALSE(e.Message().empty());
    }
    try {
      // Runs on whatever the block above left in the file, after its object is gone. The verdict
      // is ignored, since the damaged byte may lie where the check does not notice it.
      TQSingleFileSystem::CheckContainer(path, "");
    } catch (const Exception& e) {
      EXPECT_FALSE(e.Message().empty());
    }
  }
}

// A file replaced at every flush (a table's index file) costs its size once: the new content goes
// to pages nothing committed refers to, written in place outside the page log, and the old pages
// serve the replacement after next. A crash before the flush finds the old content whole.
TEST(QSingleFileSystem, AReplacedFileIsWrittenOnceAndACrashBeforeTheFlushKeepsTheOldOne) {
  ScratchDir dir;
  const std::string path = dir.File("r.qdb");
  constexpr size_t kSize = 300000;
  Create(path).reset();
  auto fs = Open(path);
  WriteInner(*fs, "i.idx", Bytes(kSize, 0));
  WriteInner(*fs, "other.dat", Bytes(5000, 9));
  fs->Flush();
  const int32_t h = fs->FileOpen("i.idx", kModeReadWrite);
  ASSERT_GE(h, 0);
  int64_t sizeAfterSecond = 0;
  for (uint32_t round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    int64_t written = 0;
    os::SetFaultHook([&written](os::FaultOp op, const std::string&, size_t n) {
      if (op == os::FaultOp::Write) written += int64_t(n);
      return int64_t(n);
    });
    const auto content = Bytes(kSize - round * 1000, round);
    ASSERT_EQ(fs->FileReplace(h, content.data(), int32_t(content.size())), int32_t(content.size()));
    if (round == 3) {
      // The files as a power cut would leave them before the flush.
      os::SetFaultHook(nullptr);
      const std::string copy = dir.File("copy.qdb");
      WriteAll(copy, ReadAll(path));
      if (os::FileExists(TPageLog::PathFor(path)))
        WriteAll(TPageLog::PathFor(copy), ReadAll(TPageLog::PathFor(path)));
      auto crashed = Open(copy);
      EXPECT_EQ(ReadInner(*crashed, "i.idx"), Bytes(kSize - 2000, 2));
      EXPECT_EQ(ReadInner(*crashed, "other.dat"), Bytes(5000, 9));
      crashed.reset();
      ExpectClean(copy);
      os::SetFaultHook([&written](os::FaultOp op, const std::string&, size_t n) {
        if (op == os::FaultOp::Write) written += int64_t(n);
        return int64_t(n);
      });
    }
    fs->Flush();
    os::SetFaultHook(nullptr);
    // The content once with its page headers, plus map, directory and log pages.
    EXPECT_LT(written, int64_t(content.size()) * 4096 / kU + 64 * 1024);
    EXPECT_EQ(ReadInner(*fs, "i.idx"), content);
    if (round == 2) sizeAfterSecond = os::FileSize(path);
    if (round > 2) {
      EXPECT_EQ(os::FileSize(path), sizeAfterSecond) << "old pages are not taken again";
    }
  }
  fs->FileClose(h);
  fs.reset();
  ExpectClean(path);
  EXPECT_EQ(ReadInner(*Open(path), "i.idx"), Bytes(kSize - 4000, 4));
}

}  // namespace
}  // namespace quor
