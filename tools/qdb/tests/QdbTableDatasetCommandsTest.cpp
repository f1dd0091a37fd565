// Runs the built qdb binary for the commands that go through the engine's dataset: append, and
// dump with --index and --fields.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "platform/os/File.h"

#include "QdbTestSupport.h"

namespace quor {
namespace {

using qdbtest::Result;


// Each test gets a container holding one empty table, Test, built in-process by SetUp. The tests
// then drive separate qdb processes against that same file and compare exit codes and exact
// output.
class QdbDatasetCommands : public qdbtest::QdbTest {
 protected:
  QdbDatasetCommands() : QdbTest("quor_qdbd_", "Results.qdb", qdbtest::Start::Container) {}

  void SetUp() override {
    QdbTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // table would be created in a container that may not exist.
    if (HasFatalFailure()) return;
    // The results table's shape, with an index of the user's.
    TQuorDatabase db;
    db.SetDatabaseFileName(file_);
    db.SetDatabaseName("Test");
    TQuorTable t;
    t.SetDatabaseName("Test");
    t.SetTableName("Test");
    t.FieldDefs().Add("CLASS", ftString, 10);
    t.FieldDefs().Add("NAME", ftString, 40);
    t.FieldDefs().Add("COUNT", ftInteger);
    t.FieldDefs().Add("DATE", ftDate);
    // Descending order is what puts COUNT 12 before 10 and 7 in the dump test.
    t.IndexDefs().Add("ByCount", "COUNT", ixDescending);
    t.InternalCreateTable();
  }
};

TEST_F(QdbDatasetCommands, AppendThenDumpInIndexOrder) {
  // The rows cover field names in mixed case, UTF-8 Cyrillic text, a number with a leading zero, a
  // value with a comma and fields left out.
  const std::vector<std::vector<std::string>> rows = {
      {"class=9\xD0\x90", "Name=\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2", "COUNT=010", "DATE=05.03.2024"},
      {"CLASS=10", "NAME=Smith, J.", "COUNT=12"},
      {"NAME=Brown", "COUNT=7"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> args = {"append", file_, "Test"};
    args.insert(args.end(), rows[i].begin(), rows[i].end());
    const Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    // append prints the id of the new record; the table starts empty, so the ids run 1, 2, 3.
    EXPECT_EQ(r.out, std::to_string(i + 1) + "\n");
  }
  // The field list mixes ";" with "," and ignores case; the headings still come out as declared,
  // in the order asked for.
  Result r = Run({"dump", file_, "Test", "--index", "ByCount", "--fields", "NAME;count,Class"});
  ASSERT_EQ(r.code, 0) << r.err;
  // "010" was stored as a number and prints as 10. Brown has no CLASS, which leaves an empty last
  // column after the tab.
  EXPECT_EQ(r.out,
            "NAME\tCOUNT\tCLASS\n"
            "Smith, J.\t12\t10\n"
            "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\t10\t9\xD0\x90\n"
            "Brown\t7\t\n");
  r = Run({"dump", file_, "Test", "--index", "@@NAME", "--csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Through an index the id column comes last, while the plain dump below puts it first.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "CLASS,NAME,COUNT,DATE,id");
  // Brown directly before Smith shows the order by NAME; the comma inside the name forces the CSV
  // quotes.
  EXPECT_NE(r.out.find("\n,Brown,7,,3\n10,\"Smith, J.\",12,,2\n"), std::string::npos) << r.out;
  // Without the new options dump reads the stored records as before.
  r = Run({"dump", file_, "Test"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "id\tCLASS\tNAME\tCOUNT\tDATE");
}

TEST_F(QdbDatasetCommands, Refusals) {
  // Code 2 marks arguments that are malformed in themselves, code 1 a well-formed request that the
  // database or its data refuses.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"append", file_, "Test", "COUNT"}, 2, "qdb: append: expected FIELD=TEXT, got \"COUNT\"\n"},
      {{"append", file_, "Test", "NOPE=1"}, 1, "qdb: table Test has no field NOPE\n"},
      {{"append", file_, "Test", "COUNT=abc"}, 1, "qdb: 'abc' is not a valid integer value\n"},
      {{"append", file_, "Missing", "COUNT=1"}, 1, "qdb: TQuorDataset.OpenTable - table \"Missing\" does not exist.\n"},
      {{"dump", file_, "Test", "--index", "Nope"}, 1, "qdb: table Test has no index Nope (indexes: @id, @@CLASS, @CLASS, @@NAME, @NAME, @COUNT, @DATE, ByCount)\n"},
      {{"dump", file_, "Test", "--fields", "COUNT,X"}, 1, "qdb: table Test has no field X\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[3]);
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
  }
  // Nothing was stored by the refused appends.
  const Result r = Run({"dump", file_, "Test", "--fields", "id"});
  // A heading without rows means that the table is still empty.
  EXPECT_EQ(r.out, "id\n");
}

// Another program writing the file: append waits for it, up to --wait, and never stores into a
// connection it could only read.
TEST_F(QdbDatasetCommands, AppendWaitsForAnotherWriter) {
  // The lock lasts as long as the returned handle, which this test process owns.
  const auto hold = [&] {
    return os::File::Open(file_, os::Access::ReadWrite, os::Share::DenyWrite, os::Disposition::OpenExisting);
  };
  auto holder = hold();
  ASSERT_NE(holder, nullptr);
  Result r = Run({"append", file_, "Test", "NAME=Late", "--wait", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "qdb: " + file_ +
                       " cannot be opened: TQuorDatabaseManager.ConnectDatabase - database is held for writing by "
                       "another program (waited 1000 ms).\n");
  // The file is still held here, yet the result is 2 and not 1: a bad --wait value counts as wrong
  // use.
  EXPECT_EQ(Run({"append", file_, "Test", "NAME=x", "--wait", "soon"}).code, 2);
  // Let go while it waits: stored.
  FILE* waiting = ::popen((qdbtest::Quote(std::string(QUOR_BIN_DIR) + "/qdb") + " append " + qdbtest::Quote(file_) +
                           " Test NAME=Waited --wait 20 2>&1").c_str(),
                          "r");
  ASSERT_NE(waiting, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // This must come before fread, which blocks until the child ends its output.
  holder.reset();
  char out[64] = {};
  const size_t n = std::fread(out, 1, sizeof out - 1, waiting);
  EXPECT_EQ(::pclose(waiting), 0);
  // Id 1 also shows that the two refused appends stored nothing.
  EXPECT_EQ(std::string(out, n), "1\n");
  r = Run({"dump", file_, "Test", "--fields", "NAME"});
  EXPECT_EQ(r.out, "NAME\nWaited\n");
}

}  // namespace
}  // namespace quor
