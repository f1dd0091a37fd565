// What field definitions and index definitions have in common: an owned list of definitions of
// one dataset, found by name without regard to letter case.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DBTypes.h"
#include "platform/rtl/Strings.h"

namespace quor {

class TDataSet;

template <typename TDef>
class TDefCollection {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TDef& operator[](int index) { return *items_.at(static_cast<size_t>(index)); }
  const TDef& operator[](int index) const { return *items_.at(static_cast<size_t>(index)); }
  void Clear() { items_.clear(); }
  // Names compared without regard to letter case; -1 when absent.
  int IndexOf(std::string_view name) const {
    for (size_t i = 0; i < items_.size(); ++i)
      if (AnsiSameText(items_[i]->Name(), name)) return static_cast<int>(i);
    return -1;
  }
  TDef* Find(std::string_view name) {  // nullptr when absent
    const int i = IndexOf(name);
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
  }
  bool Updated() const { return updated_; }
  void SetUpdated(bool v) { updated_ = v; }

 protected:
  explicit TDefCollection(TDataSet* dataset) : dataset_(dataset) {}
  // EDatabaseError "<what> '<name>' not found" when absent.
  TDef& ByName(std::string_view name, const char* what) {
    TDef* d = Find(name);
    if (!d) DatabaseError(std::string(what) + " '" + std::string(name) + "' not found");
    return *d;
  }
  TDef& Append(std::unique_ptr<TDef> def) {
    items_.push_back(std::move(def));
    return *items_.back();
  }

  TDataSet* dataset_;
  bool updated_ = false;

 private:
  std::vector<std::unique_ptr<TDef>> items_;
};

}  // namespace quor
