/*
 * Exercises the index code in layers: the block array, key comparison, index definitions, upkeep
 * under changes, the T.idx image and encoded sort keys. Many tests drive TzrIndexList over
 * FakeTable, which keeps records in memory and calls the list's maintenance in the order each
 * change needs; ExpectConsistent then checks the arrays against the records. The fixture fixes the
 * locale and replaces the clock with a counter the test moves, so bursts of calls are repeatable.
 * Later tests go through the real table object and its files, then compare encoded keys bytewise
 * with field-by-field comparison.
 */
#include "engine/tables/QTblIndexes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <random>

#include "engine/tables/QTblCollation.h"
#include "engine/tables/QTblDataManager.h"
#include "engine/tables/tests/TableTestSupport.h"
#include "platform/os/Clock.h"
#include "platform/rtl/IntArrays.h"
#include "platform/rtl/Strings.h"

namespace quor {
namespace {

using Bytes = std::vector<uint8_t>;

// A table in memory that behaves like the record cache where it matters: a pointer to a record
// whose page is not locked is good only until the next GetRecordPtr (the fake reuses one scratch
// buffer for them), locking a page that was never brought in fails, and locks must balance.
class FakeTable : public IRecordSource {
 public:
  // The width is the stored one, terminator included: 21 for a string of 20 characters, 42 for 20
  // wide characters.
  struct Field {
    const char* name;
    TFieldCode type;
    int32_t width;
  };
  // Offsets are not set in the loop, yet the setters below depend on them, so the layout has to be
  // computed over fields_ before any record is made. The version is a parameter because older
  // tables store their index files differently.
  explicit FakeTable(std::vector<Field> fields, double version = kTableVersion) : version_(version) {
    for (const Field& f : fields) {
      TFieldHeader h;
      h.name = f.name;
      h.type = FieldCode(f.type);
      h.width = f.width;
      fields_.push_back(h);
    }
    layout_ = TRecordLayout::Compute(fields_, version);
  }

  const std::string& SourceTableName() const override { return name_; }
  int32_t RecordCount() const override { return static_cast<int32_t>(records_.size()); }
  const std::vector<TFieldHeader>& FieldHeaders() const override { return fields_; }
  const TRecordLayout& Layout() const override { return layout_; }
  const std::string& PrimaryKeyName() const override { return pk_; }
  int32_t ChangeCounter() const override { return changes_; }
  double TableVersion() const override { return version_; }
  // A locked record is answered from its own storage and stays put. An unlocked one is copied into
  // the shared scratch buffer, so code that holds two unlocked pointers finds both showing the
  // later record, and its comparison goes wrong visibly.
  const uint8_t* GetRecordPtr(int32_t recNo) override {
    EXPECT_TRUE(recNo >= 0 && recNo < RecordCount()) << recNo;
    fetched_.insert(recNo);
    if (locks_[recNo] > 0) return records_[static_cast<size_t>(recNo)].data();
    scratch_ = records_[static_cast<size_t>(recNo)];
    return scratch_.data();
  }
  // Each record counts as a page of its own here. It must have gone through GetRecordPtr before it
  // can be locked.
  void LockRecordPage(int32_t recNo) override {
    EXPECT_TRUE(fetched_.count(recNo)) << "locking a page that is not cached";
    ++locks_[recNo];
  }
  void UnlockRecordPage(int32_t recNo) override {
    EXPECT_GT(locks_[recNo], 0);
    --locks_[recNo];
  }
  void ReportIndexProgress(TProgressStage stage, double percent) override { progress.push_back({stage, percent}); }

  // Entries with a count of zero remain in the map after unlocking, so the counts are looked at
  // and not whether the map is empty.
  bool Unlocked() const {
    for (const auto& [n, c] : locks_)
      if (c) return false;
    return true;
  }

  // Ids start at 1 and grow with each call, whether or not the record is appended, so two new
  // records always differ in id and creation order is id order.
  Bytes NewRecord() {
    Bytes r(static_cast<size_t>(layout_.recordSize));
    layout_.InitRecord(r.data(), ++autoInc_);
    return r;
  }
  // The field is cleared first so that no tail of a longer old value remains. At most width - 1
  // bytes are copied, which keeps the last one zero: with width 5, "abcdef" is stored as "abcd".
  void SetString(Bytes& r, int f, const std::string& ansi) {
    const TFieldHeader& h = fields_[static_cast<size_t>(f)];
    std::memset(r.data() + h.offset, 0, static_cast<size_t>(h.width));
    std::memcpy(r.data() + h.offset, ansi.data(), std::min<size_t>(ansi.size(), static_cast<size_t>(h.width - 1)));
    layout_.SetNull(r.data(), h, false);
  }
  // Characters are stored low byte first. The bound 2 * i + 3 < width leaves the last two bytes as
  // a terminator: with width 10, i runs to 3, since 9 < 10 but 11 is not, so four characters fit.
  void SetWide(Bytes& r, int f, const std::u16string& s) {
    const TFieldHeader& h = fields_[static_cast<size_t>(f)];
    std::memset(r.data() + h.offset, 0, static_cast<size_t>(h.width));
    for (size_t i = 0; i < s.size() && 2 * i + 3 < static_cast<size_t>(h.width); ++i) {
      r[static_cast<size_t>(h.offset) + 2 * i] = static_cast<uint8_t>(s[i]);
      r[static_cast<size_t>(h.offset) + 2 * i + 1] = static_cast<uint8_t>(s[i] >> 8);
    }
    layout_.SetNull(r.data(), h, false);
  }
  // Copies the bytes of T whatever the field's width, so the caller must pick a type no wider than
  // the field. Dates and times are set as int32_t in a field of 8 bytes, and the other four keep
  // what they held.
  template <typename T>
  void Set(Bytes& r, int f, T v) {
    const TFieldHeader& h = fields_[static_cast<size_t>(f)];
    std::memcpy(r.data() + h.offset, &v, sizeof v);
    layout_.SetNull(r.data(), h, false);
  }
  void SetNull(Bytes& r, int f) { layout_.SetNull(r.data(), fields_[static_cast<size_t>(f)], true); }

