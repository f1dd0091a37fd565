// Runs the built qdb binary on a container holding a table made through the table engine:
// tables, schema, dump and the table part of check.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/database/QuorDatabase.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/database/Registries.h"
#include "engine/files/AbstractFile.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/rtl/Strings.h"

#include "QdbTestSupport.h"

namespace quor {
namespace {

using qdbtest::Result;
namespace fs = std::filesystem;

using enum TFieldCode;

// Builds a small table in this process through the engine, then lets the tests run qdb on the
// container and compare exit codes and output with the values stored here. MakeTable has to come
// first in a test, since the Start::Container setup is followed by no other table creation. Patch
// and the index read open and close the container themselves, so no engine connection is left open
// while a command runs.
class QdbTables : public qdbtest::QdbTest {
 protected:
  QdbTables() : QdbTest("quor_qdbt_", "Results.qdb", qdbtest::Start::Container) {}

  // The results table's shape, with three records (one with nulls), closed again.
  void MakeTable() {
    TQuorDatabase db;
    db.SetDatabaseFileName(file_);
    db.SetConnected(true);
    TQuorDatabaseManager* mgr = GetDatabaseManager(file_);
    TQuorDataManager* dm = zrGetDataManager("Test", mgr);
    // The field order matters: the rows below are filled through f[0] to f[3], meaning CLASS,
    // NAME, SCORE and WHEN. ByScore is descending, which the schema test expects to see again.
    dm->CreateTable({{"CLASS", FieldCode(ftString), 10, false},
                     {"NAME", FieldCode(ftString), 40, false},
                     {"SCORE", FieldCode(ftInteger), 0, false},
                     {"WHEN", FieldCode(ftDate), 0, false}},
                    {{"ByScore", "SCORE", "", "", kIndexOptDescending}}, 1000, true);
    // The manager that created the table is given back and another taken, so the records go in
    // through a table opened from the container.
    TQuorDataManager::Free(dm);
    TPlainTableDataset ds("Test");
    dm = zrGetDataManager("Test", mgr);
    ASSERT_EQ(dm->ConnectDataset(&ds), kOpenOk);
    struct Row {
      const char* cls;
      const char* name;
      int32_t score;
      // Day number with 0001-01-01 as day 1: 739000 is 2024-04-24 and 693594 is 1899-12-30. The 0
      // in the last row is not stored, because a null cls skips the date as well.
      int32_t day;
    } rows[] = {{"9\xC0", "\xC8\xE2\xE0\xED\xEE\xE2, \"\xC8.\"", 5, 739000}, {"10", "Smith", 3, 693594}, {nullptr, nullptr, 4, 0}};
    const TRecordLayout& l = dm->Layout();
    for (const Row& row : rows) {
      std::vector<uint8_t> rec(static_cast<size_t>(l.BufferSize()));
      // The id is one past the counter, read afresh for each row, so the three records get ids 1,
      // 2 and 3 and the counter ends at 3.
      l.InitRecord(rec.data(), dm->AutoIncCounter() + 1);
      const auto& f = dm->FieldHeaders();
      // Null cls stands for the whole group CLASS, NAME and WHEN. Writing the bytes is not enough:
      // each field filled also has its null mark cleared. strcpy does no bounds check, so new row
      // texts must stay within the 10 and 40 characters declared above.
      if (row.cls) {
        std::strcpy(reinterpret_cast<char*>(FieldData(rec.data(), f[0])), row.cls);
        std::strcpy(reinterpret_cast<char*>(FieldData(rec.data(), f[1])), row.name);
        l.SetNull(rec.data(), f[0], false);
        l.SetNull(rec.data(), f[1], false);
        std::memcpy(FieldData(rec.data(), f[3]), &row.day, 4);
        l.SetNull(rec.data(), f[3], false);
      }
      std::memcpy(FieldData(rec.data(), f[2]), &row.score, 4);
      l.SetNull(rec.data(), f[2], false);
      dm->zrAppendRecord(rec.data(), 0);
    }
    dm->DisconnectDataset(&ds);
    db.SetConnected(false);
    FinalizeEngine();
  }

  // Overwrites bytes of an inner file of the container through the engine.
  void Patch(const std::string& inner, int32_t offset, const std::vector<uint8_t>& bytes) {
    TQuorDatabase db;
    db.SetDatabaseFileName(file_);
    db.SetConnected(true);
    TQuorDatabaseManager* mgr = GetDatabaseManager(file_);
    TAbstractFile* f = mgr->OpenFile(inner, 0, false, false, false);
    ASSERT_NE(f, nullptr);
    f->SetPosition(offset);
    f->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    mgr->CloseFile(f);
    db.SetConnected(false);
    FinalizeEngine();
  }
};

// What a reader of the kit's folder must leave as it found it: every file's bytes and times.
std::map<std::string, std::pair<std::string, fs::file_time_type>> FolderState(const fs::path& dir) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> state;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name[0] == '.') continue;  // the runs' own input and output
    // The time is kept beside the bytes so that a rewrite with identical content still shows up.
    state[name] = {qdbtest::Slurp(e.path()), fs::last_write_time(e.path())};
  }
  return state;
}

