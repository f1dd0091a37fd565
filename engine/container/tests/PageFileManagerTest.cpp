/*
 * Checks TPageFileManager from two sides: what its calls answer, and what bytes they leave in the
 * container file. A test makes a container through the fixture, usually closes it, then reopens it
 * or reads the raw file and compares fixed offsets. Raw file offsets include the part header
 * (kPart), while positions given to Stream() are logical and leave it out, so page n starts at n *
 * 4096 there and at kPart + n * 4096 in the file. Damage is made by rewriting the file, by writing
 * through Stream(), or by the fault hook, which cuts or fails single file operations.
 */
#include "engine/container/PageFileManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/container/QSFSFileCtrl.h"
#include "engine/container/tests/SfsTestSupport.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using sfstest::MessageOf;
using sfstest::ReadAll;
using sfstest::WriteAll;

constexpr int kPart = TQSFSHugeFile::kPartHeaderSize;  // physical offset of logical 0

// Copies the four bytes out, since `at` need not be aligned for a uint32_t. The value comes in the
// byte order of the host, and nothing checks that `at` + 4 lies inside the vector.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Gives each test a scratch folder of its own and the name of a container in it that does not
// exist yet. A test that needs a file calls Create or MakeContainer first.
class PageFileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template has to be a string that can be
    // changed, and tmpl holds the real folder name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "pagefile-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "/";
    name_ = dir_ + "Results.qdb";
  }
  void TearDown() override {
    // The hook outlives the test that set it, and a failed ASSERT leaves a test before its own
    // reset. Clearing it here keeps injected faults out of the next test.
    os::SetFaultHook(nullptr);
    fs::remove_all(dir_);
  }

  // Page size is given in kilobytes and the extent in pages: 4 and 16 make pages of 4096 bytes. A
  // caller that drops the result closes the container at once, which is how tests leave just a
  // file behind.
  std::unique_ptr<TPageFileManager> Create(const std::string& password = "", bool inMemory = false) {
    return std::make_unique<TPageFileManager>(name_, kModeCreate, password, "", "", inMemory, 4, 16);
  }
  std::unique_ptr<TPageFileManager> Open(uint16_t mode = kModeReadWrite, const std::string& password = "") {
    return std::make_unique<TPageFileManager>(name_, mode, password, "", "", false, 4, 16);
  }
  // A container with `pages` pages after the header page; page n's data is filled with byte n.
  void MakeContainer(int pages) {
    // The handle closes when the helper returns, so a test can open the file again or read it raw.
    // A failed ASSERT in here ends the helper alone, not the test that called it.
    auto pf = Create();
    ASSERT_TRUE(pf->AddPages(pages));
    for (int n = 1; n <= pages; ++n) {
      TPage page(pf->UsableSize());
      page.PageType = kPageTypeData;
      std::memset(page.pData, n, size_t(pf->UsableSize()));
      ASSERT_TRUE(pf->WritePage(page, n));
    }
  }

  // Tests may point name_ elsewhere; cleanup goes by dir_, which has to stay the scratch folder.
  std::string dir_, name_;
};

