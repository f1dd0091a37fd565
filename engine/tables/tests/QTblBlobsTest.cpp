// BLOB storage: blocks and the free parts list, the BLOB info file, values in every compression
// mode with and without encryption, damaged values, and repair of surplus BLOB records.
#include "engine/tables/QTblBlobs.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/container/QSFSPassword.h"
#include "engine/tables/QTblCompress.h"
#include "engine/tables/QTblDataManager.h"
#include "engine/tables/tests/TableTestSupport.h"
#include "platform/db/BlobStream.h"

namespace quor {
namespace {

using testing::Field;
using testing::I32At;
using testing::MessageOf;
using testing::RecordWriter;
using testing::TableTestDir;
using testing::TestDataset;
using enum TFieldCode;

// NAME, MEMO (BLOB 0), N, DATA (BLOB 1).
const std::vector<TTableFieldDef> kFields = {Field("NAME", ftString, 10), Field("MEMO", ftMemo),
                                             Field("N", ftInteger), Field("DATA", ftBlob)};
// Field numbers as Write and Read take them. Header takes the BLOB ordinal instead, so a value
// written with kData (field 3) is looked up with Header(1, recNo) and one written with kMemo with
// Header(0, recNo).
constexpr int kMemo = 1;
constexpr int kData = 3;

// The defaults store values plain and uncompressed in 512-byte blocks, so block counts can be
// worked out from the value sizes.
struct TableOptions {
  TCompressionLevel mode = clNone;
  int32_t blockSize = 512;
  bool encrypted = false;
};

// Keeps table "T" in the test's folder open for the length of a test. The dataset is a member
// because the manager is connected to its address from Open until Close.
class BlobTable {
 public:
  // One manager creates the table and is freed, then Open connects a second one. Each test thus
  // starts from a table read back from disk. The dataset gets the same password as the creating
  // manager, whether or not encryption is on.
  BlobTable(TableTestDir& dir, TableOptions options = {}) : dir_(dir), mgr_(dir.FolderManager()) {
    TQuorDataManager* dm = zrGetDataManager("T", mgr_);
    dm->SetBLOBCompression(options.mode);
    dm->SetBLOBBlockSize(options.blockSize);
    dm->SetEncrypted(options.encrypted);
    dm->SetPassword("secret");
    dm->CreateTable(kFields, {}, 1000, false);
    TQuorDataManager::Free(dm);
    ds_.password = "secret";
    Open();
  }
  ~BlobTable() { Close(); }

  // A failed open frees the manager and leaves dm_ null, so a later Close does nothing. FAIL
  // returns from this function only, and the calling test runs on.
  void Open() {
    dm_ = zrGetDataManager("T", mgr_);
    const int rc = dm_->ConnectDataset(&ds_);
    if (rc != kOpenOk) {
      TQuorDataManager::Free(dm_);
      dm_ = nullptr;
      FAIL() << "open answered " << rc;
    }
  }
  // dm_ is cleared before the disconnect, which may raise. After such a failure the destructor
  // finds null and does not disconnect a second time, and the test can call Open again.
  void Close() {
    TQuorDataManager* dm = dm_;
    dm_ = nullptr;
    if (dm) dm->DisconnectDataset(&ds_);
  }
  void Reopen() {
    Close();
    Open();
  }

  // Appends a record with its BLOB record, as the dataset does.
  int32_t Append() {
    // Both calls are needed: the table and the BLOB info each count records, and closing with
    // unequal counts raises. The new record is the last one, hence the number RecordCount() - 1.
    dm_->zrAddBLOBRecord();
    RecordWriter w(*dm_);
    dm_->zrAppendRecord(w.Data(), 0);
    return dm_->RecordCount() - 1;
  }
  // Takes the BLOB record first and the table record second, so that both counts drop by one.
  void Delete(int32_t recNo) {
    dm_->zrDeleteBLOBRecord(recNo);
    dm_->zrDeleteRecord(0, recNo);
  }
  void Write(int field, int32_t recNo, const std::string& value) {
    TBlobMemoryStream s;
    s.WriteAll(value);
    dm_->WriteBLOBValue(&s, field, recNo);
  }
  // The stream is filled beforehand to prove that a read replaces old content, also when the
  // stored value is empty. The read must leave the stream at position 0.
  std::string Read(int field, int32_t recNo) {
    TBlobMemoryStream s;
    s.WriteAll("left over");
    dm_->ReadBLOBValue(&s, field, recNo);
    EXPECT_EQ(s.Position(), 0);
    return s.ReadAll();
  }
  // The argument order turns round here: tests name the BLOB ordinal first, the store wants the
  // record first. The result refers into the store, so it shows later changes and must not be kept
  // across a reopen.
  const TzrBLOBHeader& Header(int blobField, int32_t recNo) { return dm_->BlobStore().Header(recNo, blobField); }
  // Flushes first, because the block count given to the store comes from the size of the data file
  // on disk. An empty list means that the bookkeeping is sound.
  std::vector<std::string> Check() {
    dm_->FlushBuffers();
    return dm_->BlobStore().Check(dir_.Size("T.bdf") / dm_->BLOBBlockSize());
  }

