/*
 * Adds index definitions to a dataset's list, asks the dataset to renew them, and cuts field lists
 * into names.
 */
#include "platform/db/IndexDefs.h"

#include "platform/db/DataSet.h"
#include "platform/rtl/Strings.h"

namespace quor {

TIndexDef& TIndexDefs::Add(std::string name, std::string fields, TIndexOptions options) {
  return Append(std::make_unique<TIndexDef>(std::move(name), std::move(fields), options));
}

void TIndexDefs::Update() {
  if (dataset_) dataset_->UpdateIndexDefs();
  updated_ = true;
}

std::vector<std::string> SplitFieldNames(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Goes one step past the end so the last name is stored too: "A; B,,C" gives A, B and C.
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