TEST_F(PageFileManagerTest, FreshContainerBytes) {
  Create();
  auto b = ReadAll(name_);
  // A new container ends after its 256 header bytes. The rest of page 0 appears in the file only
  // when pages are added, although PageCount already counts it.
  ASSERT_EQ(b.size(), size_t(kPart + 256));
  EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "ZRMVHFSS");
  EXPECT_EQ(std::string(b.begin() + kPart, b.begin() + kPart + 8), "ZRSFSSGN");
  const uint8_t version[4] = {0x9A, 0x99, 0x99, 0x3F};
  EXPECT_EQ(std::memcmp(b.data() + kPart + 12, version, 4), 0);
  EXPECT_EQ(U32(b, kPart + 16), 4096u);  // PageSize
  EXPECT_EQ(U32(b, kPart + 20), 16u);    // ExtentPageCount
  EXPECT_EQ(U32(b, kPart + 24), 1u);     // ReservedPageCount
  EXPECT_EQ(U32(b, kPart + 48), 1u);     // PageCount
  for (int off : {28, 32, 36, 40, 44}) EXPECT_EQ(U32(b, size_t(kPart + off)), 0u) << off;
  for (int off = 52; off < 256; ++off) EXPECT_EQ(b[size_t(kPart + off)], 0) << off;
  uint32_t x = 0;
  // The sum starts at 12, behind the 8 signature bytes and the checksum's own 4. In the value
  // below the two counts of 1 cancel out: 0x3F99999A ^ 0x1000 ^ 0x10 is 0x3F99898A.
  for (int off = 12; off < 256; off += 4) x ^= U32(b, size_t(kPart + off));
  EXPECT_EQ(U32(b, kPart + 8), x);
  EXPECT_EQ(x, 0x3F99898Au);  // 1.2f ^ 4096 ^ 16 ^ 1 ^ 1

  auto pf = Open();
  EXPECT_EQ(pf->PageSize(), 4096);
  // 4096 less the 32 bytes of the page header.
  EXPECT_EQ(pf->UsableSize(), 4064);
  EXPECT_EQ(pf->ExtentPageCount(), 16);
  EXPECT_EQ(pf->PageCount(), 1);
  EXPECT_FLOAT_EQ(pf->FormatVersion(), 1.2f);
  EXPECT_FALSE(pf->IsEncrypted());
  EXPECT_FALSE(pf->ReadOnly());
  EXPECT_FALSE(pf->Exclusive());
}

TEST_F(PageFileManagerTest, CreateArgumentChecks) {
  Create();
  // Checked on open too, although an opened container takes both values from its header.
  EXPECT_EQ(MessageOf([&] { TPageFileManager(name_, kModeReadWrite, "", "", "", false, 0, 16); }),
            "TPageFileManager.Create - page size should be >= 1 Kb.");
  EXPECT_EQ(MessageOf([&] { TPageFileManager(name_, kModeCreate, "", "", "", false, 4, 0); }),
            "TPageFileManager.Create - extent page count should be >= 1 Page.");
  auto pf = std::make_unique<TPageFileManager>(name_, kModeRead, "", "", "", false, 64, 3);
  EXPECT_EQ(pf->PageSize(), 4096);
  EXPECT_EQ(pf->ExtentPageCount(), 16);
}

TEST_F(PageFileManagerTest, HeaderCorruptionIsDetected) {
  Create();
  const auto good = ReadAll(name_);
  // Offsets 0 and 7 lie in the signature, which the checksum does not cover, so it has to be
  // compared by itself. The others are inside the sum, from its first byte, 12, to its last, 255;
  // one flipped bit changes an XOR wherever it falls.
  for (int off : {0, 7, 12, 16, 48, 100, 224, 255}) {
    auto b = good;
    b[size_t(kPart + off)] ^= 0x40;
    WriteAll(name_, b);
    EXPECT_EQ(MessageOf([&] { Open(); }), "TQSingleFileSystem.LoadHeader - Invalid QSFS file, header is corrupted.")
        << off;
  }
  // A changed FormatVersion with a matching checksum is accepted.
  auto b = good;
  float v = 2.5f;
  std::memcpy(b.data() + kPart + 12, &v, 4);
  uint32_t x = 0;
  for (int off = 12; off < 256; off += 4) x ^= U32(b, size_t(kPart + off));
  std::memcpy(b.data() + kPart + 8, &x, 4);
  WriteAll(name_, b);
  EXPECT_FLOAT_EQ(Open()->FormatVersion(), 2.5f);
}

TEST_F(PageFileManagerTest, OpenFailuresName) {
  // A missing file gives the same message as one full of garbage, and the message names the file
  // without its folder.
  EXPECT_EQ(MessageOf([&] { Open(); }), "File Results.qdb has corrupted header.");
  WriteAll(name_, std::vector<uint8_t>(600, 'q'));
  EXPECT_EQ(MessageOf([&] { Open(); }), "File Results.qdb has corrupted header.");
  // A part header without a container header behind it.
  Create();
  // Leaves the part header whole but only 100 of the 256 container header bytes, so the failure
  // comes from the second check and carries its message.
  fs::resize_file(name_, kPart + 100);
  EXPECT_EQ(MessageOf([&] { Open(); }), "TQSingleFileSystem.LoadHeader - Invalid QSFS file, header is corrupted.");
  name_ = dir_ + "no/folder/x.qdb";
  EXPECT_EQ(MessageOf([&] { Create(); }), "TQSFSHugeFile.WriteBuffer - Stream write error");
}

