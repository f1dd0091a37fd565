// Damaged and hand-made table files: T.dat headers, field headers and T.idx. Each table opens
// (repairing what the format lets it repair) or is refused with the reason; none crashes.
#include "engine/tables/QTblDataManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <climits>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "engine/tables/tests/TableTestSupport.h"

namespace quor {
namespace {

using testing::MakeTable;
using testing::RecordWriter;
using testing::TableTestDir;
using testing::TestDataset;
using enum TFieldCode;
using Bytes = std::vector<uint8_t>;

void PutI32(Bytes& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

// T with a string, an integer and a date field, its automatic indexes and three records.
void MakeSample(const TableTestDir& dir) {
  MakeTable(dir.FolderManager(), "T",
            {testing::Field("NAME", ftString, 20), testing::Field("COUNT", ftInteger), testing::Field("WHEN", ftDate)}, {},
            true);
  TestDataset ds;
  TQuorDataManager* dm = zrGetDataManager("T", dir.FolderManager());
  ASSERT_EQ(dm->ConnectDataset(&ds), kOpenOk);
  for (int i = 0; i < 3; ++i) dm->zrAppendRecord(RecordWriter(*dm).Str(0, "n" + std::to_string(i)).Int(1, i).Data(), 0);
  dm->DisconnectDataset(&ds);
}

// What opening the table gives: the refusal, or the record count and the entries of each index.
std::string OpenOutcome(const TableTestDir& dir) {
  TestDataset ds;
  TQuorDataManager* dm = zrGetDataManager("T", dir.FolderManager());
  try {
    const int code = dm->ConnectDataset(&ds);
    if (code != kOpenOk) {
      const std::string why = dm->LastOpenError();
      TQuorDataManager::Free(dm);
      return "code " + std::to_string(code) + (why.empty() ? "" : ": " + why);
    }
  } catch (const Exception& e) {
    TQuorDataManager::Free(dm);
    return e.Message();
  }
  std::string out = "records " + std::to_string(dm->RecordCount()) + ", indexes";
  for (int i = 0; i < dm->IndexCount(); ++i) out += " " + std::to_string(dm->Indexes().EntryCount(i));
  for (int32_t r = 0; r < dm->RecordCount(); ++r) dm->GetRecordPtr(r);
  // A close that cannot store what it holds says so to its caller.
  try {
    dm->DisconnectDataset(&ds);
  } catch (const std::exception& e) {
    out += std::string("; close: ") + e.what();
  }
  return out;
}

struct TableCase {
  const char* what;
  std::function<void(Bytes& dat, Bytes& idx)> damage;
  std::string answer;
};

constexpr size_t kField0 = 56, kField1 = 56 + 32, kRecords = 56 + 3 * 32;

TEST(QTblDataManagerHostile, DamagedTableFilesOpenRepairedOrAreRefused) {
  const std::string kNameField = "code -4: Error in TQuorDataManager.OpenTable - damaged field header in table \"T\", field 1 \"NAME\": ";
  const TableCase cases[] = {
      {"empty T.dat", [](Bytes& dat, Bytes&) { dat.clear(); }, "code -4: Error in TQuorDataManager.OpenTable - file \"T.dat\" is too short for a table header."},
      {"T.dat cut inside the table header", [](Bytes& dat, Bytes&) { dat.resize(30); }, "code -4: Error in TQuorDataManager.OpenTable - file \"T.dat\" is too short for a table header."},
      {"T.dat cut inside the field headers", [](Bytes& dat, Bytes&) { dat.resize(kField1 + 10); }, "code -4: Error in TQuorDataManager.OpenTable - damaged header in file \"T.dat\""},
      {"field count past the end", [](Bytes& dat, Bytes&) { PutI32(dat, 28, 1000); }, "code -4: Error in TQuorDataManager.OpenTable - damaged header in file \"T.dat\""},
      {"field count negative", [](Bytes& dat, Bytes&) { PutI32(dat, 28, -1); }, "code -4: Error in TQuorDataManager.OpenTable - damaged header in file \"T.dat\""},
      {"field count 2^31-1", [](Bytes& dat, Bytes&) { PutI32(dat, 28, 0x7FFFFFFF); }, "code -4: Error in TQuorDataManager.OpenTable - damaged header in file \"T.dat\""},
      {"record count negative", [](Bytes& dat, Bytes&) { PutI32(dat, 32, -3); }, "code -4: Error in TQuorDataManager.OpenTable - damaged header in file \"T.dat\""},
      {"string field of width 0", [](Bytes& dat, Bytes&) { PutI32(dat, kField0 + 24, 0); }, kNameField + "width 0, but a field of type String needs at least 1 byte."},
      {"string field of negative width", [](Bytes& dat, Bytes&) { PutI32(dat, kField0 + 24, -20); }, kNameField + "width -20, but a field of type String needs at least 1 byte."},
      {"string field of width -1", [](Bytes& dat, Bytes& idx) {
         PutI32(dat, kField0 + 24, -1);
         idx.clear();  // its index would be rebuilt over the records
       }, kNameField + "width -1, but a field of type String needs at least 1 byte."},
      {"string field of width 2^31-1", [](Bytes& dat, Bytes&) { PutI32(dat, kField0 + 24, 0x7FFFFFFF); }, kNameField + "its value at bytes 0 to 2147483647 lies past the end of the largest record (65535 bytes)."},
      {"unknown field type", [](Bytes& dat, Bytes&) { dat[kField1 + 21] = 99; }, "code -4: Error in TQuorDataManager.OpenTable - damaged field header in table \"T\", field 2 \"COUNT\": unknown field type code 99."},
      {"field name without terminator", [](Bytes& dat, Bytes&) { std::memset(dat.data() + kField0, 'F', 21); }, "records 3, indexes 3 3 3 3 3"},
      {"newer version", [](Bytes& dat, Bytes&) {
         const double v = 9.5;
         std::memcpy(dat.data() + 40, &v, 8);
       }, "code -4: Error in TQuorDataManager.OpenTable - Invalid db engine version in file T.dat (version = 9.50, internalCurrentVersion = 2.20) !"},
      {"version NaN", [](Bytes& dat, Bytes&) { std::memset(dat.data() + 40, 0xFF, 8); }, "records 3, indexes 3 3 3 3 3"},
      {"garbage after the records", [](Bytes& dat, Bytes&) { dat.resize(dat.size() + 77, 0xEE); }, "records 3, indexes 3 3 3 3 3"},
      {"T.idx missing", [](Bytes&, Bytes& idx) { idx.clear(); }, "records 3, indexes 3 3 3 3 3"},
      {"T.idx with an index count of 2^31-1", [](Bytes&, Bytes& idx) { PutI32(idx, 4, 0x7FFFFFFF); }, "records 3, indexes 3 3 3 3 3"},
      {"T.idx with a negative index count", [](Bytes&, Bytes& idx) { PutI32(idx, 4, -2); }, "records 3, indexes 3 3 3 3 3"},
      {"T.idx cut in half", [](Bytes&, Bytes& idx) { idx.resize(idx.size() / 2); }, "records 3, indexes 3 3 3 3 3"},
      {"T.idx with record numbers past the end", [](Bytes&, Bytes& idx) { PutI32(idx, idx.size() - 4, 999); }, "records 3, indexes 3 3 3 3 3"},
      {"T.idx of zeros", [](Bytes&, Bytes& idx) { std::fill(idx.begin(), idx.end(), 0); }, "records 3, indexes 3 3 3 3 3"},
  };
  TableTestDir dir;
  MakeSample(dir);
  const Bytes dat0 = dir.Read("T.dat"), idx0 = dir.Read("T.idx");
  ASSERT_EQ(OpenOutcome(dir), "records 3, indexes 3 3 3 3 3");
  for (const auto& c : cases) {
    Bytes dat = dat0, idx = idx0;
    c.damage(dat, idx);
    dir.Write("T.dat", dat);
    if (idx.empty()) {
      std::filesystem::remove(dir.File("T.idx"));
    } else {
      dir.Write("T.idx", idx);
    }
    const std::string answer = OpenOutcome(dir);
    EXPECT_EQ(answer, c.answer) << c.what;
  }
}

// One field of every stored type, with the width its type has and the name the messages give it.
struct TypedField {
  TTableFieldDef def;
  int32_t width;     // 0 for BLOB fields
  bool sized;        // width chosen by the definition (strings and bytes)
  const char* type;  // as the messages name it
};
const TypedField kEveryType[] = {
    {testing::Field("S", ftString, 10), 11, true, "String"},
    {testing::Field("SI", ftSmallint), 2, false, "Smallint"},
    {testing::Field("I", ftInteger), 4, false, "Integer"},
    {testing::Field("W", ftWord), 2, false, "Word"},
    {testing::Field("B", ftBoolean), 2, false, "Boolean"},
    {testing::Field("F", ftFloat), 8, false, "Float"},
    {testing::Field("C", ftCurrency), 8, false, "Currency"},
    {testing::Field("BC", ftBCD), 8, false, "BCD"},
    {testing::Field("D", ftDate), 8, false, "Date"},
    {testing::Field("T", ftTime), 8, false, "Time"},
    {testing::Field("DT", ftDateTime), 8, false, "DateTime"},
    {testing::Field("BY", ftBytes, 6), 6, true, "Bytes"},
    {testing::Field("WS", ftWideString, 10), 12, true, "WideString"},
    {testing::Field("L", ftLargeint), 8, false, "Largeint"},
    {testing::Field("M", ftMemo), 0, false, "Memo"},
};

// Every value read and written copies a field's stored width, so a field header whose width
// disagrees with its type, whose type is unknown, or whose value lies past the largest record is
// refused at open with the table, the field and the fault named, and nothing is read or changed.
TEST(QTblDataManagerHostile, FieldHeadersThatTheirTypesDoNotAllowAreRefusedAtOpen) {
  struct Case {
    std::string what;
    size_t field;   // whose header is changed
    int type;       // new type code, or -1
    int32_t width;  // new width, or INT32_MIN
    std::string fault;  // empty: opens
    size_t named = SIZE_MAX;  // the field the message names, when not `field`
  };
  constexpr int32_t kKeep = INT32_MIN;
  std::vector<Case> cases;
  for (size_t i = 0; i < std::size(kEveryType); ++i) {
    const TypedField& f = kEveryType[i];
    const std::string type = f.type;
    if (f.sized) {
      const int32_t least = f.def.type == FieldCode(ftWideString) ? 2 : 1;
      const std::string needs = "needs at least " + std::to_string(least) + (least == 1 ? " byte" : " bytes");
      cases.push_back({type + " of width 0", i, -1, 0, "width 0, but a field of type " + type + " " + needs});
      cases.push_back({type + " of width -5", i, -1, -5, "width -5, but a field of type " + type + " " + needs});
      if (least == 2)
        cases.push_back({type + " of width 1", i, -1, 1, "width 1, but a field of type " + type + " " + needs});
      cases.push_back({type + " of the least width", i, -1, least, ""});
    } else {
      for (int32_t w : {f.width + 1, f.width == 0 ? 4 : 0, f.width == 0 ? -1 : f.width - 1, 20})
        cases.push_back({type + " of width " + std::to_string(w), i, -1, w,
                         "width " + std::to_string(w) + ", but a field of type " + type + " is " +
                             std::to_string(f.width) + " bytes wide"});
    }
  }
  for (int code : {0, 13, 14, 19, 23, 26, 255})
    cases.push_back({"type code " + std::to_string(code), 1, code, kKeep, "unknown field type code " + std::to_string(code)});
  // The stored format has no offsets: each value follows the one before, so a value past the
  // record or two values over one another can only come from widths beyond the largest record.
  cases.push_back({"string past the largest record", 0, -1, 65536,
                   "its value at bytes 0 to 65536 lies past the end of the largest record (65535 bytes)"});
  cases.push_back({"string filling the largest record pushes the next value past it", 0, -1, 65530,
                   "its value at bytes 65532 to 65536 lies past the end of the largest record (65535 bytes)", 2});
  cases.push_back({"bytes field whose width wraps a 16-bit record size onto the values before it", 11, -1, 65535 - 60,
                   "its value at bytes 69 to 65544 lies past the end of the largest record (65535 bytes)"});

  TableTestDir dir;
  std::vector<TTableFieldDef> defs;
  for (const TypedField& f : kEveryType) defs.push_back(f.def);
  MakeTable(dir.FolderManager(), "T", defs, {}, true);
  {
    TestDataset ds;
    TQuorDataManager* dm = zrGetDataManager("T", dir.FolderManager());
    ASSERT_EQ(dm->ConnectDataset(&ds), kOpenOk);
    // Each record gets its BLOB entry, as the dataset's post gives it.
    for (int r = 0; r < 3; ++r) {
      dm->zrAppendRecord(RecordWriter(*dm).Str(0, "r" + std::to_string(r)).Int(2, r).Data(), 0);
      dm->zrAddBLOBRecord();
    }
    dm->DisconnectDataset(&ds);
  }
  const Bytes dat0 = dir.Read("T.dat"), idx0 = dir.Read("T.idx");
  for (const Case& c : cases) {
    Bytes dat = dat0;
    const size_t at = kField0 + c.field * 32;
    if (c.type >= 0) dat[at + 21] = static_cast<uint8_t>(c.type);
    if (c.width != kKeep) PutI32(dat, at + 24, c.width);
    dir.Write("T.dat", dat);
    dir.Write("T.idx", idx0);
    const size_t named = c.named == SIZE_MAX ? c.field : c.named;
    const std::string answer = OpenOutcome(dir);
    if (c.fault.empty()) {
      // The records no longer line up with the changed width; only the open matters here.
      EXPECT_EQ(answer.rfind("records ", 0), 0u) << c.what << ": " << answer;
    } else {
      EXPECT_EQ(answer, "code -4: Error in TQuorDataManager.OpenTable - damaged field header in table \"T\", field " +
                            std::to_string(named + 1) + " \"" + kEveryType[named].def.name + "\": " + c.fault + ".")
          << c.what;
      EXPECT_EQ(dir.Read("T.dat"), dat) << c.what << ": a refused table was changed";
    }
  }
}

// The record id and the change counter are signed 32-bit values: a change that would carry one
// past 2147483647 is refused with the counter named, and the table stays as it was.
TEST(QTblDataManagerHostile, CountersAtTheirLargestValueRefuseTheChange) {
  struct {
    const char* what;
    int32_t autoInc, changes;
    std::string append, modify;  // empty: done
  } cases[] = {
      {"record id one below the largest", 0x7FFFFFFE, 5, "", ""},
      {"record id at the largest", 0x7FFFFFFF, 5,
       "Error in TQuorDataManager.zrAppendRecord - the record id counter of table \"T\" is at 2147483647, the largest "
       "value it can hold; the table cannot take this change.",
       ""},
      {"change counter at the largest", 3, 0x7FFFFFFF,
       "Error in TQuorDataManager.zrAppendRecord - the change counter of table \"T\" is at 2147483647, the largest "
       "value it can hold; the table cannot take this change.",
       "Error in TQuorDataManager.zrModifyRecord - the change counter of table \"T\" is at 2147483647, the largest "
       "value it can hold; the table cannot take this change."},
  };
  TableTestDir dir;
  MakeSample(dir);
  const Bytes dat0 = dir.Read("T.dat");
  for (const auto& c : cases) {
    Bytes dat = dat0;
    PutI32(dat, 0, c.autoInc);
    PutI32(dat, 52, c.changes);
    dir.Write("T.dat", dat);
    TestDataset ds;
    TQuorDataManager* dm = zrGetDataManager("T", dir.FolderManager());
    ASSERT_EQ(dm->ConnectDataset(&ds), kOpenOk) << c.what;
    std::string append, modify;
    try {
      dm->zrAppendRecord(RecordWriter(*dm).Str(0, "new").Data(), 0);
    } catch (const Exception& e) {
      append = e.Message();
    }
    try {
      dm->zrModifyRecord(RecordWriter(*dm, dm->GetRecordPtr(0)).Int(1, 42).Data(), 0, 0);
    } catch (const Exception& e) {
      modify = e.Message();
    }
    EXPECT_EQ(append, c.append) << c.what;
    EXPECT_EQ(modify, c.modify) << c.what;
    const int32_t records = dm->RecordCount(), lastId = dm->AutoIncCounter();
    dm->DisconnectDataset(&ds);
    if (c.append.empty()) {
      EXPECT_EQ(records, 4) << c.what;
      EXPECT_EQ(lastId, c.autoInc + 1) << c.what;
    } else if (c.modify.empty()) {
      EXPECT_EQ(records, 3) << c.what;
    } else {
      EXPECT_EQ(dir.Read("T.dat"), dat) << c.what << ": a refused change reached the file";
    }
  }
}

// A record count beyond the records T.dat holds (a header stored ahead of its records, or
// damage) is not believed: the table opens with the whole records that are there, never with
// phantom rows, and a count near 2^31 takes no memory for records that do not exist.
TEST(QTblDataManagerHostile, RecordCountPastTheEndIsNotBelieved) {
  TableTestDir dir;
  MakeSample(dir);
  const Bytes dat0 = dir.Read("T.dat"), idx0 = dir.Read("T.idx");
  const size_t recordSize = (dat0.size() - kRecords) / 3;
  struct {
    const char* what;
    int32_t count;
    size_t cut;  // bytes taken off the end
    std::string answer;
  } cases[] = {
      {"count 1000", 1000, 0, "records 3, indexes 3 3 3 3 3"},
      {"count 2^31-1", 0x7FFFFFFF, 0, "records 3, indexes 3 3 3 3 3"},
      {"count 3, last record cut in half", 3, recordSize / 2, "records 2, indexes 2 2 2 2 2"},
      {"count 3, no record bytes", 3, 3 * recordSize, "records 0, indexes 0 0 0 0 0"},
  };
  for (const auto& c : cases) {
    Bytes dat = dat0;
    PutI32(dat, 32, c.count);
    dat.resize(dat.size() - c.cut);
    dir.Write("T.dat", dat);
    dir.Write("T.idx", idx0);  // its entries name the records that are gone
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(OpenOutcome(dir), c.answer) << c.what;
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << c.what << ": KB of peak memory";
    // The open cut the file to whole records; the next one gives the same answer.
    EXPECT_EQ(OpenOutcome(dir), c.answer) << c.what << ", reopened";
  }
}

// A forged plain size at the head of T.bif must not make the open fill that much memory (up to
// 2 GB) for a file of a few hundred bytes before it is refused. zlib cannot expand input by more
// than about 1032 times, so a larger claim is damage.
TEST(QTblDataManagerHostile, BlobInfoSizeBeyondWhatItsBytesCanHoldIsRefusedCheaply) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", {testing::Field("NAME", ftString, 10), testing::Field("NOTE", ftMemo)});
  Bytes bif = dir.Read("T.bif");
  ASSERT_GE(bif.size(), 4u);
  PutI32(bif, 0, 0x7FFFFFF0);
  dir.Write("T.bif", bif);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(OpenOutcome(dir), "Error in TQuorDataManager.LoadBLOBInfo - damaged BLOB info: cannot be decompressed.");
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "KB of peak memory for the refusal";
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// A container whose directory claims 601 GB for T.bif (its size clamped to 2 GB by the inner file):
// the open reads what is really there and refuses, without first taking the claimed memory.
TEST(QTblDataManagerHostile, ForgedInnerFileSizeCostsOnlyTheBytesThatArrive) {
  TableTestDir dir;
  const std::string file = dir.File("forged.qdb");
  std::filesystem::copy_file(std::string(QUOR_SOURCE_DIR) + "/fuzz/known/table_container_bif_size_2g.qdb", file);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  TestDataset ds;
  TQuorDataManager* dm = zrGetDataManager("T", GetDatabaseManager(file));
  std::string outcome;
  try {
    const int code = dm->ConnectDataset(&ds);
    outcome = "code " + std::to_string(code);
    if (code == kOpenOk) dm->DisconnectDataset(&ds);
    else TQuorDataManager::Free(dm);
  } catch (const Exception& e) {
    outcome = e.Message();
    TQuorDataManager::Free(dm);
  }
  getrusage(RUSAGE_SELF, &after);
  EXPECT_NE(outcome, "code 0") << "a table whose BLOB info cannot be read opened";
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "KB of peak memory; outcome: " << outcome;
  FinalizeEngine();
}

}  // namespace
}  // namespace quor
