/*
 * Gives typed access to one column of a dataset's record. Getters fetch bytes with GetData and
 * convert them; setters check the range, build the stored form and pass it to SetData, and both
 * calls end in the dataset. GetData returning false means null, which number getters turn into
 * zero and text getters into an empty string, while AsVariant keeps it apart. During Validate,
 * reads are answered from the pending value instead of the record. Blob fields read and write
 * their contents through streams. A conversion that a subclass does not provide is refused by the
 * base class or routed through a related one.
 */
#include "platform/db/Fields.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/db/BlobStream.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Strings.h"

namespace quor {

// ---- TField ----

TField::TField(TFieldType type, int size) : dataType_(type), size_(size) {}

TField::~TField() = default;

void TField::SetFieldName(std::string name) {
  // The check precedes the assignment, so a refusal leaves the field as it was. A field without a
  // dataset can be changed at any time; the kind and size setters follow the same order.
  if (dataset_) dataset_->CheckInactive();
  fieldName_ = std::move(name);
}

void TField::SetFieldKind(TFieldKind kind) {
  if (dataset_) dataset_->CheckInactive();
  fieldKind_ = kind;
}

void TField::SetSize(int size) {
  if (dataset_) dataset_->CheckInactive();
  size_ = size;
}

int TField::DataSize() const { return 0; }

// Searches the dataset's list by identity; -1 means the field has no dataset or is not in its
// list.
int TField::Index() const {
  if (!dataset_) return -1;
  for (int i = 0; i < dataset_->FieldCount(); ++i)
    if (dataset_->Fields(i) == this) return i;
  return -1;
}

bool TField::CanModify() const {
  if (readOnly_ || !dataset_) return false;
  // A lookup field is refused even when its dataset can be modified.
  if (fieldKind_ == fkLookup) return false;
  return dataset_->CanModify();
}

// Accessors that must return a value end in this call, so it must never return normally.
void TField::AccessError(const char* typeName) const {
  DatabaseError("Cannot access field '" + DisplayName() + "' as type " + typeName);
}

void TField::RangeError(double value, double min, double max) const {
  throw EConvertError(FloatToStr(value) + " is not a valid value for field '" + DisplayName() +
                      "'. The allowed range is " + FloatToStr(min) + " to " +
                      FloatToStr(max));
}

// Returns false for null. A null buffer only asks whether there is a value; otherwise, in native
// format, it must have room for DataSize() bytes.
bool TField::GetData(void* buffer, bool nativeFormat) const {
  if (!dataset_) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  if (validating_) {
    // OnValidate sees the value being stored.
    if (!valueBuffer_) return false;
    if (buffer) {
      if (nativeFormat) {
        std::memcpy(buffer, valueBuffer_, static_cast<size_t>(DataSize()));
      } else {
        // The pending value is held in native form, so a caller wanting the converted form needs
        // DataConvert here.
        dataset_->DataConvert(const_cast<TField*>(this), valueBuffer_, buffer, false);
      }
    }
    return true;
  }
  return dataset_->ReadFieldData(const_cast<TField*>(this), buffer, nativeFormat);
}

void TField::SetData(const void* buffer, bool nativeFormat) {
  if (!dataset_) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  dataset_->WriteFieldData(this, buffer, nativeFormat);
}

// The buffer is borrowed for the length of the handler, and a null one stands for a null value.
// Both members are reset on an exception as well, or later reads would use a pointer whose data
// may be gone.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  validating_ = true;
  valueBuffer_ = buffer;
  try {
    OnValidate(*this);
  } catch (...) {
    validating_ = false;
    valueBuffer_ = nullptr;
    throw;
  }
  validating_ = false;
  valueBuffer_ = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::FocusControl() {
  if (!dataset_) return;
  // The event carries the address of this local pointer, which links receive as TField**. It is
  // valid only until DataEvent returns, so a receiver must not keep it.
  TField* self = this;
  dataset_->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(&self));
}

bool TField::IsNull() const { return !GetData(nullptr); }

