// Damaged results files as a classroom meets them: the read commands' answers over them, and
// qdb recover rescuing what is readable into a new database that checks clean, the source left
// byte for byte as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/container/QSFSFileCtrl.h"
#include "engine/container/tests/KillTestSupport.h"
#include "engine/container/QSingleFileSystem.h"
#include "engine/database/QuorDatabase.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/database/Registries.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/BlobStream.h"
#include "platform/rtl/Strings.h"

#include "QdbTestSupport.h"

namespace quor {
namespace {

using qdbtest::Result;
using qdbtest::Slurp;
using qdbtest::Spit;

constexpr int kRecords = 20;  // about three and a half pages of result records

std::string Name(int i) { return "Иванов" + std::to_string(i) + " Пётр"; }

// Where byte `offset` of page `page` of the container lies in its first part file.
size_t At(int32_t page, int32_t offset) {
  return size_t(TQSFSHugeFile::kPartHeaderSize) + size_t(page) * 4096 + size_t(offset);
}

// Container pages of an inner file: its page-map pages and its data pages.
struct FilePages {
  std::vector<int32_t> maps, data;
};

class QdbRecover : public qdbtest::QdbTest {
 protected:
  QdbRecover() : QdbTest("quor_qdbr_", "Results.qdb", qdbtest::Start::Folder) {}

  void SetUp() override {
    QdbTest::SetUp();
    target_ = (dir_ / "Saved.qdb").string();
    ASSERT_EQ(Run({"init-results", file_}).code, 0);
    for (int i = 1; i <= kRecords; ++i)
      ASSERT_EQ(Run({"append", file_, "Test", "CLASS=9А", "NAME=" + Name(i), "TRUE_COUNT=" + std::to_string(i)}).code, 0);
  }

  FilePages PagesOf(const std::string& inner) {
    TQSingleFileSystem fs(file_, kModeRead, false, "", "", "", 4, 16);
    const TDirItem item = fs.Directory().ReadItem(fs.Directory().FindItem(inner));
    TIntegerArray *maps = nullptr, *data = nullptr;
    fs.PageMaps().GetMaps(item, maps, data);
    return {std::vector<int32_t>(maps->begin(), maps->end()), std::vector<int32_t>(data->begin(), data->end())};
  }

  // Where byte `offset` of Test.dat's directory item lies in the file.
  size_t ItemAt(int32_t offset) {
    TQSingleFileSystem fs(file_, kModeRead, false, "", "", "", 4, 16);
    const int32_t n = fs.Directory().FindItem("Test.dat");
    EXPECT_LT(n, 7);  // on the first directory page
    return At(fs.PageFile().FirstDirPageNo(), 32 + n * 512 + offset);
  }

  // The stored bytes of record i's name (1-based), found in the raw file.
  size_t NameOffset(const std::string& raw, int i) {
    const size_t at = raw.find(Utf8ToAnsi(Name(i)));
    EXPECT_NE(at, std::string::npos);
    return at;
  }

  void Damage(size_t offset, uint8_t flip) {
    std::string raw = Slurp(file_);
    raw[offset] = static_cast<char>(raw[offset] ^ flip);
    Spit(file_, raw);
  }

  // The names qdb dump shows, by record id.
  std::vector<std::string> Names(const std::string& file) {
    const Result r = Run({"dump", file, "Test", "--csv"});
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> names(kRecords + 1);
    size_t pos = r.out.find('\n') + 1;
    while (pos < r.out.size()) {
      const size_t end = r.out.find('\n', pos);
      const std::string line = r.out.substr(pos, end - pos);
      const size_t c1 = line.find(','), c2 = line.find(',', c1 + 1), c3 = line.find(',', c2 + 1);
      const int id = std::stoi(line.substr(0, c1));
      if (id >= 1 && id <= kRecords) names[size_t(id)] = line.substr(c2 + 1, c3 - c2 - 1);
      pos = end + 1;
    }
    return names;
  }

  // Recovers into the target; checks that the source is untouched and the target clean, and
  // answers recover's result.
  Result Recover() {
    const std::string before = Slurp(file_);
    const Result r = Run({"recover", file_, target_});
    EXPECT_EQ(Slurp(file_), before) << "recover changed its source";
    const Result check = Run({"check", target_});
    EXPECT_EQ(check.code, 0) << r.out << check.out;
    return r;
  }

