// Field values in the record image, new records, unique keys, posts, edits and deletes.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/dataset/QuorDataset.h"
#include "engine/dataset/tests/DatasetTestSupport.h"
#include "engine/tables/QTblDataManager.h"

namespace quor {
namespace {

using testing::DatasetTest;
using testing::MessageOf;

using QuorDatasetEdit = DatasetTest;

// The first dataset writes inside its own block and is destroyed there, so the values checked
// afterwards come from the stored table and not from a record buffer still in memory.
TEST_F(QuorDatasetEdit, ValuesOfEveryStoredTypeSurviveReopening) {
  MakeTable("T", {{"S", ftString, 5}, {"SI", ftSmallint}, {"I", ftInteger}, {"W", ftWord}, {"B", ftBoolean},
                  {"F", ftFloat}, {"C", ftCurrency}, {"D", ftDate}, {"TM", ftTime}, {"DT", ftDateTime},
                  {"L", ftLargeint}, {"WS", ftWideString, 8}, {"BY", ftBytes, 3}});
  struct Case {
    const char* field;
    const char* text;
    const char* back;
  } cases[] = {
      {"S", "abcdefgh", "abcde"},  // cut to the field's size
      {"SI", "-1234", "-1234"},
      {"I", "2000000000", "2000000000"},
      {"W", "65535", "65535"},
      {"B", "True", "True"},
      {"F", "2,5", "2,5"},
      {"C", "-7,25", "-7,25"},
      {"D", "29.02.2024", "29.02.2024"},
      {"TM", "13:45:10", "13:45:10"},
      {"DT", "31.12.1999 23:59:59", "31.12.1999 23:59:59"},
      {"L", "-9000000000", "-9000000000"},
  };
  {
    auto t = OpenTable("T");
    t->Append();
    for (const Case& c : cases) t->FieldByName(c.field)->SetAsString(c.text);
    t->FieldByName("WS")->SetAsWideString(u"\u0416\u0443\u043a wide and long");
    // The leading zero and 0xFF make sure the bytes are copied by length: a copy that stopped at a
    // zero would lose the 7.
    const uint8_t bytes[3] = {0, 0xFF, 7};
    t->FieldByName("BY")->SetData(bytes);
    t->Post();
  }
  auto t = OpenTable("T");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(t->FieldByName(c.field)->AsString(), c.back);
  }
  EXPECT_EQ(t->FieldByName("WS")->AsWideString(), u"\u0416\u0443\u043a ");  // 8 bytes: 4 characters
  uint8_t bytes[3] = {};
  ASSERT_TRUE(t->FieldByName("BY")->GetData(bytes));
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 7);
  // The stored string keeps its terminating zero.
  const TFieldHeader& s = t->DataManager()->FieldHeaders()[0];
  // The text was cut to five characters and fills the field, so a zero in the last byte of the
  // width proves that a full-length value does not overwrite the terminator.
  EXPECT_EQ(FieldData(t->DataManager()->GetRecordPtr(0), s)[s.width - 1], 0);
}

TEST_F(QuorDatasetEdit, EmptyValuesAreStoredAsNull) {
  MakeTable("T", {{"S", ftString, 10}, {"WS", ftWideString, 10}, {"D", ftDate}, {"DT", ftDateTime}, {"I", ftInteger}});
  auto t = OpenTable("T");
  t->Append();
  t->FieldByName("S")->SetAsString("x");
  t->FieldByName("I")->SetAsInteger(0);
  t->Post();
  t->Edit();
  // The first post stored "x", so this one has to turn a value into null. That also leaves an old
  // byte in the image to look at further down.
  t->FieldByName("S")->SetAsString("");
  t->FieldByName("WS")->SetAsWideString(u"");
  const TDateTimeRec day0{0};
  t->FieldByName("D")->SetData(&day0);
  TDateTimeRec noon;
  // 12 h * 3600 s * 1000 ms = 43,200,000. The time part is not zero, yet the value must still
  // become null, so day 0 alone makes a date and time empty.
  noon.DateTime = 43200000.0;  // noon of day 0
  t->FieldByName("DT")->SetData(&noon);
  t->Post();
  for (const char* f : {"S", "WS", "D", "DT"}) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(t->FieldByName(f)->IsNull());
    EXPECT_EQ(t->FieldByName(f)->AsString(), "");
  }
  EXPECT_FALSE(t->FieldByName("I")->IsNull());  // zero is a value
  // The string's old bytes stay; only the null flag changed.
  const TFieldHeader& s = t->DataManager()->FieldHeaders()[0];
  EXPECT_EQ(FieldData(t->DataManager()->GetRecordPtr(0), s)[0], 'x');
  t->Edit();
  // Zero counts as a value for an integer, so Clear is what makes it null here.
  t->FieldByName("I")->Clear();
  t->Post();
  EXPECT_TRUE(t->FieldByName("I")->IsNull());
}

