// The container's growable integer list and its sorted key map. Kept apart from IntArrays.h so
// that the table engine's arrays can be used without these names.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/IntArrays.h"

namespace quor {

// The container's list of page numbers, item numbers and dirty flags.
class TIntegerArray : public TIntArrayCore {
 public:
  explicit TIntegerArray(int32_t step = 16, int32_t largestStep = 1024) : TIntArrayCore(step, largestStep) {}
  ~TIntegerArray() override = default;
  TIntegerArray(const TIntegerArray&) = default;
  TIntegerArray& operator=(const TIntegerArray&) = default;
  TIntegerArray(TIntegerArray&&) noexcept = default;
  TIntegerArray& operator=(TIntegerArray&&) noexcept = default;

 protected:
  const char* ClassName() const override { return "TIntegerArray"; }
};

// Keys in ascending order with one value each (a page list, a handle record). `V` is whatever the
// owner keeps there: a std::unique_ptr when the array owns the objects, a plain pointer when not.
template <typename V>
class TSortedPtrArray {
 public:
  int32_t Count() const { return static_cast<int32_t>(keys_.size()); }
  int32_t Key(int32_t i) const { return keys_.at(static_cast<size_t>(i)); }
  V& Value(int32_t i) { return values_.at(static_cast<size_t>(i)); }
  const V& Value(int32_t i) const { return values_.at(static_cast<size_t>(i)); }

  // Position of `key`, or -1.
  int32_t IndexOf(int32_t key) const {
    const int32_t p = LowerBound(key);
    return p < Count() && keys_[static_cast<size_t>(p)] == key ? p : -1;
  }
  // The value stored under `key`, or nullptr when there is none.
  V* Find(int32_t key) {
    const int32_t p = IndexOf(key);
    return p < 0 ? nullptr : &values_[static_cast<size_t>(p)];
  }
  const V* Find(int32_t key) const {
    const int32_t p = IndexOf(key);
    return p < 0 ? nullptr : &values_[static_cast<size_t>(p)];
  }
  // Inserts at the place the binary search finds (after equal keys); returns the position.
  int32_t Add(int32_t key, V value) {
    int32_t p = LowerBound(key);
    while (p < Count() && keys_[static_cast<size_t>(p)] == key) ++p;
    keys_.insert(keys_.begin() + p, key);
    values_.insert(values_.begin() + p, std::move(value));
    return p;
  }
  // Removes `key` with its value; an array of one element loses it whatever the key.
  void Delete(int32_t key) {
    if (keys_.empty()) throw Exception("TSortedPtrArray.Delete - no elements in array!");
    int32_t p = keys_.size() == 1 ? 0 : IndexOf(key);
    if (p < 0)
      throw Exception("TSortedPtrArray.Delete - element not found, key = " + std::to_string(key) +
                      ", itemCount = " + std::to_string(Count()) + "!");
    keys_.erase(keys_.begin() + p);
    values_.erase(values_.begin() + p);
  }
  void Clear() {
    keys_.clear();
    values_.clear();
  }

 private:
  int32_t LowerBound(int32_t key) const {
    int32_t lo = 0, hi = Count();
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (keys_[static_cast<size_t>(mid)] < key) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  std::vector<int32_t> keys_;
  std::vector<V> values_;
};

}  // namespace quor