  // The table object's side of append, modify and delete.
  int32_t Append(IIndexList& list, Bytes r, int current = 0) {
    ++changes_;
    records_.push_back(std::move(r));
    // The record must already be in the table, because the list is told its number, here the last
    // one. The answer is its position in the current index.
    return list.MaintainAppend(current, RecordCount() - 1);
  }
  int32_t Modify(IIndexList& list, int32_t n, const Bytes& r, int current = 0) {
    // Above ten records every index is maintained, and one left unbuilt by an earlier burst has no
    // entries to maintain. It is built now, while the arrays can still be made from the old
    // records.
    if (RecordCount() > 10) list.BuildAllIndexes();
    ++changes_;
    Bytes copy = r;
    // The caller's bytes may carry another id, for example from NewRecord. The stored id is kept,
    // since a modified record remains the same record.
    layout_.SetRecordId(copy.data(), layout_.RecordId(records_[static_cast<size_t>(n)].data()));
    // The list gets the new bytes while the old ones are still in the table, as it needs the old
    // key to find the entry and the new key to place it. Storing the copy first would lose the old
    // key.
    const int32_t pos = list.MaintainModify(current, n, copy.data());
    records_[static_cast<size_t>(n)] = copy;
    return pos;
  }
  int32_t Delete(IIndexList& list, int32_t n, int current = 0) {
    if (RecordCount() > 10) list.BuildAllIndexes();
    ++changes_;
    const int32_t last = RecordCount() - 1;
    // Called while both records are still in place. The last record then fills the hole, so
    // entries that named last must name n afterwards. When n is the last record, it is copied onto
    // itself and dropped.
    const int32_t pos = list.MaintainDelete(current, n, last);
    records_[static_cast<size_t>(n)] = records_[static_cast<size_t>(last)];
    records_.pop_back();
    // The number may be given to a later append, and that record has to be fetched anew before it
    // can be locked.
    fetched_.erase(last);
    return pos;
  }
  const Bytes& Record(int32_t n) const { return records_[static_cast<size_t>(n)]; }
  void BumpChangeCounter() { ++changes_; }

  std::vector<std::pair<TProgressStage, double>> progress;

 private:
  std::string name_ = "T";
  std::string pk_ = "id";
  std::vector<TFieldHeader> fields_;
  TRecordLayout layout_;
  std::vector<Bytes> records_;
  Bytes scratch_;
  std::map<int32_t, int> locks_;
  std::set<int32_t> fetched_;
  int32_t autoInc_ = 0;
  int32_t changes_ = 0;
  double version_;
};

// Literals in this source are UTF-8, while string fields hold single-byte ANSI text.
std::string A(const char* utf8) { return Utf8ToAnsi(utf8); }

// Every built index holds each record once, in an order its own comparison accepts.
void ExpectConsistent(TzrIndexList& list, FakeTable& t) {
  for (int i = 0; i < list.IndexCount(); ++i) {
    // An index left for later after a burst has no valid array, so it is passed over here; tests
    // that need it checked build it first.
    if (!list.IsBuilt(i)) continue;
    ASSERT_EQ(list.EntryCount(i), t.RecordCount()) << list.Header(i).name;
    std::vector<int32_t> entries = list.Array(i).ToVector();
    std::vector<int32_t> sorted = entries;
    std::sort(sorted.begin(), sorted.end());
    // After sorting, the entries must read 0, 1, 2 and so on. Entries {2, 0, 1} pass, while {2, 0,
    // 0} sort to {0, 0, 2} and fail at k = 1, so both a missing and a doubled record are found.
    for (int32_t k = 0; k < t.RecordCount(); ++k) ASSERT_EQ(sorted[static_cast<size_t>(k)], k) << list.Header(i).name;
    // Equal neighbours are allowed, as different records may share a key. Starting at 1 also keeps
    // an empty index out of the loop.
    for (size_t k = 1; k < entries.size(); ++k)
      ASSERT_LE(list.CompareRecords(i, t.Record(entries[k - 1]).data(), t.Record(entries[k]).data()), 0)
          << list.Header(i).name << " at " << k;
  }
  EXPECT_TRUE(t.Unlocked());
}

// Tests of this class run with a set locale, because string order depends on it, and with a clock
// that stands still unless they add to tick_.
class IndexesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TzrCollation::SetLocale("ru_RU");
    os::SetTickSource([this] { return tick_; });
  }
  // The tick source captures this fixture, so it must be taken out before the fixture is
  // destroyed.
  void TearDown() override { os::SetTickSource({}); }
  uint32_t tick_ = 100000;
};

// ---------------------------------------------------------------------------------------------
// The block array against the flat array

TEST(IndexArray, BehavesLikeTheFlatArrayUnderRandomEdits) {
  // The seed is fixed, so a failure comes back at the same step on every run. Each edit is applied
  // to both arrays, with the flat one as the model.
  std::mt19937 rng(7);
  TzrIndexArray blocks;
  TzrIntArray flat;
  for (int step = 0; step < 60000; ++step) {
    const int32_t n = flat.Count();
    // Of ten outcomes five insert, two delete, two move and one overwrites, so the array grows by
    // about three entries in ten steps and ends with many blocks.
    const int op = static_cast<int>(rng() % 10);
    const int32_t v = static_cast<int32_t>(rng());
    if (op < 5 || n < 2) {
      // Mostly in the middle, often at the end, to split blocks both ways.
      const int32_t pos = op == 0 ? n : static_cast<int32_t>(rng() % static_cast<uint32_t>(n + 1));
      flat.Insert(pos, v);
      blocks.Insert(pos, v);
    } else if (op < 7) {
      const int32_t pos = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
      flat.Delete(pos);
      blocks.Delete(pos);
    } else if (op < 9) {
      const int32_t from = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
      const int32_t to = static_cast<int32_t>(rng() % static_cast<uint32_t>(n + 1));
      // With ten entries, a move from 9 to 10 is skipped, as 10 < 11, while a move from 8 to 10 is
      // made. This keeps both arrays within the moves they accept.
      if (to == n && to < from + 2) continue;  // past the end only as a far move up
      flat.Move(from, to);
      blocks.Move(from, to);
    } else {
      const int32_t pos = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
      flat.Set(pos, v);
      blocks.Set(pos, v);
    }
    // Comparing whole arrays costs time in proportion to their length, so it is done now and then
    // and on the last step.
    if (step % 5000 == 0 || step == 59999) {
      ASSERT_EQ(blocks.Count(), flat.Count());
      ASSERT_EQ(blocks.ToVector(), flat.CopyRange(0, flat.Count())) << step;
      for (int32_t k = 0; k < flat.Count(); k += 97) ASSERT_EQ(blocks.Get(k), flat[k]);
    }
  }
  // Guards the test itself: if the array stayed within a few blocks, splitting would hardly be
  // exercised.
  EXPECT_GT(blocks.Count(), 3 * TzrIndexArray::kBlockSize);
  EXPECT_THROW(blocks.Get(blocks.Count()), Exception);
  EXPECT_THROW(blocks.Insert(-1, 0), Exception);
  Bytes bytes;
  blocks.AppendBytes(bytes);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(blocks.Count()) * 4);
  int32_t third;
  // Four bytes for each entry put the third one at byte 8.
  std::memcpy(&third, bytes.data() + 8, 4);
  EXPECT_EQ(third, blocks.Get(2));
}

// ---------------------------------------------------------------------------------------------
// Key comparison

