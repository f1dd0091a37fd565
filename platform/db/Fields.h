// Field objects: typed access to one column of a dataset's current record. A field reads and
// writes through its dataset (GetFieldData/SetFieldData on the current record buffer) in the
// field type's native form; conversions between text, numbers, dates and variants live here,
// with the platform's error texts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/db/DBTypes.h"
#include "platform/db/Variant.h"

namespace quor {

class TDataSet;
class TBlobStream;

class TField {
 public:
  using TFieldNotifyEvent = std::function<void(TField&)>;

  explicit TField(TFieldType type, int size = 0);
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* DataSet() const { return dataset_; }
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(std::string name);
  // The label shown to users: DisplayLabel when set, else FieldName.
  std::string DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
  std::string DisplayName() const { return DisplayLabel(); }
  int DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : DefaultWidth(); }
  void SetDisplayWidth(int width) { displayWidth_ = width; }
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  bool Required() const { return required_; }
  void SetRequired(bool v) { required_ = v; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v) { readOnly_ = v; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind kind);
  bool Calculated() const { return fieldKind_ == fkCalculated; }
  bool Lookup() const { return fieldKind_ == fkLookup; }
  TFieldType DataType() const { return dataType_; }
  // 1-based number of the field definition it is bound to; 0 for calculated and lookup fields
  // and while unbound.
  int FieldNo() const { return fieldNo_; }
  int Size() const { return size_; }
  void SetSize(int size);
  // Bytes of the native value in a record buffer (0 for BLOB fields).
  virtual int DataSize() const;
  // Offset of the field's slot in the calculated-field area (calculated and lookup fields).
  int Offset() const { return offset_; }
  // Position in the dataset's field list.
  int Index() const;
  bool IsBlob() const { return IsBlobFieldType(dataType_); }
  // Not read-only, a data or calculated field, and the dataset can be modified.
  bool CanModify() const;

  // Value access. Null reads as "" for text and fails for the other forms where the platform
  // fails; setters convert and store through the dataset.
  virtual bool IsNull() const;
  virtual std::string AsString() const;
  virtual void SetAsString(std::string_view value);
  virtual std::u16string AsWideString() const;
  virtual void SetAsWideString(const std::u16string& value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual TVariant AsVariant() const;
  virtual void SetAsVariant(const TVariant& value);
  // The text a control shows and the text it edits.
  virtual std::string DisplayText() const { return AsString(); }
  virtual std::string Text() const { return AsString(); }
  void SetText(std::string_view value) { SetAsString(value); }
  virtual void Clear() { SetData(nullptr); }

  // Raw transfer of the native (or, with nativeFormat false, the external) form through the
  // dataset; nullptr buffer: SetData clears, GetData only answers whether there is a value.
  bool GetData(void* buffer, bool nativeFormat = true) const;
  void SetData(const void* buffer, bool nativeFormat = true);
  // Runs OnValidate with the new native value visible through GetData.
  void Validate(const void* buffer);
  // Called by the dataset after the value changed: OnChange.
  void Change();
  void FocusControl();

  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;

  // Lookup fields: the value of LookupResultField of the LookupDataSet record whose
  // LookupKeyFields equal this dataset's KeyFields.
  TDataSet* LookupDataSet = nullptr;
  std::string KeyFields;
  std::string LookupKeyFields;
  std::string LookupResultField;

 protected:
  virtual int DefaultWidth() const { return 10; }
  [[noreturn]] void AccessError(const char* typeName) const;
  [[noreturn]] void RangeError(double value, double min, double max) const;

 private:
  friend class TDataSet;
  friend class TFieldDef;

  TDataSet* dataset_ = nullptr;
  std::string fieldName_;
  std::string displayLabel_;
  int displayWidth_ = 0;
  bool visible_ = true;
  bool required_ = false;
  bool readOnly_ = false;
  TFieldKind fieldKind_ = fkData;
  TFieldType dataType_;
  int fieldNo_ = 0;
  int size_;
  int offset_ = 0;
  bool validating_ = false;
  const void* valueBuffer_ = nullptr;
};

// ANSI text; Size characters, the native form ends with a zero byte.
class TStringField : public TField {
 public:
  explicit TStringField(int size = 20) : TField(ftString, size) {}
  int DataSize() const override { return Size() + 1; }
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  TVariant AsVariant() const override;

 protected:
  TStringField(TFieldType type, int size) : TField(type, size) {}
  int DefaultWidth() const override { return Size(); }
};

// UTF-16 text; Size is the bytes of character data (two per character). The external form
// exchanged with DataConvert is a std::u16string.
class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(int size = 40);
  int DataSize() const override { return Size() + 2; }
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  std::u16string AsWideString() const override;
  void SetAsWideString(const std::u16string& value) override;
  TVariant AsVariant() const override;

