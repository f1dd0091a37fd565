// Table files: creation, the bytes of the table and field headers, opening with its answers,
// closing, deleting, and datasets sharing one table object.
#include "engine/tables/QTblDataManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>

#include "engine/database/PasswordPrompt.h"
#include "engine/database/Registries.h"
#include "engine/tables/tests/TableTestSupport.h"
#include "platform/rtl/Strings.h"

namespace quor {
namespace {

using testing::ConnectTable;
using testing::Field;
using testing::I32At;
using testing::MakeTable;
using testing::MessageOf;
using testing::RecordWriter;
using testing::TableTestDir;
using testing::TestDataset;
using enum TFieldCode;

// Checks the table manager from the outside: each test builds a table in its own temporary
// directory, connects TestDataset objects to a TQuorDataManager, and compares raw file bytes,
// answer codes or exact error messages. Several tests patch the bytes of T.dat between two opens,
// so header offsets are written out as numbers and must follow the file format. A manager that
// connected is given up by disconnecting its last dataset, while one that never connected has to
// be released with Free. These three fields are the usual layout and give a 152-byte header and
// 65-byte records.
const std::vector<TTableFieldDef> kClassCountDate = {Field("CLASS", ftString, 20), Field("COUNT", ftInteger),
                                                     Field("DATE", ftDate)};

// The byte checks read the file straight after creation, and the second half opens the same file
// through the manager, so the written layout and the layout the reader derives are held against
// each other. No field is a blob, hence no .bif or .bdf file.
TEST(QTblDataManager, CreateWritesHeadersByteForByte) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", kClassCountDate);
  ASSERT_TRUE(dir.Exists("T.dat"));
  EXPECT_TRUE(dir.Exists("T.idx"));
  EXPECT_FALSE(dir.Exists("T.bif"));
  EXPECT_FALSE(dir.Exists("T.bdf"));
  const std::vector<uint8_t> dat = dir.Read("T.dat");
  ASSERT_EQ(dat.size(), 152u);  // 56 + 3 x 32, no records
  EXPECT_EQ(I32At(dat, 0), 0);  // AutoInc counter
  EXPECT_EQ(dat[4], 2);
  // The key name is stored as a length byte at offset 4 followed by its characters, with no
  // terminator to rely on, so exactly two characters are compared.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dat[5]), 2), "id");
  EXPECT_EQ(dat[25], 3);  // low bytes of the field count
  EXPECT_EQ(I32At(dat, 28), 3);
  // Offset 32 holds the record count, which a later test overwrites to imitate a damaged header.
  EXPECT_EQ(I32At(dat, 32), 0);
  double version;
  std::memcpy(&version, &dat[40], 8);
  EXPECT_EQ(version, 2.2);
  EXPECT_EQ(dat[49], 0);
  EXPECT_EQ(dat[50], 0);
  // Width is the space a value takes in the record, not the declared size: the string of 20 is
  // stored as 21 bytes. The id is absent here, because the primary key is named in the table
  // header and gets no field header.
  struct Expected {
    const char* name;
    uint8_t type;
    int32_t width;
  } expected[] = {{"CLASS", 1, 21}, {"COUNT", 3, 4}, {"DATE", 9, 8}};
  for (int i = 0; i < 3; ++i) {
    // Field headers follow the 56-byte table header in steps of 32, so COUNT starts at 56 + 32 =
    // 88 and its width is read at 88 + 24 = 112.
    const size_t at = 56 + 32 * static_cast<size_t>(i);
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(dat[at], std::strlen(expected[i].name));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&dat[at + 1]), dat[at]), expected[i].name);
    EXPECT_EQ(dat[at + 21], expected[i].type);
    EXPECT_EQ(I32At(dat, at + 24), expected[i].width);
    EXPECT_EQ(dat[at + 28], 0);
  }

  TestDataset ds;
  TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);
  EXPECT_EQ(dm->PrimaryKeyName(), "id");
  EXPECT_EQ(dm->HeaderSize(), 152);
  // The three widths add up to 21 + 4 + 8 = 33 bytes of field data; the other 32 bytes of the 65
  // come after them and begin with the 4-byte id.
  EXPECT_EQ(dm->Layout().recordSize, 65);
  ASSERT_EQ(dm->IndexCount(), 1);
  EXPECT_EQ(dm->Indexes().IndexInfo(0).name, "@id");
  dm->DisconnectDataset(&ds);
}

