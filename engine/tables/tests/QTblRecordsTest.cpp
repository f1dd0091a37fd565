// Record storage: the record layout, appending, changing and deleting records, the record cache,
// the write-behind log and record encryption.
#include "engine/tables/QTblRecords.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/files/MemoryFile.h"
#include "engine/tables/QTblDataManager.h"
#include "engine/tables/tests/TableTestSupport.h"
#include "platform/os/Clock.h"

namespace quor {
namespace {

using testing::ConnectTable;
using testing::Field;
using testing::I32At;
using testing::IntOf;
using testing::MakeTable;
using testing::MessageOf;
using testing::RecordWriter;
using testing::StrOf;
using testing::TableTestDir;
using testing::TestDataset;
using enum TFieldCode;

// A tick source the test moves by hand.
class ManualTicks {
 public:
  // The lambda holds this, so the source must be removed before the object goes away, which the
  // destructor does.
  ManualTicks() {
    os::SetTickSource([this] { return now; });
  }
  ~ManualTicks() { os::SetTickSource(nullptr); }
  uint32_t now = 5000;
};

const std::vector<TTableFieldDef> kFields = {Field("NAME", ftString, 20), Field("N", ftInteger)};

// Checks sizes and offsets for several field lists, then the null flags and id of a single record.
TEST(QTblRecords, Layout) {
  struct Case {
    std::vector<int32_t> widths;
    double version;
    int32_t d, nb, r;
  };
  std::vector<int32_t> ones(200, 1);
  // For widths 21, 4 and 8 the data takes 33 bytes, the id 4 and the null flags 1, so the check
  // text starts at 38 and has 27 bytes up to 65. Two hundred fields need 200 / 8 = 25 null bytes,
  // which puts it at 229 with 13 bytes left. Version 1.2 uses 8 null bytes for the same three
  // fields, yet the record size stays 65.
  for (const Case& c : {Case{{21, 4, 8}, 2.2, 33, 1, 65}, Case{ones, 2.2, 200, 25, 242},
                        Case{{21, 4, 8}, 1.2, 33, 8, 65}, Case{{}, 2.2, 0, 0, 32}}) {
    std::vector<TFieldHeader> fields(c.widths.size());
    for (size_t i = 0; i < fields.size(); ++i) fields[i].width = c.widths[i];
    const TRecordLayout l = TRecordLayout::Compute(fields, c.version);
    EXPECT_EQ(l.dataSize, c.d);
    EXPECT_EQ(l.nullBytes, c.nb);
    EXPECT_EQ(l.recordSize, c.r);
    EXPECT_EQ(l.IdOffset(), c.d);
    EXPECT_EQ(l.NullOffset(), c.d + 4);
    EXPECT_EQ(l.CheckTextOffset(), c.d + 4 + c.nb);
  }
  std::vector<TFieldHeader> three(3);
  three[0].width = 21;
  three[1].width = 4;
  three[2].width = 8;
  const TRecordLayout l = TRecordLayout::Compute(three, 2.2);
  // Compute also fills in the offsets of the headers it is given: 21 + 4 = 25.
  EXPECT_EQ(three[2].offset, 25);
  // A new record: every null flag set, the id in place.
  std::vector<uint8_t> rec(65, 0xAA);
  l.InitRecord(rec.data(), 7);
  // The null flags start at 33 + 4 = 37. Three fields set the low three bits, and the unused bits
  // come out clear although the buffer was filled with 0xAA.
  EXPECT_EQ(rec[37], 0x07);
  EXPECT_EQ(l.RecordId(rec.data()), 7);
  l.SetNull(rec.data(), three[1], false);
  // Clearing the flag of field 1 removes bit 1, so 0x07 becomes 0x05 and its neighbours stay null.
  EXPECT_EQ(rec[37], 0x05);
  EXPECT_TRUE(l.IsNull(rec.data(), 2));
  EXPECT_FALSE(l.IsNull(rec.data(), three[1]));
}

// Deletes the only record each time before appending, so a reused id would show up at position 0.
TEST(QTblRecords, IdsAreNeverReused) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", kFields);
  TestDataset ds;
  TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);
  RecordWriter first(*dm);
  EXPECT_EQ(dm->zrAppendRecord(first.Str(0, "a").Data(), 0), 0);
  EXPECT_EQ(dm->Layout().RecordId(first.Data()), 1);  // the caller's buffer gets the id
  EXPECT_EQ(dm->RecordCount(), 1);
  EXPECT_EQ(dm->zrDeleteRecord(0, 0), 0);
  RecordWriter second(*dm);
  dm->zrAppendRecord(second.Str(0, "b").Data(), 0);
  // The record sits at position 0 again, but its id is 2: position and id are independent.
  EXPECT_EQ(dm->Layout().RecordId(dm->GetRecordPtr(0)), 2);
  dm->DisconnectDataset(&ds);
  // Also after reopening.
  dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);
  dm->zrDeleteRecord(0, 0);
  dm->zrAppendRecord(RecordWriter(*dm).Data(), 0);
  EXPECT_EQ(dm->Layout().RecordId(dm->GetRecordPtr(0)), 3);
  dm->DisconnectDataset(&ds);
}

