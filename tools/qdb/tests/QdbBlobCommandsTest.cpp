// Runs the built qdb binary on a container holding a table with BLOB fields: dump shows values by
// size and check text, get-blob writes one value out, check verifies the BLOB storage.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/container/QSFSPassword.h"
#include "engine/database/QuorDatabase.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/database/Registries.h"
#include "engine/files/AbstractFile.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/BlobStream.h"

#include "QdbTestSupport.h"

namespace quor {
namespace {

using qdbtest::Result;
using qdbtest::Slurp;

using enum TFieldCode;

std::string Text(size_t n) {
  std::string s;
  while (s.size() < n) s += "line " + std::to_string(s.size()) + "\n";
  return s.substr(0, n);
}

class QdbBlobs : public qdbtest::QdbTest {
 protected:
  QdbBlobs() : QdbTest("quor_qdbb_", "Docs.qdb", qdbtest::Start::Container) {}

  // Table Docs (TITLE, BODY memo, PIC blob), compressed and encrypted: three records, the second
  // without values.
  void MakeTable() {
    TQuorDatabase db;
    db.SetDatabaseFileName(file_);
    db.SetConnected(true);
    TQuorDatabaseManager* mgr = GetDatabaseManager(file_);
    TQuorDataManager* dm = zrGetDataManager("Docs", mgr);
    // These settings go in before CreateTable, which takes none of them as an argument.
    dm->SetBLOBCompression(clFastest);
    dm->SetBLOBBlockSize(128);
    dm->SetEncrypted(true);
    dm->SetPassword("tpw");
    dm->CreateTable({{"TITLE", FieldCode(ftString), 10, false},
                     {"BODY", FieldCode(ftMemo), 0, false},
                     {"PIC", FieldCode(ftBlob), 0, false}},
                    {}, 1000, false);
    TQuorDataManager::Free(dm);
    // The table is encrypted by now, so the dataset has to carry the same password for the connect
    // to succeed.
    TPlainTableDataset ds("Docs", "tpw");
    dm = zrGetDataManager("Docs", mgr);
    ASSERT_EQ(dm->ConnectDataset(&ds), kOpenOk);
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> rec(static_cast<size_t>(dm->Layout().BufferSize()));
      // Ids count from 1 while record numbers count from 0: records 0, 1 and 2 get the ids 1, 2
      // and 3.
      dm->Layout().InitRecord(rec.data(), dm->AutoIncCounter() + 1);
      // Runs for the second record too, although no value is written there, so that the number i
      // given to WriteBLOBValue fits the table record appended below.
      dm->zrAddBLOBRecord();
      if (i != 1) {
        // Field 1 is BODY and field 2 is PIC; TITLE is left alone and shows as an empty cell. The
        // explicit length 6 is needed because the picture bytes contain a zero, where a plain C
        // string would end.
        for (auto [field, value] : {std::pair{1, Text(1000 + i)}, std::pair{2, std::string("\x89PNG\0\1", 6)}}) {
          TBlobMemoryStream s;
          s.WriteAll(value);
          dm->WriteBLOBValue(&s, field, i);
          // The null flag sits in the record buffer, apart from the BLOB value, so it has to be
          // cleared before the buffer is appended.
          dm->Layout().SetNull(rec.data(), dm->FieldHeaders()[static_cast<size_t>(field)], false);
        }
      }
      dm->zrAppendRecord(rec.data(), 0);
    }
    dm->DisconnectDataset(&ds);
    db.SetConnected(false);
    FinalizeEngine();
  }