TEST_F(IndexesTest, KeyComparisonByType) {
  FakeTable t({{"S", TFieldCode::ftString, 21},
               {"I", TFieldCode::ftInteger, 4},
               {"SM", TFieldCode::ftSmallint, 2},
               {"W", TFieldCode::ftWord, 2},
               {"B", TFieldCode::ftBoolean, 2},
               {"F", TFieldCode::ftFloat, 8},
               {"D", TFieldCode::ftDate, 8},
               {"T", TFieldCode::ftTime, 8},
               {"DT", TFieldCode::ftDateTime, 8},
               {"WS", TFieldCode::ftWideString, 42},
               {"L", TFieldCode::ftLargeint, 8},
               {"BCD", TFieldCode::ftBCD, 8}});
  // Builds a key over a single field, or over the record id when f is -1. The result is cut down
  // to -1, 0 or 1 because just the sign of a comparison has meaning.
  auto cmp = [&](int f, const Bytes& x, const Bytes& y, TKeySwitches sw = {}) {
    const int c = TzrKey::ForField(f, t.FieldHeaders(), t.Layout()).Compare(x.data(), y.data(), sw);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  };
  Bytes x = t.NewRecord(), y = t.NewRecord();
  // The cases share x and y and must run in order: one with an empty set compares what earlier
  // ones left. The second, for instance, compares "abc" with "ABC" again, now ignoring case, and
  // gets 0.
  struct Case {
    std::function<void()> set;
    int field;
    int expected;
    TKeySwitches sw;
  };
  TKeySwitches partial{true, false, false}, caseless{false, true, false}, exact{false, false, true};
  // A partial comparison accepts X as a beginning of Y, so an empty X matches everything. Booleans
  // count by their first byte and just as zero or not: 0x100 has a first byte of 0 and equals
  // false, and 1 equals 7. The values 1000.0 and 1000.5 fall into the same millisecond and are
  // equal.
  const std::vector<Case> cases = {
      {[&] { t.SetString(x, 0, "abc"); t.SetString(y, 0, "ABC"); }, 0, -1, {}},
      {[&] {}, 0, 0, caseless},
      {[&] { t.SetString(x, 0, A("Ива")); t.SetString(y, 0, A("Иванов")); }, 0, -1, {}},
      {[&] {}, 0, 0, partial},
      {[&] { t.SetString(x, 0, ""); }, 0, 0, partial},
      {[&] { t.Set<int32_t>(x, 1, -5); t.Set<int32_t>(y, 1, 3); }, 1, -1, {}},
      {[&] { t.Set<int16_t>(x, 2, -1); t.Set<int16_t>(y, 2, 1); }, 2, -1, {}},
      {[&] { t.Set<uint16_t>(x, 3, 0xFFFF); t.Set<uint16_t>(y, 3, 1); }, 3, 1, {}},
      {[&] { t.Set<uint16_t>(x, 4, 0); t.Set<uint16_t>(y, 4, 1); }, 4, -1, {}},
      {[&] { t.Set<uint16_t>(y, 4, 0x100); }, 4, 0, {}},  // the first byte only
      {[&] { t.Set<uint16_t>(x, 4, 1); t.Set<uint16_t>(y, 4, 7); }, 4, 0, {}},
      {[&] { t.Set<double>(x, 5, 1.0); t.Set<double>(y, 5, 1.0 + 1e-15); }, 5, -1, {}},
      {[&] { t.Set<int32_t>(x, 6, 693595); t.Set<int32_t>(y, 6, 693594); }, 6, 1, exact},
      {[&] { t.Set<int32_t>(x, 7, 1000); t.Set<int32_t>(y, 7, 999); }, 7, 1, {}},
      {[&] { t.Set<double>(x, 8, 6e10 + 1000.0); t.Set<double>(y, 8, 6e10 + 1000.5); }, 8, 0, {}},  // same ms
      {[&] {}, 8, 0, exact},
      {[&] { t.Set<double>(y, 8, 6e10 + 1001.0); }, 8, -1, {}},
      {[&] { t.SetWide(x, 9, u"абв"); t.SetWide(y, 9, u"АБВ"); }, 9, 0, caseless},
      {[&] { t.SetWide(x, 9, u"аб"); t.SetWide(y, 9, u"абв"); }, 9, -1, {}},
      {[&] {}, 9, 0, partial},
      {[&] { t.Set<int64_t>(x, 10, -(int64_t(1) << 40)); t.Set<int64_t>(y, 10, 1); }, 10, -1, {}},
      {[&] { t.Set<int64_t>(x, 11, 5); t.Set<int64_t>(y, 11, 9); }, 11, 0, {}},  // no order
      {[&] {}, -1, -1, {}},                                                         // record ids 1 and 2
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    cases[i].set();
    EXPECT_EQ(cmp(cases[i].field, x, y, cases[i].sw), cases[i].expected) << "case " << i;
    // Partial comparison looks at X's length, so only the others are symmetric.
    if (!cases[i].sw.partial) {
      EXPECT_EQ(cmp(cases[i].field, y, x, cases[i].sw), -cases[i].expected) << "case " << i;
    }
  }
}

TEST_F(IndexesTest, NullsFirstAscendingLastDescendingAndIdPartIgnoresDirection) {
  FakeTable t({{"NAME", TFieldCode::ftString, 11}, {"N", TFieldCode::ftInteger, 4}});
  TzrIndexList list(t);
  // Passing false creates @id alone as index 0, so the three added below are 1, 2 and 3.
  list.CreateDefaultIndexes(false);
  list.AddIndex("ByName", "NAME", "", "", 0);
  list.AddIndex("ByNameDesc", "NAME", "", "", kIndexOptDescending);
  list.AddIndex("NameIdDesc", "NAME;id", "", "NAME,id", 0);
  // Record numbers follow this list: 0 is b, 1 and 3 are null, 2 is a and 4 is c. The ids are
  // these numbers plus one.
  for (const char* name : std::vector<const char*>{"b", nullptr, "a", nullptr, "c"}) {
    Bytes r = t.NewRecord();
    if (name) t.SetString(r, 0, name);
    t.Append(list, r);
  }
  list.BuildAllIndexes();
  // Reads the text from the very start of the record, which works because NAME is the first field.
  // Another field placed before it would break this helper.
  auto names = [&](int index) {
    std::vector<std::string> out;
    for (int32_t n : list.Array(index).ToVector())
      out.push_back(t.Layout().IsNull(t.Record(n).data(), 0) ? "-" : reinterpret_cast<const char*>(t.Record(n).data()));
    return out;
  };
  EXPECT_EQ(names(1), (std::vector<std::string>{"-", "-", "a", "b", "c"}));
  EXPECT_EQ(names(2), (std::vector<std::string>{"c", "b", "a", "-", "-"}));
  // The record id part ascends whatever the descending list says: the two nulls keep id order.
  EXPECT_EQ(list.Array(3).ToVector(), (std::vector<int32_t>{4, 0, 2, 1, 3}));
  ExpectConsistent(list, t);
}

// ---------------------------------------------------------------------------------------------
// Definitions