  TQuorDataManager* dm() { return dm_; }

 private:
  TableTestDir& dir_;
  TQuorDatabaseManager* mgr_;
  TestDataset ds_;
  TQuorDataManager* dm_ = nullptr;
};

// The same size and seed give the same bytes, so tests call it again to get the expected value
// instead of keeping a copy. Compressible data draws on 14 characters, other data on the full byte
// range.
std::string Bytes(size_t size, uint32_t seed, bool compressible = true) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i)
    s[i] = compressible ? static_cast<char>("abcdefgh wxyz\n"[rng() % 14]) : static_cast<char>(rng());
  return s;
}

TEST(QTblBlobs, BlocksAndFreePartsReuse) {
  TableTestDir dir;
  BlobTable t(dir);
  t.Append();
  t.Write(kMemo, 0, Bytes(1000, 1));
  const TzrBLOBHeader& h = t.Header(0, 0);
  // 1000 bytes need two 512-byte blocks, taken as one part. Stored and plain size agree because
  // this table neither compresses nor encrypts.
  EXPECT_EQ(h.storedSize, 1000);
  EXPECT_EQ(h.plainSize, 1000);
  ASSERT_EQ(h.partCount, 1);
  EXPECT_EQ(h.parts[0].first, 0);
  EXPECT_EQ(h.parts[0].count, 2);
  EXPECT_EQ(h.CheckText(), BufferCrcText(Bytes(1000, 1).data(), 1000));

  // Deleting frees blocks 0 and 1 as one part. The 300-byte value then needs one block and takes
  // it from the front, which leaves block 1 as a free part of one block. The file keeps its 1024
  // bytes, since that free block still belongs to it.
  t.dm()->DeleteBLOBValue(kMemo, 0);
  EXPECT_EQ(t.Header(0, 0).partCount, 0);
  t.Write(kMemo, 0, Bytes(300, 2));
  ASSERT_EQ(t.Header(0, 0).partCount, 1);
  EXPECT_EQ(t.Header(0, 0).parts[0].first, 0);
  EXPECT_EQ(t.Header(0, 0).parts[0].count, 1);
  ASSERT_EQ(t.dm()->BlobStore().FreeParts().size(), 1u);
  EXPECT_EQ(t.dm()->BlobStore().FreeParts()[0].first, 1);
  EXPECT_EQ(t.dm()->BlobStore().FreeParts()[0].count, 1);
  EXPECT_TRUE(t.Check().empty());
  EXPECT_EQ(dir.Size("T.bdf"), 1024);
  EXPECT_EQ(t.Read(kMemo, 0), Bytes(300, 2));
}

TEST(QTblBlobs, RewritingAValueReusesItsBlocks) {
  TableTestDir dir;
  BlobTable t(dir);
  t.Append();
  // 5000 bytes take 10 blocks of 512. The file ends at just 10 blocks, so each rewrite must
  // release the old blocks before it looks for new ones; the other order would need at least 20.
  for (uint32_t i = 0; i < 20; ++i) t.Write(kData, 0, Bytes(5000, i));
  EXPECT_EQ(t.Read(kData, 0), Bytes(5000, 19));
  EXPECT_TRUE(t.Check().empty());
  EXPECT_EQ(dir.Size("T.bdf"), 10 * 512);
}