// The key index comes first, then the fields in definition order. The string field gets two
// indexes and the integer and date fields one each, so three fields give five indexes. Other tests
// here count on that number.
TEST(QTblDataManager, AutoIndexesAreMadeInFieldOrder) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", kClassCountDate, {}, true);
  TestDataset ds;
  TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < dm->IndexCount(); ++i) names.push_back(dm->Indexes().IndexInfo(i).name);
  EXPECT_EQ(names, (std::vector<std::string>{"@id", "@@CLASS", "@CLASS", "@COUNT", "@DATE"}));
  dm->DisconnectDataset(&ds);
}

// The chosen key field leaves the stored field list, whether it was made up, was an AutoInc field
// or was named by a primary index. Each case therefore checks both the key name and the field
// headers that remain.
TEST(QTblDataManager, PrimaryKeyChoice) {
  struct Case {
    const char* what;
    std::vector<TTableFieldDef> fields;
    std::vector<TTableIndexDef> indexes;
    std::string keyPattern;          // regex of the primary key name
    std::vector<std::string> stored;  // field headers left
    std::vector<uint8_t> types;
  };
  // The name check ignores case: a user field called ID already blocks the default key name id, so
  // digits are added to it. With two AutoInc fields the first becomes the key, and Two is stored
  // as type 3, the same code as a plain integer.
  const std::vector<Case> cases = {
      {"no key: id", {Field("A", ftInteger)}, {}, "id", {"A"}, {3}},
      {"ID taken: id and digits", {Field("ID", ftInteger)}, {}, "id[0-9]+", {"ID"}, {3}},
      {"AutoInc becomes the key, a second one an integer",
       {Field("X", ftString, 5), Field("Num", ftAutoInc), Field("Two", ftAutoInc)},
       {},
       "Num",
       {"X", "Two"},
       {1, 3}},
      {"primary index on an integer", {Field("K", ftInteger), Field("V", ftWord)}, {{"PK", "K", "", "", kIndexOptPrimary}},
       "K", {"V"}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableTestDir dir;
    MakeTable(dir.FolderManager(), "T", c.fields, c.indexes);
    TestDataset ds;
    TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds);
    ASSERT_NE(dm, nullptr);
    // regex_match has to cover the whole name, so the pattern id does not accept a name such as
    // id42, which keeps the first two cases apart.
    EXPECT_TRUE(std::regex_match(dm->PrimaryKeyName(), std::regex(c.keyPattern))) << dm->PrimaryKeyName();
    std::vector<std::string> names;
    std::vector<uint8_t> types;
    for (const auto& f : dm->FieldHeaders()) {
      names.push_back(f.name);
      types.push_back(f.type);
    }
    EXPECT_EQ(names, c.stored);
    EXPECT_EQ(types, c.types);
    // The key is a known name without a field number, so the lookup answers -1 for it instead of
    // raising an error as it does for an unknown name.
    EXPECT_EQ(dm->InternalGetFieldNo(AnsiUpperCase(dm->PrimaryKeyName())), -1);
    dm->DisconnectDataset(&ds);
  }
}