TEST_F(IndexesTest, AutomaticIndexesInFieldOrder) {
  // RAW and NOTE are there to be passed over: byte and memo fields get no automatic index, and
  // DATE must still follow COUNT directly.
  FakeTable t({{"CLASS", TFieldCode::ftString, 21},
               {"COUNT", TFieldCode::ftInteger, 4},
               {"RAW", TFieldCode::ftBytes, 4},
               {"NOTE", TFieldCode::ftMemo, 0},
               {"DATE", TFieldCode::ftDate, 8}});
  TzrIndexList list(t);
  list.CreateDefaultIndexes(true);
  std::vector<std::string> names;
  for (int i = 0; i < list.IndexCount(); ++i) names.push_back(list.Header(i).name);
  EXPECT_EQ(names, (std::vector<std::string>{"@id", "@@CLASS", "@CLASS", "@COUNT", "@DATE"}));
  // The index with two signs in its name is the one that ignores case, and it stands before the
  // exact one. Its single part is marked in the part bits, in the flag for all parts and in the
  // options.
  const IndexHeaderType& ci = list.Header(1);
  EXPECT_EQ(ci.options, kIndexOptCaseInsensitive);
  EXPECT_EQ(ci.caseInsAll, 1);
  EXPECT_TRUE(ci.CaseInsBit(0));
  // -1 in the place of a field number stands for the record id, which has no field header.
  EXPECT_EQ(list.Header(0).fieldNos, std::vector<int32_t>{-1});
  EXPECT_EQ(list.InternalGetIndexNo("@count"), 3);
  EXPECT_EQ(list.InternalGetIndexNo("@nothing"), -1);
  for (int i = 0; i < list.IndexCount(); ++i) EXPECT_TRUE(list.IsBuilt(i));
}

TEST_F(IndexesTest, InternalAddIndexRefusals) {
  FakeTable t({{"NAME", TFieldCode::ftString, 11}, {"RAW", TFieldCode::ftBytes, 4}});
  TzrIndexList list(t);
  list.CreateDefaultIndexes(false);
  // Exactly 20 characters, the longest name accepted. With table fields limited to 18, "@@" and
  // the longest field name make 20 and still fit. The name is also used below to show that
  // duplicates are found regardless of case.
  list.AddIndex("Twenty_characters_ok", "NAME", "", "", 0);
  const std::string base = "Error in TQuorDataManager.InternalAddIndex - ";
  struct Case {
    std::string name, fields, message;
  } cases[] = {
      {"", "NAME", base + "name is empty."},
      {"Twenty_one_characters", "NAME", base + "name length > .20"},
      {"X", "", base + "empty field name list"},
      {"twenty_CHARACTERS_ok", "NAME", base + "index \"twenty_CHARACTERS_ok\" already exists!"},
      {"X", "RAW", base + "unsupported field type!"},
      {"X", "MISSING", base + "field \"MISSING\" not found!"},
  };
  for (const Case& c : cases) {
    try {
      list.AddIndex(c.name, c.fields, "", "", 0);
      // Reached when nothing was thrown; without it a definition accepted by mistake would pass
      // unnoticed.
      ADD_FAILURE() << "accepted " << c.name;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  try {
    // The inner method takes its lists ready made, which lets the test pass an empty one for the
    // sort orders.
    list.InternalAddIndex("X", {"NAME"}, false, false, 0, {"no"}, {});
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), base + "empty sort orders list");
  }
  // The index @id and the valid one: a refused definition must leave nothing behind in the list.
  EXPECT_EQ(list.IndexCount(), 2);
}

TEST_F(IndexesTest, PartsTakeOrderAndCaseFromListsAndOptions) {
  FakeTable t({{"A", TFieldCode::ftString, 11}, {"B", TFieldCode::ftInteger, 4}, {"C", TFieldCode::ftWideString, 22}});
  TzrIndexList list(t);
  // The field list mixes both separators, blanks and letter case. The second list names the parts
  // that ignore case and the third those that descend.
  list.AddIndex("X", " a ; B,c", "C,b", "b", 0);
  const IndexHeaderType& h = list.Header(0);
  EXPECT_EQ(h.fieldNos, (std::vector<int32_t>{0, 1, 2}));
  // Bit n belongs to part n. Starting from 0xFF, clearing bit 1 for B gives 0xFD. C is part 2, so
  // its case bit is 4, and B is left out there although the list names it, being an integer.
  EXPECT_EQ(h.ascBits, Bytes{0xFD});      // B descends; unused bits stay set
  EXPECT_EQ(h.caseInsBits, Bytes{0x04});  // only string parts ignore case
  EXPECT_EQ(h.descAll, 0);
  // With empty lists the options decide for all parts: the descending option clears bit 0 and
  // gives 0xFE.
  list.AddIndex("Y", "A", "", "", kIndexOptDescending | kIndexOptCaseInsensitive | kIndexOptUnique);
  EXPECT_EQ(list.Header(1).descAll, 1);
  EXPECT_EQ(list.Header(1).caseInsAll, 1);
  EXPECT_EQ(list.Header(1).ascBits, Bytes{0xFE});
  EXPECT_EQ(list.Header(1).options, kIndexOptDescending | kIndexOptCaseInsensitive | kIndexOptUnique);
}

// ---------------------------------------------------------------------------------------------
// Search, sort and maintenance

TEST_F(IndexesTest, EqualKeyGoesBeforeTheFirstEqualEntryMet) {
  FakeTable t({{"N", TFieldCode::ftInteger, 4}});
  TzrIndexList list(t);
  list.CreateDefaultIndexes(false);
  list.AddIndex("N", "N", "", "", 0);
  for (int32_t v : {1, 2, 2, 2, 3}) {
    Bytes r = t.NewRecord();
    t.Set<int32_t>(r, 0, v);
    t.Append(list, r, 1);
  }
  // Entries [1, 2, 2, 2, 3]: the search meets the middle 2 first.
  const std::vector<int32_t> before = list.Array(1).ToVector();
  Bytes r = t.NewRecord();
  t.Set<int32_t>(r, 0, 2);
  EXPECT_EQ(t.Append(list, r, 1), 2);
  std::vector<int32_t> expected = before;
  // The new record has number 5 and lands at position 2, so everything from there on moves up by
  // one; the entry from position 3 is then looked for at 4.
  expected.insert(expected.begin() + 2, 5);
  EXPECT_EQ(list.Array(1).ToVector(), expected);
  EXPECT_EQ(list.FindRecordPosition(1, 5), 2);
  EXPECT_EQ(list.FindRecordPosition(1, before[3]), 4);  // found by looking outwards from the answer
  ExpectConsistent(list, t);
}

