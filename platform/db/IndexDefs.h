// Index definitions: the orders a dataset's storage offers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/DBTypes.h"
#include "platform/db/DefCollection.h"

namespace quor {

class TDataSet;

enum TIndexOption : uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32,
};
using TIndexOptions = uint8_t;

class TIndexDef {
 public:
  TIndexDef(std::string name, std::string fields, TIndexOptions options)
      : name_(std::move(name)), fields_(std::move(fields)), options_(options) {}

  const std::string& Name() const { return name_; }
  void SetName(std::string v) { name_ = std::move(v); }
  // Key field names joined by ";".
  const std::string& Fields() const { return fields_; }
  void SetFields(std::string v) { fields_ = std::move(v); }
  const std::string& CaseInsFields() const { return caseInsFields_; }
  void SetCaseInsFields(std::string v) { caseInsFields_ = std::move(v); }
  const std::string& DescFields() const { return descFields_; }
  void SetDescFields(std::string v) { descFields_ = std::move(v); }
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions v) { options_ = v; }

 private:
  std::string name_;
  std::string fields_;
  std::string caseInsFields_;
  std::string descFields_;
  TIndexOptions options_;
};

class TIndexDefs : public TDefCollection<TIndexDef> {
 public:
  explicit TIndexDefs(TDataSet* dataset = nullptr) : TDefCollection(dataset) {}

  TIndexDef& Add(std::string name, std::string fields, TIndexOptions options = 0);
  // EDatabaseError "Index '<name>' not found".
  TIndexDef& IndexByName(std::string_view name) { return ByName(name, "Index"); }
  // Asks the dataset for its definitions again (its UpdateIndexDefs).
  void Update();
};

// Splits a list of names at "," and ";", each part trimmed; empty parts are dropped.
std::vector<std::string> SplitFieldNames(std::string_view text);

}  // namespace quor
