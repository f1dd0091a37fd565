// The in-memory order array of an index: record numbers in key order, held in blocks of at most
// kBlockSize entries with the position of each block's first entry. Reading by position costs a
// binary search over the blocks (usually none: the block of the last access is tried first);
// inserting, deleting and moving shift only within one block plus the block starts, so
// maintaining an index of a large table does not move the whole array on every change.
// Positions and contents are exactly those of a flat array receiving the same operations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace quor {

class TzrIndexArray {
 public:
  static constexpr int32_t kBlockSize = 4096;

  int32_t Count() const { return count_; }

  int32_t Get(int32_t pos) const {
    const size_t b = Locate(pos, "Items");
    return blocks_[b][static_cast<size_t>(pos - starts_[b])];
  }
  int32_t operator[](int32_t pos) const { return Get(pos); }
  void Set(int32_t pos, int32_t value) {
    const size_t b = Locate(pos, "Items");
    blocks_[b][static_cast<size_t>(pos - starts_[b])] = value;
  }

  void Clear() {
    blocks_.clear();
    starts_.clear();
    count_ = 0;
    last_ = 0;
  }
  // Replaces the contents with `n` items.
  void Assign(const int32_t* items, int32_t n) {
    Clear();
    for (int32_t done = 0; done < n;) {
      const int32_t take = std::min(n - done, kBlockSize);
      starts_.push_back(done);
      blocks_.emplace_back(items + done, items + done + take);
      done += take;
    }
    count_ = n;
  }
  void Assign(const std::vector<int32_t>& items) { Assign(items.data(), static_cast<int32_t>(items.size())); }
  // The items in order.
  std::vector<int32_t> ToVector() const {
    std::vector<int32_t> out;
    out.reserve(static_cast<size_t>(count_));
    for (const auto& block : blocks_) out.insert(out.end(), block.begin(), block.end());
    return out;
  }
  // Little-endian 32-bit items appended to `out`.
  void AppendBytes(std::vector<uint8_t>& out) const {
    for (const auto& block : blocks_) {
      const size_t at = out.size();
      out.resize(at + block.size() * 4);
      uint8_t* p = out.data() + at;
      for (int32_t v : block) {
        const uint32_t u = static_cast<uint32_t>(v);
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(u >> 8);
        p[2] = static_cast<uint8_t>(u >> 16);
        p[3] = static_cast<uint8_t>(u >> 24);
        p += 4;
      }
    }
  }

  void Add(int32_t value) { Insert(count_, value); }
  // Later items move up.
  void Insert(int32_t pos, int32_t value) {
    if (pos < 0 || pos > count_) Fail("Insert", pos);
    if (blocks_.empty()) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlockSize);
      starts_.push_back(0);
    }
    size_t b;
    if (pos == count_) {
      b = blocks_.size() - 1;
      if (static_cast<int32_t>(blocks_[b].size()) >= kBlockSize) {
        // Appending at the end keeps full blocks full: typical of keys that grow with the record.
        blocks_.emplace_back();
        blocks_.back().reserve(kBlockSize);
        starts_.push_back(count_);
        ++b;
      }
    } else {
      b = Locate(pos, "Insert");
      if (static_cast<int32_t>(blocks_[b].size()) >= kBlockSize) {
        Split(b);
        if (pos - starts_[b] > static_cast<int32_t>(blocks_[b].size())) ++b;
      }
    }
    auto& block = blocks_[b];
    block.insert(block.begin() + (pos - starts_[b]), value);
    for (size_t k = b + 1; k < starts_.size(); ++k) ++starts_[k];
    ++count_;
    last_ = b;
  }
  // Later items move down.
  void Delete(int32_t pos) {
    const size_t b = Locate(pos, "Delete");
    auto& block = blocks_[b];
    block.erase(block.begin() + (pos - starts_[b]));
    for (size_t k = b + 1; k < starts_.size(); ++k) --starts_[k];
    --count_;
    if (block.empty()) {
      blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
      starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(b));
      last_ = 0;
    }
  }
  // Moves the item at `from` towards `to`: neighbours swap; further up it ends at to - 1 (the
  // items between move down), further down at `to` (the items between move up).
  void Move(int32_t from, int32_t to) {
    if (from < 0 || from >= count_) Fail("Move", from);
    if (to == from) return;
    if (to == from + 1 || to == from - 1) {
      if (to < 0 || to >= count_) Fail("Move", to);
      const int32_t a = Get(from);
      Set(from, Get(to));
      Set(to, a);
      return;
    }
    if (to < 0 || to > count_) Fail("Move", to);
    const int32_t v = Get(from);
    Delete(from);
    Insert(to > from ? to - 1 : to, v);
  }

 private:
  // Block holding position `pos`.
  size_t Locate(int32_t pos, const char* method) const {
    if (pos < 0 || pos >= count_) Fail(method, pos);
    if (last_ < blocks_.size() && pos >= starts_[last_] &&
        pos < starts_[last_] + static_cast<int32_t>(blocks_[last_].size()))
      return last_;
    const size_t b = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
    last_ = b;
    return b;
  }
  void Split(size_t b) {
    auto& block = blocks_[b];
    const size_t half = block.size() / 2;
    std::vector<int32_t> upper;
    upper.reserve(kBlockSize);
    upper.assign(block.begin() + static_cast<std::ptrdiff_t>(half), block.end());
    block.resize(half);
    const int32_t start = starts_[b] + static_cast<int32_t>(half);
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b + 1), std::move(upper));
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(b + 1), start);
  }
  [[noreturn]] void Fail(const char* method, int32_t pos) const {
    throw Exception(std::string("TzrIndexArray.") + method + " - index out of range, index = " + std::to_string(pos) +
                    ", itemCount = " + std::to_string(count_));
  }

  std::vector<std::vector<int32_t>> blocks_;
  std::vector<int32_t> starts_;  // position of each block's first item
  int32_t count_ = 0;
  mutable size_t last_ = 0;
};

}  // namespace quor
