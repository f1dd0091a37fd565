// A match array of the filter language: one byte per element (0 no, 1 yes), one element per
// physical record of a table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quor {

class TBitsArray {
 public:
  TBitsArray() = default;
  explicit TBitsArray(int32_t count) { SetCount(count); }

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // New elements are 0; the others keep their values.
  void SetCount(int32_t count) { items_.resize(count > 0 ? static_cast<size_t>(count) : 0, 0); }

  uint8_t Get(int32_t index) const { return items_[static_cast<size_t>(index)]; }
  void Set(int32_t index, bool value) { items_[static_cast<size_t>(index)] = value ? 1 : 0; }
  uint8_t operator[](int32_t index) const { return Get(index); }

  void Fill(bool value) { std::fill(items_.begin(), items_.end(), static_cast<uint8_t>(value ? 1 : 0)); }
  void Invert() {
    for (uint8_t& b : items_) b ^= 1;
  }
  // Element-wise with an array of the same count (extra elements of either side are left alone).
  void And(const TBitsArray& other) {
    const size_t n = std::min(items_.size(), other.items_.size());
    for (size_t i = 0; i < n; ++i) items_[i] &= other.items_[i];
  }
  void Or(const TBitsArray& other) {
    const size_t n = std::min(items_.size(), other.items_.size());
    for (size_t i = 0; i < n; ++i) items_[i] |= other.items_[i];
  }

  const uint8_t* Data() const { return items_.data(); }
  uint8_t* Data() { return items_.data(); }

 private:
  std::vector<uint8_t> items_;
};

}  // namespace quor
