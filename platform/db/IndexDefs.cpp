#include "platform/db/IndexDefs.h"

#include "platform/db/DataSet.h"
#include "platform/rtl/Strings.h"

namespace quor {

TIndexDef& TIndexDefs::Add(std::string name, std::string fields, TIndexOptions options) {
  items_.push_back(std::make_unique<TIndexDef>(std::move(name), std::move(fields), options));
  return *items_.back();
}

int TIndexDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (AnsiSameText(items_[i]->Name(), name)) return static_cast<int>(i);
  return -1;
}

TIndexDef* TIndexDefs::Find(std::string_view name) {
  int i = IndexOf(name);
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

TIndexDef& TIndexDefs::IndexByName(std::string_view name) {
  TIndexDef* d = Find(name);
  if (!d) DatabaseError("Index '" + std::string(name) + "' not found");
  return *d;
}

void TIndexDefs::Update() {
  if (dataset_) dataset_->UpdateIndexDefs();
  updated_ = true;
}

std::vector<std::string> SplitFieldNames(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',' || text[i] == ';') {
      std::string part = Trim(text.substr(start, i - start));
      if (!part.empty()) out.push_back(std::move(part));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace quor