TEST(QTblBlobs, ValueSpreadOverSeveralFreeParts) {
  TableTestDir dir;
  BlobTable t(dir);
  for (int i = 0; i < 3; ++i) t.Append();
  t.Write(kMemo, 0, Bytes(512, 1));   // block 0
  t.Write(kMemo, 1, Bytes(512, 2));   // block 1
  t.Write(kMemo, 2, Bytes(1024, 3));  // blocks 2, 3
  t.dm()->DeleteBLOBValue(kMemo, 0);
  t.dm()->DeleteBLOBValue(kMemo, 2);
  t.Write(kData, 1, Bytes(2000, 4));  // 4 blocks: the 2 of value 2, the 1 of value 0, 1 new
  const TzrBLOBHeader& h = t.Header(1, 1);
  // 2000 bytes need 4 blocks. The two-block part at 2 is used ahead of the single block 0, and the
  // file, which ended at block 3, grows by block 4. Reading has to join the parts in this order.
  ASSERT_EQ(h.partCount, 3);
  EXPECT_EQ(h.parts[0].first, 2);
  EXPECT_EQ(h.parts[1].first, 0);
  EXPECT_EQ(h.parts[2].first, 4);
  EXPECT_TRUE(t.dm()->BlobStore().FreeParts().empty());
  EXPECT_EQ(t.Read(kData, 1), Bytes(2000, 4));
  t.Reopen();
  EXPECT_EQ(t.Read(kData, 1), Bytes(2000, 4));
  EXPECT_EQ(t.Read(kMemo, 1), Bytes(512, 2));
  EXPECT_TRUE(t.Check().empty());
}

TEST(QTblBlobs, GraphicHeaderIsNotStored) {
  TableTestDir dir;
  BlobTable t(dir);
  t.Append();
  const std::string bitmap = "BM" + Bytes(100, 7, false);
  // The frame is 8 bytes: a 4-byte marker and the little-endian length 0x66 = 102, which is "BM"
  // plus 100 random bytes.
  std::string framed = std::string("\x01\x00\x00\x01", 4) + std::string("\x66\x00\x00\x00", 4) + bitmap;
  TBlobMemoryStream s;
  s.WriteAll(framed);
  EXPECT_TRUE(TQuorDataManager::IsStreamGraphic(s));
  EXPECT_EQ(s.Position(), 0);
  t.dm()->WriteBLOBValue(&s, kData, 0);
  // 102 bytes are kept, not the 110 that were written, and the read gives back the bitmap without
  // its frame.
  EXPECT_EQ(t.Header(1, 0).plainSize, static_cast<int32_t>(bitmap.size()));
  EXPECT_EQ(t.Read(kData, 0), bitmap);

  // Each stream misses one condition: "BX" in place of "BM" behind the 8-byte frame, "BM" two
  // bytes too early, and a marker whose last byte is 2.
  for (const std::string& other : {std::string("\x01\x00\x00\x01", 4) + "abcdBX", std::string("\x01\x00\x00\x01", 4) + "abBM",
                                   std::string("\x01\x00\x00\x02", 4) + "abcdBMxx"}) {
    s.WriteAll(other);
    EXPECT_FALSE(TQuorDataManager::IsStreamGraphic(s)) << other;
  }
}

TEST(QTblBlobs, EmptyStreamDeletesTheValue) {
  TableTestDir dir;
  BlobTable t(dir);
  t.Append();
  t.Write(kMemo, 0, "some text");
  // Writing an empty stream works as a delete. The 9 bytes of text filled one block, which becomes
  // the single free part.
  t.Write(kMemo, 0, "");
  EXPECT_EQ(t.Header(0, 0).partCount, 0);
  EXPECT_EQ(t.Read(kMemo, 0), "");
  EXPECT_EQ(t.dm()->BlobStore().FreeParts().size(), 1u);
  t.Reopen();
  EXPECT_EQ(t.Read(kMemo, 0), "");
}

