#include "engine/container/QSFSFileCtrl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/container/tests/SfsTestSupport.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using sfstest::MessageOf;
using sfstest::ReadAll;
using sfstest::WriteAll;

// A small part size keeps multi-part tests cheap: 120 data bytes per part.
constexpr int64_t kSmallPart = 400;
// 280 is the header size that NewPartHeaderLayout checks, so stream offset 120 is the first byte
// of the second part when nothing stands before the first header.
constexpr int64_t kSmallData = kSmallPart - 280;

// Stream content that a prefix search accepts: it starts with the container magic.
std::vector<uint8_t> Pattern(size_t n) {
  // The values wrap at 256 and repeat only after 256 bytes, while a small part holds 120, so
  // neighbouring parts carry different data and a read from the wrong one shows. The min keeps the
  // magic from overrunning a buffer shorter than 8 bytes.
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 13 + 1);
  std::memcpy(v.data(), "ZRSFSSGN", std::min<size_t>(8, n));
  return v;
}

// Reads the name as a C string at offset 16, behind the 8-byte magic and the 8-byte part size; an
// empty result marks the last part. `at` is the length of foreign bytes before the header. The
// part must hold a zero byte after the name, or the read runs past its end.
std::string NextNameOf(const std::vector<uint8_t>& part, size_t at = 0) {
  return std::string(reinterpret_cast<const char*>(part.data() + at + 16));
}

// Later parts are expected at name_ + "1", name_ + "2" and so on. A test may point name_ into a
// subfolder before it calls MakeStream; TearDown still removes everything because dir_ stays as it
// was.
class QSFSFileCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qsfsfilectrl-XXXXXX").string();
    // mkdtemp replaces the six X characters in the buffer itself, so it needs a writable string,
    // which holds the real folder name afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "/";
    name_ = dir_ + "Results.qdb";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A stream of `n` pattern bytes on disk with small parts.
  void MakeStream(size_t n) {
    // f lives only until the return, so a test can alter the files or open them again without this
    // writer beside it.
    TQSFSHugeFile f(name_, kSmallPart, false, false, false);
    ASSERT_TRUE(f.InternalOpen(true, false));
    auto data = Pattern(n);
    f.WriteBuffer(data.data(), int32_t(n));
  }

  std::string dir_, name_;
};