TEST_F(IndexesTest, InsertionSearchGivesValidInsertionPoints) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 400; ++trial) {
    // Lengths from 0 to 39 with values from 0 to 7 give empty arrays and long runs of equal
    // values. Keys -1 and 8 lie outside the values, so the answers 0 and n are reached too.
    const int n = static_cast<int>(rng() % 40);
    std::vector<int> a(static_cast<size_t>(n));
    for (int& v : a) v = static_cast<int>(rng() % 8);
    std::sort(a.begin(), a.end());
    for (int key = -1; key <= 8; ++key) {
      const int32_t p = zrInsertionSearch(n, [&](int32_t i) { return key < a[static_cast<size_t>(i)] ? -1 : key > a[static_cast<size_t>(i)] ? 1 : 0; });
      ASSERT_GE(p, 0);
      ASSERT_LE(p, n);
      // Any place within or beside a run of equal entries is valid. For {2, 2, 5} and key 2, the
      // answers 0, 1 and 2 all pass, while 3 would put a 5 before the key.
      for (int i = 0; i < p; ++i) ASSERT_LE(a[static_cast<size_t>(i)], key);
      for (int i = p; i < n; ++i) ASSERT_GE(a[static_cast<size_t>(i)], key);
    }
  }
}

TEST_F(IndexesTest, ModifyMovesEntryAndDeleteRepointsTheMovedRecord) {
  FakeTable t({{"N", TFieldCode::ftInteger, 4}});
  TzrIndexList list(t);
  list.CreateDefaultIndexes(false);
  list.AddIndex("N", "N", "", "", 0);
  for (int32_t v : {50, 10, 40, 20, 30}) {
    Bytes r = t.NewRecord();
    t.Set<int32_t>(r, 0, v);
    t.Append(list, r, 1);
  }
  EXPECT_EQ(list.Array(1).ToVector(), (std::vector<int32_t>{1, 3, 4, 2, 0}));
  // Starts from the stored record, so id and layout stay and N alone changes, from 10 to 45.
  Bytes r = t.Record(1);
  t.Set<int32_t>(r, 0, 45);
  // Among 10, 20, 30, 40, 50 the value 45 belongs at 4. Taking the old entry out from position 0
  // then shifts it, so it ends up at position 3.
  EXPECT_EQ(t.Modify(list, 1, r, 1), 4);  // insertion point among the entries before the move
  EXPECT_EQ(list.Array(1).ToVector(), (std::vector<int32_t>{3, 4, 2, 1, 0}));
  // Deleting record 2 moves record 4 into slot 2; the answer is the moved record's position.
  EXPECT_EQ(t.Delete(list, 2, 1), 1);
  EXPECT_EQ(list.Array(1).ToVector(), (std::vector<int32_t>{3, 2, 1, 0}));
  // Slot 2 now holds the record with id 5 and slot 3 the one with id 4, so the order by id is 0,
  // 1, 3, 2 and no longer that of the slots.
  EXPECT_EQ(list.Array(0).ToVector(), (std::vector<int32_t>{0, 1, 3, 2}));
  EXPECT_EQ(t.Delete(list, 3, 1), 0);  // the last record: nothing moves
  ExpectConsistent(list, t);
}

TEST_F(IndexesTest, BurstOnSmallTableLeavesOtherIndexesForLater) {
  FakeTable t({{"N", TFieldCode::ftInteger, 4}});
  TzrIndexList list(t);
  list.CreateDefaultIndexes(false);
  list.AddIndex("N", "N", "", "", 0);
  Bytes r = t.NewRecord();
  t.Set<int32_t>(r, 0, 1);
  t.Append(list, r, 0);
  // Within one second: 100 more calls are allowed, the 101st is not.
  for (int i = 0; i < 100; ++i) {
    // A hundred calls 5 ticks apart take 500 of the 1000 ticks in a second, so they fall within
    // the same burst as the append.
    tick_ += 5;
    t.Modify(list, 0, r, 0);
    ASSERT_TRUE(list.IsBuilt(1)) << i;
  }
  tick_ += 5;
  t.Modify(list, 0, r, 0);
  // The index is dropped as unbuilt instead of being left with outdated entries; whoever needs it
  // must call BuildIndex first.
  EXPECT_FALSE(list.IsBuilt(1));
  EXPECT_TRUE(list.IsBuilt(0));  // the current index is always kept
  // More than a second after the burst began, the allowance starts afresh.
  tick_ += 1000;
  EXPECT_TRUE(list.ShouldMaintainAllIndexes());
  list.BuildIndex(1);
  ExpectConsistent(list, t);
  // Above ten records every call maintains everything.
  for (int i = 0; i < 11; ++i) t.Append(list, t.NewRecord(), 0);
  // The clock does not move during these 300 calls, so on a small table they would be a burst.
  // With 12 records the limit no longer applies.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(list.ShouldMaintainAllIndexes());
}

TEST_F(IndexesTest, TemporaryIndexIsListedButNeverWritten) {
  FakeTable t({{"N", TFieldCode::ftInteger, 4}});
  TzrIndexList list(t);
  list.CreateDefaultIndexes(true);
  t.Append(list, t.NewRecord());
  const std::string name = list.CreateTemporaryIndex("N;id", "N", "");
  // Searching backwards from position 0 can match just the beginning, so this tests for a prefix.
  EXPECT_EQ(name.rfind("$_IDX_", 0), 0u);
  ASSERT_EQ(list.InternalGetIndexNo(name), 2);
  EXPECT_EQ(list.Header(2).fieldNos, (std::vector<int32_t>{0, -1}));
  const Bytes file = list.SaveIndexFile();
  // The number of stored definitions is at byte 4. It must leave out the temporary index,
  // otherwise a reader would expect a definition that is not there.
  int32_t count;
  std::memcpy(&count, file.data() + 4, 4);
  EXPECT_EQ(count, 2);
  TzrIndexList reopened(t);
  reopened.LoadIndexFile(file.data(), file.size());
  EXPECT_EQ(reopened.IndexCount(), 2);
  EXPECT_EQ(reopened.InternalGetIndexNo(name), -1);
}

// ---------------------------------------------------------------------------------------------
// T.idx