  // Runs work on one inner file of the container, opened by its stored name. The reference is good
  // only during the call, since the file is closed right after it.
  void WithInnerFile(const std::string& inner, const std::function<void(TAbstractFile&)>& work) {
    TQuorDatabase db;
    db.SetDatabaseFileName(file_);
    db.SetConnected(true);
    TQuorDatabaseManager* mgr = GetDatabaseManager(file_);
    TAbstractFile* f = mgr->OpenFile(inner, 0, false, false, false);
    ASSERT_NE(f, nullptr);
    work(*f);
    mgr->CloseFile(f);
    db.SetConnected(false);
    FinalizeEngine();
  }
};

TEST_F(QdbBlobs, DumpGetBlobAndCheck) {
  MakeTable();
  // Size and checksum are those of the value as written, so the expected text does not depend on
  // compression or encryption.
  const std::string crc0 = BufferCrcText(Text(1000).data(), 1000);
  const std::string crcPic = BufferCrcText("\x89PNG\0\1", 6);
  const Result dump = Run({"dump", file_, "Docs", "--table-password", "tpw"});
  ASSERT_EQ(dump.code, 0) << dump.err;
  EXPECT_EQ(dump.out, "id\tTITLE\tBODY\tPIC\n"
                      "1\t\t[1000 bytes, crc " + crc0 + "]\t[6 bytes, crc " + crcPic + "]\n"
                      "2\t\t\t\n"
                      "3\t\t[1002 bytes, crc " + BufferCrcText(Text(1002).data(), 1002) + "]\t[6 bytes, crc " +
                          crcPic + "]\n");
  // Through the dataset the same texts come from the values themselves.
  const Result byIndex = Run({"dump", file_, "Docs", "--table-password", "tpw", "--fields", "BODY"});
  ASSERT_EQ(byIndex.code, 0) << byIndex.err;
  EXPECT_NE(byIndex.out.find("[1000 bytes, crc " + crc0 + "]"), std::string::npos) << byIndex.out;

  const std::string out = (dir_ / "body.txt").string();
  // The field is found regardless of letter case. Without --id the number counts from 0, so 2 is
  // the third record, whose text has 1000 + 2 characters.
  Result get = Run({"get-blob", file_, "Docs", "body", "2", out, "--table-password", "tpw"});
  ASSERT_EQ(get.code, 0) << get.err;
  EXPECT_EQ(Slurp(out), Text(1002));
  // With --id the 1 means the first record, which has a picture; as a record number it would mean
  // the second, which has none.
  get = Run({"get-blob", file_, "Docs", "PIC", "1", "-", "--id", "--table-password", "tpw"});
  ASSERT_EQ(get.code, 0) << get.err;
  EXPECT_EQ(get.out, std::string("\x89PNG\0\1", 6));
  // A missing value still succeeds and writes an empty file. The file held 1002 bytes from the
  // first call, so this also shows that old content is replaced.
  get = Run({"get-blob", file_, "Docs", "BODY", "1", out, "--table-password", "tpw"});
  ASSERT_EQ(get.code, 0) << get.err;
  EXPECT_EQ(Slurp(out), "");

  struct Refusal {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // Only a RECNO that is no number is a bad command line (2); the others fail on the table's
  // contents (1). Record 3 is the first one past the valid range 0 to 2.
  for (const Refusal& r : {Refusal{{"Docs", "TITLE", "0"}, 1, "field TITLE of table Docs is not a BLOB field"},
                           Refusal{{"Docs", "NOPE", "0"}, 1, "table Docs has no field NOPE"},
                           Refusal{{"Docs", "BODY", "3"}, 1, "table Docs has 3 records"},
                           Refusal{{"Docs", "BODY", "x"}, 2, "RECNO must be a number"},
                           Refusal{{"Nope", "BODY", "0"}, 1, "no table Nope"}}) {
    std::vector<std::string> args = {"get-blob", file_};
    args.insert(args.end(), r.args.begin(), r.args.end());
    args.insert(args.end(), {out, "--table-password", "tpw"});
    const Result res = Run(args);
    EXPECT_EQ(res.code, r.code) << r.message;
    EXPECT_NE(res.err.find(r.message), std::string::npos) << res.err;
  }
  EXPECT_NE(Run({"get-blob", file_, "Docs", "BODY", "0", out}).err.find("give its password with --table-password"),
            std::string::npos);

  const Result check = Run({"check", file_, "--table-password", "tpw"});
  EXPECT_EQ(check.code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("table Docs: ok"), std::string::npos) << check.out;
}

TEST_F(QdbBlobs, CheckReportsDamagedBlobStorage) {
  MakeTable();
  // A stored byte of the first value altered: that value no longer reads back.
  WithInnerFile("Docs.bdf", [](TAbstractFile& f) {
    uint8_t b = 0;
    f.SetPosition(20);
    f.ReadBuffer(&b, 1);
    b ^= 0x40;
    // Reading moved the position on by one, so it is set back to write over the same byte. The XOR
    // toggles one bit, so the byte is sure to differ.
    f.SetPosition(20);
    f.WriteBuffer(&b, 1);
  });
  Result check = Run({"check", file_, "--table-password", "tpw"});
  EXPECT_EQ(check.code, 3) << check.out << check.err;
  EXPECT_NE(check.out.find("record 0, field BODY: Error in TQuorDataManager.zrReadBLOBValue"), std::string::npos)
      << check.out;
  // The same damage gives code 1 here: 3 is kept for check.
  const Result get = Run({"get-blob", file_, "Docs", "BODY", "0", "-", "--table-password", "tpw"});
  EXPECT_EQ(get.code, 1);
  EXPECT_NE(get.err.find("the value cannot be read"), std::string::npos) << get.err;

  // T.bdf cut short: the parts of the last value lie outside it.
  WithInnerFile("Docs.bdf", [](TAbstractFile& f) { f.SetSize(f.Size() - 128); });
  check = Run({"check", file_, "--table-password", "tpw"});
  EXPECT_EQ(check.code, 3) << check.out << check.err;
  EXPECT_NE(check.out.find("does not lie inside the"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace quor
