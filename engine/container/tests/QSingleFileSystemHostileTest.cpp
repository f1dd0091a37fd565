// Damaged and hand-made container files: each one either opens and reads what it can, or is
// refused with a message naming the fault; the integrity check names the damage. Nothing
// crashes, hangs or allocates without bound.
#include "engine/container/QSingleFileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "engine/container/PageFileManager.h"
#include "engine/container/QSFSPassword.h"
#include "engine/container/tests/SfsTestSupport.h"

namespace quor {
namespace {

using namespace sfstest;
using Bytes_ = std::vector<uint8_t>;

// Page size in bytes. It must agree with the page-size argument 1 (in KB) that MakeContainer
// passes, because the byte offsets of the mutations are worked out as page number times kPage.
constexpr int kPage = 1024;

// Offsets of a small container, for the mutations below.
struct Layout {
  // Page numbers count from the start of the container stream, with the header page as page 0, so
  // page n begins at n * kPage.
  int32_t firstDirPage = 0;
  int32_t pageCount = 0;
  int32_t fileMapPage = 0;  // first page-map page of "\docs\b.bin"
  // Splits an item number into page and slot, and times kDirItemSize gives the length of directory
  // page data that PatchPageData sums.
  int32_t itemsPerPage = 0;
  int32_t fileItemPage = 0;  // directory page and byte offset of the item of "\docs\b.bin"
  // Counted from the first data byte of the page, behind the page header, as the patch functions
  // see it.
  int32_t fileItemOffset = 0;
};

// 1 KB pages, extents of 4: a folder, a file of three pages, a short file.
Bytes_ MakeContainer(const std::string& path, Layout& lay) {
  {
    // The inner scope closes the container before ReadAll takes its bytes; read earlier, the image
    // could lack changes that are flushed only at the close.
    TQSingleFileSystem fs(path, kModeCreate, false, "", "", "", 1, 4);
    fs.ForceFolders("\\docs");
    // The order matters: a.txt is written last, and the case that cuts 500 bytes off the end
    // expects a.txt alone to read short while b.bin stays whole.
    for (auto [name, size] : {std::pair<const char*, size_t>{"\\docs\\b.bin", 2500}, {"\\a.txt", 10}}) {
      const int32_t h = fs.FileOpen(name, kModeCreate);
      const auto data = Bytes(size, 3);
      fs.FileWrite(h, data.data(), int32_t(data.size()));
      fs.FileClose(h);
    }
    lay.firstDirPage = fs.PageFile().FirstDirPageNo();
    lay.pageCount = fs.PageFile().PageCount();
    lay.itemsPerPage = fs.Directory().ItemsPerPage();
    const int32_t item = fs.Directory().FindItem("\\docs\\b.bin");
    lay.fileMapPage = fs.Directory().ReadItem(item).FirstMapPageNo;
    // The quotient picks the directory page and the remainder the slot in it: if a page held 3
    // items, item 4 would be in DirPages()[1] at offset 1 * kDirItemSize.
    lay.fileItemPage = fs.Directory().DirPages()[size_t(item / lay.itemsPerPage)];
    lay.fileItemOffset = item % lay.itemsPerPage * kDirItemSize;
  }
  return ReadAll(path);
}

// The container stream starts kStreamOffset bytes into the file, behind the part header. Nothing
// is bounds-checked, so the offset must lie inside `b`, and the pointer is void once `b` is
// resized.
uint8_t* StreamAt(Bytes_& b, int64_t offset) { return b.data() + kStreamOffset + offset; }

// Copies the bytes because `p` may be unaligned for an int32_t; the value lands in the byte order
// of the host.
void PutI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

// Sets a header field and keeps the header checksum valid, as a deliberate forger would.
void SetHeaderField(Bytes_& b, int offset, int32_t value) {
  // The new value goes in before the sum is taken. With a stale sum LoadHeader would refuse the
  // file as corrupted, and the case would never reach the code that judges the field itself.
  PutI32(StreamAt(b, offset), value);
  const uint32_t sum = ContainerHeaderChecksum(StreamAt(b, 0));
  std::memcpy(StreamAt(b, kHdrChecksum), &sum, 4);
}

// The link sits in the page header, which the data checksum does not cover, so no sum has to be
// renewed here.
void SetNextPage(Bytes_& b, int32_t page, int32_t next) { PutI32(StreamAt(b, int64_t(page) * kPage + kPhNextPageNo), next); }

// Rewrites `length` data bytes of a page and its stored XOR checksum.
void PatchPageData(Bytes_& b, int32_t page, int length, const std::function<void(uint8_t*)>& patch) {
  // `length` must be the span the container itself sums: itemsPerPage * kDirItemSize for a
  // directory page, all bytes behind the page header for a map page. A wrong length would turn the
  // case into a plain checksum error.
  uint8_t* data = StreamAt(b, int64_t(page) * kPage + kPageHeaderSize);
  patch(data);
  const uint32_t sum = PageChecksum(kChecksumXor, data, length);
  std::memcpy(StreamAt(b, int64_t(page) * kPage + kPhDataChecksum), &sum, 4);
}

// What a user of the container meets: the message of a refusal, or "opened" followed by the
// files whose reads fall short.
std::string OpenAndReadAll(const std::string& path) {
  try {
    TQSingleFileSystem fs(path, kModeRead, false, "", "", "", 1, 4);
    std::string out = "opened";
    for (const char* name : {"\\a.txt", "\\docs\\b.bin"}) {
      const int32_t h = fs.FileOpen(name, kModeRead);
      // A file that cannot be opened is noted and the loop goes on, so one answer can cover both
      // files.
      if (h < 0) {
        out += std::string(", ") + name + " missing";
        continue;
      }
      // The stored size may be forged, so the buffer is bounded to 0 to 1 MiB: -4096 gives an
      // empty buffer, whose read of 0 bytes counts as complete, and 2^40 gives 1048576 bytes.
      Bytes_ buf(size_t(std::clamp<int64_t>(fs.FileSize(h), 0, 1 << 20)));
      const int32_t got = fs.FileRead(h, buf.data(), int32_t(buf.size()));
      if (got != int32_t(buf.size()))
        out += std::string(", ") + name + " read " + std::to_string(got) + " (" + std::to_string(fs.LastError()) + ")";
      fs.FileClose(h);
    }
    return out;
  } catch (const Exception& e) {
    // A raised message replaces whatever was gathered so far: when b.bin raises, the answer does
    // not show that a.txt was read before it.
    return e.Message();
  }
}

// Gives "clean", the damage class with the first problem only, or the message when the check
// itself raises.
std::string CheckOutcome(const std::string& path) {
  try {
    const TContainerCheck c = TQSingleFileSystem::CheckContainer(path, "");
    return c.Ok ? "clean" : c.DamageClass + ": " + (c.Problems.empty() ? "" : c.Problems[0]);
  } catch (const Exception& e) {
    return e.Message();
  }
}

// The integrity check's answer by its damage class (the text before the first ": "): the
// details name pages and items that differ from file to file.
std::string CheckClass(const std::string& path) {
  const std::string answer = CheckOutcome(path);
  // "page maps: ..." becomes "page maps", while a refusal without ": " is kept whole. A refusal
  // that contained ": " would be cut too, so its expected text would have to stop there.
  const size_t colon = answer.find(": ");
  return colon == std::string::npos ? answer : answer.substr(0, colon);
}

// An expectation ending in "*" matches any message that starts with the rest: the free-space
// maps word their refusals in more than one way.
bool Matches(const std::string& actual, const std::string& expected) {
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test. An expectation of "*" alone would accept every answer.
  if (!expected.empty() && expected.back() == '*') return actual.rfind(expected.substr(0, expected.size() - 1), 0) == 0;
  return actual == expected;
}

struct HostileCase {
  const char* what;
  // Changes the file image in memory; the layout describes the undamaged container, so a case that
  // shortens the image must not use offsets past its new end.
  std::function<void(Bytes_&, const Layout&)> damage;
  std::string openAnswer;  // the refusal, or "opened" and the reads that fell short
  std::string checkClass;  // "clean", a damage class or the refusal of the check
};

TEST(QSingleFileSystemHostile, DamagedContainersAreRefusedOrReadWithClearAnswers) {
  const std::string kHeader = "TQSingleFileSystem.LoadHeader - Invalid QSFS file, header is corrupted.";
  const HostileCase cases[] = {
      {"empty file", [](Bytes_& b, const Layout&) { b.clear(); }, "File h.qdb has corrupted header.", "File h.qdb has corrupted header."},
      {"part header only", [](Bytes_& b, const Layout&) { b.resize(280); }, kHeader, kHeader},
      {"truncated container header", [](Bytes_& b, const Layout&) { b.resize(280 + 100); }, kHeader, kHeader},
      {"truncated after the header page", [](Bytes_& b, const Layout&) { b.resize(280 + kPage + 10); }, "TFreeSpaceManager.*", "header"},
      {"truncated in the last page", [](Bytes_& b, const Layout&) { b.resize(b.size() - 500); }, "opened, \\a.txt read 0 (-9)", "header"},
      {"wrong part magic", [](Bytes_& b, const Layout&) { b[0] = 'X'; }, "File h.qdb has corrupted header.", "File h.qdb has corrupted header."},
      {"wrong container magic", [](Bytes_& b, const Layout&) { *StreamAt(b, 0) = 'X'; }, kHeader, kHeader},
      {"header byte changed, checksum not", [](Bytes_& b, const Layout&) { *StreamAt(b, 100) ^= 1; }, kHeader, kHeader},
      {"page size 1 GB", [](Bytes_& b, const Layout&) { SetHeaderField(b, kHdrPageSize, 1 << 30); }, "TFreeSpaceManager.*", "header"},
      {"map page counts 2^31-1", [](Bytes_& b, const Layout&) {
         SetHeaderField(b, kHdrPFSPageCount, 0x7FFFFFFF);
         SetHeaderField(b, kHdrGAMPageCount, 0x7FFFFFFF);
       }, "TFreeSpaceManager.*", "header"},
      {"page count past the end", [](Bytes_& b, const Layout&) { SetHeaderField(b, kHdrPageCount, 1000000); }, "TFreeSpaceManager.*", "header"},
      {"page count negative", [](Bytes_& b, const Layout&) { SetHeaderField(b, kHdrPageCount, -5); }, "TFreeSpaceManager.*", "header"},
      {"directory item count 2^31-1", [](Bytes_& b, const Layout&) { SetHeaderField(b, kHdrDirItemCount, 0x7FFFFFFF); }, "TDIRManager.Load - directory counts are inconsistent*", "header"},
      {"directory counts 2^31-1", [](Bytes_& b, const Layout& l) {
         // Raising the item count alone, as in the case before, makes the check answer "header";
         // with the page count raised as well it gets as far as "directory".
         SetHeaderField(b, kHdrDirPageCount, 0x7FFFFFFF);
         SetHeaderField(b, kHdrDirItemCount, 0x7FFFFFFF);
       }, "TDIRManager.Load - directory counts are inconsistent*", "directory"},
      {"first directory page past the end", [](Bytes_& b, const Layout&) { SetHeaderField(b, kHdrFirstDirPageNo, 99999); }, "TDIRManager.Load - can not load page, pageNo = 99999", "directory"},
      {"directory chain loops", [](Bytes_& b, const Layout& l) { SetNextPage(b, l.firstDirPage, l.firstDirPage); }, "TDIRManager.Load - can not load page, pageNo = *", "ownership"},
      {"directory chain points past the end", [](Bytes_& b, const Layout& l) { SetNextPage(b, l.firstDirPage, 77777); }, "TDIRManager.Load - can not load page, pageNo = 77777", "directory"},
      {"directory item name without terminator", [](Bytes_& b, const Layout& l) {
         PatchPageData(b, l.fileItemPage, l.itemsPerPage * kDirItemSize,
                       [&](uint8_t* d) { std::memset(d + l.fileItemOffset + 224, 'N', kDirItemSize - 224); });
       }, "opened, \\docs\\b.bin missing", "clean"},
      {"directory item with parent past the end", [](Bytes_& b, const Layout& l) {
         // Byte 40 of an item holds the number of its parent. This is item 0, on the path to
         // b.bin, so a.txt is still found and b.bin is not.
         PatchPageData(b, l.firstDirPage, l.itemsPerPage * kDirItemSize, [](uint8_t* d) { PutI32(d + 40, 5000); });
       }, "opened, \\docs\\b.bin missing", "directory"},
      {"directory item that is its own parent", [](Bytes_& b, const Layout& l) {
         // Item 0 now names itself as parent; the lookup has to give up on b.bin instead of
         // circling.
         PatchPageData(b, l.firstDirPage, l.itemsPerPage * kDirItemSize, [](uint8_t* d) { PutI32(d + 40, 0); });
       }, "opened, \\docs\\b.bin missing", "directory"},
      {"file size far beyond its pages", [](Bytes_& b, const Layout& l) {
         PatchPageData(b, l.fileItemPage, l.itemsPerPage * kDirItemSize, [&](uint8_t* d) {
           const int64_t size = int64_t(1) << 40;
           // The size is the 8-byte field at offset 4 of the item. The reader then asks for 1 MiB,
           // far more than the three mapped pages can supply.
           std::memcpy(d + l.fileItemOffset + 4, &size, 8);
         });
       }, "TUserFilePageMapManager.GetMaps - Invalid page No in map chain.", "page maps"},
      {"file size negative", [](Bytes_& b, const Layout& l) {
         PatchPageData(b, l.fileItemPage, l.itemsPerPage * kDirItemSize, [&](uint8_t* d) {
           const int64_t size = -4096;
           std::memcpy(d + l.fileItemOffset + 4, &size, 8);
         });
       }, "opened", "page maps"},
      {"file without a page map", [](Bytes_& b, const Layout& l) {
         // The item starts with the number of its first map page; -1 means it has none.
         PatchPageData(b, l.fileItemPage, l.itemsPerPage * kDirItemSize, [&](uint8_t* d) { PutI32(d + l.fileItemOffset, -1); });
       }, "TQSingleFileSystem.FileRead - no pages were found by UFM.", "page maps"},
      {"page map chain loops", [](Bytes_& b, const Layout& l) { SetNextPage(b, l.fileMapPage, l.fileMapPage); }, "opened", "page maps"},
      {"page map entry past the end", [](Bytes_& b, const Layout& l) {
         PatchPageData(b, l.fileMapPage, kPage - kPageHeaderSize, [](uint8_t* d) { PutI32(d, 424242); });
       }, "TUserFilePageMapManager.GetMaps - Invalid page No in map chain.", "page maps"},
      {"page map entry pointing at the header page", [](Bytes_& b, const Layout& l) {
         // Page 0 exists, so a test against the page count alone would let it pass; the header
         // page must be refused as file data as well.
         PatchPageData(b, l.fileMapPage, kPage - kPageHeaderSize, [](uint8_t* d) { PutI32(d, 0); });
       }, "TUserFilePageMapManager.GetMaps - Invalid page No in map chain.", "page maps"},
      {"page checksum wrong", [](Bytes_& b, const Layout& l) { *StreamAt(b, int64_t(l.fileMapPage) * kPage + 40) ^= 0x40; }, "TUserFilePageMapManager.GetMaps - Error on reading map page.", "page maps"},
      {"unknown page encryption type", [](Bytes_& b, const Layout& l) { *StreamAt(b, int64_t(l.fileMapPage) * kPage + kPhEncryptionType) = 7; }, "TUserFilePageMapManager.GetMaps - Error on reading map page.", "page maps"},
  };
  ScratchDir dir;
  const std::string path = dir.File("h.qdb");
  Layout lay;
  const Bytes_ good = MakeContainer(path, lay);
  // The untouched container has to read in full first, otherwise the answers below would say
  // nothing about the damage.
  ASSERT_EQ(OpenAndReadAll(path), "opened");
  for (const auto& c : cases) {
    // Each case starts from the good image, so damage never adds up from one case to the next.
    Bytes_ b = good;
    c.damage(b, lay);
    WriteAll(path, b);
    const std::string open = OpenAndReadAll(path);
    EXPECT_TRUE(Matches(open, c.openAnswer)) << c.what << ": " << open;
    // The streamed text is evaluated only on a mismatch, so the second, detailed check costs
    // nothing when the case passes.
    EXPECT_EQ(CheckClass(path), c.checkClass) << c.what << ": " << CheckOutcome(path);
  }
}

// The container password is proved by a 16-bit CRC, so an offline search over the password
// record in the header finds passwords that pass it within seconds. Such a password must be
// refused before anything is written: with its key the directory decrypts to garbage, which
// reads as an empty container and is overwritten by the next write.
TEST(QSingleFileSystemHostile, PasswordThatPassesTheSixteenBitCheckIsRefused) {
  ScratchDir dir;
  const std::string path = dir.File("r.qdb");
  {
    TQSingleFileSystem fs(path, kModeCreate, false, "secret", "", "", 4, 16);
    const int32_t h = fs.FileOpen("\\Test.dat", kModeCreate);
    const auto data = Bytes(5000, 4);
    fs.FileWrite(h, data.data(), int32_t(data.size()));
    fs.FileClose(h);
  }
  const Bytes_ before = ReadAll(path);
  TPasswordRecord record{};
  {
    TPageFileManager pf(path, kModeRead, "", "", "", false, 4, 16);
    std::memcpy(record.data(), pf.PasswordRecord(), record.size());
  }
  uint32_t storedCrc;
  std::memcpy(&storedCrc, record.data() + kPrMasterCrc, 4);
  // The attacker's loop: decrypt the master bytes under each guess and compare the CRC; keep
  // the guesses that the engine's own key derivation accepts too.
  std::vector<std::string> found;
  for (uint32_t n = 0; found.size() < 2 && n < 2000000; ++n) {
    const std::string guess = "g" + std::to_string(n);
    uint8_t master[32];
    std::memcpy(master, record.data() + kPrMasterBytes, sizeof master);
    DecryptBuffer(guess, master, sizeof master);
    if (Crc16(master, sizeof master) != storedCrc) continue;
    std::string key;
    if (DeriveKey(record.data(), guess, key)) found.push_back(guess);
  }
  ClearCipherCache();
  ASSERT_EQ(found.size(), 2u) << "the search found no password that passes the 16-bit check";
  for (const std::string& guess : found) {
    EXPECT_FALSE(TQSingleFileSystem::PasswordIsValid(path, guess)) << guess;
    for (uint16_t mode : {kModeRead, kModeReadWrite})
      EXPECT_EQ(MessageOf([&] { TQSingleFileSystem fs(path, mode, false, guess, "", "", 4, 16); }),
                "TQSingleFileSystem.Create - invalid password specified, file name = \"" + path + "\"")
          << guess << ", mode " << mode;
    EXPECT_EQ(ReadAll(path), before) << guess;
  }
  TQSingleFileSystem fs(path, kModeRead, false, "secret", "", "", 4, 16);
  EXPECT_TRUE(fs.FileExists("\\Test.dat"));
}

}  // namespace
}  // namespace quor