TEST_F(IndexesTest, IndexFileBytes) {
  FakeTable t({{"AB", TFieldCode::ftString, 5}});
  TzrIndexList list(t);
  list.CreateDefaultIndexes(false);
  list.AddIndex("X", "AB;id", "AB", "", kIndexOptUnique);
  for (const char* v : {"b", "a"}) {
    Bytes r = t.NewRecord();
    t.SetString(r, 0, v);
    t.Append(list, r);
  }
  const Bytes file = list.SaveIndexFile();
  // The head is 16 bytes: the change counter, 2 after two appends, the number of indexes, also 2,
  // and the format version as a double.
  Bytes expected = {2, 0, 0, 0, 2, 0, 0, 0};
  double version = 2.2;
  const uint8_t* v = reinterpret_cast<const uint8_t*>(&version);
  expected.insert(expected.end(), v, v + 8);
  // A name takes 21 bytes whatever its length: one for the length, then the characters, filled up
  // with zeros to 20.
  auto name = [&](const std::string& s) {
    expected.push_back(static_cast<uint8_t>(s.size()));
    expected.insert(expected.end(), s.begin(), s.end());
    expected.resize(expected.size() + 20 - s.size());
  };
  auto i32 = [&](int32_t x) {
    for (int k = 0; k < 4; ++k) expected.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * k)));
  };
  name("@id");
  i32(1);
  i32(-1);
  expected.insert(expected.end(), {0xFF, 0x00, 0, 0, 0});
  name("X");
  // Two parts, field 0 and the record id as -1. The bytes after them start with the ascending bits
  // and the bits for ignoring case, where part 0 gives 0x01; the options come last.
  i32(2);
  i32(0);
  i32(-1);
  expected.insert(expected.end(), {0xFF, 0x01, 0, 0, kIndexOptUnique});
  // The arrays follow after all definitions. The order by id is 0, 1; in X the record with "a",
  // number 1, comes first.
  for (int32_t n : {0, 1, 1, 0}) i32(n);
  EXPECT_EQ(file, expected);
  EXPECT_FALSE(list.IndexFileStale());
  EXPECT_FALSE(TzrIndexList::IndexFileStale(file.data(), file.size(), t.ChangeCounter()));
  t.BumpChangeCounter();
  EXPECT_TRUE(list.IndexFileStale());
  // Fifteen bytes are less than the head, so the file counts as stale without regard to the
  // counter.
  EXPECT_TRUE(TzrIndexList::IndexFileStale(file.data(), 15, 0));

  // Tables of older versions store no options byte.
  FakeTable old({{"AB", TFieldCode::ftString, 5}}, 2.1);
  TzrIndexList oldList(old);
  oldList.CreateDefaultIndexes(false);
  // Head, name, number of parts, one field number and four flag bytes make 49; the current version
  // would need a fifth and make 50. Without records there are no arrays.
  EXPECT_EQ(oldList.SaveIndexFile().size(), 16u + 21 + 4 + 4 + 4);
}

TEST_F(IndexesTest, CurrentFileLoadsArraysAsStored) {
  FakeTable t({{"N", TFieldCode::ftInteger, 4}});
  TzrIndexList list(t);
  list.CreateDefaultIndexes(true);
  list.AddIndex("Mine", "N", "", "", kIndexOptDescending);
  for (int32_t v : {3, 1, 2}) {
    Bytes r = t.NewRecord();
    t.Set<int32_t>(r, 0, v);
    t.Append(list, r);
  }
  Bytes file = list.SaveIndexFile();
  // Stored orders are taken as they are, not re-sorted, while the counter matches.
  const size_t arrays = file.size() - 3 * 3 * 4;
  // Swapping its first two entries makes {1, 0, 2}, an order no rebuild would produce, so finding
  // it after loading shows that the array was read as stored.
  std::swap_ranges(file.begin() + static_cast<long>(arrays), file.begin() + static_cast<long>(arrays) + 4,
                   file.begin() + static_cast<long>(arrays) + 4);
  TzrIndexList reopened(t);
  reopened.LoadIndexFile(file.data(), file.size());
  EXPECT_TRUE(t.progress.empty());
  ASSERT_EQ(reopened.IndexCount(), 3);
  EXPECT_EQ(reopened.Header(2).name, "Mine");
  EXPECT_EQ(reopened.Array(0).ToVector(), (std::vector<int32_t>{1, 0, 2}));
  EXPECT_EQ(reopened.Array(2).ToVector(), (std::vector<int32_t>{0, 2, 1}));
}

TEST_F(IndexesTest, StaleOrDamagedFilesAreRebuiltWithProgress) {
  FakeTable t({{"S", TFieldCode::ftString, 11}, {"N", TFieldCode::ftInteger, 4}});
  TzrIndexList list(t);
  list.CreateDefaultIndexes(true);
  list.AddIndex("Mine", "N;S", "", "", 0);
  for (int i = 0; i < 6; ++i) {
    Bytes r = t.NewRecord();
    t.SetString(r, 0, std::string(1, static_cast<char>('f' - i)));
    t.Set<int32_t>(r, 1, i % 3);
    t.Append(list, r);
  }
  const Bytes good = list.SaveIndexFile();
  const int indexes = list.IndexCount();  // @id, @@S, @S, @N, Mine

  // If the definitions can be read, the user's index is kept and just the arrays are rebuilt. If
  // the head or a definition is unusable, the list falls back to the automatic indexes and Mine is
  // lost.
  struct Case {
    const char* what;
    std::function<Bytes()> file;
    bool keepsUserIndex;
  } cases[] = {
      {"stale counter", [&] { Bytes f = good; f[0] ^= 1; return f; }, true},
      {"arrays cut short", [&] { return Bytes(good.begin(), good.end() - 3); }, true},
      {"entry out of range", [&] { Bytes f = good; f[f.size() - 4] = 99; return f; }, true},
      {"entry twice", [&] { Bytes f = good; std::copy(f.end() - 8, f.end() - 4, f.end() - 4); return f; }, true},
      {"missing", [&] { return Bytes{}; }, false},
      {"head only", [&] { return Bytes(good.begin(), good.begin() + 15); }, false},
      {"no definitions", [&] { Bytes f(good.begin(), good.begin() + 16); f[4] = 0; return f; }, false},
      {"definition cut", [&] { return Bytes(good.begin(), good.begin() + 16 + 30); }, false},
      {"field number outside", [&] { Bytes f = good; f[16 + 21 + 4] = 7; return f; }, false},
  };
  for (const Case& c : cases) {
    t.progress.clear();
    TzrIndexList reopened(t);
    const Bytes f = c.file();
    // A definition of @id takes 34 bytes, so the cut after 30 falls inside it. Byte 16 + 21 + 4 is
    // the low byte of its field number; writing 7 there turns -1 into -249, which names no field.
    reopened.LoadIndexFile(f.data(), f.size());
    EXPECT_EQ(reopened.InternalGetIndexNo("Mine") >= 0, c.keepsUserIndex) << c.what;
    const int n = reopened.IndexCount();
    EXPECT_EQ(n, c.keepsUserIndex ? indexes : indexes - 1) << c.what;
    // One report at the start, one for each index and one at the end. With five indexes the first
    // step says 20 percent, with four 25.
    ASSERT_EQ(t.progress.size(), static_cast<size_t>(n + 2)) << c.what;
    EXPECT_EQ(t.progress.front(), std::make_pair(TProgressStage::psStart, 0.0));
    EXPECT_EQ(t.progress[1].first, TProgressStage::psStep);
    EXPECT_DOUBLE_EQ(t.progress[1].second, 100.0 / n);
    EXPECT_EQ(t.progress.back(), std::make_pair(TProgressStage::psFinish, 100.0));
    for (int i = 0; i < n; ++i) EXPECT_TRUE(reopened.IsBuilt(i));
    ExpectConsistent(reopened, t);
  }
}