TEST(QTblDataManager, CreateRefusesBadDefinitions) {
  // These two names sit on either side of the length limit: 19 characters must be refused for
  // fields and indexes alike, and 18 must pass at the end of the test.
  const std::string n18(18, 'F'), n19(19, 'F');
  struct Case {
    std::vector<TTableFieldDef> fields;
    std::vector<TTableIndexDef> indexes;
    std::string message;
  };
  // Messages are compared whole, so changing any wording, even its odd spelling, breaks a case.
  // The index number in a message counts from 0: I1 is valid, and I2, whose field list holds only
  // a separator and blanks, is reported as #1.
  const std::vector<Case> cases = {
      {{Field(n19, ftInteger)}, {}, "Field name must have no more than 18 chars. Please shorten field name \"" + n19 + "\""},
      {{Field("A", ftInteger)}, {{n19, "A", "", "", 0}},
       "Index name must have no more than 18 chars. Please shorten index name \"" + n19 + "\""},
      {{Field("A", ftInteger)}, {{"", "A", "", "", 0}}, "Index name cannot be not blank. Please set non-blank index name."},
      {{Field("A", ftInteger)}, {{"I1", "A", "", "", 0}, {"I2", " ; ", "", "", 0}},
       "Error in TQuorDataManager.CreateTable without params - invalid index definition, #1."},
      {{Field("A", ftInteger)}, {{"P", "B", "", "", kIndexOptPrimary}},
       "TQuorDataManager.Create - cannot find field \"B\" of primary index."},
      {{Field("A", ftInteger), Field("B", ftInteger)}, {{"P", "A;B", "", "", kIndexOptPrimary}},
       "TQuorDataManager.Create - Primary index should contain one field of AutoInc type."},
      {{Field("S", ftString, 4)}, {{"P", "S", "", "", kIndexOptPrimary}},
       "TQuorDataManager.Create - Primary index should contain one field of AutoInc type."},
      {{Field("", ftInteger)}, {}, "TQuorDataManager.CreateTable - field name is empty."},
      {{Field("S", ftString, -1)}, {}, "Error in TQuorDataManager.CreateTable - illegal string size !"},
      {{Field("B", ftBytes, 0)}, {}, "Error in TQuorDataManager.CreateTable - illegal ftBytes size !"},
      {{Field("W", ftWideString, -2)}, {}, "Error in TQuorDataManager.CreateTable - illegal wide string size !"},
      {{TTableFieldDef{"V", 13, 4, false}}, {}, "Error in TQuorDataManager.CreateTable - Unsupported DB type!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A new directory for every case keeps whatever a refused creation may leave behind from
    // influencing the next one.
    TableTestDir dir;
    EXPECT_EQ(MessageOf([&] { MakeTable(dir.FolderManager(), "T", c.fields, c.indexes); }), c.message);
  }
  TableTestDir dir;
  EXPECT_NO_THROW(MakeTable(dir.FolderManager(), "T", {Field(n18, ftInteger)}));
}

TEST(QTblDataManager, OpenAnswers) {
  TableTestDir dir;
  TestDataset ds;
  int code = 0;
  // A missing table is an ordinary answer code, not an exception, and the helper returns a null
  // manager for it.
  EXPECT_EQ(ConnectTable(dir.FolderManager(), ds, &code), nullptr);
  EXPECT_EQ(code, kOpenNoTable);

  // A newer format is refused; the answer says why.
  MakeTable(dir.FolderManager(), "T", kClassCountDate);
  std::vector<uint8_t> dat = dir.Read("T.dat");
  const double newer = 2.3;
  std::memcpy(&dat[40], &newer, 8);
  dir.Write("T.dat", dat);
  // The manager is fetched directly here because LastOpenError has to be read from it after the
  // refused open. As no dataset was connected, the test must free it itself.
  TQuorDataManager* dm = zrGetDataManager("T", dir.FolderManager());
  EXPECT_EQ(dm->ConnectDataset(&ds), kOpenFileError);
  EXPECT_EQ(dm->LastOpenError(),
            "Error in TQuorDataManager.OpenTable - Invalid db engine version in file T.dat (version = 2.30, "
            "internalCurrentVersion = 2.20) !");
  TQuorDataManager::Free(dm);

  // A negative field width would let value reads leave the record.
  std::memcpy(&dat[40], &kTableVersion, 8);
  // The valid version goes back in first, since otherwise the version check would refuse the file
  // before the width is looked at. Offset 56 + 24 = 80 is the width of the first field, CLASS.
  const int32_t negative = -5;
  std::memcpy(&dat[56 + 24], &negative, 4);
  dir.Write("T.dat", dat);
  dm = zrGetDataManager("T", dir.FolderManager());
  EXPECT_EQ(dm->ConnectDataset(&ds), kOpenFileError);
  EXPECT_EQ(dm->LastOpenError(),
            "Error in TQuorDataManager.OpenTable - damaged field header in table \"T\", field 1 \"CLASS\": width -5, "
            "but a field of type String needs at least 1 byte.");
  TQuorDataManager::Free(dm);
}

TEST(QTblDataManager, OpenRepairsFiles) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", kClassCountDate, {}, true);
  {
    TestDataset ds;
    TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds);
    ASSERT_NE(dm, nullptr);
    for (int i = 0; i < 3; ++i) dm->zrAppendRecord(RecordWriter(*dm).Str(0, "c" + std::to_string(i)).Data(), 0);
    dm->DisconnectDataset(&ds);
  }
  // Header plus three records: 152 + 195 = 347 bytes. The 100 bytes of garbage added below are
  // longer than one 65-byte record, so the tail cannot be dismissed merely as an incomplete
  // record.
  const int64_t expected = 152 + 3 * 65;
  ASSERT_EQ(dir.Size("T.dat"), expected);
  // Garbage after the last record is cut; a lost index file comes back with the automatic
  // indexes, rebuilt over the records.
  std::vector<uint8_t> dat = dir.Read("T.dat");
  dat.resize(dat.size() + 100, 0xEE);
  dir.Write("T.dat", dat);
  std::filesystem::remove(dir.File("T.idx"));

  TestDataset ds;
  TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);
  EXPECT_EQ(dir.Size("T.dat"), expected);
  EXPECT_TRUE(dir.Exists("T.idx"));
  EXPECT_EQ(dm->RecordCount(), 3);
  ASSERT_EQ(dm->IndexCount(), 5);
  // Index 0 is the key index. Three entries show that the new index file was filled from the
  // records and not just created empty.
  EXPECT_EQ(dm->Indexes().EntryCount(0), 3);
  dm->DisconnectDataset(&ds);
}