// Records stay contiguous: a delete fills the gap with the last record instead of shifting all
// that follow.
TEST(QTblRecords, DeleteMovesTheLastRecord) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", kFields);
  TestDataset ds;
  TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);
  for (int i = 0; i < 5; ++i) dm->zrAppendRecord(RecordWriter(*dm).Str(0, "r" + std::to_string(i)).Int(1, i).Data(), 0);
  // The answer is where the moved record's entry stood in the current index (ids: last).
  EXPECT_EQ(dm->zrDeleteRecord(0, 2), 4);
  EXPECT_EQ(dm->RecordCount(), 4);
  // Five records had ids 1 to 5, so r4 arrives at position 2 with its own id 5.
  EXPECT_EQ(StrOf(*dm, dm->GetRecordPtr(2), 0), "r4");
  EXPECT_EQ(dm->Layout().RecordId(dm->GetRecordPtr(2)), 5);
  // Changes may still be waiting in the write-behind log, so the file size means something only
  // after a flush.
  dm->FlushBuffers();
  EXPECT_EQ(dir.Size("T.dat"), dm->HeaderSize() + 4 * dm->Layout().recordSize);
  // Deleting the last record moves nothing.
  EXPECT_EQ(dm->zrDeleteRecord(0, 3), 0);
  EXPECT_EQ(StrOf(*dm, dm->GetRecordPtr(2), 0), "r4");
  dm->DisconnectDataset(&ds);

  dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);
  std::vector<std::string> names;
  for (int32_t n = 0; n < dm->RecordCount(); ++n) names.push_back(StrOf(*dm, dm->GetRecordPtr(n), 0));
  // The order is that of storage, not of ids: r2 was replaced by r4, and r3 was removed from the
  // end.
  EXPECT_EQ(names, (std::vector<std::string>{"r0", "r1", "r4"}));
  dm->DisconnectDataset(&ds);
}

TEST(QTblRecords, ModifyReplacesTheRecord) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", kFields);
  TestDataset ds;
  TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);
  for (int i = 0; i < 3; ++i) dm->zrAppendRecord(RecordWriter(*dm).Int(1, i).Data(), 0);
  // Starting from the stored bytes carries the id along, which is why it is still 2 after the
  // change.
  RecordWriter changed(*dm, dm->GetRecordPtr(1));
  dm->zrModifyRecord(changed.Str(0, "changed").Null(1).Data(), 0, 1);
  const uint8_t* rec = dm->GetRecordPtr(1);
  EXPECT_EQ(StrOf(*dm, rec, 0), "changed");
  EXPECT_TRUE(dm->Layout().IsNull(rec, 1));
  EXPECT_EQ(dm->Layout().RecordId(rec), 2);
  dm->DisconnectDataset(&ds);
  dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);
  EXPECT_EQ(StrOf(*dm, dm->GetRecordPtr(1), 0), "changed");
  dm->DisconnectDataset(&ds);
}