TEST_F(QSFSFileCtrlTest, NewPartHeaderLayout) {
  {
    // With create, a part size of -1 becomes the largest signed 32-bit value; on an existing
    // stream the same -1 lets the first header decide, as the next test shows.
    TQSFSHugeFile f(name_, -1, false, false, false);
    ASSERT_TRUE(f.InternalOpen(true, false));
    EXPECT_EQ(f.MaximumPartSize(), 2147483647);
    EXPECT_EQ(f.Size(), 0);
  }
  auto bytes = ReadAll(name_);
  ASSERT_EQ(bytes.size(), 280u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "ZRMVHFSS");
  // 2147483647 as a 64-bit number with the lowest byte first.
  const uint8_t size[8] = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes.data() + 8, size, 8), 0);
  // The remaining 264 header bytes are zero, so the name at offset 16 reads as empty and the part
  // has no follower.
  for (size_t i = 16; i < 280; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

TEST_F(QSFSFileCtrlTest, GrowsAcrossPartsAndShrinksBack) {
  // 300 bytes at 120 per part: two full files of 400 bytes and a last one of 280 + 60 = 340.
  const size_t n = 2 * kSmallData + 60;
  MakeStream(n);
  auto p0 = ReadAll(name_), p1 = ReadAll(name_ + "1"), p2 = ReadAll(name_ + "2");
  EXPECT_EQ(p0.size(), size_t(kSmallPart));
  EXPECT_EQ(p1.size(), size_t(kSmallPart));
  EXPECT_EQ(p2.size(), 280u + 60);
  EXPECT_EQ(NextNameOf(p0), "Results.qdb1");
  EXPECT_EQ(NextNameOf(p1), "Results.qdb2");
  EXPECT_EQ(NextNameOf(p2), "");
  EXPECT_EQ(std::string(p2.begin(), p2.begin() + 8), "ZRMVHFSS");

  TQSFSHugeFile f(name_, -1, false, false, false);
  ASSERT_TRUE(f.InternalOpen(false, false));
  EXPECT_EQ(f.MaximumPartSize(), kSmallPart);  // taken from the first part
  EXPECT_EQ(f.PartCount(), 3);
  ASSERT_EQ(f.Size(), int64_t(n));
  // A read across both part boundaries.
  std::vector<uint8_t> got(n);
  f.SetPosition(0);
  f.ReadBuffer(got.data(), int32_t(n));
  EXPECT_EQ(got, Pattern(n));

  // Shrinking to 100 bytes must delete both later files and also clear the name in the first
  // header; a name left behind would point to a missing file, which a strict open refuses.
  f.SetSize(kSmallData - 20);
  EXPECT_EQ(f.PartCount(), 1);
  EXPECT_FALSE(fs::exists(name_ + "1"));
  EXPECT_FALSE(fs::exists(name_ + "2"));
  EXPECT_EQ(NextNameOf(ReadAll(name_)), "");
  EXPECT_EQ(fs::file_size(name_), size_t(280 + kSmallData - 20));

  // Growing by size fills the first part and adds the second.
  f.SetSize(kSmallData + 10);
  // 130 bytes are 120 in the first part and 10 in the second, which makes 280 + 10 = 290 bytes on
  // disk.
  EXPECT_EQ(f.PartCount(), 2);
  EXPECT_EQ(fs::file_size(name_), size_t(kSmallPart));
  EXPECT_EQ(fs::file_size(name_ + "1"), 290u);
  EXPECT_EQ(NextNameOf(ReadAll(name_)), "Results.qdb1");
}

TEST_F(QSFSFileCtrlTest, WriteBeyondSizeFillsGapWithZero) {
  TQSFSHugeFile f(name_, kSmallPart, false, false, false);
  ASSERT_TRUE(f.InternalOpen(true, false));
  f.WriteBuffer("ab", 2);
  // Seeking past the end is allowed. Offset 125 belongs to the second part, so the zero fill from
  // 2 to 124 has to complete the first part and begin the next one.
  f.Seek(kSmallData + 5, soBeginning);
  f.WriteBuffer("z", 1);
  EXPECT_EQ(f.Size(), kSmallData + 6);
  std::vector<uint8_t> got(size_t(f.Size()));
  f.SetPosition(0);
  f.ReadBuffer(got.data(), int32_t(got.size()));
  EXPECT_EQ(got[0], 'a');
  EXPECT_EQ(got[1], 'b');
  for (size_t i = 2; i + 1 < got.size(); ++i) ASSERT_EQ(got[i], 0) << i;
  EXPECT_EQ(got.back(), 'z');
}

TEST_F(QSFSFileCtrlTest, NumberedNameSkipsExistingFiles) {
  // An unrelated file already has the name the second part would get. 121 bytes push one byte into
  // a second part, which must take the next free number and leave the old file as it is. The
  // header records the name really used, so a gap in the numbers does not break the chain.
  WriteAll(name_ + "1", {1, 2, 3});
  MakeStream(size_t(kSmallData) + 1);
  EXPECT_EQ(ReadAll(name_ + "1"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(NextNameOf(ReadAll(name_)), "Results.qdb2");
  EXPECT_EQ(fs::file_size(name_ + "2"), 281u);
}

TEST_F(QSFSFileCtrlTest, ForeignPrefixIsFoundAndShiftsOffsets) {
  const size_t n = 40;
  MakeStream(n);
  auto container = ReadAll(name_);
  // A decoy part magic not followed by a container header must be skipped.
  const std::string foreign = std::string(50, 'x') + "ZRMVHFSS" + std::string(12, 'y');
  std::vector<uint8_t> host(foreign.begin(), foreign.end());
  host.insert(host.end(), container.begin(), container.end());
  WriteAll(name_, host);

  TQSFSHugeFile f(name_, -1, false, false, false);
  ASSERT_TRUE(f.InternalOpen(false, false));
  // 50 + 8 + 12 = 70 foreign bytes. The decoy at offset 50 has no container magic 280 bytes
  // further on; the real header at 70 has one, because Pattern puts it at the start of the data.
  EXPECT_EQ(f.Prefix(), 70);
  ASSERT_EQ(f.Size(), int64_t(n));
  std::vector<uint8_t> got(n);
  // No seek comes first: a newly opened stream stands at position 0, which is the first data byte
  // and not the first byte of the file.
  f.ReadBuffer(got.data(), int32_t(n));
  EXPECT_EQ(got, Pattern(n));
  f.SetPosition(5);
  f.WriteBuffer("new", 3);
  auto after = ReadAll(name_);
  EXPECT_EQ(std::string(after.begin(), after.begin() + 70), std::string(host.begin(), host.begin() + 70));
  // Stream position 5 is file offset 70 + 280 + 5 = 355.
  EXPECT_EQ(std::string(after.begin() + 70 + 280 + 5, after.begin() + 70 + 280 + 8), "new");
}

TEST_F(QSFSFileCtrlTest, PrefixedStreamGrowsWithShiftedGeometry) {
  // Build a single-part container, put it behind foreign bytes, then grow it past the first part.
  MakeStream(10);
  auto container = ReadAll(name_);
  std::vector<uint8_t> host = container;
  host.insert(host.begin(), 40, 'h');
  WriteAll(name_, host);

  // The maximum part size counts the whole file, prefix included. The 130 bytes therefore split
  // into 400 - 40 - 280 = 80 in the first file and 50 in the second, which has no prefix and is
  // 280 + 50 = 330 bytes long.
  const size_t n = kSmallData + 10;
  {
    TQSFSHugeFile f(name_, -1, false, false, false);
    ASSERT_TRUE(f.InternalOpen(false, false));
    ASSERT_EQ(f.Prefix(), 40);
    // The new data begins with the container magic again; the prefix search in the second open
    // depends on it.
    auto data = Pattern(n);
    f.SetPosition(0);
    f.WriteBuffer(data.data(), int32_t(n));
  }
  // The first file holds the prefix, the part header and kSmallData - 40 data bytes.
  auto p0 = ReadAll(name_);
  EXPECT_EQ(p0.size(), size_t(kSmallPart));
  EXPECT_EQ(std::string(p0.begin(), p0.begin() + 40), std::string(40, 'h'));
  EXPECT_EQ(NextNameOf(p0, 40), "Results.qdb1");
  EXPECT_EQ(fs::file_size(name_ + "1"), size_t(280 + n - (kSmallData - 40)));

  TQSFSHugeFile f(name_, -1, false, false, false);
  ASSERT_TRUE(f.InternalOpen(false, false));
  ASSERT_EQ(f.Size(), int64_t(n));
  std::vector<uint8_t> got(n);
  f.ReadBuffer(got.data(), int32_t(n));
  EXPECT_EQ(got, Pattern(n));
}

// A strict open refuses a chain whose next file is gone. With the second argument true, the open
// ends the chain at the last part it found: two full parts, 240 bytes, without the 60 bytes of the
// third.
TEST_F(QSFSFileCtrlTest, MissingLaterPartOpensOnlyTolerantly) {
  MakeStream(2 * kSmallData + 60);
  fs::remove(name_ + "2");
  {
    TQSFSHugeFile f(name_, -1, false, false, false);
    EXPECT_FALSE(f.InternalOpen(false, false));
  }
  TQSFSHugeFile f(name_, -1, false, false, false);
  ASSERT_TRUE(f.InternalOpen(false, true));
  EXPECT_EQ(f.PartCount(), 2);
  EXPECT_EQ(f.Size(), 2 * kSmallData);
}

// Tolerance reaches only behind the first part: without a valid first header there is no part size
// and no chain to start from, so those cases fail both ways. In the last case the second part
// keeps 20 data bytes but still names a third; a part with a follower has to be full.
TEST_F(QSFSFileCtrlTest, DamagedPartsFailTheWalk) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> damage;
    bool tolerantOpens;
  } cases[] = {
      {"first part too short", [](const std::string& n) { fs::resize_file(n, 100); }, false},
      {"first part header magic", [](const std::string& n) {
         auto b = ReadAll(n);
         b[0] = 'X';
         WriteAll(n, b);
       }, false},
      {"maximum part size zero", [](const std::string& n) {
         auto b = ReadAll(n);
         std::memset(b.data() + 8, 0, 8);
         WriteAll(n, b);
       }, false},
      {"second part magic", [](const std::string& n) {
         auto b = ReadAll(n + "1");
         b[3] = 'X';
         WriteAll(n + "1", b);
       }, true},
      {"short part naming a next one", [](const std::string& n) { fs::resize_file(n + "1", 300); }, true},
  };
  int k = 0;
  for (const auto& c : cases) {
    // Each case in its own folder: a damaged chain leaves orphans that would rename new parts.
    fs::create_directory(dir_ + std::to_string(++k));
    name_ = dir_ + std::to_string(k) + "/Results.qdb";
    MakeStream(2 * kSmallData + 60);
    c.damage(name_);
    // The strict open runs first on the same files, so the tolerant result also relies on a failed
    // open leaving them unchanged.
    TQSFSHugeFile strict(name_, -1, false, false, false);
    EXPECT_FALSE(strict.InternalOpen(false, false)) << c.what;
    TQSFSHugeFile tolerant(name_, -1, false, false, false);
    EXPECT_EQ(tolerant.InternalOpen(false, true), c.tolerantOpens) << c.what;
  }
}

TEST_F(QSFSFileCtrlTest, OnlyTheStreamsOwnPartNamesAreFollowed) {
  // A first part naming some other file as its next part: that file is never read as a part,
  // written by a growing stream, or deleted by a create over the chain, even when it carries a
  // sound part header itself.
  struct {
    const char* next;    // the name in the first part's header
    const char* victim;  // that file, from the test folder
  } cases[] = {
      {"../victim", "victim"},
      {"tester.key", "sub/tester.key"},
      {"Results.qdb01", "sub/Results.qdb01"},
      {"Results.qdbx", "sub/Results.qdbx"},
      {"Results.qdb1 ", "sub/Results.qdb1 "},
  };
  fs::create_directory(dir_ + "sub");
  for (const auto& c : cases) {
    name_ = dir_ + "sub/Results.qdb";
    MakeStream(2 * kSmallData);
    fs::remove(name_ + "1");
    auto p0 = ReadAll(name_);
    std::memset(p0.data() + 16, 0, 261);
    std::memcpy(p0.data() + 16, c.next, std::strlen(c.next));
    WriteAll(name_, p0);
    std::vector<uint8_t> victim(p0.begin(), p0.begin() + 280);  // a part header that names no next part
    std::memset(victim.data() + 16, 0, 261);
    victim.resize(300, 'v');
    WriteAll(dir_ + c.victim, victim);
    {
      TQSFSHugeFile strict(name_, -1, false, false, false);
      EXPECT_FALSE(strict.InternalOpen(false, false)) << c.next;
      TQSFSHugeFile f(name_, -1, false, false, false);
      ASSERT_TRUE(f.InternalOpen(false, true)) << c.next;
      EXPECT_EQ(f.PartCount(), 1) << c.next;
      f.SetPosition(f.Size());
      auto more = Pattern(kSmallData / 2);
      f.WriteBuffer(more.data(), int32_t(more.size()));
      EXPECT_EQ(f.PartCount(), 2) << c.next;
    }
    EXPECT_EQ(NextNameOf(ReadAll(name_)), "Results.qdb1") << c.next;
    EXPECT_EQ(ReadAll(dir_ + c.victim), victim) << c.next << ": written by a growing stream";
    {
      TQSFSHugeFile f(name_, kSmallPart, false, false, false);
      ASSERT_TRUE(f.InternalOpen(true, false));
    }
    EXPECT_EQ(ReadAll(dir_ + c.victim), victim) << c.next << ": touched by a create";
    EXPECT_FALSE(fs::exists(name_ + "1")) << c.next << ": the stream's own part outlived a create";
  }
}

// The names of the old parts are reached through the first header, so the chain has to be followed
// before that header is replaced. What remains is a single file with a bare header.
TEST_F(QSFSFileCtrlTest, CreateDeletesTheOldChain) {
  MakeStream(2 * kSmallData + 60);
  TQSFSHugeFile f(name_, kSmallPart, false, false, false);
  ASSERT_TRUE(f.InternalOpen(true, false));
  EXPECT_FALSE(fs::exists(name_ + "1"));
  EXPECT_FALSE(fs::exists(name_ + "2"));
  EXPECT_EQ(fs::file_size(name_), 280u);
}

TEST_F(QSFSFileCtrlTest, InMemoryChangesVanishUnlessSwitchedToDisk) {
  MakeStream(50);
  const auto before = ReadAll(name_);
  {
    // The third constructor argument keeps the parts in memory: opening loads them from disk, and
    // neither writing, growing nor destroying the object touches the files.
    TQSFSHugeFile f(name_, -1, true, false, false);
    ASSERT_TRUE(f.InternalOpen(false, true));
    f.SetPosition(10);
    f.WriteBuffer("changed", 7);
    f.SetSize(kSmallData + 5);  // a second part, in memory only
    EXPECT_EQ(f.PartCount(), 2);
    // Close keeps the memory parts; a reopen of the same object sees the change.
    f.Close();
    ASSERT_TRUE(f.InternalOpen(false, true));
    char got[7];
    f.SetPosition(10);
    f.ReadBuffer(got, 7);
    EXPECT_EQ(std::string(got, 7), "changed");
  }
  EXPECT_EQ(ReadAll(name_), before);
  EXPECT_FALSE(fs::exists(name_ + "1"));
  {
    TQSFSHugeFile f(name_, -1, true, false, false);
    ASSERT_TRUE(f.InternalOpen(false, true));
    f.SetPosition(10);
    f.WriteBuffer("changed", 7);
    f.SetSize(kSmallData + 5);
    // Leaving memory mode writes out all parts, including the second, which had no file until now.
    f.SetInMemory(false);
    EXPECT_FALSE(f.InMemory());
    f.SetPosition(0);
    f.WriteBuffer("Z", 1);  // the disk parts are live now
  }
  auto p0 = ReadAll(name_);
  // Stream position 10 is file offset 280 + 10 = 290. The Z written after the switch went to
  // position 0, offset 280.
  EXPECT_EQ(std::string(p0.begin() + 290, p0.begin() + 297), "changed");
  EXPECT_EQ(p0[280], 'Z');
  EXPECT_EQ(fs::file_size(name_ + "1"), 285u);
  TQSFSHugeFile f(name_, -1, false, false, false);
  ASSERT_TRUE(f.InternalOpen(false, false));
  EXPECT_EQ(f.Size(), kSmallData + 5);
}

TEST_F(QSFSFileCtrlTest, SwitchingToMemoryKeepsContentAndDetachesDisk) {
  MakeStream(30);
  const auto before = ReadAll(name_);
  TQSFSHugeFile f(name_, -1, false, false, false);
  ASSERT_TRUE(f.InternalOpen(false, false));
  // The switch has to carry the 30 bytes over from disk: the read below finds "memory" in front of
  // the unchanged rest.
  f.SetInMemory(true);
  f.SetPosition(0);
  f.WriteBuffer("memory", 6);
  EXPECT_EQ(ReadAll(name_), before);
  std::vector<uint8_t> got(30);
  f.SetPosition(0);
  f.ReadBuffer(got.data(), 30);
  EXPECT_EQ(std::string(got.begin(), got.begin() + 6), "memory");
  EXPECT_EQ(got[10], Pattern(30)[10]);
}

TEST_F(QSFSFileCtrlTest, ReadOnlyMemoryStreamIsNotWrittenBack) {
  MakeStream(30);
  const auto before = ReadAll(name_);
  // The fifth argument makes the stream read-only, yet WriteBuffer still succeeds on the memory
  // copy; the refusal comes only when SetInMemory(false) would reach the disk, and it leaves the
  // stream in memory mode.
  TQSFSHugeFile f(name_, -1, true, false, true);
  ASSERT_TRUE(f.InternalOpen(false, true));
  f.SetPosition(0);
  f.WriteBuffer("mem", 3);
  // Replacing the files of a read-only container would truncate them and then fail to write.
  EXPECT_EQ(MessageOf([&] { f.SetInMemory(false); }), "TQSFSHugeFile.SetInMemory - File is read only.");
  EXPECT_TRUE(f.InMemory());
  EXPECT_EQ(ReadAll(name_), before);
}

// The texts are compared whole, down to the full stop that some of them end with and others lack,
// so any rewording shows here.
TEST_F(QSFSFileCtrlTest, ErrorMessages) {
  TQSFSHugeFile f(name_, kSmallPart, false, false, false);
  ASSERT_TRUE(f.InternalOpen(true, false));
  EXPECT_EQ(MessageOf([&] { f.Seek(-1, soBeginning); }), "TQSFSHugeFile.Seek - Offset < 0 from file beginning.");
  EXPECT_EQ(MessageOf([&] { f.InternalOpen(false, false); }), "TQSFSHugeFile.InternalOpen - File is already open.");
  // The first part does not count as deletable, so a stream with just one part refuses.
  EXPECT_EQ(MessageOf([&] { f.DeleteLastPart(); }), "TQSFSHugeFile.DeleteLastPartFile - No parts to delete.");
  char buf[4];
  // Position 10 lies beyond the empty stream, where Read raises an error instead of returning a
  // short count.
  f.Seek(10, soBeginning);
  EXPECT_EQ(MessageOf([&] { f.Read(buf, 4); }), "TQSFSHugeFile.Read - Stream read error.");
  f.SetPosition(0);
  EXPECT_EQ(MessageOf([&] { f.ReadBuffer(buf, 4); }), "TQSFSHugeFile.ReadBuffer - Stream read error");

  TQSFSHugeFile mem(name_, kSmallPart, true, false, false);
  ASSERT_TRUE(mem.InternalOpen(true, false));
  mem.Close();
  // Memory parts survive Close; a create over them is refused.
  EXPECT_EQ(MessageOf([&] { mem.InternalOpen(true, false); }), "TQSFSHugeFile.InternalOpen - File was not closed.");

  TQSFSMemoryFile m("m", false, false);
  EXPECT_EQ(MessageOf([&] { m.Open(false); }),
            "TQSFSMemoryFile.Open - File cannot be open, only creation is available.");
  ASSERT_TRUE(m.Open(true));
  // The message names TQSFSAbstractFile because this check belongs to the shared base and not to
  // the memory class.
  EXPECT_EQ(MessageOf([&] { m.ReadBuffer(buf, 1); }), "TQSFSAbstractFile.ReadBuffer - Stream read error");

  // A first part that cannot be created shows as a write error.
  TQSFSHugeFile missing(dir_ + "no/such/folder/x.qdb", -1, false, false, false);
  EXPECT_FALSE(missing.InternalOpen(true, false));
  EXPECT_EQ(MessageOf([&] { missing.WriteBuffer("x", 1); }), "TQSFSHugeFile.WriteBuffer - Stream write error");
}

TEST_F(QSFSFileCtrlTest, DiskFileAccessAndSharing) {
  WriteAll(name_, {1, 2, 3, 4});
  {
    // The second argument asks for exclusive use, the third for read-only access. On a read-only
    // file Write just reports 0 bytes, while SetSize and WriteBuffer raise.
    TQSFSDiskFile ro(name_, false, true);
    ASSERT_TRUE(ro.Open(false));
    EXPECT_EQ(ro.Size(), 4);
    EXPECT_EQ(ro.Write("x", 1), 0);
    EXPECT_THROW(ro.SetSize(2), EOSError);
    EXPECT_EQ(MessageOf([&] { ro.WriteBuffer("x", 1); }), "TQSFSAbstractFile.WriteBuffer - Stream write error");

    // A shared reader does not keep an exclusive opener out... the exclusive one is refused.
    TQSFSDiskFile ex(name_, true, false);
    EXPECT_FALSE(ex.Open(false));
  }
  TQSFSDiskFile ex(name_, true, false);
  ASSERT_TRUE(ex.Open(false));
  TQSFSDiskFile other(name_, false, true);
  // The same object is opened again below, so a refused Open must leave it usable.
  EXPECT_FALSE(other.Open(false));
  // Dropping exclusivity reopens the file and lets others in.
  ex.SetPosition(2);
  ex.SetExclusive(false);
  EXPECT_EQ(ex.Position(), 2);
  EXPECT_TRUE(other.Open(false));

  // A Write of 0 bytes marks the end of file; Create replaces.
  ex.Write("", 0);
  EXPECT_EQ(fs::file_size(name_), 2u);
  TQSFSDiskFile missing(dir_ + "none", false, false);
  EXPECT_FALSE(missing.Open(false));
  EXPECT_TRUE(missing.Open(true));
  EXPECT_EQ(missing.Size(), 0);
}

// A stream that denies writers keeps every other writer off each of its parts, the ones it opened
// and the ones it adds, while readers still come in; closed, it lets writers in again.
TEST_F(QSFSFileCtrlTest, DenyWriteStreamKeepsOtherWritersOffEveryPart) {
  MakeStream(kSmallData + 10);
  // Asks the OS layer directly for a shared read-write handle and insists on SharingViolation, so
  // that a missing file is not mistaken for a refusal.
  const auto writerRefused = [](const std::string& part) {
    os::FileError err = os::FileError::None;
    auto w = os::File::Open(part, os::Access::ReadWrite, os::Share::Shared,
                            os::Disposition::OpenExisting, &err);
    return !w && err == os::FileError::SharingViolation;
  };
  {
    TQSFSHugeFile f(name_, -1, false, false, false, /*denyWrite=*/true);
    ASSERT_TRUE(f.InternalOpen(false, false));
    ASSERT_EQ(f.PartCount(), 2);
    auto data = Pattern(kSmallData);
    // 130 bytes plus 120 make 250: the second part fills up at 240 and the third gets 10.
    f.Seek(0, soEnd);
    f.WriteBuffer(data.data(), int32_t(data.size()));  // adds a third part
    ASSERT_EQ(f.PartCount(), 3);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(f.PartFileName(i));
      EXPECT_TRUE(writerRefused(f.PartFileName(i)));
      TQSFSDiskFile reader(f.PartFileName(i), false, true);
      EXPECT_TRUE(reader.Open(false));
    }
    // A reader of the whole stream opens beside it and sees what it wrote.
    TQSFSHugeFile r(name_, -1, false, false, true);
    ASSERT_TRUE(r.InternalOpen(false, false));
    EXPECT_EQ(r.Size(), f.Size());
    // A second stream asking to write is refused at its first part.
    TQSFSHugeFile second(name_, -1, false, false, false, true);
    EXPECT_FALSE(second.InternalOpen(false, false));
  }
  EXPECT_FALSE(writerRefused(name_));
  // A writer already there keeps a deny-write stream out.
  auto w = os::File::Open(name_, os::Access::ReadWrite, os::Share::Shared,
                          os::Disposition::OpenExisting);
  // w must stay open to the end of the test, or nothing would keep f out.
  ASSERT_NE(w, nullptr);
  TQSFSHugeFile f(name_, -1, false, false, false, true);
  EXPECT_FALSE(f.InternalOpen(false, false));
}

TEST_F(QSFSFileCtrlTest, CopyFromCopiesInBlocks) {
  TQSFSMemoryFile src("s", false, false), dst("d", false, false);
  src.Open(true);
  dst.Open(true);
  std::vector<uint8_t> data(150000);
  // The period 251 shares no factor with a power of two, so a block of such a size that is
  // dropped, repeated or swapped shows in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 251);
  src.WriteBuffer(data.data(), int32_t(data.size()));
  // A count of 0 copies the whole source from its start: src stands at its end after the write,
  // and still all 150000 bytes arrive.
  EXPECT_EQ(dst.CopyFrom(src, 0), 150000);
  std::vector<uint8_t> got(data.size());
  dst.SetPosition(0);
  dst.ReadBuffer(got.data(), int32_t(got.size()));
  EXPECT_EQ(got, data);
  src.SetPosition(100);
  // dst stood at 150000, so the cut must pull its position back as well; otherwise the next 10
  // bytes would land behind a gap and the size would not be 10.
  dst.SetSize(0);
  EXPECT_EQ(dst.CopyFrom(src, 10), 10);
  EXPECT_EQ(dst.Size(), 10);
}

}  // namespace
}  // namespace quor