// Records past the header's count: cut when they were never stored on their own (a flush that
// stopped before its header, a copy left by a move), kept when the count itself is wrong, since
// cutting to it would delete stored records.
TEST(QTblDataManager, RecordsPastTheCountAreCutOnlyWhenNothingIsLost) {
  constexpr int kRecord = 65, kHeader = 152;
  struct Case {
    const char* name;
    int32_t count;                  // the header's record count, lowered from 6
    std::vector<int32_t> tailIds;  // ids the records past it get (0: as stored)
    bool kept;                      // a writer refuses and a reader shows all six
  };
  // The six records were appended to a new table, so their ids run from 1 to 6. Ids 7 and 8 lie
  // beyond the counter in the header, and id 2 repeats a record that is still counted, so cutting
  // these loses nothing. With 0 the tail keeps its own ids, such as 3 to 6 behind a count of 2,
  // and those records exist nowhere else.
  const Case cases[] = {
      {"an append whose header did not follow", 4, {7, 8}, false},
      {"a copy left behind by a delete", 5, {2}, false},
      {"a damaged count", 2, {0, 0, 0, 0}, true},
      {"a count of zero over stored records", 0, {0, 0, 0, 0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableTestDir dir;
    MakeTable(dir.FolderManager(), "T", kClassCountDate, {}, true);
    {
      TestDataset ds;
      TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds);
      ASSERT_NE(dm, nullptr);
      for (int i = 0; i < 6; ++i) dm->zrAppendRecord(RecordWriter(*dm).Str(0, "c" + std::to_string(i)).Data(), 0);
      dm->DisconnectDataset(&ds);
      FinalizeEngine();
    }
    std::vector<uint8_t> dat = dir.Read("T.dat");
    ASSERT_EQ(dat.size(), size_t(kHeader + 6 * kRecord));
    // Only the record count is changed; the AutoInc counter at offset 0 keeps its value from the
    // six appends.
    std::memcpy(dat.data() + 32, &c.count, 4);
    if (c.tailIds.size() + size_t(c.count) < 6) dat.resize(size_t(kHeader + (c.count + int(c.tailIds.size())) * kRecord));
    for (size_t i = 0; i < c.tailIds.size(); ++i) {
      if (c.tailIds[i] == 0) continue;
      // The id follows the record's data (20 + 1 + 4 + 8 bytes).
      std::memcpy(dat.data() + kHeader + (size_t(c.count) + i) * kRecord + 33, &c.tailIds[i], 4);
    }
    dir.Write("T.dat", dat);

    // The reader goes first because opening for writing may shorten the file, after which there
    // would be no tail left to see.
    TestDataset reader;
    reader.readOnly = true;
    TQuorDataManager* dm = ConnectTable(dir.FolderManager(), reader);
    ASSERT_NE(dm, nullptr);
    EXPECT_EQ(dm->RecordCount(), c.kept ? 6 : c.count);
    // Showing more records than the header counts must come with a warning, while a harmless tail
    // is left out without one.
    EXPECT_EQ(dm->OpenWarning().empty(), !c.kept) << dm->OpenWarning();
    dm->DisconnectDataset(&reader);
    FinalizeEngine();

    TestDataset writer;
    dm = zrGetDataManager("T", dir.FolderManager());
    if (c.kept) {
      EXPECT_EQ(MessageOf([&] { dm->ConnectDataset(&writer); }),
                "Error in TQuorDataManager.OpenTable - file \"T.dat\" holds " + std::to_string(6 - c.count) +
                    " records past the " + std::to_string(c.count) +
                    " its header counts; the table is not opened for writing, so that none of them is lost (qdb "
                    "recover copies every record into a sound file).");
      TQuorDataManager::Free(dm);
      // Comparing with the bytes written before both opens also shows that the read-only open
      // changed nothing.
      EXPECT_EQ(dir.Read("T.dat"), dat) << "the refused writer changed the file";
    } else {
      ASSERT_EQ(dm->ConnectDataset(&writer), kOpenOk);
      EXPECT_EQ(dm->RecordCount(), c.count);
      EXPECT_EQ(dir.Size("T.dat"), kHeader + c.count * kRecord);
      dm->DisconnectDataset(&writer);
    }
    FinalizeEngine();
  }
}

// The password can only be verified against stored data, so the order matters: the empty table is
// tried first, then a record is added under the right password, and only then is a wrong one
// refused at open.
TEST(QTblDataManager, EncryptedTablePasswords) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", kClassCountDate, {}, false, "secret", true);
  EXPECT_EQ(dir.Read("T.dat")[50], 1);
  struct Case {
    const char* password;
    int code;
  };
  // Without records any non-empty password opens the table.
  for (const Case& c : {Case{"", kOpenBadPassword}, Case{"anything", kOpenOk}}) {
    TestDataset ds;
    ds.password = c.password;
    // 99 is a start value that differs from the expected codes, so a code that was never set shows
    // up as a failure.
    int code = 99;
    TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds, &code);
    EXPECT_EQ(code, c.code) << c.password;
    if (dm) dm->DisconnectDataset(&ds);
  }
  {
    TestDataset ds;
    ds.password = "secret";
    TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds);
    ASSERT_NE(dm, nullptr);
    dm->zrAppendRecord(RecordWriter(*dm).Str(0, "x").Data(), 0);
    // A second dataset must know the same password.
    TestDataset other;
    other.password = "wrong";
    EXPECT_EQ(MessageOf([&] { dm->ConnectDataset(&other); }),
              "TQuorDataManager.ConnectDataset - Inavlid password for table \"T\"");
    // The refused dataset must not stay in the list, or the disconnect below would not be the last
    // one and the table would remain open.
    EXPECT_EQ(dm->DatasetCount(), 1);
    dm->DisconnectDataset(&ds);
  }
  // With a record the password is checked against it.
  for (const Case& c : {Case{"anything", kOpenBadPassword}, Case{"secret", kOpenOk}}) {
    TestDataset ds;
    ds.password = c.password;
    int code = 99;
    TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds, &code);
    EXPECT_EQ(code, c.code) << c.password;
    if (dm) dm->DisconnectDataset(&ds);
  }
}