// The ID of a new record is fixed at Append: one record exists, so it is 2. Assigning 77 is
// ignored without an exception, and Post keeps the same number, which is also where the table's
// counter ends.
TEST_F(QuorDatasetEdit, PrimaryKeyIsReadableBeforePostAndNotAssignable) {
  MakeTable("T", {{"A", ftInteger}});
  auto t = OpenTable("T");
  AppendText(*t, {{"A", "1"}});
  t->Append();
  TField* id = t->FieldByName("ID");
  EXPECT_EQ(id->AsInteger(), 2);
  id->SetAsInteger(77);
  EXPECT_EQ(id->AsInteger(), 2);
  t->Post();
  EXPECT_EQ(id->AsInteger(), 2);
  EXPECT_EQ(t->DataManager()->AutoIncCounter(), 2);
}

// The table and index names contain a double quote, so the message must show it doubled. Each
// refused post has to leave the table as it was and the dataset still in its editing state.
TEST_F(QuorDatasetEdit, UniqueKeysAndTheViolationText) {
  MakeTable("Res\"ults", {{"CODE", ftString, 8}, {"N", ftInteger}}, {{"Code\"Idx", "CODE", ixUnique}});
  auto t = OpenTable("Res\"ults");
  AppendText(*t, {{"CODE", "a1"}, {"N", "1"}});
  t->Append();
  t->FieldByName("CODE")->SetAsString("a1");
  try {
    t->Post();
    FAIL() << "no key violation";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              "TQuorDataSet.InternalPost - key violation.\r\nTable name = \"Res\"\"ults\".\r\n"
              "Unique index name = \"Code\"\"Idx\".");
  }
  // Because the insert stays pending after the violation, the code can be corrected to "a2" and
  // posted again without a new Append.
  EXPECT_EQ(t->State(), dsInsert);
  EXPECT_EQ(t->DataManager()->RecordCount(), 1);
  t->FieldByName("CODE")->SetAsString("a2");
  t->Post();
  EXPECT_EQ(t->RecordCount(), 2);

  // Editing a record may keep its own key; taking another's is refused.
  t->Edit();
  // Only N changes, so the index already holds "a2" for this very record. The uniqueness check
  // must not count the record as its own duplicate.
  t->FieldByName("N")->SetAsInteger(5);
  t->Post();
  t->Edit();
  t->FieldByName("CODE")->SetAsString("a1");
  EXPECT_THROW(t->Post(), EDatabaseError);
  // The refused edit is still pending and must be dropped before the next append.
  t->Cancel();

  // Two empty keys collide too.
  AppendText(*t, {{"N", "3"}});
  t->Append();
  t->FieldByName("N")->SetAsInteger(4);
  EXPECT_THROW(t->Post(), EDatabaseError);
  t->Cancel();

  // AppendRecord stores through InternalAddRecord and not InternalPost, so the key check is tested
  // on this path too. The values go by position, the first one to CODE.
  EXPECT_EQ(MessageOf([&] { t->AppendRecord({TVariant("a2"), TVariant(9)}); }),
            "TQuorDataSet.InternalAddRecord - key violation.\r\nTable name = \"Res\"\"ults\".\r\n"
            "Unique index name = \"Code\"\"Idx\".");
  t->Cancel();
  t->AppendRecord({TVariant("a3"), TVariant(9)});
  // The stored codes are "a1", "a2", the empty one and "a3"; none of the refused records was
  // added.
  EXPECT_EQ(t->RecordCount(), 4);
  EXPECT_EQ(t->FieldByName("CODE")->AsString(), "a3");
}

TEST_F(QuorDatasetEdit, CalculatedFieldsLiveBehindTheRecordImage) {
  MakeTable("T", {{"A", ftInteger}, {"S", ftString, 4}});
  TQuorTable t;
  t.SetDatabaseName("Test");
  t.SetTableName("T");
  t.CreateField<TIntegerField>("A");
  t.CreateField<TStringField>("S", 4);
  auto* twice = t.CreateField<TStringField>("TWICE", 12);
  twice->SetFieldKind(fkCalculated);
  auto* flag = t.CreateField<TBooleanField>("BIG");
  flag->SetFieldKind(fkCalculated);
  t.OnCalcFields = [&](TDataSet& ds) {
    twice->SetAsString(std::to_string(ds.FieldByName("A")->AsInteger() * 2) + ds.FieldByName("S")->AsString());
    if (ds.FieldByName("A")->AsInteger() > 5) flag->SetAsBoolean(true);  // else stays without a value
  };
  t.Open();
  // Each calculated field takes one byte plus its data: 12 characters and a terminator make 13 for
  // TWICE, and 2 for the boolean. With the 8 bytes after the record image, the buffer is 25 bytes
  // longer than the table record.
  EXPECT_EQ(t.RecordBufferSize(), t.TableRecordSize() + 8 + (1 + 13) + (1 + 2));
  for (auto [a, s] : {std::pair{"3", "x"}, {"40", "yz"}}) AppendText(t, {{"A", a}, {"S", s}});
  EXPECT_EQ(Column(t, "TWICE"), (std::vector<std::string>{"6x", "80yz"}));
  t.First();
  // Column has just walked over the record with A = 40, which set the flag. Null here shows that
  // the calculated area is reset for each record and keeps nothing from the one before.
  EXPECT_TRUE(flag->IsNull());
  t.Next();
  EXPECT_TRUE(flag->AsBoolean());
  EXPECT_EQ(t.FieldByName("S")->AsString(), "yz");  // the data fields are untouched by the area
}