  std::string target_;
};

TEST_F(QdbRecover, FlippedByteInAStoredNameLosesOnlyThatValue) {
  const std::string raw = Slurp(file_);
  // One bit of a Cyrillic letter: "а" becomes "`", which no typed name holds.
  Damage(NameOffset(raw, 12) + 7, 0x80);

  // The read commands show what they can and say that something is damaged.
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"check", file_}, 3},
      {{"dump", file_, "Test"}, 3},
      {{"dump", file_, "Test", "--filter", "CLASS = '9А'"}, 3},
      {{"export", file_, "Test", "--csv", (dir_ / "out.csv").string()}, 3},
      {{"schema", file_, "Test"}, 3},
      {{"get", file_, "Test.dat", (dir_ / "Test.dat").string()}, 3},
      {{"tables", file_}, 0},  // the table header's page is sound
      {{"ls", file_}, 0},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << ": " << r.out << r.err;
  }
  const Result dump = Run({"dump", file_, "Test"});
  EXPECT_NE(dump.err.find("could not be read"), std::string::npos) << dump.err;
  EXPECT_NE(dump.err.find("checksum mismatch"), std::string::npos) << dump.err;
  EXPECT_NE(dump.out.find(Name(1)), std::string::npos);
  EXPECT_EQ(dump.out.find(Name(13)), std::string::npos) << "a record of the damaged page is shown";

  const Result r = Recover();
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("20 records saved, 1 of them with damaged values left empty"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("record 11 (id 12): saved with NAME empty"), std::string::npos) << r.out;
  // The damage is the one byte: the other records of its page need no checking by hand.
  EXPECT_EQ(r.out.find("check it by hand"), std::string::npos) << r.out;
  const std::vector<std::string> names = Names(target_);
  for (int i = 1; i <= kRecords; ++i) EXPECT_EQ(names[size_t(i)], i == 12 ? "" : Name(i)) << i;
  // The results table is usable again: the tester's append goes on from the last id.
  const Result append = Run({"append", target_, "Test", "NAME=Новый"});
  EXPECT_EQ(append.out, std::to_string(kRecords + 1) + "\n") << append.err;
}