// A changed record can leave the cache before it reaches the file, so a reload has to prefer the
// log over the file.
TEST(QTblRecords, SingleRecordModeReadsPendingChangesAfterEviction) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", kFields);
  TestDataset ds;
  ds.cacheOption = true;  // one record per page, 25 pages
  TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);
  ASSERT_FALSE(dm->RecordsCache()->BigPageMode());
  EXPECT_EQ(dm->RecordsCache()->RecordsPerPage(), 1);
  EXPECT_EQ(dm->RecordsCache()->SlotCount(), 25);
  for (int i = 0; i < 40; ++i) dm->zrAppendRecord(RecordWriter(*dm).Int(1, i).Data(), 0);
  // Puts the original values on disk first, so that the old value 0 can be told from the pending
  // 1000 later.
  dm->FlushBuffers();
  // Keeps the change to record 0 in the log while the other records are read.
  dm->DisableAutoFlush();
  RecordWriter changed(*dm, dm->GetRecordPtr(0));
  dm->zrModifyRecord(changed.Int(1, 1000).Data(), 0, 0);
  // Reading 39 other records through 25 one-record pages pushes record 0 out.
  for (int32_t n = 1; n < 40; ++n) EXPECT_EQ(IntOf(*dm, dm->GetRecordPtr(n), 1), n);
  EXPECT_LE(dm->RecordsCache()->CachedPageCount(), 25);
  // Record 0's page was evicted; the file still has the old value, the log the new one.
  const std::vector<uint8_t> dat = dir.Read("T.dat");
  EXPECT_EQ(I32At(dat, static_cast<size_t>(dm->HeaderSize() + dm->FieldHeaders()[1].offset)), 0);
  // The page has to be loaded again here, and only the log can supply 1000.
  EXPECT_EQ(IntOf(*dm, dm->GetRecordPtr(0), 1), 1000);
  dm->EnableAutoFlush(false);
  dm->DisconnectDataset(&ds);
}

// Appends go to the log first and reach the file once the log is too old, with time moved by hand.
TEST(QTblRecords, WriteBehindLogFlushesByAge) {
  // Declared before the directory and the dataset, so it is destroyed after them and their cleanup
  // still runs on these ticks.
  ManualTicks ticks;
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", kFields);
  TestDataset ds;
  TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);
  const int64_t h = dm->HeaderSize(), r = dm->Layout().recordSize;
  dm->zrAppendRecord(RecordWriter(*dm).Data(), 0);
  // The file holds only its header; the new record exists in the log and the cache.
  EXPECT_EQ(dir.Size("T.dat"), h);
  EXPECT_EQ(dm->BufferLog()->EntryCount(), 1);
  ticks.now += 1000;
  dm->zrAppendRecord(RecordWriter(*dm).Data(), 0);
  EXPECT_EQ(dir.Size("T.dat"), h);  // 1000 ms is not yet too old
  // The first entry was made at tick 5000 and the clock now reads 6001, one past the limit, so
  // only the disabled auto-flush holds the next append back.
  ticks.now += 1;
  // Without auto-flush nothing is written, however old.
  dm->DisableAutoFlush();
  dm->zrAppendRecord(RecordWriter(*dm).Data(), 0);
  EXPECT_EQ(dir.Size("T.dat"), h);
  // Passing true writes the overdue log at once, without waiting for another append: all three
  // records land together.
  dm->EnableAutoFlush(true);
  EXPECT_EQ(dir.Size("T.dat"), h + 3 * r);
  EXPECT_EQ(dm->BufferLog()->EntryCount(), 0);
  EXPECT_EQ(I32At(dir.Read("T.dat"), 32), 3);  // the header follows the records
  dm->DisconnectDataset(&ds);
}