// ---------------------------------------------------------------------------------------------
// Model-based: random changes with several indexes, reopened from the file image at random points

TEST_F(IndexesTest, RandomChangesKeepEveryIndexOrderedAcrossReopenings) {
  std::mt19937 rng(11);
  FakeTable t({{"NAME", TFieldCode::ftString, 9},
               {"N", TFieldCode::ftInteger, 4},
               {"WHEN", TFieldCode::ftDateTime, 8},
               {"W", TFieldCode::ftWideString, 12}});
  // Held by pointer so that the list can be replaced by one loaded from the file image while the
  // table lives on.
  auto list = std::make_unique<TzrIndexList>(t);
  list->CreateDefaultIndexes(true);
  list->AddIndex("NameDescN", "NAME;N", "NAME", "N", 0);
  list->AddIndex("ByWhen", "WHEN;id", "", "", kIndexOptDescending);
  // Spellings that differ in case alone give ties in the index that ignores case and an order in
  // the exact one. The empty string must stay distinct from null.
  const char* names[] = {"Ann", "ann", "Bob", "", "Ёж", "еж", "Zed"};
  auto randomRecord = [&](Bytes r) {
    if (rng() % 6 == 0) t.SetNull(r, 0);
    else t.SetString(r, 0, A(names[rng() % 7]));
    if (rng() % 5 == 0) t.SetNull(r, 1);
    else t.Set<int32_t>(r, 1, static_cast<int32_t>(rng() % 7) - 3);
    // Steps of half a millisecond make neighbouring values fall on the same key, so ByWhen has to
    // settle such ties by the record id.
    t.Set<double>(r, 2, 6e10 + static_cast<double>(rng() % 20) * 0.5);
    t.SetWide(r, 3, rng() % 2 ? u"ab" : u"AB");
    return r;
  };
  int current = 0;
  for (int step = 0; step < 1500; ++step) {
    tick_ += static_cast<uint32_t>(rng() % 30);  // bursts at first, while the table is small
    const int op = static_cast<int>(rng() % 10);
    current = static_cast<int>(rng() % static_cast<uint32_t>(list->IndexCount()));
    // A burst may have left this index unbuilt, and the current index must be complete before a
    // change is made through it.
    list->BuildIndex(current);
    if (op < 5 || t.RecordCount() < 3) {
      const int32_t pos = t.Append(*list, randomRecord(t.NewRecord()), current);
      ASSERT_EQ(list->Entry(current, pos), t.RecordCount() - 1);
    } else if (op < 8) {
      const int32_t n = static_cast<int32_t>(rng() % static_cast<uint32_t>(t.RecordCount()));
      t.Modify(*list, n, randomRecord(t.Record(n)), current);
    } else {
      t.Delete(*list, static_cast<int32_t>(rng() % static_cast<uint32_t>(t.RecordCount())), current);
    }
    // An ASSERT inside the helper returns from the helper alone; this wrapper makes the failure
    // stop the test at the step that caused it.
    ASSERT_NO_FATAL_FAILURE(ExpectConsistent(*list, t)) << "step " << step;
    if (rng() % 100 == 0) {
      const Bytes file = list->SaveIndexFile();
      // Index 4 is @WHEN, which has many equal keys. Comparing the whole array shows that even the
      // order among equals came from the file.
      const std::vector<int32_t> before = list->Array(4).ToVector();
      list = std::make_unique<TzrIndexList>(t);
      list->LoadIndexFile(file.data(), file.size());
      ASSERT_EQ(list->IndexCount(), 9);
      EXPECT_EQ(list->Array(4).ToVector(), before);
    }
  }
  list->BuildAllIndexes();
  ExpectConsistent(*list, t);
  // Makes sure that the run went well past ten records, so both ways of maintaining the indexes
  // were covered.
  EXPECT_GT(t.RecordCount(), 100);
}

}  // namespace
}  // namespace quor

// ---------------------------------------------------------------------------------------------
// Through the table object and its files

namespace quor {
namespace {

using testing::RecordWriter;
using testing::TableTestDir;
using testing::TestDataset;

TEST(IndexesOfTable, StaleIndexFileIsRebuiltAtOpenWithProgressAndKeepsUserIndexes) {
  TableTestDir dir;
  testing::MakeTable(dir.FolderManager(), "T",
                     {testing::Field("CLASS", TFieldCode::ftString, 20), testing::Field("COUNT", TFieldCode::ftInteger)},
                     {TTableIndexDef{"ByCount", "COUNT;CLASS", "CLASS", "COUNT", 0}}, true);
  std::vector<std::vector<int32_t>> orders;
  {
    TestDataset ds;
    TQuorDataManager* dm = zrGetDataManager("T", dir.FolderManager());
    ASSERT_EQ(dm->ConnectDataset(&ds), 0);
    for (int i = 0; i < 40; ++i)
      dm->zrAppendRecord(RecordWriter(*dm).Str(0, i % 3 ? "b" : "A").Int(1, i % 7).Data(), 0);
    dm->BuildAllIndexes();
    // The table object hands out the interface; the cast reaches Array, which shows a whole order
    // at once.
    auto& list = static_cast<TzrIndexList&>(dm->Indexes());
    for (int i = 0; i < list.IndexCount(); ++i) orders.push_back(list.Array(i).ToVector());
    dm->DisconnectDataset(&ds);
  }
  // A current file opens without a rebuild and with the stored orders.
  {
    TestDataset ds;
    TQuorDataManager* dm = zrGetDataManager("T", dir.FolderManager());
    ASSERT_EQ(dm->ConnectDataset(&ds), 0);
    EXPECT_TRUE(ds.progress.empty());
    auto& list = static_cast<TzrIndexList&>(dm->Indexes());
    ASSERT_EQ(list.IndexCount(), 5);  // @id, @@CLASS, @CLASS, @COUNT, ByCount
    for (int i = 0; i < list.IndexCount(); ++i) EXPECT_EQ(list.Array(i).ToVector(), orders[static_cast<size_t>(i)]);
    dm->DisconnectDataset(&ds);
  }
  std::vector<uint8_t> idx = dir.Read("T.idx");
  // Flipping one bit guarantees a counter that differs from the one in T.dat, whatever its value
  // was.
  idx[0] ^= 0x40;  // another change counter
  dir.Write("T.idx", idx);
  {
    TestDataset ds;
    TQuorDataManager* dm = zrGetDataManager("T", dir.FolderManager());
    ASSERT_EQ(dm->ConnectDataset(&ds), 0);
    // Five indexes give five steps between start and finish, each worth 20 percent.
    ASSERT_EQ(ds.progress.size(), 7u);
    EXPECT_TRUE(ds.progress.front().start);
    EXPECT_DOUBLE_EQ(ds.progress[1].percent, 20.0);
    EXPECT_TRUE(ds.progress.back().finish);
    EXPECT_EQ(dm->InternalGetIndexNo("bycount"), 4);
    auto& list = static_cast<TzrIndexList&>(dm->Indexes());
    const int i = 4;
    for (int32_t p = 1; p < list.EntryCount(i); ++p) {
      // The first record is copied because fetching the second may make its pointer invalid.
      std::vector<uint8_t> a(dm->GetRecordPtr(list.Entry(i, p - 1)), dm->GetRecordPtr(list.Entry(i, p - 1)) + dm->Layout().recordSize);
      EXPECT_LE(list.CompareRecords(i, a.data(), dm->GetRecordPtr(list.Entry(i, p))), 0);
    }
    dm->DisconnectDataset(&ds);
  }
  // Rebuilt at open, the file is written again at close, current once more.
  idx = dir.Read("T.idx");
  // The counter at byte 52 of T.dat must match the one at the head of T.idx; that match is what
  // lets the next open skip the rebuild.
  EXPECT_FALSE(TzrIndexList::IndexFileStale(idx.data(), idx.size(), testing::I32At(dir.Read("T.dat"), 52)));
}

}  // namespace
}  // namespace quor