// The table has no blob files, and deleting must accept their absence. The manager never had a
// dataset, so it outlives DeleteTable and is freed by hand.
TEST(QTblDataManager, DeleteTableWithOnlyDataAndIndexFiles) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", kClassCountDate);
  TQuorDataManager* dm = zrGetDataManager("T", dir.FolderManager());
  EXPECT_NO_THROW(dm->DeleteTable());
  TQuorDataManager::Free(dm);
  EXPECT_FALSE(dir.Exists("T.dat"));
  EXPECT_FALSE(dir.Exists("T.idx"));
}

TEST(QTblDataManager, BlobFieldsGetTheBlobFiles) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", {Field("M", ftMemo)});
  for (const char* name : {"T.dat", "T.idx", "T.bif", "T.bdf"}) EXPECT_TRUE(dir.Exists(name)) << name;
}

// Lookup ignores case and counts from 0. It has three outcomes: a number for a stored field, -1
// for the key, and an exception for an unknown name.
TEST(QTblDataManager, FieldNumbers) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", kClassCountDate);
  TestDataset ds;
  TQuorDataManager* dm = ConnectTable(dir.FolderManager(), ds);
  ASSERT_NE(dm, nullptr);
  EXPECT_EQ(dm->InternalGetFieldNo("ID"), -1);
  EXPECT_EQ(dm->InternalGetFieldNo("count"), 1);
  EXPECT_EQ(dm->InternalGetFieldNo("Date"), 2);
  EXPECT_EQ(MessageOf([&] { dm->InternalGetFieldNo("NOPE"); }),
            "Error in TQuorDataManager.InternalGetFieldNo - field \"NOPE\" not found!");
  dm->DisconnectDataset(&ds);
}

