// Growable integer arrays of the table engine and the sorted map over them; the container's
// arrays (platform/rtl/ContainerArrays.h) share the core.
//
// Growth: when the count passes the capacity the grow step doubles (up to the largest step) and
// the capacity becomes the larger of capacity + step and the count. Shrinking: when the count
// drops and more than the shrink step of capacity is spare, the shrink step doubles (up to the
// largest step) and the capacity is cut to the count. A count of 0 frees everything.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace quor {

// The insertion search of index arrays: an answer p such that every entry before p sorts before
// the key or equal to it and every entry from p on after it or equal. `compare(i)` compares the
// key with entry i (negative: the key sorts before it). The probing order is the engine's own, so
// that equal keys land where the stored index orders expect them.
template <typename Compare>
int32_t zrInsertionSearch(int32_t count, Compare&& compare) {
  if (count <= 0) return 0;
  int32_t step = count / 2, p = count / 2, changes = 0, answer = count;
  int previous = 0;  // 0: none yet
  for (;;) {
    step = step > 1 ? step / 2 : 1;
    const int k = compare(p);
    if (k == 0) return p;  // before the first equal entry met
    p += k < 0 ? -step : step;
    if (step == 1) {
      if (p < 0) return 0;
      if (p > count - 1) return count;
    }
    if (p < 0) p = 0;
    if (p > count - 1) p = count - 1;
    if (step == 1 && changes > 1) {
      const int k2 = compare(p);
      if (k2 == 0) return p;  // an equal entry is a valid insertion point
      if (k2 < 0 && previous > 0) answer = p;
      if (k2 > 0 && previous < 0) answer = p + 1;
      if ((k2 < 0) != (previous < 0)) return answer;
      previous = k2;
    } else {
      if (step == 1 && previous != 0 && (k < 0) != (previous < 0)) ++changes;
      previous = k;
    }
  }
}

// Signed 32-bit items with the growth and shrink rules above; the classes below name their owners.
class TIntArrayCore {
 public:
  TIntArrayCore(int32_t step, int32_t largestStep)
      : initial_step_(step < 1 ? 1 : step),
        largest_step_(largestStep < initial_step_ ? initial_step_ : largestStep),
        grow_step_(initial_step_),
        shrink_step_(initial_step_) {}
  TIntArrayCore(const TIntArrayCore& other) { *this = other; }
  TIntArrayCore& operator=(const TIntArrayCore& other) {
    if (this == &other) return *this;
    initial_step_ = other.initial_step_;
    largest_step_ = other.largest_step_;
    grow_step_ = other.grow_step_;
    shrink_step_ = other.shrink_step_;
    items_.reset(other.capacity_ ? new int32_t[static_cast<size_t>(other.capacity_)] : nullptr);
    if (other.count_) std::memcpy(items_.get(), other.items_.get(), sizeof(int32_t) * static_cast<size_t>(other.count_));
    count_ = other.count_;
    capacity_ = other.capacity_;
    return *this;
  }
  TIntArrayCore(TIntArrayCore&&) noexcept = default;
  TIntArrayCore& operator=(TIntArrayCore&&) noexcept = default;

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  int32_t GrowStep() const { return grow_step_; }
  int32_t ShrinkStep() const { return shrink_step_; }
  const int32_t* Data() const { return items_.get(); }
  int32_t* Data() { return items_.get(); }

  int32_t operator[](int32_t i) const { return items_[static_cast<size_t>(Check(i))]; }
  int32_t& operator[](int32_t i) { return items_[static_cast<size_t>(Check(i))]; }
  int32_t Get(int32_t i) const { return (*this)[i]; }
  void Set(int32_t i, int32_t v) { (*this)[i] = v; }

  // New items read as 0.
  void SetCount(int32_t count) {
    if (count < 0) Fail("SetCount", "count < 0, count = " + std::to_string(count));
    if (count == 0) {
      items_.reset();
      count_ = capacity_ = 0;
      return;
    }
    if (count > capacity_) {
      grow_step_ = Doubled(grow_step_);
      Reallocate(capacity_ + grow_step_ > count ? capacity_ + grow_step_ : count);
    } else if (count < count_ && capacity_ - count > shrink_step_) {
      shrink_step_ = Doubled(shrink_step_);
      Reallocate(count);
    }
    if (count > count_) std::memset(items_.get() + count_, 0, sizeof(int32_t) * static_cast<size_t>(count - count_));
    count_ = count;
  }
  void Clear() { SetCount(0); }