TEST(QTblBlobs, EmptyTableInfoFile) {
  TableTestDir dir;
  {
    BlobTable t(dir);
    EXPECT_EQ(t.dm()->BlobFieldCount(), 2);
  }
  // The expected header of a table without records: block size at 0, BLOB field count at 8 and
  // version at 16. The counts of free parts at 4 and of records at 12 stay zero.
  uint8_t header[24] = {};
  const int32_t blockSize = 512, fields = 2;
  const double version = 2.2;
  std::memcpy(header, &blockSize, 4);
  std::memcpy(header + 8, &fields, 4);
  std::memcpy(header + 16, &version, 8);
  std::unique_ptr<uint8_t[]> packed;
  size_t packedSize = 0;
  ASSERT_TRUE(zrCompressBuffer(header, 24, packed, clFastest, packedSize));
  const std::vector<uint8_t> bif = dir.Read("T.bif");
  // The info file is the 4-byte unpacked size followed by the image packed with clFastest, even
  // though the table itself stores its values with clNone.
  ASSERT_EQ(bif.size(), 4 + packedSize);
  EXPECT_EQ(I32At(bif, 0), 24);
  EXPECT_EQ(std::memcmp(bif.data() + 4, packed.get(), packedSize), 0);
  EXPECT_EQ(dir.Size("T.bdf"), 0);

  // After values came and went, the files shrink back to that.
  BlobTable t(dir);
  t.Append();
  // 3000 bytes round up to 6 blocks, which is 3072 bytes on disk. Once the one record is deleted
  // no block is in use and the flush cuts the file to nothing.
  t.Write(kMemo, 0, Bytes(3000, 1));
  t.dm()->FlushBuffers();
  EXPECT_EQ(dir.Size("T.bdf"), 3072);
  t.Delete(0);
  t.dm()->FlushBuffers();
  EXPECT_EQ(dir.Size("T.bdf"), 0);
  EXPECT_EQ(dir.Read("T.bif"), bif);
}

struct RoundTripCase {
  TCompressionLevel mode;
  bool encrypted;
};

// Runs the same round trip for each pair of compression mode and encryption flag.
class QTblBlobsRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(QTblBlobsRoundTrip, SizesSurviveReopen) {
  TableTestDir dir;
  BlobTable t(dir, {GetParam().mode, 512, GetParam().encrypted});
  // The sizes sit on both sides of the 512-byte block edge, and the last, 307217 bytes, spans many
  // blocks. DATA gets the first half of each value, so size 1 also yields an empty DATA value
  // beside a filled MEMO.
  const std::vector<size_t> sizes = {0, 1, 511, 512, 513, 4096, 300 * 1024 + 17};
  std::vector<std::string> values;
  for (size_t i = 0; i < sizes.size(); ++i) {
    values.push_back(Bytes(sizes[i], static_cast<uint32_t>(i), i % 2 == 0));
    t.Append();
    t.Write(kMemo, static_cast<int32_t>(i), values.back());
    t.Write(kData, static_cast<int32_t>(i), values.back().substr(0, values.back().size() / 2));
  }
  // Read once through the manager that wrote the values and, after the reopen, again from what
  // reached the disk.
  for (size_t i = 0; i < sizes.size(); ++i) ASSERT_EQ(t.Read(kMemo, static_cast<int32_t>(i)), values[i]) << sizes[i];
  t.Reopen();
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_EQ(t.Read(kMemo, static_cast<int32_t>(i)), values[i]) << sizes[i];
    ASSERT_EQ(t.Read(kData, static_cast<int32_t>(i)), values[i].substr(0, values[i].size() / 2)) << sizes[i];
  }
  // Value 1 holds bytes of no pattern: what is stored differs from them once encrypted.
  if (GetParam().encrypted || GetParam().mode != clNone) {
    const std::vector<uint8_t> bdf = dir.Read("T.bdf");
    // These are 511 bytes from the small alphabet. Their first 64 must not turn up anywhere in the
    // data file; with clNone and no encryption they would, hence the condition above.
    const std::string& plain = values[2];
    EXPECT_EQ(std::search(bdf.begin(), bdf.end(), plain.begin(), plain.begin() + 64), bdf.end());
  }
  EXPECT_TRUE(t.Check().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, QTblBlobsRoundTrip,
                         ::testing::Values(RoundTripCase{clNone, false}, RoundTripCase{clNone, true},
                                           RoundTripCase{clFastest, false}, RoundTripCase{clFastest, true},
                                           RoundTripCase{clDefault, false}, RoundTripCase{clDefault, true},
                                           RoundTripCase{clMax, false}, RoundTripCase{clMax, true}),
                         [](const auto& info) {
                           // Test names must be unique and alphanumeric, so the mode goes in as
                           // its number: clFastest with encryption becomes "mode1Encrypted".
                           return "mode" + std::to_string(info.param.mode) + (info.param.encrypted ? "Encrypted" : "");
                         });