TEST(QTblDataManager, DatasetsShareOneObject) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", kClassCountDate);
  TQuorDatabaseManager* mgr = dir.FolderManager();
  TestDataset a, b, memory, temporary;
  memory.inMemory = true;
  temporary.temporary = true;
  TQuorDataManager* dm = ConnectTable(mgr, a);
  ASSERT_NE(dm, nullptr);
  // Table names are matched without regard to case, so "t" finds the object registered for "T" and
  // no second manager works on the same file.
  EXPECT_EQ(zrGetDataManager("t", mgr), dm);
  EXPECT_EQ(dm->ConnectDataset(&b), kOpenOk);
  EXPECT_EQ(dm->DatasetCount(), 2);
  EXPECT_EQ(MessageOf([&] { dm->ConnectDataset(&memory); }),
            "TQuorDataManager.ConnectDataset - Cannot open dataset in both InMemory and other modes.");
  EXPECT_EQ(MessageOf([&] { dm->ConnectDataset(&temporary); }),
            "TQuorDataManager.ConnectDataset - Cannot open dataset in both Temporary and other modes.");
  // Both see a record appended through the shared object.
  dm->zrAppendRecord(RecordWriter(*dm).Str(0, "shared").Data(), 0);
  dm->DisconnectDataset(&b);
  EXPECT_EQ(dm->DatasetCount(), 1);
  // The size is taken while the manager is still registered, so the last disconnect must lower it
  // by exactly one. After that dm points to a freed object and is assigned again before its next
  // use.
  const size_t before = EngineRegistries().dataManagers.size();
  dm->DisconnectDataset(&a);  // the last one frees the object and closes the table
  EXPECT_EQ(EngineRegistries().dataManagers.size(), before - 1);
  TestDataset again;
  dm = ConnectTable(mgr, again);
  ASSERT_NE(dm, nullptr);
  EXPECT_EQ(dm->RecordCount(), 1);
  EXPECT_EQ(testing::StrOf(*dm, dm->GetRecordPtr(0), 0), "shared");
  dm->DisconnectDataset(&again);
}

// The store mode is worked out from the connected datasets, so asking before one is connected is
// an error and not a default answer.
TEST(QTblDataManager, StoreModeDetection) {
  TableTestDir dir;
  TQuorDataManager* dm = zrGetDataManager("T", dir.FolderManager());
  EXPECT_EQ(MessageOf([&] { dm->DetectFileStoreMode(); }),
            "TQuorDataManager.DetectFileStoreMode - there is no datasets, datasetList.count = 0");
  TQuorDataManager::Free(dm);
}