TEST(QTblRecords, WriteBehindLogFlushesAtTenThousandEntries) {
  // The clock stands still for the whole test, so age cannot cause a flush and the entry count
  // alone decides.
  ManualTicks ticks;
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", kFields);
  TestDataset ds;
  TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);
  for (int i = 0; i < 9999; ++i) dm->zrAppendRecord(RecordWriter(*dm).Int(1, i).Data(), 0);
  EXPECT_EQ(dm->BufferLog()->EntryCount(), 9999);
  // This is entry 10000. The append that reaches the limit flushes the log itself, its own record
  // included.
  dm->zrAppendRecord(RecordWriter(*dm).Data(), 0);
  EXPECT_EQ(dm->BufferLog()->EntryCount(), 0);
  EXPECT_EQ(dir.Size("T.dat"), dm->HeaderSize() + 10000 * dm->Layout().recordSize);
  dm->DisconnectDataset(&ds);
}

TEST(QTblRecords, LogLookupGivesTheNewestCopy) {
  std::vector<uint8_t> a(8, 1), b(8, 2);
  // No files are needed because nothing is flushed here.
  TzrBufferLogArray log(nullptr, nullptr, 0, 0);
  EXPECT_EQ(log.Lookup(3), nullptr);
  log.AddRecord(3, a.data(), 8);
  log.AddRecord(4, a.data(), 8);
  log.AddRecord(3, b.data(), 8);
  ASSERT_NE(log.Lookup(3), nullptr);
  EXPECT_EQ(log.Lookup(3)[0], 2);
  EXPECT_EQ(log.Lookup(4)[0], 1);
  // All three copies of 8 bytes count. A newer copy of record 3 does not replace the older one in
  // the log; it only takes over the lookup.
  EXPECT_EQ(log.BufferedBytes(), 24u);
}

TEST(QTblRecords, LogWritesRecordsAndBlobBlocksInArrivalOrder) {
  TMemoryFile dat(nullptr, "T.dat"), bdf(nullptr, "T.bdf");
  dat.Open(true);
  bdf.Open(true);
  // Records start after a header of 10 bytes and blob blocks are 4 bytes long. With 6-byte
  // records, record n is written at 10 + 6 * n.
  TzrBufferLogArray log(&dat, &bdf, 10, 4);
  const std::vector<uint8_t> r0(6, 'a'), r1(6, 'b'), r0b(6, 'c');
  log.AddRecord(0, r0.data(), 6);
  log.AddRecord(1, r1.data(), 6);
  log.AddRecord(0, r0b.data(), 6);  // the later write of record 0 wins on disk too
  // A value of three blocks over two runs: blocks 2..3, then block 0.
  log.AddBlobData({'1', '1', '1', '1', '2', '2', '2', '2', '3', '3', '3', '3'}, {{2, 2}, {0, 1}});
  log.FlushBuffers();
  EXPECT_EQ(log.EntryCount(), 0);
  // Once flushed, a record is no longer pending, so the lookup has nothing to return.
  EXPECT_EQ(log.Lookup(0), nullptr);
  std::string data(static_cast<size_t>(dat.Size()), '\0');
  dat.SetPosition(0);
  dat.ReadBuffer(data.data(), dat.Size());
  // Record 0 fills bytes 10 to 15 and record 1 bytes 16 to 21. Writing in any other order could
  // leave the older 'a' copy of record 0 on disk.
  EXPECT_EQ(data.substr(10), "ccccccbbbbbb");
  std::string blocks(static_cast<size_t>(bdf.Size()), '\0');
  bdf.SetPosition(0);
  bdf.ReadBuffer(blocks.data(), bdf.Size());
  // The value is used up in run order, not block order: the first 8 bytes go to blocks 2 and 3 at
  // offset 8, the last 4 to block 0. Block 1 belongs to no run and reads as zeros.
  EXPECT_EQ(blocks, std::string("3333") + std::string(4, '\0') + "11112222");
  // A value shorter than its runs cannot be written whole.
  log.AddBlobData({'x', 'x'}, {{5, 1}});
  // The run asks for one block of 4 bytes (bc) but only 2 bytes of the value are left (xx).
  EXPECT_EQ(MessageOf([&] { log.FlushBuffers(); }),
            "TzrBufferLogArray.FlushBuffers - error writing data to blob file, xx = 2, bc = 4");
}