namespace quor {
namespace {

// Encoded keys are meant to be compared with memcmp, so for each pair of records the sign must
// equal that of Compare, ties included. This test is outside the fixture and sets the locale
// itself.
TEST(SortKeys, OrderOfKeysIsTheOrderOfComparison) {
  TzrCollation::SetLocale("ru_RU");
  FakeTable t({{"S", TFieldCode::ftString, 6},
               {"I", TFieldCode::ftInteger, 4},
               {"SM", TFieldCode::ftSmallint, 2},
               {"W", TFieldCode::ftWord, 2},
               {"B", TFieldCode::ftBoolean, 2},
               {"F", TFieldCode::ftFloat, 8},
               {"D", TFieldCode::ftDate, 8},
               {"T", TFieldCode::ftTime, 8},
               {"DT", TFieldCode::ftDateTime, 8},
               {"L", TFieldCode::ftLargeint, 8},
               {"BCD", TFieldCode::ftBCD, 8}});
  std::mt19937 rng(5);
  const char* words[] = {"", "a", "A", "ab", "aB", "b", "\xE0", "\xC0", "\xB8", "\xE5", "zz", "a-b"};
  // Both zeros are listed because they are equal as numbers but differ in their bytes; their keys
  // must agree with Compare all the same.
  const double floats[] = {-1.5, -0.0, 0.0, 1e-300, 2.5, -1e300, 7.0};
  std::vector<Bytes> records;
  for (int k = 0; k < 150; ++k) {
    Bytes r = t.NewRecord();
    // About one value in five is null, so the place of nulls is checked for every type in both
    // directions.
    auto maybe = [&](int f, auto set) {
      if (rng() % 5) set();
      else t.SetNull(r, f);
    };
    maybe(0, [&] { t.SetString(r, 0, words[rng() % 12]); });
    maybe(1, [&] { t.Set<int32_t>(r, 1, static_cast<int32_t>(rng() % 5) - 2); });
    maybe(2, [&] { t.Set<int16_t>(r, 2, static_cast<int16_t>(static_cast<int>(rng() % 5) - 2)); });
    maybe(3, [&] { t.Set<uint16_t>(r, 3, static_cast<uint16_t>(rng() % 3 ? rng() % 3 : 65535)); });
    // Gives 0, 0x80 or 0x100. The last has a first byte of 0 and must be encoded like false, the
    // middle one like true.
    maybe(4, [&] { t.Set<uint16_t>(r, 4, static_cast<uint16_t>(rng() % 3 * 0x80)); });
    maybe(5, [&] { t.Set<double>(r, 5, floats[rng() % 7]); });
    maybe(6, [&] { t.Set<int32_t>(r, 6, 693594 + static_cast<int32_t>(rng() % 3) - 1); });
    maybe(7, [&] { t.Set<int32_t>(r, 7, static_cast<int32_t>(rng() % 3)); });
    // Half of the values are moved far below zero, so the encoding has to order negative and
    // positive times correctly.
    maybe(8, [&] { t.Set<double>(r, 8, 6e10 + static_cast<double>(rng() % 6) * 0.5 - (rng() % 2) * 1.3e11); });
    maybe(9, [&] { t.Set<int64_t>(r, 9, static_cast<int64_t>(rng() % 3) - 1); });
    maybe(10, [&] { t.Set<int64_t>(r, 10, static_cast<int64_t>(rng())); });
    records.push_back(r);
  }
  TzrIndexList list(t);
  list.AddIndex("Up", "S;I;SM;W;B;F;D;T;DT;L;BCD", "", "", 0);
  // BCD fields have no order, so their random contents must not affect the key, and the parts
  // after them must still decide. The id part ascends between parts with mixed directions.
  list.AddIndex("Mixed", "S;BCD;F;id;I", "S", "S,F", 0);
  list.AddIndex("Down", "DT;B;W;SM;L;S", "", "", kIndexOptDescending | kIndexOptCaseInsensitive);
  for (int i = 0; i < list.IndexCount(); ++i) {
    const TzrKey key(list.Header(i), t.FieldHeaders(), t.Layout());
    const int size = key.SortKeySize();
    ASSERT_GT(size, 0);
    std::vector<Bytes> keys;
    for (const Bytes& r : records) {
      keys.emplace_back(static_cast<size_t>(size));
      ASSERT_TRUE(key.SortKey(r.data(), keys.back().data()));
    }
    // All 150 x 150 pairs are compared, each in both orders and each record with itself, where the
    // result must be 0.
    for (size_t x = 0; x < records.size(); ++x)
      for (size_t y = 0; y < records.size(); ++y) {
        const int c = key.Compare(records[x].data(), records[y].data());
        const int m = std::memcmp(keys[x].data(), keys[y].data(), static_cast<size_t>(size));
        ASSERT_EQ(c < 0 ? -1 : c > 0 ? 1 : 0, m < 0 ? -1 : m > 0 ? 1 : 0) << list.Header(i).name << " " << x << " " << y;
      }
  }
  // Wide strings have no such keys, and a float that is no number cannot be encoded.
  FakeTable w({{"WS", TFieldCode::ftWideString, 10}, {"F", TFieldCode::ftFloat, 8}});
  // -1 tells the caller that the key has no encoded form and has to be compared field by field.
  EXPECT_EQ(TzrKey::ForField(0, w.FieldHeaders(), w.Layout()).SortKeySize(), -1);
  Bytes r = w.NewRecord();
  w.Set<double>(r, 1, std::nan(""));
  Bytes out(9);
  // The key has a size, but this one value cannot be encoded, so the answer must be checked for
  // each record and not just once for each index.
  EXPECT_FALSE(TzrKey::ForField(1, w.FieldHeaders(), w.Layout()).SortKey(r.data(), out.data()));
}

}  // namespace
}  // namespace quor