// Runs the same create, append and reopen path inside a container, with one index defined by hand
// next to the automatic ones.
TEST(QTblDataManager, TableInContainerSurvivesReopen) {
  TableTestDir dir;
  TQuorDatabaseManager* mgr = dir.ContainerManager();
  MakeTable(mgr, "Test", kClassCountDate, {{"ByCount", "COUNT", "", "", kIndexOptDescending}}, true);
  {
    TestDataset ds;
    ds.table = "Test";
    TQuorDataManager* dm = ConnectTable(mgr, ds);
    ASSERT_NE(dm, nullptr);
    for (int i = 0; i < 25; ++i) dm->zrAppendRecord(RecordWriter(*dm).Str(0, "k" + std::to_string(i % 7)).Int(1, i).Data(), 0);
    dm->zrDeleteRecord(0, 3);
    dm->DisconnectDataset(&ds);
  }
  FinalizeEngine();  // closes the container file
  // The manager has to be fetched again, as the pointer from before FinalizeEngine must not be
  // used any more.
  mgr = dir.ContainerManager();
  TestDataset ds;
  ds.table = "Test";
  TQuorDataManager* dm = ConnectTable(mgr, ds);
  ASSERT_NE(dm, nullptr);
  EXPECT_EQ(dm->RecordCount(), 24);
  // Deleting a record does not lower the counter: 25 appends and one delete leave 24 records and a
  // counter of 25, so the id is not handed out again.
  EXPECT_EQ(dm->AutoIncCounter(), 25);
  const int byCount = dm->InternalGetIndexNo("ByCount");
  ASSERT_GE(byCount, 0);
  ASSERT_EQ(dm->Indexes().EntryCount(byCount), 24);
  // Descending by COUNT: 24, 23, ... with 3 gone.
  EXPECT_EQ(testing::IntOf(*dm, dm->GetRecordPtr(dm->Indexes().Entry(byCount, 0)), 1), 24);
  // The strict comparison is possible because each record got its own COUNT value from the loop;
  // equal values would make it fail even with a correct order.
  for (int32_t p = 1; p < 24; ++p)
    EXPECT_GT(testing::IntOf(*dm, dm->GetRecordPtr(dm->Indexes().Entry(byCount, p - 1)), 1),
              testing::IntOf(*dm, dm->GetRecordPtr(dm->Indexes().Entry(byCount, p)), 1));
  dm->DisconnectDataset(&ds);
}

// The file is turned into an older one by patching its version to 2.0 and removing its index file.
// Although the table was created without automatic indexes, the open must add them, and it must
// store the new version on disk as well as in memory.
TEST(QTblDataManagerMore, OlderTablesAreConvertedAtOpen) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", {Field("CLASS", ftString, 20), Field("DATE", ftDate)});
  std::vector<uint8_t> dat = dir.Read("T.dat");
  const double old = 2.0;
  std::memcpy(&dat[40], &old, 8);
  dir.Write("T.dat", dat);
  std::filesystem::remove(dir.File("T.idx"));
  TestDataset ds;
  TQuorDataManager* dm = zrGetDataManager("T", dir.FolderManager());
  ASSERT_EQ(dm->ConnectDataset(&ds), kOpenOk);
  EXPECT_EQ(dm->TableVersion(), 2.2);
  std::vector<std::string> names;
  for (int i = 0; i < dm->IndexCount(); ++i) names.push_back(dm->Indexes().IndexInfo(i).name);
  EXPECT_EQ(names, (std::vector<std::string>{"@id", "@@CLASS", "@CLASS", "@DATE"}));
  dm->DisconnectDataset(&ds);
  double stored;
  // The vector returned by Read is a temporary that lives until the end of this statement, so the
  // bytes have to be copied within it.
  std::memcpy(&stored, &dir.Read("T.dat")[40], 8);
  EXPECT_EQ(stored, 2.2);
}

TEST(QTblDataManagerMore, InMemoryTableReachesDiskOnlyThroughSaveTable) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", {Field("CLASS", ftString, 20)});
  const int64_t empty = dir.Size("T.dat");
  TestDataset ds;
  ds.inMemory = true;
  TQuorDataManager* dm = zrGetDataManager("T", dir.FolderManager());
  ASSERT_EQ(dm->ConnectDataset(&ds), kOpenOk);
  EXPECT_EQ(dm->FileStoreMode(), fsmMemory);
  dm->zrAppendRecord(RecordWriter(*dm).Str(0, "in memory").Data(), 0);
  dm->FlushBuffers();
  // A flush leaves the file alone in memory mode; the later growth by exactly one record size
  // therefore comes from SaveTable.
  EXPECT_EQ(dir.Size("T.dat"), empty);
  dm->SaveTable();
  EXPECT_EQ(dir.Size("T.dat"), empty + dm->Layout().recordSize);
  dm->DisconnectDataset(&ds);
  TestDataset onDisk;
  // The last disconnect dropped the in-memory table, so this new manager can only find the record
  // if it was really written to the file.
  dm = zrGetDataManager("T", dir.FolderManager());
  ASSERT_EQ(dm->ConnectDataset(&onDisk), kOpenOk);
  ASSERT_EQ(dm->RecordCount(), 1);
  EXPECT_EQ(testing::StrOf(*dm, dm->GetRecordPtr(0), 0), "in memory");
  dm->DisconnectDataset(&onDisk);
}

