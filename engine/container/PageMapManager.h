// Page maps of inner files: for each file, the ordered list of its data pages, stored in a chain
// of page-map pages that starts at the directory item's FirstMapPageNo.
//
// With U the usable size and E = U div 4 entries per page-map page, a file of Size bytes owns
// ceil(Size / U) data pages and ceil(pages / E) page-map pages; byte b lies at offset b mod U of
// its data page b div U. Lists are loaded on first use, cached by FirstMapPageNo and kept up to
// date by every append and deletion; page-map pages are written through.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/container/DirManager.h"
#include "engine/container/FreeSpaceManager.h"
#include "engine/container/PageFileManager.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

inline constexpr int kUfmErrNoSpace = -17;

// Integer keys in ascending order, each with one owned value.
template <typename T>
class TSortedPtrArray {
 public:
  int32_t ItemCount() const { return int32_t(items_.size()); }
  // Adds or replaces the value of `key`.
  T* Add(int32_t key, std::unique_ptr<T> value) {
    auto it = LowerBound(key);
    if (it != items_.end() && it->first == key) {
      it->second = std::move(value);
      return it->second.get();
    }
    return items_.insert(it, {key, std::move(value)})->second.get();
  }
  T* Find(int32_t key) const {
    auto it = std::lower_bound(items_.begin(), items_.end(), key,
                               [](const Entry& e, int32_t k) { return e.first < k; });
    return it != items_.end() && it->first == key ? it->second.get() : nullptr;
  }
  void Delete(int32_t key) {
    if (items_.empty()) throw Exception("TSortedPtrArray.Delete - no elements in array!");
    if (items_.size() == 1) {
      items_.clear();
      return;
    }
    auto it = LowerBound(key);
    if (it == items_.end() || it->first != key)
      throw Exception("TSortedPtrArray.Delete - element not found, key = " + std::to_string(key) +
                      ", itemCount = " + std::to_string(items_.size()) + "!");
    items_.erase(it);
  }
  void Clear() { items_.clear(); }
  int32_t KeyAt(int32_t i) const { return items_[size_t(i)].first; }
  T* ValueAt(int32_t i) const { return items_[size_t(i)].second.get(); }

 private:
  using Entry = std::pair<int32_t, std::unique_ptr<T>>;
  typename std::vector<Entry>::iterator LowerBound(int32_t key) {
    return std::lower_bound(items_.begin(), items_.end(), key,
                            [](const Entry& e, int32_t k) { return e.first < k; });
  }
  std::vector<Entry> items_;
};

class TUserFilePageMapManager {
 public:
  TUserFilePageMapManager(TPageFileManager& pageFile, TFreeSpaceManager& freeSpace);
  TUserFilePageMapManager(const TUserFilePageMapManager&) = delete;
  TUserFilePageMapManager& operator=(const TUserFilePageMapManager&) = delete;

  // The file's page-map pages and data pages (cached after the first call).
  void GetMaps(const TDirItem& file, TIntegerArray*& maps, TIntegerArray*& data);
  // Data pages covering [position, position + count]; with `grow` the file first gets every page
  // up to the end, new ones written as zero pages when `initialise`.
  bool GetRangePages(TDirItem& file, bool grow, int64_t count, int64_t position, TIntegerArray& pages,
                     bool initialise = true);
  // Gives the file exactly the pages NewSize needs; does not store NewSize.
  bool Resize(TDirItem& file, bool initialise, int64_t newSize);
  bool AppendPages(TDirItem& file, int32_t pageCount, bool initialise);
  void DeletePagesFromEOF(TDirItem& file, int32_t count);

  int LastError() const { return lastError_; }
  int32_t EntriesPerPage() const { return entries_; }
  int32_t UsableSize() const { return usable_; }
  // Number of data pages a file of `size` bytes owns.
  int32_t PagesFor(int64_t size) const { return int32_t((size + usable_ - 1) / usable_); }
  int32_t MapPagesFor(int32_t dataPages) const { return (dataPages + entries_ - 1) / entries_; }
  // Writes data page `pageNo` as a page of U zero bytes.
  bool WriteZeroPage(int32_t pageNo);

 private:
  void WriteMaps(int32_t first, int32_t count, const TIntegerArray& data, const TIntegerArray& maps);
  void DropCache(int32_t firstMapPageNo);

  TPageFileManager& pf_;
  TFreeSpaceManager& fsm_;
  int32_t usable_;
  int32_t entries_;
  TSortedPtrArray<TIntegerArray> mapCache_;   // page-map pages by FirstMapPageNo
  TSortedPtrArray<TIntegerArray> dataCache_;  // data pages by FirstMapPageNo
  std::vector<uint8_t> buffer_;
  int lastError_ = 0;
};

}  // namespace quor