std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(std::string_view) { AccessError("String"); }
// The wide accessors go through the narrow ones, so a class that overrides only AsString and
// SetAsString gets both.
std::u16string TField::AsWideString() const { return AnsiToWide(AsString()); }
void TField::SetAsWideString(const std::u16string& value) { SetAsString(WideToAnsi(value)); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
int64_t TField::AsLargeInt() const { return AsInteger(); }
void TField::SetAsLargeInt(int64_t value) {
  // Checked before narrowing: 3000000000 raises an error instead of wrapping to a negative number.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    AccessError("Largeint");
  SetAsInteger(static_cast<int32_t>(value));
}
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
TVariant TField::AsVariant() const { AccessError("Variant"); }

// Dispatches on the variant's type to the virtual setters, so the field's own conversion rules
// apply: the text "12" given to an integer field is parsed and stored as 12. Empty and null both
// clear the field.
void TField::SetAsVariant(const TVariant& value) {
  switch (value.VarType()) {
    case varEmpty:
    case varNull: Clear(); break;
    case varSmallint:
    case varInteger: SetAsInteger(value.AsInteger()); break;
    case varInt64: SetAsLargeInt(value.AsInt64()); break;
    case varSingle:
    case varDouble:
    case varCurrency: SetAsFloat(value.AsDouble()); break;
    case varDate: SetAsDateTime(value.AsDateTime()); break;
    case varBoolean: SetAsBoolean(value.AsBoolean()); break;
    case varOleStr: SetAsWideString(value.AsWideString()); break;
    case varString: SetAsString(value.AsString()); break;
    default: DatabaseError("Invalid variant type for field '" + DisplayName() + "'");
  }
}

// ---- TStringField ----

std::string TStringField::AsString() const {
  // One allocation at most: the value is read into the result and cut at its zero byte.
  std::string value(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(value.data())) return "";
  // c_str() ends in a zero even when the text fills the whole buffer, so strlen cannot run past
  // it.
  value.resize(std::strlen(value.c_str()));
  return value;
}

void TStringField::SetAsString(std::string_view value) {
  // A longer text keeps its first Size characters.
  std::vector<char> buf(static_cast<size_t>(DataSize()) + 1, 0);
  // With Size 5, "abcdefg" is stored as "abcde". The buffer starts zeroed and is one byte longer
  // than DataSize(), so the text stays terminated.
  size_t n = std::min(value.size(), static_cast<size_t>(Size()));
  std::memcpy(buf.data(), value.data(), n);
  SetData(buf.data());
}

// A null value reaches the parser as an empty text, unlike the numeric fields, which return 0
// without parsing.
int32_t TStringField::AsInteger() const { return StrToInt(AsString()); }
void TStringField::SetAsInteger(int32_t value) { SetAsString(IntToStr(value)); }
int64_t TStringField::AsLargeInt() const { return StrToInt64(AsString()); }
void TStringField::SetAsLargeInt(int64_t value) { SetAsString(IntToStr(value)); }
double TStringField::AsFloat() const { return StrToFloat(AsString()); }
void TStringField::SetAsFloat(double value) { SetAsString(FloatToStr(value)); }
TDateTime TStringField::AsDateTime() const { return StrToDateTime(AsString()); }
void TStringField::SetAsDateTime(TDateTime value) { SetAsString(DateTimeToStr(value)); }

bool TStringField::AsBoolean() const {
  std::string s = AsString();
  // Only the first character counts: "Yes" and "true" are true, while "1", an empty text and null
  // are false.
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

void TStringField::SetAsBoolean(bool value) { SetAsString(value ? "T" : "F"); }

TVariant TStringField::AsVariant() const {
  // Null is tested separately because AsString gives an empty text for both null and empty.
  if (IsNull()) return TVariant::Null();
  return TVariant(AsString());
}

// ---- TWideStringField ----

TWideStringField::TWideStringField(int size) : TStringField(ftWideString, size) {}

std::u16string TWideStringField::AsWideString() const {
  std::u16string value;
  // With nativeFormat false the buffer argument is a u16string object to be filled, not raw
  // character storage.
  if (!GetData(&value, false)) return u"";
  return value;
}

void TWideStringField::SetAsWideString(const std::u16string& value) {
  if (value.empty()) {
    // The native form of an empty text: a zero first character.
    std::vector<uint8_t> zero(static_cast<size_t>(DataSize()) + 2, 0);
    SetData(zero.data());
    return;
  }
  SetData(&value, false);
}

// Here the narrow text is derived from the wide one, the reverse of the base class. The wide
// accessors must therefore stay overridden, or each pair would call itself without end.
std::string TWideStringField::AsString() const { return WideToAnsi(AsWideString()); }
void TWideStringField::SetAsString(std::string_view value) { SetAsWideString(AnsiToWide(value)); }

TVariant TWideStringField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsWideString());
}

// ---- TIntegerField and the smaller integers ----

int TIntegerField::DataSize() const {
  // The stored width, on which GetValue and SetAsInteger rely: two bytes for the 16-bit types,
  // four for the others.
  return DataType() == ftSmallint || DataType() == ftWord ? 2 : 4;
}

int64_t TIntegerField::MinValue() const {
  switch (DataType()) {
    case ftSmallint: return -32768;
    case ftWord: return 0;
    default: return std::numeric_limits<int32_t>::min();
  }
}