TEST(QTblBlobs, AlteredStoredBytesFailTheRead) {
  struct Case {
    TCompressionLevel mode;
    bool encrypted;
    // The beginnings of acceptable messages. With compression, one altered byte may stop the
    // decoder, change the unpacked size or only spoil the checksum, so the test accepts three
    // outcomes; uncompressed values can only fail the checksum.
    std::vector<std::string> messages;
  };
  const std::string crc = "Error in TQuorDataManager.zrReadBLOBValue - crc error";
  const std::string unzip = "Error in TQuorDataManager.zrReadBLOBValue - zrDecompress decompressing error! mode = 1";
  const std::string size = "Error in TQuorDataManager.zrReadBLOBValue - decompressing error! mode = 1";
  for (const Case& c : {Case{clNone, false, {crc}}, Case{clNone, true, {crc}}, Case{clFastest, false, {crc, unzip, size}}}) {
    TableTestDir dir;
    BlobTable t(dir, {c.mode, 512, c.encrypted});
    t.Append();
    t.Append();
    t.Write(kMemo, 0, Bytes(2000, 3));
    t.Write(kMemo, 1, Bytes(700, 4));
    // The table is closed while the file is changed. The following open must succeed, because
    // damage to a value shows only when that value is read.
    t.Close();
    std::vector<uint8_t> bdf = dir.Read("T.bdf");
    // Byte 40 lies in block 0, which belongs to the first value written. XOR with a nonzero
    // constant is certain to change it.
    bdf[40] ^= 0x5A;
    dir.Write("T.bdf", bdf);
    t.Open();
    const std::string message = MessageOf([&] { t.Read(kMemo, 0); });
    EXPECT_TRUE(std::any_of(c.messages.begin(), c.messages.end(),
                            [&](const std::string& m) { return message.rfind(m, 0) == 0; }))
        << c.mode << " " << message;
    // The record and the other value stay readable.
    EXPECT_EQ(t.Read(kMemo, 1), Bytes(700, 4));
    EXPECT_EQ(t.dm()->RecordCount(), 2);
  }
}

TEST(QTblBlobs, ForgedPlainSizeIsRefusedBeforeMemoryIsTaken) {
  TableTestDir dir;
  BlobTable t(dir, {clFastest, 512, false});
  t.Append();
  t.Write(kMemo, 0, Bytes(3000, 5));
  t.dm()->FlushBuffers();
  // Works on a copy of the store, so the open table keeps its true sizes. The forged size,
  // 2147483632, is just below the int32 limit and has to appear in the error message as tSize.
  TzrBlobStore forged = t.dm()->BlobStore();
  forged.Header(0, 0).plainSize = 0x7FFFFFF0;
  const std::vector<uint8_t> image = forged.BuildImage();
  std::unique_ptr<uint8_t[]> packed;
  size_t packedSize = 0;
  ASSERT_TRUE(zrCompressBuffer(image.data(), image.size(), packed, clFastest, packedSize));
  // Builds the info file the way the table saves it: the unpacked size in 4 bytes, then the packed
  // image. It is put in place only after the close, when no manager has the table open.
  std::vector<uint8_t> bif(4 + packedSize);
  const int32_t imageSize = static_cast<int32_t>(image.size());
  std::memcpy(bif.data(), &imageSize, 4);
  std::memcpy(bif.data() + 4, packed.get(), packedSize);
  t.Close();
  dir.Write("T.bif", bif);
  t.Open();
  const std::string message = MessageOf([&] { t.Read(kMemo, 0); });
  EXPECT_EQ(message.rfind("Error in TQuorDataManager.zrReadBLOBValue - zrDecompress decompressing error! mode = 1, k = 0, "
                          "tSize = 2147483632",
                          0),
            0u)
      << message;
}

TEST(QTblBlobs, Errors) {
  TableTestDir dir;
  BlobTable t(dir);
  t.Append();
  EXPECT_EQ(MessageOf([&] { t.dm()->WriteBLOBValue(nullptr, kMemo, 0); }),
            "Error in TQuorDataManager.zrWriteBLOBValue - stream is not opened.");
  EXPECT_EQ(MessageOf([&] { t.dm()->ReadBLOBValue(nullptr, kMemo, 0); }),
            "Error in TQuorDataManager.zrReadBLOBValue - stream is not opened.");
  // Field 0 is NAME, a string. The next check uses record 1 of a table with one record and asks
  // only that something is raised, not which text.
  EXPECT_EQ(MessageOf([&] { t.Write(0, 0, "x"); }), "Error in TQuorDataManager - field #0 is not a BLOB field.");
  EXPECT_NE(MessageOf([&] { t.Write(kMemo, 1, "x"); }), "<no exception>");
  // A BLOB record without its record: the counts no longer agree.
  t.dm()->zrAddBLOBRecord();
  t.dm()->zrAddBLOBRecord();
  EXPECT_EQ(t.dm()->BlobStore().RecordCount(), 3);
  // The added records go from the end, 2 and then 1, so record 0 keeps its place and the counts
  // agree again. Otherwise the close in the destructor would raise.
  t.dm()->zrDeleteBLOBRecord(2);
  t.dm()->zrDeleteBLOBRecord(1);
  EXPECT_EQ(t.dm()->BlobStore().RecordCount(), 1);
}