// Design mode: the password prompt stands in for a missing password, and changes made by
// another program since the open are not overwritten.
class DesignModeOn {
 public:
  // Design mode is global to the engine. Tying it to an object switches it off even when a failed
  // ASSERT leaves the test early.
  DesignModeOn() { SetDesignMode(true); }
  ~DesignModeOn() {
    SetDesignMode(false);
    // The prompt set by a test refers to that test's local variables, so it must not stay
    // installed once the test has ended.
    SetPasswordPrompt(nullptr);
  }
};

TEST(QTblDataManagerDesign, PromptAsksUntilThePasswordIsRight) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", {Field("A", ftInteger)}, {}, false, "pw", true);
  {
    // One record is stored first because an empty encrypted table accepts any non-empty password,
    // and the prompt's "wrong" would then already open it.
    TestDataset ds;
    ds.password = "pw";
    TQuorDataManager* dm = zrGetDataManager("T", dir.FolderManager());
    ASSERT_EQ(dm->ConnectDataset(&ds), kOpenOk);
    dm->zrAppendRecord(RecordWriter(*dm).Int(0, 1).Data(), 0);
    dm->DisconnectDataset(&ds);
  }
  DesignModeOn design;
  std::vector<std::string> answers = {"wrong", "pw"};
  int asked = 0;
  // Returning false means the user cancelled. The first run gives "wrong", is asked again and
  // gives "pw", which makes two calls; with the answers cleared, the second run cancels at once.
  SetPasswordPrompt([&](const std::string& table, std::string& password) {
    EXPECT_EQ(table, "T");
    if (asked >= static_cast<int>(answers.size())) return false;
    password = answers[static_cast<size_t>(asked++)];
    return true;
  });
  TestDataset ds;
  TQuorDataManager* dm = zrGetDataManager("T", dir.FolderManager());
  ASSERT_EQ(dm->ConnectDataset(&ds), kOpenOk);
  EXPECT_EQ(asked, 2);
  dm->DisconnectDataset(&ds);

  answers.clear();
  asked = 0;
  dm = zrGetDataManager("T", dir.FolderManager());
  // A cancelled prompt has its own answer code, distinct from a bad password, and leaves the
  // manager without a dataset, so it is freed here.
  EXPECT_EQ(dm->ConnectDataset(&ds), kOpenPromptCancelled);
  TQuorDataManager::Free(dm);
}

TEST(QTblDataManagerDesign, ChangesFromOutsideAreNotOverwritten) {
  TableTestDir dir;
  MakeTable(dir.FolderManager(), "T", {Field("A", ftInteger)});
  DesignModeOn design;
  TestDataset ds;
  TQuorDataManager* dm = zrGetDataManager("T", dir.FolderManager());
  ASSERT_EQ(dm->ConnectDataset(&ds), kOpenOk);
  dm->zrAppendRecord(RecordWriter(*dm).Int(0, 1).Data(), 0);
  // The file is read, changed and written back while the table is open, which is how another
  // program's write looks to the manager.
  std::vector<uint8_t> dat = dir.Read("T.dat");
  dat[52] = 77;  // another program's change counter
  dir.Write("T.dat", dat);
  EXPECT_EQ(MessageOf([&] { dm->FlushBuffers(); }),
            "TQuorDataManager.FlushBuffers - Cannot write changes in table, as it was modified outside IDE.");
  // The close raises to its caller after closing the table.
  EXPECT_EQ(MessageOf([&] { dm->DisconnectDataset(&ds); }),
            "TQuorDataManager.CloseTable - Cannot flush changes. Probably the table is opened by other application.");
  // The byte is still 77, so neither the failed flush nor the close wrote its own header over the
  // change from outside.
  EXPECT_EQ(dir.Read("T.dat")[52], 77);
}

}  // namespace
}  // namespace quor