int64_t TIntegerField::MaxValue() const {
  switch (DataType()) {
    case ftSmallint: return 32767;
    case ftWord: return 65535;
    default: return std::numeric_limits<int32_t>::max();
  }
}

// Returns false for null and leaves value untouched. The type decides how two bytes widen: FF FF
// is -1 as ftSmallint but 65535 as ftWord.
bool TIntegerField::GetValue(int32_t& value) const {
  uint8_t buf[8] = {};
  if (!GetData(buf)) return false;
  switch (DataType()) {
    case ftSmallint: {
      int16_t v;
      std::memcpy(&v, buf, 2);
      value = v;
      break;
    }
    case ftWord: {
      uint16_t v;
      std::memcpy(&v, buf, 2);
      value = v;
      break;
    }
    default: std::memcpy(&value, buf, 4);
  }
  return true;
}

std::string TIntegerField::AsString() const {
  int32_t v = 0;
  return GetValue(v) ? IntToStr(v) : "";
}

void TIntegerField::SetAsString(std::string_view value) {
  // An empty text means null here, so it clears the field rather than going to the parser.
  if (value.empty()) {
    Clear();
    return;
  }
  SetAsInteger(StrToInt(value));
}

int32_t TIntegerField::AsInteger() const {
  int32_t v = 0;
  return GetValue(v) ? v : 0;
}

void TIntegerField::SetAsInteger(int32_t value) {
  if (value < MinValue() || value > MaxValue())
    RangeError(value, static_cast<double>(MinValue()), static_cast<double>(MaxValue()));
  uint8_t buf[4] = {};
  if (DataSize() == 2) {
    // The cast keeps the low 16 bits, so one path serves both types: -1 becomes FF FF, which
    // GetValue reads back as -1 for ftSmallint.
    uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(buf, &v, 2);
  } else {
    std::memcpy(buf, &value, 4);
  }
  SetData(buf);
}

void TIntegerField::SetAsLargeInt(int64_t value) {
  // Must come before the cast: 4294967297 would otherwise be cut to 1 and pass the check in
  // SetAsInteger.
  if (value < MinValue() || value > MaxValue())
    RangeError(static_cast<double>(value), static_cast<double>(MinValue()), static_cast<double>(MaxValue()));
  SetAsInteger(static_cast<int32_t>(value));
}

void TIntegerField::SetAsFloat(double value) {
  // The range applies to the rounded value, halves going away from zero: for ftSmallint 32767.4 is
  // stored as 32767, while 32767.5 becomes 32768 and is refused. The negated condition also
  // refuses NaN, for which every comparison is false.
  double r = std::round(value);
  if (!(r >= static_cast<double>(MinValue()) && r <= static_cast<double>(MaxValue())))
    RangeError(value, static_cast<double>(MinValue()), static_cast<double>(MaxValue()));
  SetAsInteger(static_cast<int32_t>(r));
}

TVariant TIntegerField::AsVariant() const {
  int32_t v = 0;
  if (!GetValue(v)) return TVariant::Null();
  return TVariant(v);
}

// ---- TLargeintField ----

int64_t TLargeintField::AsLargeInt() const {
  int64_t v = 0;
  return GetData(&v) ? v : 0;
}

std::string TLargeintField::AsString() const {
  int64_t v = 0;
  return GetData(&v) ? IntToStr(v) : "";
}

void TLargeintField::SetAsString(std::string_view value) {
  if (value.empty()) {
    Clear();
    return;
  }
  SetAsLargeInt(StrToInt64(value));
}

int32_t TLargeintField::AsInteger() const {
  int64_t v = AsLargeInt();
  // A value that does not fit 32 bits raises an error instead of being truncated; null passes as
  // 0.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    AccessError("Integer");
  return static_cast<int32_t>(v);
}

void TLargeintField::SetAsLargeInt(int64_t value) { SetData(&value); }

void TLargeintField::SetAsFloat(double value) {
  double r = std::round(value);
  // The limit lies a little inside the int64_t range, which is about 9.223e18, so the cast below
  // is always defined. NaN fails the test too.
  if (!(r >= -9.2e18 && r <= 9.2e18)) RangeError(value, -9.2e18, 9.2e18);
  SetAsLargeInt(static_cast<int64_t>(r));
}

TVariant TLargeintField::AsVariant() const {
  int64_t v = 0;
  if (!GetData(&v)) return TVariant::Null();
  return TVariant(v);
}

// ---- TFloatField, TCurrencyField, TBCDField ----

double TFloatField::AsFloat() const {
  double v = 0;
  return GetData(&v) ? v : 0.0;
}