TEST_F(PageFileManagerTest, PagesRoundTripAndGrowTheFile) {
  MakeContainer(3);
  EXPECT_EQ(fs::file_size(name_), size_t(kPart + 4 * 4096));
  auto pf = Open();
  EXPECT_EQ(pf->PageCount(), 4);
  for (int n = 1; n <= 3; ++n) {
    TPage page(pf->UsableSize());
    ASSERT_TRUE(pf->ReadPage(page, n)) << pf->LastError();
    EXPECT_EQ(page.PageType, kPageTypeData);
    EXPECT_EQ(page.NextPageNo, -1);
    EXPECT_EQ(page.Buffer(), std::vector<uint8_t>(4064, uint8_t(n)));
  }
  // Page header on disk: NextPageNo -1, XOR checksum, type, plain, reserved zero.
  auto b = ReadAll(name_);
  const size_t p2 = size_t(kPart + 2 * 4096);
  EXPECT_EQ(U32(b, p2), 0xFFFFFFFFu);
  EXPECT_EQ(U32(b, p2 + 4), 0u);  // 0x02020202 an even number of times
  EXPECT_EQ(b[p2 + 8], kPageTypeData);
  EXPECT_EQ(b[p2 + 9], 0);
  EXPECT_EQ(b[p2 + 10], 0);
  for (size_t i = 11; i < 32; ++i) EXPECT_EQ(b[p2 + i], 0);
}

TEST_F(PageFileManagerTest, ChecksumsOverTheWrittenLength) {
  auto pf = Create();
  ASSERT_TRUE(pf->AddPages(3));
  struct Case {
    uint8_t type;
    // The checksum covers the length passed to WritePage, so the read has to pass the same one.
    // With 1030 bytes the XOR takes 257 whole words, 1028 bytes, and leaves the last two out. Type
    // 9 is neither known kind and stores 0; it comes last because the check after the loop needs
    // page 1 in that state.
    int length;
  } cases[] = {{kChecksumXor, 4064}, {kChecksumXor, 1030}, {kChecksumCrc16, 600}, {9, 100}};
  for (const auto& c : cases) {
    TPage page(pf->UsableSize());
    for (int i = 0; i < c.length; ++i) page.pData[i] = uint8_t(i * 31 + 7);
    page.ChecksumType = c.type;
    ASSERT_TRUE(pf->WritePage(page, 1, "", c.length));
    uint32_t expect = 0;
    if (c.type == kChecksumXor) {
      for (int i = 0; i + 4 <= c.length; i += 4) {
        uint32_t w;
        std::memcpy(&w, page.pData + i, 4);
        expect ^= w;
      }
    } else if (c.type == kChecksumCrc16) {
      expect = Crc16(page.pData, size_t(c.length));
    }
    EXPECT_EQ(page.DataChecksum, expect) << int(c.type);
    TPage back(pf->UsableSize());
    ASSERT_TRUE(pf->ReadPage(back, 1, "", c.length)) << int(c.type);
    EXPECT_TRUE(std::equal(back.pData, back.pData + c.length, page.pData));
    // Trailing bytes of a length that is not a multiple of 4 are not covered by the XOR.
    if (c.type == kChecksumXor && c.length % 4) {
      // Logical position of the last data byte: page 1 starts at 4096, its data 32 bytes later.
      pf->Stream().SetPosition(4096 + 32 + c.length - 1);
      pf->Stream().WriteBuffer("\x55", 1);
      EXPECT_TRUE(pf->ReadPage(back, 1, "", c.length));
    }
  }
  // "No check" pages store 0 and are never rejected.
  pf->Stream().SetPosition(4096 + 32);
  pf->Stream().WriteBuffer("\x55\x66", 2);
  TPage back(pf->UsableSize());
  EXPECT_TRUE(pf->ReadPage(back, 1, "", 100));
  EXPECT_EQ(back.DataChecksum, 0u);
}

TEST_F(PageFileManagerTest, ZeroPageReadsAsZeroData) {
  auto pf = Create();
  ASSERT_TRUE(pf->AddPages(2));
  TPage page(pf->UsableSize());
  // Filled beforehand so that a read which left the buffer alone would show.
  std::memset(page.pData, 0xAB, 4064);
  ASSERT_TRUE(pf->ReadPage(page, 2));
  EXPECT_EQ(page.Buffer(), std::vector<uint8_t>(4064, 0));
  // A page that was added but not written has a header of zeros, so its link is 0 and not the -1
  // that a written page without a successor carries.
  EXPECT_EQ(page.NextPageNo, 0);
  EXPECT_EQ(pf->LastError(), kPageOk);
}