TEST_F(QdbTables, ReadOnlyCommandsWriteNothing) {
  MakeTable();
  const auto before = FolderState(dir_);
  // Without this an empty snapshot would let the comparisons below pass having compared nothing.
  ASSERT_TRUE(before.count("Results.qdb"));
  // The leading dot keeps this output out of FolderState, so export and get may write it without
  // counting as a change.
  const std::string out = (dir_ / ".copy").string();
  const std::vector<std::vector<std::string>> commands = {
      {"tables", file_},
      {"schema", file_, "Test"},
      {"dump", file_, "Test"},
      {"dump", file_, "Test", "--index", "ByScore", "--filter", "SCORE > 3"},
      {"export", file_, "Test", "--csv", out},
      {"locate", file_, "Test", "SCORE", "3"},
      {"ls", file_},
      {"get", file_, "Test.dat", out},
      {"check", file_},
  };
  for (const auto& c : commands) {
    const Result r = Run(c);
    EXPECT_EQ(r.code, 0) << c[0] << ": " << r.err;
  }
  // A command that fails after its open writes nothing either.
  EXPECT_NE(Run({"get-blob", file_, "Test", "NAME", "0", out}).code, 0);
  const auto after = FolderState(dir_);
  // Equal sizes together with every earlier name being found again mean that the set of files is
  // the same.
  EXPECT_EQ(after.size(), before.size()) << "a reader made or removed a file";
  for (const auto& [name, state] : before) {
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_TRUE(after.at(name).first == state.first) << name << " changed";
    EXPECT_TRUE(after.at(name).second == state.second) << name << " was touched";
  }
}

TEST_F(QdbTables, TablesSchemaDumpAndCheck) {
  MakeTable();
  const Result tables = Run({"tables", file_});
  ASSERT_EQ(tables.code, 0) << tables.err;
  EXPECT_NE(tables.out.find("Test"), std::string::npos) << tables.out;
  EXPECT_NE(tables.out.find("         3       4     2.20"), std::string::npos) << tables.out;

  // The table was created as "Test"; the lower-case name must find it too.
  const Result schema = Run({"schema", file_, "test"});
  ASSERT_EQ(schema.code, 0) << schema.err;
  for (const char* part : {"primary key       id (AutoInc counter 3)", "records           3",
                           "record size       96 bytes", "CLASS                String         11     10",
                           "WHEN                 Date            8      0     56 no", "@@NAME",
                           "key: NAME ci; options: case-insensitive", "ByScore              key: SCORE desc; options: descending"})
    EXPECT_NE(schema.out.find(part), std::string::npos) << part << "\n" << schema.out;

  const Result dump = Run({"dump", file_, "Test"});
  ASSERT_EQ(dump.code, 0) << dump.err;
  // Text is stored in single bytes and printed as UTF-8: the stored byte C0 comes out as D0 90.
  // Nulls print as empty cells, so record 3 has an empty WHEN while record 2 shows a real date.
  // Quotes and commas stay as they are in this form.
  EXPECT_EQ(dump.out,
            "id\tCLASS\tNAME\tSCORE\tWHEN\n"
            "1\t9\xD0\x90\t\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2, \"\xD0\x98.\"\t5\t2024-04-24\n"
            "2\t10\tSmith\t3\t1899-12-30\n"
            "3\t\t\t4\t\n");
  const Result csv = Run({"dump", file_, "Test", "--csv"});
  ASSERT_EQ(csv.code, 0) << csv.err;
  // In CSV the name holds a comma and quotes, so it is enclosed in quotes and its inner quotes are
  // doubled; the plain cells stay bare.
  EXPECT_NE(csv.out.find("1,9\xD0\x90,\"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2, \"\"\xD0\x98.\"\"\",5,2024-04-24\n"),
            std::string::npos)
      << csv.out;

  const Result check = Run({"check", file_});
  EXPECT_EQ(check.code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("table Test: ok"), std::string::npos) << check.out;

  const Result missing = Run({"dump", file_, "Nope"});
  // A command that cannot do its work answers 1, whereas check answers 3 when it finds damage, as
  // the next test expects.
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("no table Nope"), std::string::npos) << missing.err;
}

TEST_F(QdbTables, CheckFindsDamagedIndexAndCounter) {
  MakeTable();
  // The first index (@id) is stored after the definitions; swap its first two entries.
  const std::string idx = [&] {
    TQuorDatabase db;
    db.SetDatabaseFileName(file_);
    db.SetConnected(true);
    TAbstractFile* f = GetDatabaseManager(file_)->OpenFile("Test.idx", 0, true, false, false);
    std::string bytes(static_cast<size_t>(f->Size()), '\0');
    f->ReadBuffer(bytes.data(), f->Size());
    GetDatabaseManager(file_)->CloseFile(f);
    db.SetConnected(false);
    FinalizeEngine();
    return bytes;
  }();
  // Eight indexes of one key part, 3 records each: the arrays are the last 8 x 12 bytes.
  const int32_t arrays = static_cast<int32_t>(idx.size()) - 8 * 12;
  // Record numbers count from 0, low byte first. The @id array 0, 1, 2 becomes 1, 0, 2, so the ids
  // read 2, 1, 3 and the order first breaks at entry 1.
  Patch("Test.idx", arrays, {1, 0, 0, 0, 0, 0, 0, 0});
  Result check = Run({"check", file_});
  EXPECT_EQ(check.code, 3) << check.out << check.err;
  EXPECT_NE(check.out.find("index @id is out of key order at entry 1"), std::string::npos) << check.out;

  // Puts the first two entries back to 0, 1, so that the exit code 3 below comes from the counter
  // and not from the index.
  Patch("Test.idx", arrays, {0, 0, 0, 0, 1, 0, 0, 0});
  Patch("Test.dat", 0, {1, 0, 0, 0});  // AutoInc counter below the ids given
  check = Run({"check", file_});
  EXPECT_EQ(check.code, 3);
  // With the counter at 1, record 0 (id 1) still fits and record 1 (id 2) is the first above it.
  EXPECT_NE(check.out.find("record 1 has id 2, above the AutoInc counter 1"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace quor