void TFloatField::SetAsFloat(double value) { SetData(&value); }

std::string TFloatField::AsString() const {
  // Checked first because AsFloat returns 0 for null, which would otherwise show as a number.
  if (IsNull()) return "";
  return FloatToStr(AsFloat());
}

void TFloatField::SetAsString(std::string_view value) {
  if (value.empty()) {
    Clear();
    return;
  }
  SetAsFloat(StrToFloat(value));
}

int32_t TFloatField::AsInteger() const {
  double r = std::round(AsFloat());
  // Null gives 0 here, while NaN and values that round outside 32 bits raise an error.
  if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max()))
    AccessError("Integer");
  return static_cast<int32_t>(r);
}

int64_t TFloatField::AsLargeInt() const {
  double r = std::round(AsFloat());
  if (!(r >= -9.2e18 && r <= 9.2e18)) AccessError("Largeint");
  return static_cast<int64_t>(r);
}

TVariant TFloatField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsFloat());
}

TVariant TCurrencyField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  // Returned as a currency variant rather than a plain double, so the type survives; SetAsVariant
  // takes it back through SetAsFloat.
  return TVariant::FromCurrency(AsFloat());
}

// The stored form is a 64-bit count of ten-thousandths: 123456 reads as 12.3456.
double TBCDField::AsFloat() const {
  int64_t v = 0;
  return GetData(&v) ? static_cast<double>(v) / 10000.0 : 0.0;
}

void TBCDField::SetAsFloat(double value) {
  // Keeps four decimals: 1.23456 scales to 12345.6, is rounded to 12346 and reads back as 1.2346.
  // The limit of 9.2e18 on the scaled number is the 9.2e14 reported for the value itself.
  double scaled = std::round(value * 10000.0);
  if (!(scaled >= -9.2e18 && scaled <= 9.2e18)) RangeError(value, -9.2e14, 9.2e14);
  int64_t v = static_cast<int64_t>(scaled);
  SetData(&v);
}

TVariant TBCDField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant::FromCurrency(AsFloat());
}

// ---- TBooleanField ----

bool TBooleanField::AsBoolean() const {
  // The stored form is two bytes wide, and any nonzero value counts as true. Null reads as false,
  // so callers that need the difference use IsNull or AsVariant.
  uint16_t v = 0;
  return GetData(&v) && v != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
  uint16_t v = value ? 1 : 0;
  SetData(&v);
}

std::string TBooleanField::AsString() const {
  uint16_t v = 0;
  if (!GetData(&v)) return "";
  return v ? "True" : "False";
}

void TBooleanField::SetAsString(std::string_view value) {
  // Has to precede the prefix test, since an empty text is a prefix of "False" and would store
  // false instead of null.
  if (value.empty()) {
    Clear();
    return;
  }
  auto isPrefixOf = [&](std::string_view word) {
    // Accepts any leading part of the word, so "T" and "Tru" both mean true. The length test
    // refuses texts that go on past the word, such as "Trues".
    return value.size() <= word.size() && SameText(value, word.substr(0, value.size()));
  };
  if (isPrefixOf("False")) SetAsBoolean(false);
  else if (isPrefixOf("True")) SetAsBoolean(true);
  else DatabaseError("'" + std::string(value) + "' is not a valid boolean value for field '" + DisplayName() + "'");
}

TVariant TBooleanField::AsVariant() const {
  uint16_t v = 0;
  if (!GetData(&v)) return TVariant::Null();
  return TVariant(v != 0);
}

// ---- TDateTimeField, TDateField, TTimeField ----

TDateTime TDateTimeField::AsDateTime() const {
  TDateTime v = 0;
  // Passing false lets the dataset convert between the record's form and TDateTime, so the date
  // and time types share this code. Null becomes 0.0, which is also a real TDateTime.
  return GetData(&v, false) ? v : 0.0;
}

void TDateTimeField::SetAsDateTime(TDateTime value) { SetData(&value, false); }

std::string TDateTimeField::AsString() const {
  TDateTime v = 0;
  if (!GetData(&v, false)) return "";
  // Date fields show no time and time fields no date; SetAsString parses by the same division.
  switch (DataType()) {
    case ftDate: return DateToStr(v);
    case ftTime: return TimeToStr(v);
    default: return DateTimeToStr(v);
  }
}

void TDateTimeField::SetAsString(std::string_view value) {
  if (value.empty()) {
    Clear();
    return;
  }
  switch (DataType()) {
    case ftDate: SetAsDateTime(StrToDate(value)); break;
    case ftTime: SetAsDateTime(StrToTime(value)); break;
    default: SetAsDateTime(StrToDateTime(value)); break;
  }
}