TEST_F(PageFileManagerTest, HeaderOnlyWriteKeepsDataValid) {
  MakeContainer(2);
  auto pf = Open();
  TPageRecord link;  // no buffer: the chain link alone
  // Length 0 reads the header alone, which is why a record without a buffer will do. Reading first
  // means the write below puts back the stored page type along with the new link.
  ASSERT_TRUE(pf->ReadPage(link, 1, "", 0));
  link.NextPageNo = 2;
  ASSERT_TRUE(pf->WritePage(link, 1, "", 0));
  TPage page(pf->UsableSize());
  ASSERT_TRUE(pf->ReadPage(page, 1)) << pf->LastError();
  EXPECT_EQ(page.NextPageNo, 2);
  EXPECT_EQ(page.Buffer(), std::vector<uint8_t>(4064, 1));
  // A record without data and a positive length also rewrites the header alone.
  link.PageType = kPageTypePageMap;
  ASSERT_TRUE(pf->WritePage(link, 1));
  ASSERT_TRUE(pf->ReadPage(page, 1));
  EXPECT_EQ(page.PageType, kPageTypePageMap);
}

TEST_F(PageFileManagerTest, ReadOnlySaveHeaderWritesNothing) {
  MakeContainer(1);
  const auto before = ReadAll(name_);
  {
    auto pf = Open(kModeRead);
    EXPECT_TRUE(pf->ReadOnly());
    // The setters succeed on a read-only container but change memory only, and SaveHeader then
    // returns without an error. WritePage and AddPages do report failure. The handle closes before
    // the file is compared, so a write at close would show too.
    pf->SetDirItemCount(7);
    pf->SetFirstDirPageNo(1);
    pf->SaveHeader();
    TPage page(pf->UsableSize());
    EXPECT_FALSE(pf->WritePage(page, 1));
    EXPECT_EQ(pf->LastError(), kPageErrWriteHeader);
    EXPECT_FALSE(pf->AddPages(1));
    EXPECT_EQ(pf->PageCount(), 2);
  }
  EXPECT_EQ(ReadAll(name_), before);
}

TEST_F(PageFileManagerTest, HeaderFieldsPersistThroughSaveHeader) {
  {
    auto pf = Create();
    pf->SetGAMPageCount(1);
    pf->SetPFSPageCount(2);
    pf->SetDirPageCount(3);
    pf->SetFirstDirPageNo(4);
    pf->SetDirItemCount(5);
    ASSERT_TRUE(pf->AddPages(16));  // writes the header as well
  }
  auto pf = Open(kModeRead | kModeExclusive);
  EXPECT_TRUE(pf->Exclusive());
  EXPECT_EQ(pf->GAMPageCount(), 1);
  EXPECT_EQ(pf->PFSPageCount(), 2);
  EXPECT_EQ(pf->DirPageCount(), 3);
  EXPECT_EQ(pf->FirstDirPageNo(), 4);
  EXPECT_EQ(pf->DirItemCount(), 5);
  EXPECT_EQ(pf->PageCount(), 17);
  EXPECT_EQ(pf->ReservedPageCount(), 1);
  // The exclusive handle keeps others out.
  EXPECT_EQ(MessageOf([&] { Open(kModeRead); }), "File Results.qdb has corrupted header.");
}