  int32_t Add(int32_t v) {
    SetCount(count_ + 1);
    items_[static_cast<size_t>(count_ - 1)] = v;
    return count_ - 1;
  }
  // Later items move up.
  void Insert(int32_t pos, int32_t v) {
    if (pos < 0 || pos > count_) Fail("Insert", "index out of range, index = " + Range(pos));
    SetCount(count_ + 1);
    int32_t* p = items_.get();
    std::memmove(p + pos + 1, p + pos, sizeof(int32_t) * static_cast<size_t>(count_ - 1 - pos));
    p[pos] = v;
  }
  // Later items move down.
  void Delete(int32_t pos) {
    Check(pos);
    int32_t* p = items_.get();
    std::memmove(p + pos, p + pos + 1, sizeof(int32_t) * static_cast<size_t>(count_ - 1 - pos));
    SetCount(count_ - 1);
  }
  // Moves the item at `from` towards `to`: neighbours swap; further up it ends at to - 1 (the
  // items between move down), further down at `to` (the items between move up).
  void Move(int32_t from, int32_t to) {
    Check(from);
    if (to == from) return;
    int32_t* p = items_.get();
    if (to == from + 1 || to == from - 1) {
      Check(to);
      std::swap(p[from], p[to]);
    } else if (to > from) {
      if (to > count_) Fail("Move", "index out of range, index = " + Range(to));
      const int32_t v = p[from];
      std::memmove(p + from, p + from + 1, sizeof(int32_t) * static_cast<size_t>(to - 1 - from));
      p[to - 1] = v;
    } else {
      Check(to);
      const int32_t v = p[from];
      std::memmove(p + to + 1, p + to, sizeof(int32_t) * static_cast<size_t>(from - to));
      p[to] = v;
    }
  }
  // Items [start, start + count).
  std::vector<int32_t> CopyRange(int32_t start, int32_t count) const {
    if (count < 0 || start < 0 || start > count_ - count)
      Fail("CopyRange", "range out of bounds, start = " + std::to_string(start) + ", count = " + std::to_string(count) +
                            ", itemCount = " + std::to_string(count_));
    return std::vector<int32_t>(items_.get() + start, items_.get() + start + count);
  }
  int32_t IndexOf(int32_t v) const {
    for (int32_t i = 0; i < count_; ++i)
      if (items_[static_cast<size_t>(i)] == v) return i;
    return -1;
  }

 protected:
  virtual const char* ClassName() const { return "TIntArray"; }
  virtual ~TIntArrayCore() = default;
  [[noreturn]] void Fail(const char* method, const std::string& detail) const {
    throw Exception(std::string(ClassName()) + "." + method + " - " + detail);
  }

 private:
  int32_t Doubled(int32_t step) const { return step > largest_step_ / 2 ? largest_step_ : step * 2; }
  std::string Range(int32_t i) const { return std::to_string(i) + ", itemCount = " + std::to_string(count_); }
  int32_t Check(int32_t i) const {
    if (i < 0 || i >= count_) Fail("Items", "index out of range, index = " + Range(i));
    return i;
  }
  void Reallocate(int32_t capacity) {
    std::unique_ptr<int32_t[]> items(new int32_t[static_cast<size_t>(capacity)]);
    const int32_t keep = count_ < capacity ? count_ : capacity;
    if (keep) std::memcpy(items.get(), items_.get(), sizeof(int32_t) * static_cast<size_t>(keep));
    items_ = std::move(items);
    capacity_ = capacity;
  }

  int32_t initial_step_ = 1;
  int32_t largest_step_ = 1;
  int32_t grow_step_ = 1;
  int32_t shrink_step_ = 1;
  std::unique_ptr<int32_t[]> items_;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// The table engine's array: index orders, cursor lists, blobMap (steps 1000, largest 10 000).
class TzrIntArray : public TIntArrayCore {
 public:
  explicit TzrIntArray(int32_t step = 1000, int32_t largestStep = 10000) : TIntArrayCore(step, largestStep) {}
  ~TzrIntArray() override = default;
  TzrIntArray(const TzrIntArray&) = default;
  TzrIntArray& operator=(const TzrIntArray&) = default;
  TzrIntArray(TzrIntArray&&) noexcept = default;
  TzrIntArray& operator=(TzrIntArray&&) noexcept = default;

 protected:
  const char* ClassName() const override { return "TzrIntArray"; }
};

// The table engine's map from keys to values (page numbers to cache slots), both arrays growing
// like TzrIntArray.
class TzrSortedIntArray {
 public:
  explicit TzrSortedIntArray(int32_t step = 1000, int32_t largestStep = 10000)
      : keys_(step, largestStep), values_(step, largestStep) {}

  int32_t Count() const { return keys_.Count(); }
  int32_t Key(int32_t i) const { return keys_[i]; }
  int32_t Value(int32_t i) const { return values_[i]; }
  void SetValue(int32_t i, int32_t v) { values_[i] = v; }
  const TzrIntArray& Keys() const { return keys_; }

  // The insertion point of `key` (zrInsertionSearch over the keys).
  int32_t FindPosition(int32_t key) const {
    return zrInsertionSearch(Count(), [&](int32_t i) {
      const int32_t k = keys_[i];
      return key < k ? -1 : key > k ? 1 : 0;
    });
  }
  int32_t IndexOf(int32_t key) const {
    const int32_t p = FindPosition(key);
    return p < Count() && keys_[p] == key ? p : -1;
  }
  int32_t ValueOf(int32_t key) const {
    const int32_t p = IndexOf(key);
    return p < 0 ? -1 : values_[p];
  }
  void Insert(int32_t pos, int32_t key, int32_t value) {
    keys_.Insert(pos, key);
    values_.Insert(pos, value);
  }
  // At the found position; beside a single item, after it unless the key is smaller.
  int32_t Add(int32_t key, int32_t value) {
    int32_t p;
    if (Count() == 1) p = key < keys_[0] ? 0 : 1;
    else p = FindPosition(key);
    Insert(p, key, value);
    return p;
  }
  void DeleteAt(int32_t pos) {
    keys_.Delete(pos);
    values_.Delete(pos);
  }
  void Delete(int32_t key) {
    if (Count() == 0) throw Exception("TzrSortedIntArray.Delete - no elements in array!");
    const int32_t p = Count() == 1 ? 0 : IndexOf(key);
    if (p < 0)
      throw Exception("TzrSortedIntArray.Delete - element not found, key = " + std::to_string(key) +
                      ", itemCount = " + std::to_string(Count()) + "!");
    DeleteAt(p);
  }
  void Clear() {
    keys_.Clear();
    values_.Clear();
  }

 private:
  TzrIntArray keys_;
  TzrIntArray values_;
};

}  // namespace quor
