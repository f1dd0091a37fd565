// Random appends, edits and deletes through three datasets with different orders on one table,
// one of them filtered,
// checked against a model after every step, with closing and reopening at random points.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "engine/dataset/QuorDataset.h"
#include "engine/dataset/tests/DatasetTestSupport.h"
#include "engine/tables/QTblCollation.h"
#include "engine/tables/QTblDataManager.h"

namespace quor {
namespace {

using testing::DatasetTest;

struct Row {
  std::string s;  // empty = NULL
  int32_t n = 0;
};

class QuorDatasetModel : public DatasetTest {
 protected:
  std::map<int32_t, Row> model_;
  std::map<int32_t, TBookmark> marks_;  // of every record ever appended
  std::mt19937 rng_{20240305};

  int Rand(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  std::string RandomText() {
    std::string s;
    const int len = Rand(4);
    for (int i = 0; i < len; ++i) s += "aBbCc"[Rand(5)];
    return s;
  }

  // The records a dataset with `filter` shows: those with N below 10.
  static bool Shown(const Row& r, bool filtered) { return !filtered || r.n < 10; }

  enum Order { kByN, kBySIgnoringCase, kByS };

  void Check(TQuorDataset& ds, Order order, bool filtered = false) {
    size_t expected = 0;
    for (const auto& [id, r] : model_) expected += Shown(r, filtered);
    ASSERT_EQ(ds.RecordCount(), static_cast<int>(expected));
    std::map<int32_t, Row> seen;
    Row previous;
    bool first = true;
    int recNo = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      const int32_t id = ds.FieldByName("ID")->AsInteger();
      Row r{ds.FieldByName("S")->AsString(), ds.FieldByName("N")->AsInteger()};
      ASSERT_EQ(ds.RecNo(), ++recNo);
      ASSERT_TRUE(model_.count(id)) << "record " << id << " should be gone";
      EXPECT_TRUE(Shown(model_[id], filtered)) << id;
      EXPECT_EQ(r.s, model_[id].s) << id;
      EXPECT_EQ(r.n, model_[id].n) << id;
      EXPECT_EQ(ds.FieldByName("S")->IsNull(), model_[id].s.empty());
      if (!first) {
        if (order == kByN)
          EXPECT_LE(previous.n, r.n);
        else if (order == kBySIgnoringCase)
          EXPECT_LE(zrAnsiCompareText(previous.s, r.s), 0) << previous.s << " / " << r.s;
        else
          EXPECT_LE(zrAnsiCompareStr(previous.s, r.s), 0) << previous.s << " / " << r.s;
      }
      first = false;
      previous = r;
      seen[id] = r;
    }
    EXPECT_EQ(seen.size(), expected);
    // Bookmarks find live records and only those.
    for (const auto& [id, mark] : marks_) {
      const bool live = model_.count(id) != 0 && Shown(model_[id], filtered);
      ASSERT_EQ(ds.BookmarkValid(mark), live) << id;
      if (live && Rand(4) == 0) {
        ds.GotoBookmark(mark);
        EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), id);
      }
    }
  }

  bool GoTo(TQuorDataset& ds, int32_t id) {
    ds.GotoBookmark(marks_[id]);
    return ds.FieldByName("ID")->AsInteger() == id;
  }
};

TEST_F(QuorDatasetModel, TwoOrdersAgreeWithTheModel) {
  MakeTable("T", {{"S", ftString, 6}, {"N", ftInteger}});
  auto a = OpenTable("T", "@N");
  auto b = OpenTable("T", "@@S");
  // A third one, filtered, in the order of S as stored; it changes records it shows.
  auto c = OpenTable("T", "@S");
  c->SetFilter("N < 10");
  c->SetFiltered(true);
  TQuorDataset* all[] = {a.get(), b.get(), c.get()};
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    TQuorDataset& ds = *all[Rand(3)];
    const bool filtered = &ds == c.get();
    const int op = Rand(10);
    if (op < 4 || model_.empty()) {
      Row r{RandomText(), Rand(20)};
      if (Rand(2))
        ds.Append();
      else
        ds.Insert();  // before the current record; the order puts it in its place
      ds.FieldByName("S")->SetAsString(r.s);
      ds.FieldByName("N")->SetAsInteger(r.n);
      ds.Post();
      // A record the filter hides is posted but not current: take its ID from the table.
      const int32_t id = ds.DataManager()->AutoIncCounter();
      if (Shown(r, filtered)) {
        ASSERT_EQ(ds.FieldByName("ID")->AsInteger(), id);
        ASSERT_EQ(ds.GetBookmark()[0], static_cast<uint8_t>(id));
      }
      ASSERT_EQ(model_.count(id), 0u);
      model_[id] = r;
      TBookmark mark(8, 0);
      std::memcpy(mark.data(), &id, 4);
      marks_[id] = mark;
    } else {
      std::vector<int32_t> reachable;
      for (const auto& [id, r] : model_)
        if (Shown(r, filtered)) reachable.push_back(id);
      if (reachable.empty()) continue;
      const int32_t id = reachable[static_cast<size_t>(Rand(static_cast<int>(reachable.size())))];
      auto it = model_.find(id);
      ASSERT_TRUE(GoTo(ds, id));
      if (op < 7) {
        ds.Edit();
        if (Rand(2)) it->second.s = RandomText();
        if (Rand(2)) it->second.n = Rand(20);
        ds.FieldByName("S")->SetAsString(it->second.s);
        ds.FieldByName("N")->SetAsInteger(it->second.n);
        ds.Post();
        if (Shown(it->second, filtered)) {
          EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), id);
        }
      } else if (op < 9) {
        ds.Delete();
        model_.erase(id);
      } else if (Rand(2)) {
        ds.Close();
        ds.Open();
      } else {
        ds.Refresh();
      }
    }
    Check(*a, kByN);
    Check(*b, kBySIgnoringCase);
    Check(*c, kByS, true);
    if (::testing::Test::HasFailure()) return;
  }
  // Everything is stored: a fresh dataset after the others closed sees the same.
  a->Close();
  b->Close();
  c->Close();
  auto d = OpenTable("T", "@N");
  Check(*d, kByN);
}

}  // namespace
}  // namespace quor