TEST(QTblRecords, EncryptedRecords) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", kFields, {}, false, "pw", true);
  TestDataset ds;
  ds.password = "pw";
  TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);
  // Layout and header size are kept as copies because they are needed after the dataset has been
  // disconnected.
  const TRecordLayout layout = dm->Layout();
  const int32_t h = dm->HeaderSize();
  for (const char* s : {"first plain text", "second plain text"}) dm->zrAppendRecord(RecordWriter(*dm).Str(0, s).Data(), 0);
  EXPECT_EQ(StrOf(*dm, dm->GetRecordPtr(1), 0), "second plain text");  // the cache is plain
  dm->DisconnectDataset(&ds);

  std::vector<uint8_t> dat = dir.Read("T.dat");
  const size_t second = static_cast<size_t>(h + layout.recordSize);
  // Only the data part is encrypted: id and check text stay readable.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dat[second])).find("second"), std::string::npos);
  EXPECT_EQ(I32At(dat, second + static_cast<size_t>(layout.IdOffset())), 2);
  EXPECT_EQ(dat[second + static_cast<size_t>(layout.CheckTextOffset())], 8);

  dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);
  EXPECT_EQ(StrOf(*dm, dm->GetRecordPtr(1), 0), "second plain text");
  dm->DisconnectDataset(&ds);

  // Flips one bit within the encrypted data of the second record, while the table is closed, so
  // that the next connection reads the damaged bytes from the file.
  dat[second + 3] ^= 0x40;
  dir.Write("T.dat", dat);
  dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);  // the first record still proves the password
  // Two attempts, because a failed read must not leave a page in the cache that the second read
  // would then return as good.
  for (int attempt = 0; attempt < 2; ++attempt)
    EXPECT_EQ(MessageOf([&] { dm->GetRecordPtr(1); }),
              "Error in TQuorDataManager.ChangeBufferEncryption - crc error, decoding");
  dm->DisconnectDataset(&ds);
}

// The table is created writable; only the dataset's connection is read-only.
TEST(QTblRecords, ReadOnlyTableRefusesChanges) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", kFields);
  TestDataset ds;
  ds.readOnly = true;
  TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);
  EXPECT_EQ(MessageOf([&] { dm->zrAppendRecord(RecordWriter(*dm).Data(), 0); }),
            "Error in TQuorDataManager.zrAppendRecord - table is read only.");
  // The refusal comes before the record count is touched.
  EXPECT_EQ(dm->RecordCount(), 0);
  dm->DisconnectDataset(&ds);
}

TEST(QTblRecords, CacheGuards) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", kFields);
  TestDataset ds;
  TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);
  dm->zrAppendRecord(RecordWriter(*dm).Data(), 0);
  // With one record the only valid position is 0, so 1 is the first position past the end.
  EXPECT_EQ(MessageOf([&] { dm->GetRecordPtr(1); }), "TRecordsPage.GetRecordPtr - Cannot find record");
  EXPECT_EQ(MessageOf([&] { dm->RecordsCache()->UnlockRecordPage(5000); }),
            "TzrRecordsArray.UnlockRecordPage - Page is already unloaded.");
  // The index number comes first and the record position second. Both are integers, so swapped
  // arguments would compile.
  EXPECT_EQ(MessageOf([&] { dm->zrDeleteRecord(0, 1); }),
            "TQuorDataManager.zrDeleteRecord - invalid record Number, recPos = 1");
  dm->DisconnectDataset(&ds);
}

}  // namespace
}  // namespace quor
