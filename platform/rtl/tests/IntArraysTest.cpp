/*
 * Pins down the integer arrays: how capacity follows the count, where items land after inserts,
 * deletes and moves, and how the sorted map finds its keys. TzrIntArray is compared item by item
 * with plain vectors, while TzrSortedIntArray is checked through its key and value lookups.
 * zrInsertionSearch is tried alone on random sorted input. The random generators have fixed seeds,
 * so a failing round can be repeated.
 */
#include "platform/rtl/IntArrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace quor {
namespace {

// Copies the Count() live items and leaves spare capacity out. An empty array works too, since a
// null Data() plus 0 is an empty range.
std::vector<int32_t> Items(const TIntArrayCore& a) { return std::vector<int32_t>(a.Data(), a.Data() + a.Count()); }

TEST(IntArrays, GrowthDoublesTheStepUpToTheLargest) {
  TzrIntArray a;  // steps 1000, largest 10 000
  // The rows run in order on one array, so capacity and step carry over. When the count passes the
  // capacity, the step doubles up to 10 000 and is added: 2001 against a capacity of 2000 makes
  // the step 4000 and the capacity 6000. At 50 000 one step would reach only 44 000, so the
  // capacity becomes the count itself.
  struct Step {
    int32_t count, capacity, growStep;
  } steps[] = {{1, 2000, 2000},      {2000, 2000, 2000},   {2001, 6000, 4000},
               {6001, 14000, 8000}, {14001, 24000, 10000}, {24001, 34000, 10000},
               {50000, 50000, 10000}};
  for (const Step& s : steps) {
    a.SetCount(s.count);
    EXPECT_EQ(a.Capacity(), s.capacity) << s.count;
    EXPECT_EQ(a.GrowStep(), s.growStep) << s.count;
  }
  // Shrinking cuts to the count only when more than the shrink step would be spare.
  a.SetCount(49500);
  EXPECT_EQ(a.Capacity(), 50000);
  a.SetCount(48000);
  // 2000 spare items were above the shrink step at this point, so the capacity was cut. The cut
  // also raised the step to 2000, which is why the same surplus is kept at a count of 46 000.
  EXPECT_EQ(a.Capacity(), 48000);
  EXPECT_EQ(a.ShrinkStep(), 2000);
  a.SetCount(46000);
  EXPECT_EQ(a.Capacity(), 48000);  // exactly the step spare: kept
  a.SetCount(100);
  EXPECT_EQ(a.Capacity(), 100);
  // The second cut doubles the shrink step again, from 2000 to 4000.
  EXPECT_EQ(a.ShrinkStep(), 4000);
  a.SetCount(0);
  EXPECT_EQ(a.Capacity(), 0);
  EXPECT_EQ(a.Data(), nullptr);

}

TEST(IntArrays, ContentSurvivesGrowthAndNewItemsAreZero) {
  TzrIntArray a(1, 4);
  for (int i = 0; i < 100; ++i) a.Add(i * 3);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a[i], i * 3);
  // Items 10 to 19 held 30 to 57 before this cut. Growing back must give zeros and not bring the
  // old numbers to light.
  a.SetCount(10);
  a.SetCount(20);
  EXPECT_EQ(a[9], 27);
  EXPECT_EQ(a[10], 0);
  EXPECT_EQ(a[19], 0);
  TzrIntArray copy = a;
  // The copy has its own storage, so writing to it must leave a[0] at 0.
  copy[0] = 99;
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(Items(copy).size(), 20u);
}

TEST(IntArrays, InsertDeleteCopyRange) {
  TzrIntArray a;
  for (int v : {10, 20, 30}) a.Add(v);
  a.Insert(0, 5);
  // Index 4 equals the count here, so this insert appends. Further down the count is 4 again and
  // an insert at 5 is refused.
  a.Insert(4, 40);
  a.Insert(2, 15);
  EXPECT_EQ(Items(a), (std::vector<int32_t>{5, 10, 15, 20, 30, 40}));
  a.Delete(0);
  a.Delete(4);
  EXPECT_EQ(Items(a), (std::vector<int32_t>{10, 15, 20, 30}));
  EXPECT_EQ(a.CopyRange(1, 2), (std::vector<int32_t>{15, 20}));
  // An empty range may start at the count, one past the last item.
  EXPECT_EQ(a.CopyRange(4, 0), std::vector<int32_t>{});
  EXPECT_EQ(a.IndexOf(20), 2);
  EXPECT_EQ(a.IndexOf(21), -1);
  EXPECT_THROW(a.CopyRange(3, 2), Exception);
  EXPECT_THROW(a.Insert(5, 1), Exception);
  EXPECT_THROW(a.Delete(4), Exception);
  try {
    (void)a[-1];
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TzrIntArray.Items - index out of range, index = -1, itemCount = 4");
  }
}