TEST_F(QdbRecover, RescuesEveryReadableRecordOfEachDamage) {
  struct Case {
    const char* what;
    int code;        // of recover
    int tablesCode;  // of tables, which reads each table header alone
    // Damages the file; answers the record ids whose names cannot come back.
    std::function<std::vector<int>()> damage;
  } cases[] = {
      {"damaged page map", 3, 3,
       [this] {
         // An entry of Test.dat's page map made to point outside the container.
         const FilePages p = PagesOf("Test.dat");
         std::string raw = Slurp(file_);
         std::memset(&raw[At(p.maps[0], 32 + 4 * 2)], 0x7F, 4);
         Spit(file_, raw);
         // Files grow by consecutive pages, so a lost entry between two neighbours is the page
         // between them. Where the pages of the file are not consecutive there (the index file
         // was written in between), the page stays unknown, and the records whose name or id
         // lie on it are listed as lost (header 344 bytes, records of 634, the name at 21 to
         // 121, the id at 602).
         if (p.data.size() > 3 && p.data[1] + 1 == p.data[2] && p.data[2] + 1 == p.data[3]) return std::vector<int>{};
         const int64_t from = 2 * 4064, to = 3 * 4064;
         std::vector<int> gone;
         for (int i = 1; i <= kRecords; ++i) {
           const int64_t at = 344 + int64_t(i - 1) * 634;
           if ((at + 21 < to && at + 121 > from) || (at + 602 < to && at + 606 > from)) gone.push_back(i);
         }
         return gone;
       }},
      // Indexes are built afresh from the records; only the definitions are read.
      {"damaged index file", 3, 0,
       [this] {
         Damage(At(PagesOf("Test.idx").data[0], 32 + 100), 0xFF);
         return std::vector<int>{};
       }},
      {"damaged table header", 3, 3,
       [this] {
         // The type code of field TEST: no longer a type the engine knows.
         Damage(At(PagesOf("Test.dat").data[0], 32 + 56 + 2 * 32 + 21), 0x60);
         return std::vector<int>{};
       }},
      // The directory page is rewritten at every store, so a torn write meets it first.
      {"damaged name in the directory", 3, 3,
       [this] {
         Damage(ItemAt(224 + 1), 0x41);  // "T$st.dat": a character nobody names a file with
         return std::vector<int>{};
       }},
      {"damaged size in the directory", 3, 3,
       [this] {
         Damage(ItemAt(4 + 3), 0x40);  // far more bytes than the container holds
         return std::vector<int>{};
       }},
      {"truncated file", 3, 0,
       [this] {
         // Cut in front of Test.dat's last data page, as an interrupted copy leaves it.
         const FilePages p = PagesOf("Test.dat");
         std::string raw = Slurp(file_);
         raw.resize(At(p.data.back(), 0));
         Spit(file_, raw);
         // Records whose name or id reach into that page (header 344 bytes, records of 634, the
         // id at 602): the id of a record is lost with it, and the record gets a new one.
         std::vector<int> gone;
         const int64_t pageStart = int64_t(p.data.size() - 1) * 4064;
         for (int i = 1; i <= kRecords; ++i)
           if (344 + int64_t(i - 1) * 634 + 606 > pageStart) gone.push_back(i);
         EXPECT_FALSE(gone.empty());
         return gone;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    const std::vector<int> gone = c.damage();
    // Reading the damaged file says so, whatever it could show.
    const Result dump = Run({"dump", file_, "Test"});
    EXPECT_EQ(dump.code, 3) << dump.out << dump.err;
    EXPECT_EQ(Run({"check", file_}).code, 3);
    EXPECT_EQ(Run({"tables", file_}).code, c.tablesCode);
    const Result r = Recover();
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    const std::vector<std::string> names = Names(target_);
    for (int i = 1; i <= kRecords; ++i) {
      const bool lost = std::find(gone.begin(), gone.end(), i) != gone.end();
      EXPECT_EQ(names[size_t(i)], lost ? "" : Name(i)) << i << "\n" << r.out;
      // What did not come back is listed by its record number.
      if (lost) {
        EXPECT_NE(r.out.find("record " + std::to_string(i - 1) + " "), std::string::npos) << r.out;
      }
    }
  }
}

TEST_F(QdbRecover, SoundFileComesBackWholeAndTheTargetIsProtected) {
  const Result r = Recover();
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("no damage found"), std::string::npos) << r.out;
  const std::vector<std::string> names = Names(target_);
  for (int i = 1; i <= kRecords; ++i) EXPECT_EQ(names[size_t(i)], Name(i));
  // Neither its own source nor an existing file without --force is written over.
  EXPECT_EQ(Run({"recover", file_, file_}).code, 1);
  EXPECT_EQ(Run({"recover", file_, file_ + "1", "--force"}).code, 1);  // its next part
  EXPECT_EQ(Run({"recover", file_, target_}).code, 1);
  EXPECT_EQ(Run({"recover", file_, target_, "--force"}).code, 0);
}

TEST_F(QdbRecover, MissingIndexFileIsBuiltInMemoryForReaders) {
  ASSERT_EQ(Run({"rm", file_, "Test.idx"}).code, 0);
  const Result check = Run({"check", file_});
  EXPECT_EQ(check.code, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("Test.idx is missing"), std::string::npos) << check.out;
  EXPECT_EQ(Names(file_)[7], Name(7));
  EXPECT_EQ(Run({"export", file_, "Test", "--csv", (dir_ / "out.csv").string()}).code, 0);
}

TEST_F(QdbRecover, CheckTellsATailTheNextWriterCutsFromDamage) {
  // Part of a record beyond the counted ones, as a writer stopped in the middle leaves it.
  const std::string dat = (dir_ / "Test.dat").string();
  ASSERT_EQ(Run({"get", file_, "Test.dat", dat}).code, 0);
  Spit(dat, Slurp(dat) + std::string(100, 'x'));
  ASSERT_EQ(Run({"put", file_, "Test.dat", dat}).code, 0);
  Result check = Run({"check", file_});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_NE(check.out.find("100 bytes of an append that did not finish, beyond the 20 records"), std::string::npos)
      << check.out;
  // Whole records: a finished one (its id given by the AutoInc counter) beyond the count means
  // the count is damaged; one with the next id is an append that did not finish.
  const std::string whole = Slurp(dat).substr(0, Slurp(dat).size() - 100);
  std::string record = whole.substr(whole.size() - 634);
  for (const auto& [id, code] : {std::pair{20, 3}, std::pair{21, 0}}) {
    std::memcpy(&record[602], &id, 4);
    Spit(dat, whole + record);
    ASSERT_EQ(Run({"put", file_, "Test.dat", dat}).code, 0);
    check = Run({"check", file_});
    EXPECT_EQ(check.code, code) << id << ": " << check.out;
  }
}

TEST_F(QdbRecover, CheckBesideAnActiveWriterFindsNoDamage) {
  // A writer appending while check reads the same file, as a pupil's tester beside the teacher.
  const std::string loop = "for i in $(seq 1 60); do " + qdbtest::Quote(std::string(QUOR_BIN_DIR) + "/qdb") +
                           " append " + qdbtest::Quote(file_) + " Test NAME=x >/dev/null 2>&1; done";
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int alarms = 0;
  std::string first;
  for (int i = 0; i < 30; ++i) {
    const Result r = Run({"check", file_});
    if (r.code != 0) {
      ++alarms;
      if (first.empty()) first = r.out + r.err;
    }
  }
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_EQ(alarms, 0) << first;
  EXPECT_EQ(Run({"check", file_}).code, 0);
}

TEST_F(QdbRecover, CheckAfterAKilledWriterNamesNoDamage) {
  // The cleaner's plug: a tester storing results is killed at any moment. What it leaves is the
  // last flushed state, with at most a tail the next writer cuts.
  const std::string loop = "while :; do " + qdbtest::Quote(std::string(QUOR_BIN_DIR) + "/qdb") + " append " +
                           qdbtest::Quote(file_) + " Test NAME=x >/dev/null 2>&1; done";
  std::mt19937 timing(20270104);
  for (int k = 0; k < killtest::Kills(); ++k) {
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::setpgid(0, 0);
      ::execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(writer, writer);
    ::usleep(useconds_t(20000 + timing() % 80000));
    ::kill(-writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    const Result check = Run({"check", file_});
    ASSERT_EQ(check.code, 0) << "kill " << k << "\n" << check.out << check.err;
  }
}

TEST_F(QdbRecover, OtherTablesComeBackByTheirFieldHeadersWithTheirOwnIndexes) {
  {
    TQuorDatabase db;
    db.SetDatabaseFileName(file_);
    db.SetConnected(true);
    TQuorDatabaseManager* mgr = GetDatabaseManager(file_);
    TQuorDataManager* dm = zrGetDataManager("Marks", mgr);
    dm->CreateTable({{"PUPIL", FieldCode(TFieldCode::ftString), 40, false},
                     {"SCORE", FieldCode(TFieldCode::ftInteger), 0, true},
                     {"WHEN", FieldCode(TFieldCode::ftDate), 0, false},
                     {"RATIO", FieldCode(TFieldCode::ftFloat), 0, false}},
                    {{"ByScore", "SCORE;PUPIL", "PUPIL", "SCORE", 0}}, 1000, false);
    TQuorDataManager::Free(dm);
    TPlainTableDataset ds("Marks");
    dm = zrGetDataManager("Marks", mgr);
    ASSERT_EQ(dm->ConnectDataset(&ds), kOpenOk);
    const TRecordLayout& l = dm->Layout();
    for (int i = 0; i < 3; ++i) {
      std::vector<uint8_t> rec(static_cast<size_t>(l.BufferSize()));
      l.InitRecord(rec.data(), dm->AutoIncCounter() + 1);
      const auto& f = dm->FieldHeaders();
      const std::string pupil = Utf8ToAnsi("Ученик " + std::to_string(i));
      std::memcpy(FieldData(rec.data(), f[0]), pupil.c_str(), pupil.size() + 1);
      const int32_t score = 3 + i, day = 739000 + i;
      const double ratio = 0.25 * i;
      std::memcpy(FieldData(rec.data(), f[1]), &score, 4);
      std::memcpy(FieldData(rec.data(), f[2]), &day, 4);
      std::memcpy(FieldData(rec.data(), f[3]), &ratio, 8);
      for (int k = 0; k < 4; ++k) l.SetNull(rec.data(), f[size_t(k)], false);
      dm->zrAppendRecord(rec.data(), 0);
    }
    dm->DisconnectDataset(&ds);
    db.SetConnected(false);
    FinalizeEngine();
  }
  const Result r = Recover();
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(Run({"dump", target_, "Marks"}).out, Run({"dump", file_, "Marks"}).out);
  const Result schema = Run({"schema", target_, "Marks"});
  EXPECT_NE(schema.out.find("ByScore              key: SCORE desc, PUPIL ci"), std::string::npos) << schema.out;
  // The field headers as they were, required flag included.
  const std::string before = Run({"schema", file_, "Marks"}).out;
  EXPECT_EQ(schema.out.substr(schema.out.find("fields (")), before.substr(before.find("fields (")));
}

TEST_F(QdbRecover, EncryptedTableComesBackWithItsPasswordRecordByRecord) {
  int32_t headerSize = 0, recordSize = 0;
  {
    TQuorDatabase db;
    db.SetDatabaseFileName(file_);
    db.SetConnected(true);
    TQuorDatabaseManager* mgr = GetDatabaseManager(file_);
    TQuorDataManager* dm = zrGetDataManager("Secret", mgr);
    dm->SetEncrypted(true);
    dm->SetPassword("pw");
    dm->CreateTable({{"PUPIL", FieldCode(TFieldCode::ftString), 40, false}, {"NOTE", FieldCode(TFieldCode::ftMemo), 0, false}},
                    {}, 1000, true);
    TQuorDataManager::Free(dm);
    TPlainTableDataset ds("Secret", "pw");
    dm = zrGetDataManager("Secret", mgr);
    ASSERT_EQ(dm->ConnectDataset(&ds), kOpenOk);
    const TRecordLayout& l = dm->Layout();
    headerSize = dm->HeaderSize();
    recordSize = l.recordSize;
    for (int i = 1; i <= 3; ++i) {
      std::vector<uint8_t> rec(static_cast<size_t>(l.BufferSize()));
      l.InitRecord(rec.data(), dm->AutoIncCounter() + 1);
      const std::string pupil = Utf8ToAnsi(Name(i));
      std::memcpy(FieldData(rec.data(), dm->FieldHeaders()[0]), pupil.c_str(), pupil.size() + 1);
      l.SetNull(rec.data(), dm->FieldHeaders()[0], false);
      l.SetNull(rec.data(), dm->FieldHeaders()[1], false);
      dm->zrAddBLOBRecord();
      dm->zrAppendRecord(rec.data(), 0);
      TBlobMemoryStream note;
      note.WriteAll("note " + std::to_string(i));
      dm->WriteBLOBValue(&note, 1, i - 1);
    }
    dm->DisconnectDataset(&ds);
    db.SetConnected(false);
    FinalizeEngine();
  }
  // One byte of the second record's encrypted value.
  Damage(At(PagesOf("Secret.dat").data[0], 32 + headerSize + recordSize + 3), 0x10);

  Result r = Run({"recover", file_, target_});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.out.find("give its password with --table-password"), std::string::npos) << r.out;
  r = Run({"recover", file_, target_, "--force", "--table-password", "pw"});
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("table Secret: 2 records saved; 1 records lost"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("record 1 lost: its encrypted values fail their check text"), std::string::npos) << r.out;
  EXPECT_EQ(Run({"check", target_, "--table-password", "pw"}).code, 0);
  const Result dump = Run({"dump", target_, "Secret", "--table-password", "pw"});
  EXPECT_EQ(dump.out.substr(0, dump.out.find('\t', 3)), "id\tPUPIL") << dump.out << dump.err;
  EXPECT_NE(dump.out.find("\n1\t" + Name(1) + "\t"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("\n3\t" + Name(3) + "\t"), std::string::npos) << dump.out;
  // Their BLOB values, decrypted to be checked and encrypted again by the target.
  for (const auto& [recNo, note] : {std::pair{0, "note 1"}, std::pair{1, "note 3"}})
    EXPECT_EQ(Run({"get-blob", target_, "Secret", "NOTE", std::to_string(recNo), "-", "--table-password", "pw"}).out, note);
  // A wrong password saves nothing that cannot be read.
  r = Run({"recover", file_, target_, "--force", "--table-password", "wrong"});
  EXPECT_NE(r.out.find("table Secret: not recovered"), std::string::npos) << r.out;
}

// The answers of a pupil, as the tester stores them: long enough for several BLOB blocks, and
// different for every record.
std::string AnswersOf(int i) {
  std::string v;
  for (int q = 1; q <= 100; ++q) v += std::to_string(q) + ":" + std::to_string((q * i) % 4 + 1) + (q % (i + 2) ? "+;" : "-;");
  return v;
}

TEST_F(QdbRecover, BlobValuesComeBackVouchedForByTheirCheckTexts) {
  constexpr int kAnswers = 6;
  // A second BLOB table whose values are compressed, so that decompression is met too.
  {
    TQuorDatabase db;
    db.SetDatabaseFileName(file_);
    db.SetConnected(true);
    TQuorDataManager* dm = zrGetDataManager("Notes", GetDatabaseManager(file_));
    dm->SetBLOBCompression(clFastest);
    dm->CreateTable({{"NOTE", FieldCode(TFieldCode::ftMemo), 0, false}}, {}, 1000, true);
    TQuorDataManager::Free(dm);
    db.SetConnected(false);
    FinalizeEngine();
  }
  for (int i = 1; i <= kAnswers; ++i) {
    ASSERT_EQ(Run({"append", file_, "Answers", "RESULT_ID=" + std::to_string(i), "TEST_FILE=a.tst", "COUNT=100",
                   "ANSWERS=" + AnswersOf(i)})
                  .code,
              0);
    ASSERT_EQ(Run({"append", file_, "Notes", "NOTE=" + AnswersOf(i + 10)}).code, 0);
  }
  ASSERT_EQ(Run({"append", file_, "Answers", "RESULT_ID=7"}).code, 0);  // a record without answers
  const std::string sound = Slurp(file_);

  struct Case {
    const char* what;
    std::function<void()> damage;
    int code;
    std::vector<int> lostAnswers, lostNotes;  // record numbers whose values cannot come back
    std::vector<std::string> said;
  } cases[] = {
      {"sound file", [] {}, 0, {}, {}, {"table Answers: 7 records saved\n", "table Notes: 6 records saved\n"}},
      {"flipped byte in a BLOB data page",
       [&] {
         Damage(sound.find(AnswersOf(3)) + 5, 0x04);
         Damage(At(PagesOf("Notes.bdf").data[0], 32 + 20), 0x10);  // inside the first compressed value
       },
       3, {2}, {0},
       {"record 2 (id 3): saved with ANSWERS empty (its BLOB value fails its check text, BLOB data page",
        "record 0 (id 1): saved with NOTE empty (its BLOB value cannot be decompressed, BLOB data page"}},
      {"flipped byte in the BLOB info file: put right by its page checksum",
       [&] { Damage(At(PagesOf("Answers.bif").data[0], 32 + 9), 0x21); }, 3, {}, {},
       {"the damaged byte at offset 9 was put right"}},
      {"BLOB info file damaged beyond repair",
       [&] {
         const int32_t page = PagesOf("Answers.bif").data[0];
         Damage(At(page, 32 + 9), 0x21);
         Damage(At(page, 32 + 10), 0x21);
       },
       3, {0, 1, 2, 3, 4, 5}, {},
       {"the BLOB info file cannot be read", "table Answers: 7 records saved, 6 of them with damaged values left empty",
        "record 5 (id 6): saved with ANSWERS empty (the BLOB info file is damaged)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spit(file_, sound);
    std::filesystem::remove(target_);
    c.damage();
    const Result r = Recover();
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    for (const std::string& s : c.said) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    // Every record comes back; its values unless they were lost.
    const Result dump = Run({"dump", target_, "Answers"});
    EXPECT_EQ(dump.code, 0) << dump.err;
    EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), kAnswers + 2) << dump.out;
    if (c.code == 0) {
      for (const char* table : {"Answers", "Notes"})
        EXPECT_EQ(dump.out.empty() ? "" : Run({"dump", target_, table}).out, Run({"dump", file_, table}).out) << table;
    }
    for (int rec = 0; rec < kAnswers + 1; ++rec) {
      const bool lost = std::find(c.lostAnswers.begin(), c.lostAnswers.end(), rec) != c.lostAnswers.end();
      const Result v = Run({"get-blob", target_, "Answers", "ANSWERS", std::to_string(rec), "-"});
      EXPECT_EQ(v.code, 0) << v.err;
      EXPECT_EQ(v.out, lost || rec == kAnswers ? "" : AnswersOf(rec + 1)) << rec;
    }
    for (int rec = 0; rec < kAnswers; ++rec) {
      const bool lost = std::find(c.lostNotes.begin(), c.lostNotes.end(), rec) != c.lostNotes.end();
      const Result v = Run({"get-blob", target_, "Notes", "NOTE", std::to_string(rec), "-"});
      EXPECT_EQ(v.out, lost ? "" : AnswersOf(rec + 11)) << rec;
    }
  }
}

}  // namespace
}  // namespace quor