TEST(QTblBlobs, SurplusBlobRecordsAreRepairedAtOpen) {
  TableTestDir dir;
  std::vector<std::string> shown;
  // Collects the texts of message boxes, so the test can show that the failing close reports by
  // exception alone. The hook refers to a local vector and is therefore taken off again below.
  SetTableMessageBoxHook([&](const std::string& text) { shown.push_back(text); });
  BlobTable t(dir);
  t.Append();
  t.Write(kMemo, 0, "kept");
  // A delete that stopped after the BLOB info was saved but before the record went.
  t.dm()->zrAddBLOBRecord();
  t.Write(kMemo, 1, Bytes(5000, 1));
  t.dm()->FlushBuffers();
  // The table has one record and the BLOB info two, so the close raises. BlobTable has already let
  // go of the manager by then, which makes the Open below possible.
  EXPECT_EQ(MessageOf([&] { t.Close(); }),
            "TQuorDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount");
  EXPECT_TRUE(shown.empty()) << "the close raised to its caller; no box besides";
  SetTableMessageBoxHook(nullptr);

  t.Open();
  // Opening drops surplus record 1. "kept" holds block 0, and the 10 blocks of the 5000-byte value
  // become one free part.
  EXPECT_EQ(t.dm()->BlobStore().RecordCount(), 1);
  EXPECT_EQ(t.Read(kMemo, 0), "kept");
  EXPECT_EQ(t.dm()->BlobStore().FreeParts().size(), 1u);
  EXPECT_TRUE(t.Check().empty());
  t.Reopen();  // the repair was saved
  EXPECT_EQ(t.dm()->BlobStore().RecordCount(), 1);
}

TEST(QTblBlobs, DamagedInfoFileIsReported) {
  TableTestDir dir;
  {
    BlobTable t(dir);
    t.Append();
    t.Write(kMemo, 0, "x");
  }
  std::vector<uint8_t> bif = dir.Read("T.bif");
  // Half the file still holds the leading size field, but the packed image behind it breaks off.
  bif.resize(bif.size() / 2);
  dir.Write("T.bif", bif);
  TestDataset ds;
  TQuorDataManager* dm = zrGetDataManager("T", dir.FolderManager());
  const std::string message = MessageOf([&] { dm->ConnectDataset(&ds); });
  EXPECT_EQ(message.rfind("Error in TQuorDataManager.LoadBLOBInfo - damaged BLOB info", 0), 0u) << message;
  // The connect failed, so there is nothing to disconnect and the manager is freed directly, as
  // BlobTable::Open does.
  TQuorDataManager::Free(dm);
}