 protected:
  int DefaultWidth() const override { return Size() / 2; }
};

class TNumericField : public TField {
 public:
  using TField::TField;
};

// ftInteger, and the base of the smaller integer types with their ranges.
class TIntegerField : public TNumericField {
 public:
  TIntegerField() : TIntegerField(ftInteger) {}
  int DataSize() const override;
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override;
  int64_t AsLargeInt() const override { return AsInteger(); }
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override { return AsInteger(); }
  void SetAsFloat(double value) override;
  TVariant AsVariant() const override;
  int64_t MinValue() const;
  int64_t MaxValue() const;

 protected:
  explicit TIntegerField(TFieldType type) : TNumericField(type, 0) {}
  int DefaultWidth() const override { return 11; }
  // Reads the native value; false when null.
  bool GetValue(int32_t& value) const;
};

class TSmallintField : public TIntegerField {
 public:
  TSmallintField() : TIntegerField(ftSmallint) {}

 protected:
  int DefaultWidth() const override { return 6; }
};

class TWordField : public TIntegerField {
 public:
  TWordField() : TIntegerField(ftWord) {}

 protected:
  int DefaultWidth() const override { return 5; }
};

class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField() : TIntegerField(ftAutoInc) {}
};

class TLargeintField : public TNumericField {
 public:
  TLargeintField() : TNumericField(ftLargeint, 0) {}
  int DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double value) override;
  TVariant AsVariant() const override;

 protected:
  int DefaultWidth() const override { return 15; }
};

// IEEE double; TCurrencyField shares the native form.
class TFloatField : public TNumericField {
 public:
  TFloatField() : TNumericField(ftFloat, 0) {}
  int DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsFloat(static_cast<double>(value)); }
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  TVariant AsVariant() const override;

 protected:
  explicit TFloatField(TFieldType type) : TNumericField(type, 0) {}
};

class TCurrencyField : public TFloatField {
 public:
  TCurrencyField() : TFloatField(ftCurrency) {}
  TVariant AsVariant() const override;
};

// Fixed-point value; native form: signed 64-bit count of ten-thousandths.
class TBCDField : public TFloatField {
 public:
  TBCDField() : TFloatField(ftBCD) {}
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  TVariant AsVariant() const override;
};

// Native form: 16-bit, 0 false, nonzero true.
class TBooleanField : public TField {
 public:
  TBooleanField() : TField(ftBoolean, 0) {}
  int DataSize() const override { return 2; }
  std::string AsString() const override;
  // "True"/"False" or any beginning of them, letter case ignored; "" clears.
  void SetAsString(std::string_view value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  TVariant AsVariant() const override;

 protected:
  int DefaultWidth() const override { return 5; }
};

// ftDateTime; TDateField and TTimeField share the code. The external form exchanged with
// DataConvert is a TDateTime; the native form a TDateTimeRec.
class TDateTimeField : public TField {
 public:
  TDateTimeField() : TField(ftDateTime, 0) {}
  int DataSize() const override { return 8; }
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  TVariant AsVariant() const override;

 protected:
  explicit TDateTimeField(TFieldType type) : TField(type, 0) {}
  int DefaultWidth() const override { return 18; }
};

class TDateField : public TDateTimeField {
 public:
  TDateField() : TDateTimeField(ftDate) {}

 protected:
  int DefaultWidth() const override { return 10; }
};

class TTimeField : public TDateTimeField {
 public:
  TTimeField() : TDateTimeField(ftTime) {}

 protected:
  int DefaultWidth() const override { return 10; }
};

// Raw bytes, Size of them; the text forms carry the bytes as they are.
class TBytesField : public TField {
 public:
  explicit TBytesField(int size = 16) : TField(ftBytes, size) {}
  int DataSize() const override { return Size(); }
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  TVariant AsVariant() const override;
};

// Values kept outside the record, read and written through the dataset's BLOB streams.
class TBlobField : public TField {
 public:
  TBlobField() : TBlobField(ftBlob) {}
  int DataSize() const override { return 0; }
  bool IsNull() const override;
  std::string AsString() const override;
  void SetAsString(std::string_view value) override;
  TVariant AsVariant() const override;
  std::string DisplayText() const override;
  void Clear() override;
  int64_t BlobSize() const;
  // Set when a stream wrote to the field during the current edit.
  bool Modified() const { return modified_; }
  void SetModified(bool v) { modified_ = v; }

 protected:
  explicit TBlobField(TFieldType type) : TField(type, 0) {}

 private:
  bool modified_ = false;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TFieldType type = ftMemo) : TBlobField(type) {}
};

class TGraphicField : public TBlobField {
 public:
  TGraphicField() : TBlobField(ftGraphic) {}
};

// A new field object of the class for `type`; EDatabaseError for a type without a class.
std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int size);

}  // namespace quor
