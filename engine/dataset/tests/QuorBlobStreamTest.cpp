// BLOB fields through the dataset: streams in each mode, posting, cancelling, deleting, values
// of many sizes in every compression mode with and without encryption, and a random sequence.
#include "engine/dataset/QuorBlobStream.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/dataset/tests/DatasetTestSupport.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/DataSource.h"
#include "platform/db/Fields.h"

namespace quor {
namespace {

using testing::DatasetTest;
using testing::MessageOf;

// Tests build table B with MakeBlobTable, whose own table object is gone when it returns, and then
// work through the separate object Open hands out. The base fixture's SetUp supplies the container
// and the alias Test that both of them connect by.
class QuorBlobStream : public DatasetTest {
 protected:
  // Compression, block size and encryption are set before InternalCreateTable because they belong
  // to the table being created, and the base MakeTable has no parameters for them. The password is
  // set even for an unencrypted table, so Open can use the same one in both cases.
  void MakeBlobTable(TCompressionLevel mode = clNone, bool encrypted = false, int blockSize = 512) {
    TQuorTable t;
    t.SetDatabaseName("Test");
    t.SetTableName("B");
    t.SetBLOBCompression(mode);
    t.SetBLOBBlockSize(blockSize);
    t.SetEncrypted(encrypted);
    t.SetPassword("pw");
    t.FieldDefs().Add("NAME", ftString, 10, false);
    t.FieldDefs().Add("MEMO", ftMemo, 0, false);
    t.FieldDefs().Add("DATA", ftBlob, 0, false);
    t.InternalCreateTable();
  }
  // Needs MakeBlobTable first. In `t = Open()` the new table opens before the old object is
  // destroyed, so the tests that reopen this way call Close on the old one beforehand.
  std::unique_ptr<TQuorTable> Open() {
    auto t = std::make_unique<TQuorTable>();
    t->SetDatabaseName("Test");
    t->SetTableName("B");
    t->SetPassword("pw");
    t->Open();
    return t;
  }
  static std::string Value(TQuorDataset& t, const std::string& field) { return t.FieldByName(field)->AsString(); }
  // The dataset must already be in edit or insert mode. The stream is destroyed on return, so it
  // has ended before the caller posts. Empty bytes skip the Write and leave the new stream empty.
  static void WriteStream(TQuorDataset& t, const std::string& field, const std::string& bytes) {
    std::unique_ptr<TBlobStream> s = t.CreateBlobStream(t.FieldByName(field), bmWrite);
    if (!bytes.empty()) s->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  // An empty result means the block bookkeeping is consistent. The buffers are flushed first
  // because the check takes its block count from the file's size: 640 bytes in blocks of 64 make
  // 10 blocks.
  static std::vector<std::string> Problems(TQuorDataset& t) {
    TQuorDataManager* dm = t.DataManager();
    dm->FlushBuffers();
    return dm->BlobStore().Check(dm->BlobDataFile()->Size() / dm->BLOBBlockSize());
  }
};

// The same size and seed give the same bytes, so a test can regenerate the expected value instead
// of keeping it. About two draws in three pick a character of the ten-character text, which leaves
// repetition to compress; the others keep the low byte of a random number, zero included.
std::string Bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(rng() % 3 ? "memo text "[rng() % 10] : rng());
  return s;
}

TEST_F(QuorBlobStream, ValuesThroughFieldsAndStreams) {
  MakeBlobTable();
  {
    auto t = Open();
    t->Append();
    t->FieldByName("NAME")->SetAsString("one");
    t->FieldByName("MEMO")->SetAsString("first memo");
    // The length 8 is passed explicitly because the value starts with a zero byte; built from the
    // bare literal, the string would be empty.
    WriteStream(*t, "DATA", std::string("\0\1\2bytes", 8));
    EXPECT_FALSE(t->FieldByName("MEMO")->IsNull());
    t->Post();
    t->Append();
    t->FieldByName("NAME")->SetAsString("two");
    t->Post();
    EXPECT_TRUE(t->FieldByName("MEMO")->IsNull());
    EXPECT_EQ(Value(*t, "MEMO"), "");
  }
  auto t = Open();
  t->First();
  EXPECT_EQ(Value(*t, "NAME"), "one");
  EXPECT_EQ(Value(*t, "MEMO"), "first memo");
  EXPECT_EQ(Value(*t, "DATA"), std::string("\0\1\2bytes", 8));
  // The letter case of the display text tells the two states apart: capitals for a stored value,
  // small letters for NULL, as the second record shows below.
  EXPECT_EQ(t->FieldByName("MEMO")->DisplayText(), "(MEMO)");
  t->Next();
  EXPECT_TRUE(t->FieldByName("MEMO")->IsNull());
  EXPECT_TRUE(t->FieldByName("DATA")->IsNull());
  EXPECT_EQ(t->FieldByName("MEMO")->DisplayText(), "(memo)");
  // Reading does not write: nothing changed in the table.
  const int32_t changes = t->DataManager()->ChangeCounter();
  t->First();
  Value(*t, "MEMO");
  EXPECT_EQ(t->DataManager()->ChangeCounter(), changes);
}

TEST_F(QuorBlobStream, StreamModes) {
  MakeBlobTable();
  auto t = Open();
  AppendText(*t, {{"NAME", "a"}, {"MEMO", "stored value"}});

  // A read stream refuses writes.
  {
    std::unique_ptr<TBlobStream> s = t->CreateBlobStream(t->FieldByName("MEMO"), bmRead);
    EXPECT_EQ(s->ReadAll(), "stored value");
    EXPECT_EQ(MessageOf([&] { s->Write("x", 1); }), "Error in TQuorBlobStream.Write - blob stream is read only!");
  }
  // Outside an edit a BLOB takes no value, as no other field does.
  EXPECT_EQ(MessageOf([&] { t->FieldByName("MEMO")->SetAsString("lost"); }), "Dataset not in edit or insert mode");
  EXPECT_EQ(Value(*t, "MEMO"), "stored value");
  // A write stream starts empty; what it wrote is exactly what is stored.
  t->Edit();
  {
    std::unique_ptr<TBlobStream> s = t->CreateBlobStream(t->FieldByName("MEMO"), bmWrite);
    EXPECT_EQ(s->Size(), 0);
    s->Write("new", 3);
  }
  // The inner block has already destroyed the stream here, so the field counts as modified before
  // Post. The three new bytes replace all twelve old ones, with no tail of the old value left.
  EXPECT_TRUE(static_cast<TBlobField*>(t->FieldByName("MEMO"))->Modified());
  t->Post();
  EXPECT_EQ(Value(*t, "MEMO"), "new");
  // A read-write stream starts with the value and changes it in place.
  t->Edit();
  {
    std::unique_ptr<TBlobStream> s = t->CreateBlobStream(t->FieldByName("MEMO"), bmReadWrite);
    EXPECT_EQ(s->Size(), 3);
    // Without the seek to the end the write would not be an append. The nine bytes go behind the
    // three already there and give the twelve of "new and more".
    s->Seek(0, TSeekOrigin::soEnd);
    s->Write(" and more", 9);
  }
  t->Post();
  t->Close();
  t = Open();
  EXPECT_EQ(Value(*t, "MEMO"), "new and more");

  t->SetReadOnly(true);
  t->Open();
  EXPECT_EQ(MessageOf([&] { t->CreateBlobStream(t->FieldByName("MEMO"), bmWrite); }),
            "Error in TQuorDataset.CreateBlobStream - Dataset is read only!");
  // Constructing the stream directly goes round CreateBlobStream, so this covers the constructor's
  // own refusal, which has its own message.
  EXPECT_EQ(MessageOf([&] { TQuorBlobStream s(t->FieldByName("MEMO"), bmReadWrite); }),
            "Error in TQuorBlobStream.Create - Dataset is read only!");
  EXPECT_EQ(Value(*t, "MEMO"), "new and more");
}

TEST_F(QuorBlobStream, CancelAndEmptyValues) {
  MakeBlobTable();
  auto t = Open();
  AppendText(*t, {{"NAME", "a"}, {"MEMO", "keep me"}, {"DATA", "data"}});

  t->Edit();
  t->FieldByName("MEMO")->SetAsString("changed");
  EXPECT_EQ(Value(*t, "MEMO"), "changed");
  t->Cancel();
  EXPECT_EQ(Value(*t, "MEMO"), "keep me");
  // A cancelled insert stores nothing and leaves the other records' values alone.
  t->Append();
  t->FieldByName("MEMO")->SetAsString("never stored");
  t->FieldByName("DATA")->SetAsString("nor this");
  t->Cancel();
  EXPECT_EQ(t->RecordCount(), 1);
  EXPECT_EQ(Value(*t, "MEMO"), "keep me");
  // One record in the BLOB store matches the one record in the table: the cancelled insert left no
  // entry behind, although two BLOB fields had been given values.
  EXPECT_EQ(t->DataManager()->BlobStore().RecordCount(), 1);
  t->Close();
  t = Open();
  EXPECT_EQ(Value(*t, "MEMO"), "keep me");

  // An empty stream deletes the value: the field reads as NULL, the blocks are free.
  t->Edit();
  t->FieldByName("MEMO")->Clear();
  t->Post();
  EXPECT_TRUE(t->FieldByName("MEMO")->IsNull());
  // The cleared value keeps a header with no parts, and its space shows up as a single free entry.
  // DATA of the same record has to survive this, which is checked after the reopen.
  EXPECT_EQ(t->DataManager()->BlobStore().Header(0, 0).partCount, 0);
  EXPECT_EQ(t->DataManager()->BlobStore().FreeParts().size(), 1u);
  t->Close();
  t = Open();
  EXPECT_TRUE(t->FieldByName("MEMO")->IsNull());
  EXPECT_EQ(Value(*t, "DATA"), "data");
}

TEST_F(QuorBlobStream, DeletesAndAppendRecordKeepValuesWithTheirRecords) {
  MakeBlobTable();
  auto t = Open();
  for (const char* name : {"a", "b", "c", "d"})
    AppendText(*t, {{"NAME", name}, {"MEMO", std::string("memo of ") + name}});
  t->First();
  t->Next();  // b: the last record moves into its slot
  t->Delete();
  t->InsertRecord({TVariant(std::string("e")), TVariant(std::string("memo of e"))});
  t->Close();
  t = Open();
  std::map<std::string, std::string> seen;
  // Collected by name, because the delete changes the record order. What matters is that each memo
  // still belongs to its own name, above all for d, whose record was moved.
  for (t->First(); !t->Eof(); t->Next()) seen[Value(*t, "NAME")] = Value(*t, "MEMO");
  EXPECT_EQ(seen, (std::map<std::string, std::string>{
                      {"a", "memo of a"}, {"c", "memo of c"}, {"d", "memo of d"}, {"e", "memo of e"}}));
  EXPECT_EQ(t->DataManager()->BlobStore().RecordCount(), 4);
  EXPECT_TRUE(Problems(*t).empty());
}

TEST_F(QuorBlobStream, EditInAWindowOfSeveralRecords) {
  MakeBlobTable();
  auto t = Open();
  for (int i = 0; i < 6; ++i) AppendText(*t, {{"NAME", std::to_string(i)}, {"MEMO", "m" + std::to_string(i)}});
  // A window of several records, as a grid asks for: fetching them moves the cursor.
  TDataSource source;
  source.SetDataSet(t.get());
  // Declared after the source and the table, so it is destroyed before them.
  TDataLink link;
  link.SetDataSource(&source);
  link.SetBufferCount(5);
  t->First();
  t->Next();
  t->Edit();
  t->FieldByName("MEMO")->SetAsString("edited");
  t->FieldByName("DATA")->SetAsString("data too");
  t->Post();
  // Checks the neighbours as well as the edited record. A value written to the wrong record would
  // show twice: record 1 would lack "edited", and another, say 4, would not read "m4" with an
  // empty DATA.
  for (t->First(); !t->Eof(); t->Next()) {
    const std::string name = Value(*t, "NAME");
    EXPECT_EQ(Value(*t, "MEMO"), name == "1" ? "edited" : "m" + name) << name;
    EXPECT_EQ(Value(*t, "DATA"), name == "1" ? "data too" : "") << name;
  }
}

struct ModeCase {
  TCompressionLevel mode;
  bool encrypted;
};

class QuorBlobStreamModes : public QuorBlobStream, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(QuorBlobStreamModes, SizesRoundTripWithReopen) {
  // Has to stay a compile-time constant: the braced list of sizes below converts int expressions
  // to size_t, which the language allows there only for constants.
  const int block = 256;
  MakeBlobTable(GetParam().mode, GetParam().encrypted, block);
  // Covers the empty value, one byte, and one byte either side of a full block (255, 256, 257).
  // The last is 2097157 bytes, or 8192 times the block size plus 5. The index serves as both the
  // record's name and the seed of its bytes, so the reading loop can rebuild each value.
  const std::vector<size_t> sizes = {0, 1, block - 1, block, block + 1, 2 * 1024 * 1024 + 5};
  {
    auto t = Open();
    for (size_t i = 0; i < sizes.size(); ++i) {
      t->Append();
      t->FieldByName("NAME")->SetAsString(std::to_string(i));
      t->FieldByName("MEMO")->SetAsString(Bytes(sizes[i], static_cast<uint32_t>(i)));
      t->Post();
    }
  }
  auto t = Open();
  EXPECT_EQ(t->DataManager()->BLOBCompression(), GetParam().mode);
  for (t->First(); !t->Eof(); t->Next()) {
    const size_t i = std::stoul(Value(*t, "NAME"));
    ASSERT_EQ(Value(*t, "MEMO"), Bytes(sizes[i], static_cast<uint32_t>(i))) << sizes[i];
    EXPECT_EQ(t->FieldByName("MEMO")->IsNull(), sizes[i] == 0);
  }
  // Replacing the largest value by a small one frees its blocks for the next values.
  t->Last();
  t->Edit();
  t->FieldByName("MEMO")->SetAsString("small");
  t->Post();
  EXPECT_EQ(Value(*t, "MEMO"), "small");
  EXPECT_TRUE(Problems(*t).empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, QuorBlobStreamModes,
                         ::testing::Values(ModeCase{clNone, false}, ModeCase{clNone, true}, ModeCase{clFastest, false},
                                           ModeCase{clFastest, true}, ModeCase{clDefault, false},
                                           ModeCase{clDefault, true}, ModeCase{clMax, false}, ModeCase{clMax, true}),
                         [](const auto& info) {
                           // Test names must be unique within the suite. The mode number alone
                           // would clash between the plain and the encrypted case of the same
                           // mode.
                           return "mode" + std::to_string(info.param.mode) + (info.param.encrypted ? "Encrypted" : "");
                         });

// Appends, edits, cancels and deletes at random against a model of the values; the values and
// the block bookkeeping stay right through reopens.
TEST_F(QuorBlobStream, RandomEditsMatchAModel) {
  // Blocks of 64 bytes are small against memos of up to 899 bytes, so values of very different
  // block counts are stored, replaced and freed.
  MakeBlobTable(clFastest, true, 64);
  auto t = Open();
  std::mt19937 rng(7);
  std::map<std::string, std::pair<std::string, std::string>> model;  // NAME -> MEMO, DATA
  int next = 0;
  // Leaves the cursor on the match, and the Delete, Edit or comparison that follows relies on
  // that. Names come from a counter that never goes back, so there is at most one match.
  auto find = [&](const std::string& name) {
    for (t->First(); !t->Eof(); t->Next())
      if (Value(*t, "NAME") == name) return true;
    return false;
  };
  for (int step = 0; step < 300; ++step) {
    // Of the eight outcomes 0 appends, 1 deletes, 2 and 3 edit and post, 4 edits and cancels, 5
    // may reopen, and the rest compare. An empty model forces an append, since there is no record
    // to pick.
    const int op = static_cast<int>(rng() % 8);
    if (model.empty() || op == 0) {
      const std::string name = std::to_string(next++);
      const std::string memo = Bytes(rng() % 400, rng()), data = Bytes(rng() % 100, rng());
      AppendText(*t, {{"NAME", name}, {"MEMO", memo}, {"DATA", data}});
      model[name] = {memo, data};
      continue;
    }
    auto it = model.begin();
    std::advance(it, rng() % model.size());
    ASSERT_TRUE(find(it->first));
    if (op == 1) {
      t->Delete();
      model.erase(it);
    } else if (op <= 4) {
      t->Edit();
      // About one edit in four writes an empty text, which clears the value; it reads back as an
      // empty string, so the model can hold it as one.
      const std::string memo = rng() % 4 ? Bytes(rng() % 900, rng()) : "";
      t->FieldByName("MEMO")->SetAsString(memo);
      // The model stays untouched on a cancel, so later comparisons expect the old memo.
      if (op == 4) {
        t->Cancel();
      } else {
        t->Post();
        it->second.first = memo;
      }
    } else if (op == 5 && step % 30 == 0) {
      t->Close();
      t = Open();
      ASSERT_TRUE(Problems(*t).empty());
    } else {
      ASSERT_EQ(Value(*t, "MEMO"), it->second.first) << it->first;
      ASSERT_EQ(Value(*t, "DATA"), it->second.second) << it->first;
    }
  }
  t->Close();
  t = Open();
  // Equal counts, together with finding each of the model's unique names below, prove that the
  // table holds no extra records.
  ASSERT_EQ(t->RecordCount(), static_cast<int>(model.size()));
  for (const auto& [name, values] : model) {
    ASSERT_TRUE(find(name));
    EXPECT_EQ(Value(*t, "MEMO"), values.first) << name;
    EXPECT_EQ(Value(*t, "DATA"), values.second) << name;
  }
  const std::vector<std::string> problems = Problems(*t);
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(problems.empty()) << problems.front();
}

}  // namespace
}  // namespace quor
