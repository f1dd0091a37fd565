/*
 * Tests the growth steps of TIntegerArray and the key order, lookup and removal of
 * TSortedPtrArray, with the exact texts of their errors.
 */
#include "platform/rtl/ContainerArrays.h"

#include <gtest/gtest.h>

#include <memory>

namespace quor {
namespace {

TEST(ContainerArrays, IntegerArrayGrowsByItsOwnSteps) {
  TIntegerArray a(2, 8);
  struct Step {
    int32_t count, capacity, growStep;
  } steps[] = {{1, 4, 4}, {5, 12, 8}, {13, 20, 8}, {30, 30, 8}};
  for (const Step& s : steps) {
    // The counts are applied in order to one array, so its state carries over from step to step.
    a.SetCount(s.count);
    EXPECT_EQ(a.Capacity(), s.capacity) << s.count;
    EXPECT_EQ(a.GrowStep(), s.growStep) << s.count;
  }
  a.SetCount(0);
  for (int i = 0; i < 30; ++i) a.Add(i);
  EXPECT_EQ(a[29], 29);
  try {
    a.Delete(30);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TIntegerArray.Items - index out of range, index = 30, itemCount = 30");
  }
}

TEST(ContainerArrays, SortedPtrArray) {
  TSortedPtrArray<std::unique_ptr<TIntegerArray>> cache;
  // Keys go in out of order, so that Key(0) == 10 below shows that the array sorts them itself.
  for (int32_t key : {30, 10, 20}) {
    auto list = std::make_unique<TIntegerArray>();
    list->Add(key + 1);
    cache.Add(key, std::move(list));
  }
  EXPECT_EQ(cache.Key(0), 10);
  EXPECT_EQ(cache.Key(2), 30);
  ASSERT_NE(cache.Find(20), nullptr);
  // Find returns a pointer to the stored unique_ptr, hence the double dereference.
  EXPECT_EQ((*cache.Find(20))->Get(0), 21);
  EXPECT_EQ(cache.Find(25), nullptr);
  try {
    // A missing key raises while several elements remain; compare Delete(999) below.
    cache.Delete(25);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TSortedPtrArray.Delete - element not found, key = 25, itemCount = 3!");
  }
  cache.Delete(10);
  cache.Delete(30);
  cache.Delete(999);  // one element left: removed whatever the key
  EXPECT_EQ(cache.Count(), 0);
  try {
    cache.Delete(1);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TSortedPtrArray.Delete - no elements in array!");
  }
}

}  // namespace
}  // namespace quor