TEST_F(PageFileManagerTest, EncryptedPagesRoundTrip) {
  std::string key;
  {
    auto pf = Create("parol");
    EXPECT_EQ(pf->EncryptionType(), kEncryptionAES);
    key = pf->ContainerKey();
    ASSERT_EQ(key.size(), 33u);
    ASSERT_TRUE(pf->AddPages(2));
    TPage page(pf->UsableSize());
    page.EncryptionType = kEncryptionAES;
    page.PageType = kPageTypeDirectory;
    for (int i = 0; i < 4064; ++i) page.pData[i] = uint8_t(i);
    ASSERT_TRUE(pf->WritePage(page, 1));
    // The caller's buffer is left encrypted.
    EXPECT_NE(page.pData[5], 5);
    // A page under its own passphrase (a file key).
    TPage own(pf->UsableSize());
    own.EncryptionType = kEncryptionAES;
    std::memset(own.pData, 'f', 4064);
    // The passphrase given with the call takes the place of the container's key, and the reader
    // has to give the same one.
    ASSERT_TRUE(pf->WritePage(own, 2, "file key"));
  }
  auto b = ReadAll(name_);
  EXPECT_EQ(b[size_t(kPart + 224)], 1);
  TPasswordRecord rec;
  std::memcpy(rec.data(), b.data() + kPart + 52, rec.size());
  std::string derived;
  EXPECT_TRUE(DeriveKey(rec.data(), "parol", derived));
  EXPECT_EQ(derived, key);
  // Stored bytes are not the plain ones, and the checksum covers them as stored.
  const size_t p1 = size_t(kPart + 4096);
  EXPECT_EQ(b[p1 + 9], kEncryptionAES);
  std::vector<uint8_t> stored(b.begin() + long(p1 + 32), b.begin() + long(p1 + 4096));
  EXPECT_NE(stored[5], 5);
  EXPECT_EQ(U32(b, p1 + 4), PageChecksum(kChecksumXor, stored.data(), 4064));

  auto pf = Open(kModeReadWrite, "parol");
  EXPECT_EQ(pf->ContainerKey(), key);
  TPage page(pf->UsableSize());
  ASSERT_TRUE(pf->ReadPage(page, 1)) << pf->LastError();
  for (int i = 0; i < 4064; ++i) ASSERT_EQ(page.pData[i], uint8_t(i)) << i;
  ASSERT_TRUE(pf->ReadPage(page, 2, "file key"));
  EXPECT_EQ(page.Buffer(), std::vector<uint8_t>(4064, 'f'));

  // A wrong password gives a wrong key: the page reads without error but as garbage.
  auto wrong = Open(kModeRead, "other");
  // The checksum is taken over the encrypted bytes, so it matches whatever key is used and cannot
  // reveal a wrong password.
  ASSERT_TRUE(wrong->ReadPage(page, 1));
  EXPECT_NE(page.pData[5], 5);
}

TEST_F(PageFileManagerTest, InMemoryContainerReachesDiskOnlyWhenSwitched) {
  auto pf = Create("", true);
  EXPECT_FALSE(fs::exists(name_));
  ASSERT_TRUE(pf->AddPages(1));
  TPage page(pf->UsableSize());
  std::memset(page.pData, 'm', 4064);
  ASSERT_TRUE(pf->WritePage(page, 1));
  EXPECT_FALSE(fs::exists(name_));
  pf->SetInMemory(false);
  EXPECT_FALSE(pf->InMemory());
  pf.reset();
  EXPECT_EQ(fs::file_size(name_), size_t(kPart + 2 * 4096));
  auto back = Open();
  TPage got(back->UsableSize());
  ASSERT_TRUE(back->ReadPage(got, 1));
  EXPECT_EQ(got.Buffer(), std::vector<uint8_t>(4064, 'm'));
}