TEST(IntArrays, MoveFollowsTheIndexMaintenanceRules) {
  // `to` is an insertion place counted before the item is taken out: moving 1 to 4 puts it in
  // front of the old item 4, so it ends at index 3. A `to` equal to the count means the end.
  // Neighbours are the exception, since by that rule moving 2 to 3 would change nothing, yet the
  // two swap.
  struct Case {
    int32_t from, to;
    std::vector<int32_t> result;
  } cases[] = {
      {2, 2, {0, 1, 2, 3, 4, 5}},
      {2, 3, {0, 1, 3, 2, 4, 5}},  // neighbours swap
      {2, 1, {0, 2, 1, 3, 4, 5}},
      {1, 4, {0, 2, 3, 1, 4, 5}},  // up: ends at to - 1
      {1, 6, {0, 2, 3, 4, 5, 1}},  // to the end
      {4, 1, {0, 4, 1, 2, 3, 5}},  // down: ends at to
      {5, 0, {5, 0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    TzrIntArray a;
    for (int i = 0; i < 6; ++i) a.Add(i);
    a.Move(c.from, c.to);
    EXPECT_EQ(Items(a), c.result) << c.from << " -> " << c.to;
  }
  TzrIntArray a;
  a.Add(1);
  EXPECT_THROW(a.Move(0, 3), Exception);
  EXPECT_THROW(a.Move(1, 0), Exception);
}

TEST(IntArrays, InsertionSearchKeepsOrderWithDuplicates) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    // The first 200 rounds have at most 7 items, later ones up to 299. Keys run from 0 to n / 2 +
    // 1, so duplicates are common, and x runs from one below to one above that range, so both ends
    // are reached as insertion places.
    const int n = static_cast<int>(rng() % (round < 200 ? 8 : 300));
    std::vector<int32_t> keys(static_cast<size_t>(n));
    for (auto& k : keys) k = static_cast<int32_t>(rng() % (n / 2 + 2));
    std::sort(keys.begin(), keys.end());
    const int32_t x = static_cast<int32_t>(rng() % (n / 2 + 4)) - 1;
    // The callback compares x with item i: negative when x belongs before it, positive when after.
    const int32_t p = zrInsertionSearch(n, [&](int32_t i) {
      const int32_t k = keys[static_cast<size_t>(i)];
      return x < k ? -1 : x > k ? 1 : 0;
    });
    ASSERT_GE(p, 0);
    ASSERT_LE(p, n);
    // With duplicates several places are valid; whichever the search returns passes, as long as
    // nothing before it is greater than x and nothing from it on is smaller.
    for (int i = 0; i < p; ++i) ASSERT_LE(keys[static_cast<size_t>(i)], x) << "round " << round;
    for (int i = p; i < n; ++i) ASSERT_GE(keys[static_cast<size_t>(i)], x) << "round " << round;
  }
  EXPECT_EQ(zrInsertionSearch(0, [](int32_t) { return 0; }), 0);
}

TEST(IntArrays, SortedIntArrayMapsKeysToValues) {
  TzrSortedIntArray m;
  std::mt19937 rng(3);
  std::vector<int32_t> keys;
  for (int i = 0; i < 500; ++i) {
    int32_t k = static_cast<int32_t>(rng() % 100000);
    // Repeats are skipped because Add takes a key that is already present, and the strict ordering
    // check below would then fail.
    if (std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
    keys.push_back(k);
    m.Add(k, k * 2);
  }
  for (int i = 1; i < m.Count(); ++i) ASSERT_LT(m.Key(i - 1), m.Key(i));
  for (int32_t k : keys) ASSERT_EQ(m.ValueOf(k), k * 2);
  // Keys lie between 0 and 99999, so both lookups miss. ValueOf answers -1 for a missing key,
  // which a stored -1 would look just like.
  EXPECT_EQ(m.ValueOf(-5), -1);
  EXPECT_EQ(m.IndexOf(100001), -1);
  for (size_t i = 0; i < keys.size(); i += 2) m.Delete(keys[i]);
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(m.ValueOf(keys[i]), i % 2 ? keys[i] * 2 : -1);
  try {
    m.Delete(-5);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TzrSortedIntArray.Delete - element not found, key = -5, itemCount = " +
                               std::to_string(m.Count()) + "!");
  }
}

TEST(IntArrays, SortedIntArraySingleItemRules) {
  TzrSortedIntArray m;
  try {
    // An empty array has its own message, unlike the missing key among several items in the test
    // above.
    m.Delete(1);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TzrSortedIntArray.Delete - no elements in array!");
  }
  m.Add(5, 50);
  EXPECT_EQ(m.Add(5, 51), 1);  // beside one item: after it unless smaller
  m.DeleteAt(1);
  EXPECT_EQ(m.Add(4, 40), 0);
  // Takes out the 4 just added, leaving key 5 alone, so the next call names a key that does not
  // match.
  m.DeleteAt(0);
  m.Delete(12345);  // a single item goes whatever the key
  EXPECT_EQ(m.Count(), 0);
}

}  // namespace
}  // namespace quor
