// Searches through the dataset: Locate, Lookup and the find operations.
#include <gtest/gtest.h>

#include "engine/dataset/QuorDataset.h"
#include "engine/dataset/tests/DatasetTestSupport.h"

namespace quor {
namespace {

using testing::DatasetTest;
using testing::MessageOf;

// The records are appended out of N order, so the expected results show that searches follow the
// index and not the physical order. By N they are Sidorov, Petrov, ivanova, Ivanov, Ivanov. The
// two Ivanovs differ only in class and N, and the lower-case ivanova stands before them to catch
// matches that are too loose.
class QuorDatasetSearch : public DatasetTest {
 protected:
  void SetUp() override {
    DatasetTest::SetUp();
    MakeTable("T", {{"NAME", ftString, 12}, {"CLASS", ftString, 4}, {"N", ftInteger}});
    t_ = OpenTable("T", "@N");
    for (auto [name, cls, n] : {std::tuple{"Ivanov", "9a", "4"}, {"Petrov", "9b", "2"}, {"ivanova", "9a", "3"},
                                {"Sidorov", "9b", "1"}, {"Ivanov", "9b", "5"}})
      AppendText(*t_, {{"NAME", name}, {"CLASS", cls}, {"N", n}});
    t_->First();
  }
  // N is unique in the fixture, so this text identifies one record even for the two Ivanovs.
  std::string Current() { return t_->FieldByName("NAME")->AsString() + "/" + t_->FieldByName("N")->AsString(); }

  std::unique_ptr<TQuorTable> t_;
};

TEST_F(QuorDatasetSearch, LocateByOneAndSeveralKeys) {
  struct Case {
    const char* fields;
    TVariant values;
    TLocateOptions options;
    const char* found;  // nullptr: not found
  } cases[] = {
      {"NAME", TVariant("Ivanov"), 0, "Ivanov/4"},  // the first in the current order
      {"NAME", TVariant("ivanov"), 0, nullptr},
      {"NAME", TVariant("ivanov"), loCaseInsensitive, "Ivanov/4"},  // case ignored, whole value
      {"NAME", TVariant("Ivan"), loPartialKey, "Ivanov/4"},
      {"NAME", TVariant("Ivan"), 0, nullptr},
      {"NAME;CLASS", VarArrayOf({TVariant("Ivanov"), TVariant("9b")}), 0, "Ivanov/5"},
      {"CLASS, N", VarArrayOf({TVariant("9b"), TVariant(1)}), 0, "Sidorov/1"},
      {"N", TVariant(2), 0, "Petrov/2"},
      {"NAME", TVariant::Null(), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fields) + " " + (c.found ? c.found : "-"));
    // Starting on the last record shows that Locate searches from the beginning and not onward
    // from the current one. For a miss it gives a known position that must be kept.
    t_->Last();
    const std::string before = Current();
    const bool found = t_->Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.found != nullptr);
    EXPECT_EQ(Current(), c.found ? c.found : before);
  }
  EXPECT_EQ(MessageOf([&] { t_->Locate("NOPE", TVariant(1), 0); }).substr(0, 8), "Error in");
}

TEST_F(QuorDatasetSearch, LookupAnswersWithoutMoving) {
  t_->Next();  // on N = 2
  EXPECT_EQ(t_->Lookup("NAME", TVariant("Sidorov"), "N").AsInteger(), 1);
  // Several result fields come back as an array in the order they were named; a single one, as
  // above, is a plain value.
  const TVariant both = t_->Lookup("N", TVariant(3), "NAME;CLASS");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both[0].AsString(), "ivanova");
  EXPECT_EQ(both[1].AsString(), "9a");
  EXPECT_EQ(t_->Lookup("NAME", TVariant("Ivan"), "N").IsNull(), true);  // whole values only
  EXPECT_EQ(Current(), "Petrov/2");
  EXPECT_EQ(t_->RecNo(), 2);
}

// The find operations use the filter text even while Filtered is false, stepping over records that
// do not match without hiding them.
TEST_F(QuorDatasetSearch, FindWalksTheFilterTextInCursorOrder) {
  t_->SetFilter("CLASS = '9b'");  // Filtered stays false: the dataset shows everything
  EXPECT_TRUE(t_->FindFirst());
  EXPECT_EQ(Current(), "Sidorov/1");
  EXPECT_TRUE(t_->FindNext());
  EXPECT_EQ(Current(), "Petrov/2");
  EXPECT_TRUE(t_->FindNext());
  EXPECT_EQ(Current(), "Ivanov/5");
  EXPECT_FALSE(t_->FindNext());
  // A failed step clears Found and leaves the current record where it was, so FindPrior can go on
  // from there.
  EXPECT_FALSE(t_->Found());
  EXPECT_EQ(Current(), "Ivanov/5");
  EXPECT_TRUE(t_->FindPrior());
  // N = 4 and N = 3 belong to class 9a, so one step back from 5 lands on 2.
  EXPECT_EQ(Current(), "Petrov/2");
  EXPECT_TRUE(t_->FindLast());
  EXPECT_EQ(Current(), "Ivanov/5");
  EXPECT_EQ(t_->RecordCount(), 5);

  // A change through the dataset makes the list stale; the next step sees the new record.
  AppendText(*t_, {{"NAME", "Orlov"}, {"CLASS", "9b"}, {"N", "6"}});
  // The append left the cursor on the new record, so it has to go back to N = 5 before FindNext
  // can reach Orlov as the next match.
  t_->Locate("N", TVariant(5), 0);
  EXPECT_TRUE(t_->FindNext());
  EXPECT_EQ(Current(), "Orlov/6");

  // Without a filter text the find operations just move.
  t_->SetFilter("");
  EXPECT_TRUE(t_->FindFirst());
  EXPECT_EQ(Current(), "Sidorov/1");
  EXPECT_TRUE(t_->FindNext());
  EXPECT_EQ(Current(), "Petrov/2");
}

}  // namespace
}  // namespace quor