TEST_F(PageFileManagerTest, LastErrorCodes) {
  MakeContainer(2);
  auto pf = Open();
  TPage page(pf->UsableSize());
  const std::string path = name_;
  auto limit = [&](os::FaultOp which, int64_t allowed) {
    // The hook's answer is the number of bytes an operation may move: `count` lets it through
    // whole, less cuts it short.
    os::SetFaultHook([=](os::FaultOp op, const std::string& p, size_t count) -> int64_t {
      // A write of the container goes first to its page log, and fails there the same way.
      if (op == which && (p == path || p == TPageLog::PathFor(path))) return std::min<int64_t>(allowed, int64_t(count));
      return int64_t(count);
    });
  };

  // -7: no page there, or a short header read.
  EXPECT_FALSE(pf->ReadPage(page, 3));
  EXPECT_EQ(pf->LastError(), kPageErrReadHeader);
  // The limits pick the stage that fails. 20 bytes do not fill the 32-byte page header; 1000 cover
  // it but not the 4064 bytes of data. For writes, 10 and 100 divide the same way, even with the
  // log record's 20 leading bytes in front of the page.
  limit(os::FaultOp::Read, 20);
  EXPECT_FALSE(pf->ReadPage(page, 1));
  EXPECT_EQ(pf->LastError(), kPageErrReadHeader);
  // -9: short data read.
  limit(os::FaultOp::Read, 1000);
  EXPECT_FALSE(pf->ReadPage(page, 1));
  EXPECT_EQ(pf->LastError(), kPageErrReadData);
  // -8 and -10: short writes.
  limit(os::FaultOp::Write, 10);
  EXPECT_FALSE(pf->WritePage(page, 1));
  EXPECT_EQ(pf->LastError(), kPageErrWriteHeader);
  limit(os::FaultOp::Write, 100);
  EXPECT_FALSE(pf->WritePage(page, 1));
  EXPECT_EQ(pf->LastError(), kPageErrWriteData);
  os::SetFaultHook(nullptr);

  // A later success resets the code.
  ASSERT_TRUE(pf->ReadPage(page, 2));
  EXPECT_EQ(pf->LastError(), kPageOk);

  // -11: a stored byte changed behind the checksum.
  pf->Stream().SetPosition(2 * 4096 + 32 + 77);
  pf->Stream().WriteBuffer("\x01", 1);
  EXPECT_FALSE(pf->ReadPage(page, 2));
  EXPECT_EQ(pf->LastError(), kPageErrChecksum);

  // -12: an unknown encryption type in a stored page, and a page that cannot be decrypted
  // because the container has no key.
  TPageRecord link;
  ASSERT_TRUE(pf->ReadPage(link, 1, "", 0));
  // With length 0 there is nothing to encrypt, so WritePage stores even an unknown type. The data
  // and its checksum stay valid, and the full read fails only at decryption.
  link.EncryptionType = 5;
  ASSERT_TRUE(pf->WritePage(link, 1, "", 0));
  EXPECT_FALSE(pf->ReadPage(page, 1));
  EXPECT_EQ(pf->LastError(), kPageErrDecrypt);
  link.EncryptionType = kEncryptionAES;
  ASSERT_TRUE(pf->WritePage(link, 1, "", 0));
  EXPECT_FALSE(pf->ReadPage(page, 1));
  EXPECT_EQ(pf->LastError(), kPageErrDecrypt);

  // -13: encrypting without any key; nothing is written.
  const auto before = ReadAll(name_);
  TPage enc(pf->UsableSize());
  enc.EncryptionType = kEncryptionAES;
  EXPECT_FALSE(pf->WritePage(enc, 2));
  EXPECT_EQ(pf->LastError(), kPageErrEncrypt);
  EXPECT_EQ(ReadAll(name_), before);

  // An unknown type together with data raises an exception instead of returning false with a code,
  // as does reading data into a record without a buffer.
  enc.EncryptionType = 3;
  EXPECT_EQ(MessageOf([&] { pf->WritePage(enc, 2); }), "TPageFileManager.EncodeBuffer - Unknown encryption type");
  TPageRecord bare;
  EXPECT_EQ(MessageOf([&] { pf->ReadPage(bare, 2); }), "TPageFileManager.ReadPage - pData is nil.");
}

TEST_F(PageFileManagerTest, AddPagesFailureLeavesPageCount) {
  auto pf = Create();
  // Fails only the call that resizes the file; the other operations pass. PageCount must not run
  // ahead of the file, or the header would promise pages that are not there.
  os::SetFaultHook([](os::FaultOp op, const std::string&, size_t count) -> int64_t {
    return op == os::FaultOp::SetSize ? -1 : int64_t(count);
  });
  EXPECT_FALSE(pf->AddPages(4));
  os::SetFaultHook(nullptr);
  EXPECT_EQ(pf->PageCount(), 1);
  pf->Flush();
  EXPECT_EQ(U32(ReadAll(name_), kPart + 48), 1u);
  ASSERT_TRUE(pf->AddPages(4));
  EXPECT_EQ(pf->PageCount(), 5);
  // The header goes through the page log, so the raw file shows the new count only after a flush.
  pf->Flush();
  EXPECT_EQ(fs::file_size(name_), size_t(kPart + 5 * 4096));
  EXPECT_EQ(U32(ReadAll(name_), kPart + 48), 5u);
  EXPECT_FALSE(pf->AddPages(-1));
}

}  // namespace
}  // namespace quor