TVariant TDateTimeField::AsVariant() const {
  TDateTime v = 0;
  if (!GetData(&v, false)) return TVariant::Null();
  return TVariant::FromDateTime(v);
}

// ---- TBytesField ----

std::string TBytesField::AsString() const {
  // The full DataSize() bytes are returned, zeros included, because binary data has no terminator
  // to cut at.
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(buf.data())) return "";
  return buf;
}

void TBytesField::SetAsString(std::string_view value) {
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  // Shorter data is padded with zeros and longer data cut: with four bytes, "ab" is stored as 61
  // 62 00 00.
  std::memcpy(buf.data(), value.data(), std::min(value.size(), buf.size()));
  SetData(buf.data());
}

TVariant TBytesField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsString());
}

// ---- TBlobField ----

bool TBlobField::IsNull() const {
  // Once modified_ is set, the stream's size decides and zero bytes mean null. Until then the
  // record answers without a stream being opened.
  if (modified_) return BlobSize() == 0;
  return TField::IsNull();
}

int64_t TBlobField::BlobSize() const {
  // Opened for reading only; the const_cast is needed because CreateBlobStream takes a non-const
  // field. Having no stream counts as size 0.
  std::unique_ptr<TBlobStream> s = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  return s ? s->Size() : 0;
}

std::string TBlobField::AsString() const {
  if (!DataSet()) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  std::unique_ptr<TBlobStream> s = DataSet()->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  return s ? s->ReadAll() : "";
}

void TBlobField::SetAsString(std::string_view value) {
  if (!DataSet()) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  std::unique_ptr<TBlobStream> s = DataSet()->CreateBlobStream(this, bmWrite);
  if (!s) DatabaseError("Field '" + DisplayName() + "' cannot be modified");
  // An empty value opens the stream and writes nothing, which is exactly how Clear empties the
  // field.
  if (!value.empty()) s->Write(value.data(), static_cast<int64_t>(value.size()));
}

// Opening in bmWrite and closing without a write leaves the blob empty. No dataset and no stream
// end in the same error.
void TBlobField::Clear() {
  std::unique_ptr<TBlobStream> s = DataSet() ? DataSet()->CreateBlobStream(this, bmWrite) : nullptr;
  if (!s) DatabaseError("Field '" + DisplayName() + "' cannot be modified");
}

TVariant TBlobField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  return TVariant(AsString());
}

std::string TBlobField::DisplayText() const {
  // Types other than ftGraphic and ftBlob are labelled MEMO. A filled memo shows "(MEMO)", a null
  // one "(memo)".
  std::string kind = DataType() == ftGraphic ? "GRAPHIC" : DataType() == ftBlob ? "BLOB" : "MEMO";
  // Upper case when the field holds a value, as grids show it.
  if (IsNull()) kind = LowerCase(kind);
  return "(" + kind + ")";
}

// ---- classes by type ----

std::unique_ptr<TField> CreateFieldOfType(TFieldType type, int size) {
  // size matters only for the string, wide string and bytes types and is ignored for the rest.
  // Both memo types share a class and are told apart by the type passed in; a type without a class
  // raises an error, so the result is never null.
  switch (type) {
    case ftString: return std::make_unique<TStringField>(size);
    case ftWideString: return std::make_unique<TWideStringField>(size);
    case ftSmallint: return std::make_unique<TSmallintField>();
    case ftInteger: return std::make_unique<TIntegerField>();
    case ftWord: return std::make_unique<TWordField>();
    case ftAutoInc: return std::make_unique<TAutoIncField>();
    case ftLargeint: return std::make_unique<TLargeintField>();
    case ftBoolean: return std::make_unique<TBooleanField>();
    case ftFloat: return std::make_unique<TFloatField>();
    case ftCurrency: return std::make_unique<TCurrencyField>();
    case ftBCD: return std::make_unique<TBCDField>();
    case ftDate: return std::make_unique<TDateField>();
    case ftTime: return std::make_unique<TTimeField>();
    case ftDateTime: return std::make_unique<TDateTimeField>();
    case ftBytes: return std::make_unique<TBytesField>(size);
    case ftBlob: return std::make_unique<TBlobField>();
    case ftMemo: return std::make_unique<TMemoField>(ftMemo);
    case ftFmtMemo: return std::make_unique<TMemoField>(ftFmtMemo);
    case ftGraphic: return std::make_unique<TGraphicField>();
    default: DatabaseError("Field type " + FieldTypeName(type) + " (" + std::to_string(type) + ") is not supported");
  }
}

}  // namespace quor