// Random values, rewrites, deletes of values and of records: the stored values always equal a
// model and the block bookkeeping stays sound.
TEST(QTblBlobs, RandomSequenceKeepsValuesAndBlocksSound) {
  // Small blocks spread values over many of them: the longest, 699 bytes, needs 11 blocks of 64.
  // The second run adds compression, encryption and a block size that is no power of two.
  for (TableOptions options : {TableOptions{clNone, 64, false}, TableOptions{clFastest, 100, true}}) {
    TableTestDir dir;
    BlobTable t(dir, options);
    std::mt19937 rng(42);
    // One map for each record, keyed by field number. A missing key stands for an empty value,
    // which is what a read of a deleted value returns.
    std::vector<std::map<int, std::string>> model;
    for (int step = 0; step < 600; ++step) {
      const int op = static_cast<int>(rng() % 10);
      const int field = rng() % 2 ? kMemo : kData;
      if (model.empty() || op == 0) {
        t.Append();
        model.emplace_back();
      } else if (op == 1) {
        const int32_t r = static_cast<int32_t>(rng() % model.size());
        t.Delete(r);
        // Deleting a record moves the last one into its place, and the model does the same: A, B,
        // C without record 0 becomes C, B. If the last record itself goes, the copy changes
        // nothing and pop_back removes it.
        model[static_cast<size_t>(r)] = model.back();
        model.pop_back();
      } else if (op == 2) {
        const int32_t r = static_cast<int32_t>(rng() % model.size());
        t.dm()->DeleteBLOBValue(field, r);
        model[static_cast<size_t>(r)].erase(field);
      } else if (op == 3) {
        const int32_t r = static_cast<int32_t>(rng() % model.size());
        const auto it = model[static_cast<size_t>(r)].find(field);
        ASSERT_EQ(t.Read(field, r), it == model[static_cast<size_t>(r)].end() ? "" : it->second);
      } else if (op == 4 && step % 50 == 0) {
        t.Reopen();
        ASSERT_TRUE(t.Check().empty()) << t.Check()[0];
      } else {
        // Also reached by op 4 on steps that are not multiples of 50, so reopens stay rare and
        // more than half of the steps write.
        const int32_t r = static_cast<int32_t>(rng() % model.size());
        const std::string v = Bytes(rng() % 700, static_cast<uint32_t>(step), rng() % 2);
        t.Write(field, r, v);
        // An empty write deletes the value, so the model drops the key.
        if (v.empty()) model[static_cast<size_t>(r)].erase(field);
        else model[static_cast<size_t>(r)][field] = v;
      }
    }
    t.Reopen();
    const std::vector<std::string> problems = t.Check();
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(t.dm()->RecordCount(), static_cast<int32_t>(model.size()));
    for (size_t r = 0; r < model.size(); ++r)
      for (int field : {kMemo, kData}) {
        const auto it = model[r].find(field);
        ASSERT_EQ(t.Read(field, static_cast<int32_t>(r)), it == model[r].end() ? "" : it->second);
      }
  }
}

TEST(QTblBlobs, CheckFindsBadBookkeeping) {
  // Images made by hand: one record, one BLOB field; block size 10, 4 blocks in the file.
  auto image = [](std::vector<TzrBLOBPart> used, std::vector<TzrBLOBPart> freeParts) {
    // The image is a 24-byte file header, one 32-byte BLOB header and 8 bytes for each part. Parts
    // therefore start at 24 + 32 = 56, the offset stored at 28; the used ones come first and the
    // free ones follow.
    std::vector<uint8_t> img(24 + 32 + 8 * (used.size() + freeParts.size()), 0);
    auto put = [&](size_t at, int32_t v) { std::memcpy(img.data() + at, &v, 4); };
    put(0, 10);
    put(4, static_cast<int32_t>(freeParts.size()));
    put(8, 1);
    put(12, 1);
    put(24, static_cast<int32_t>(used.size()));
    put(28, 56);
    put(32, 10);
    put(36, 10);
    size_t at = 56;
    for (const auto& list : {used, freeParts})
      for (const TzrBLOBPart& p : list) {
        put(at, p.first);
        put(at + 4, p.count);
        at += 8;
      }
    return img;
  };
  struct Case {
    std::vector<TzrBLOBPart> used, freeParts;
    std::string problem;  // start of the first problem, empty when sound
  };
  // The file has blocks 0 to 3. Part {3, 2} reaches block 4, used parts {0, 2} and {1, 1} share
  // block 1, free part {0, 4} covers used block 0, and free parts {0, 2} and {1, 1} share block 1.
  // The first case splits the four blocks cleanly.
  for (const Case& c : {Case{{{0, 2}}, {{2, 2}}, ""}, Case{{{3, 2}}, {}, "record 0, BLOB field 0: part of 2 blocks"},
                        Case{{{0, 2}, {1, 1}}, {}, "block used twice"},
                        Case{{{0, 1}}, {{0, 4}}, "a free part overlaps a used one"},
                        Case{{{3, 1}}, {{0, 2}, {1, 1}}, "free parts overlap"}}) {
    TzrBlobStore store;
    const std::vector<uint8_t> img = image(c.used, c.freeParts);
    store.LoadImage(img.data(), img.size(), 1);
    const std::vector<std::string> problems = store.Check(4);
    if (c.problem.empty()) EXPECT_TRUE(problems.empty()) << problems.front();
    else {
      ASSERT_FALSE(problems.empty()) << c.problem;
      EXPECT_EQ(problems.front().rfind(c.problem, 0), 0u) << problems.front();
    }
  }
}

}  // namespace
}  // namespace quor
