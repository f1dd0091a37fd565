// Random appends, edits and deletes through two datasets with different orders on one table,
// checked against a model after every step, with closing and reopening at random points.
#include <gtest/gtest.h>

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

  void Check(TQuorDataset& ds, bool byN) {
    ASSERT_EQ(ds.RecordCount(), static_cast<int>(model_.size()));
    std::map<int32_t, Row> seen;
    Row previous;
    bool first = true;
    int recNo = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      const int32_t id = ds.FieldByName("ID")->AsInteger();
      Row r{ds.FieldByName("S")->AsString(), ds.FieldByName("N")->AsInteger()};
      ASSERT_EQ(ds.RecNo(), ++recNo);
      ASSERT_TRUE(model_.count(id)) << "record " << id << " should be gone";
      EXPECT_EQ(r.s, model_[id].s) << id;
      EXPECT_EQ(r.n, model_[id].n) << id;
      EXPECT_EQ(ds.FieldByName("S")->IsNull(), model_[id].s.empty());
      if (!first) {
        if (byN)
          EXPECT_LE(previous.n, r.n);
        else
          EXPECT_LE(zrAnsiCompareText(previous.s, r.s), 0) << previous.s << " / " << r.s;
      }
      first = false;
      previous = r;
      seen[id] = r;
    }
    EXPECT_EQ(seen.size(), model_.size());
    // Bookmarks find live records and only those.
    for (const auto& [id, mark] : marks_) {
      const bool live = model_.count(id) != 0;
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
  TQuorDataset* both[] = {a.get(), b.get()};
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    TQuorDataset& ds = *both[Rand(2)];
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
      const int32_t id = ds.FieldByName("ID")->AsInteger();
      ASSERT_EQ(model_.count(id), 0u);
      model_[id] = r;
      marks_[id] = ds.GetBookmark();
    } else {
      auto it = model_.begin();
      std::advance(it, Rand(static_cast<int>(model_.size())));
      const int32_t id = it->first;
      ASSERT_TRUE(GoTo(ds, id));
      if (op < 7) {
        ds.Edit();
        if (Rand(2)) it->second.s = RandomText();
        if (Rand(2)) it->second.n = Rand(20);
        ds.FieldByName("S")->SetAsString(it->second.s);
        ds.FieldByName("N")->SetAsInteger(it->second.n);
        ds.Post();
        EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), id);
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
    Check(*a, true);
    Check(*b, false);
    if (::testing::Test::HasFailure()) return;
  }
  // Everything is stored: a fresh dataset after both closed sees the same.
  a->Close();
  b->Close();
  auto c = OpenTable("T", "@N");
  Check(*c, true);
}

}  // namespace
}  // namespace quor