TEST_F(QuorDatasetEdit, ReadOnlyAndRequired) {
  MakeTable("T", {{"A", ftInteger, 0, true}});
  auto t = OpenTable("T");
  t->Append();
  EXPECT_EQ(MessageOf([&] { t->Post(); }), "Field 'A' must have a value");
  // The failed post left the insert open, so supplying the value is enough to post the same
  // record.
  t->FieldByName("A")->SetAsInteger(1);
  t->Post();
  t->Close();
  t->SetReadOnly(true);
  t->Open();
  EXPECT_THROW(t->Edit(), EDatabaseError);  // the framework asks CanModify first
  EXPECT_EQ(t->RecordCount(), 1);
}

TEST_F(QuorDatasetEdit, EditingTheKeyMovesTheRecord) {
  MakeTable("T", {{"N", ftInteger}});
  auto t = OpenTable("T", "@N");
  for (int n : {10, 20, 30, 40, 50}) AppendText(*t, {{"N", std::to_string(n)}});
  struct {
    // The moves run in sequence, each starting from the order the previous one left. For example,
    // 45 exists only after the first move, and the second takes it to the front as 5.
    int from, to;
    std::vector<std::string> order;
  } moves[] = {
      {20, 45, {"10", "30", "40", "45", "50"}},
      {45, 5, {"5", "10", "30", "40", "50"}},
      {30, 35, {"5", "10", "35", "40", "50"}},   // no move
      {40, 20, {"5", "10", "20", "35", "50"}},   // neighbours swap
      {50, 60, {"5", "10", "20", "35", "60"}},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.from);
    // The value must be present: at the end Next no longer moves, and the loop would not finish.
    for (t->First(); t->FieldByName("N")->AsInteger() != m.from; t->Next()) {
    }
    const int32_t id = t->FieldByName("id")->AsInteger();
    t->Edit();
    t->FieldByName("N")->SetAsInteger(m.to);
    t->Post();
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), id);  // still on the edited record
    EXPECT_EQ(Column(*t, "N"), m.order);
    // The cursor equals the index's own order.
    const auto& idx = t->DataManager()->Indexes();
    // Without a filter, position i of the cursor must name the same physical record as entry i of
    // the index. This catches a cursor that was shifted differently from the index when the key
    // moved.
    for (int i = 0; i < t->CursorCount(); ++i) EXPECT_EQ(t->CursorEntry(i), idx.Entry(t->CurrentIndex(), i));
  }
}

TEST_F(QuorDatasetEdit, DeletesKeepTheOrderWhileTheLastRecordMoves) {
  MakeTable("T", {{"S", ftString, 5}});
  auto t = OpenTable("T", "@S");
  for (const char* s : {"d", "b", "e", "a", "c"}) AppendText(*t, {{"S", s}});
  // Delete "b" (physical 1): "c" (physical 4, the last) moves into slot 1.
  for (t->First(); t->FieldByName("S")->AsString() != "b"; t->Next()) {
  }
  // Before this the cursor holds the physical numbers 3, 1, 4, 0, 2 for a to e. Removing "b" and
  // renumbering 4 as 1 gives 3, 1, 0, 2, so position 1 now names slot 1.
  t->Delete();
  EXPECT_EQ(t->FieldByName("S")->AsString(), "c");  // the next record becomes current
  EXPECT_EQ(Column(*t, "S"), (std::vector<std::string>{"a", "c", "d", "e"}));
  EXPECT_EQ(t->CursorEntry(1), 1);
  const TFieldHeader& h = t->DataManager()->FieldHeaders()[0];
  // Reads the raw image in slot 1, to show that the data of "c" moved along with its number.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(FieldData(t->DataManager()->GetRecordPtr(1), h))), "c");
  t->Last();
  t->Delete();
  EXPECT_EQ(t->FieldByName("S")->AsString(), "d");  // past the end: the new last one
  t->Close();
  t->Open();
  EXPECT_EQ(Column(*t, "S"), (std::vector<std::string>{"a", "c", "d"}));
  while (!t->IsEmpty()) t->Delete();
  // An empty cursor has no current position, which is shown as -1 and not 0.
  EXPECT_EQ(t->CursorPosition(), -1);
  EXPECT_EQ(t->RecordCount(), 0);
}

}  // namespace
}  // namespace quor
