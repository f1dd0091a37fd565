// Field definitions: what a dataset's storage offers (name, type, size, required), from which
// the default field objects are made.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/db/DBTypes.h"
#include "platform/db/DefCollection.h"

namespace quor {

class TDataSet;
class TField;

class TFieldDef {
 public:
  TFieldDef(std::string name, TFieldType type, int size, bool required, int fieldNo)
      : name_(std::move(name)), dataType_(type), size_(size), required_(required), fieldNo_(fieldNo) {}

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType type) { dataType_ = type; }
  // Characters for ftString, bytes of character data for ftWideString, bytes for ftBytes,
  // 0 for the rest.
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }
  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  // 1-based position in the definitions; field numbers of data fields come from here.
  int FieldNo() const { return fieldNo_; }

  // A field object of the class for this type, owned by `dataset`, with this definition's
  // name, size and required flag.
  TField* CreateField(TDataSet& dataset) const;

 private:
  std::string name_;
  TFieldType dataType_;
  int size_;
  bool required_;
  int fieldNo_;
};

class TFieldDefs : public TDefCollection<TFieldDef> {
 public:
  explicit TFieldDefs(TDataSet* dataset = nullptr) : TDefCollection(dataset) {}

  TFieldDef& Add(std::string name, TFieldType type, int size = 0, bool required = false);
  // EDatabaseError "Field '<name>' not found".
  TFieldDef& FieldByName(std::string_view name) { return ByName(name, "Field"); }
  // Asks the dataset for its definitions again.
  void Update();
};

}  // namespace quor
