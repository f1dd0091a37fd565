// A variant value as the dataset framework hands field values and search keys around:
// empty, null, integers, floating values, Boolean, ANSI and wide text, date-time, and arrays
// of variants (multi-field keys and results).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/DBTypes.h"

namespace quor {

// Type codes as the platform numbers them (they appear in error texts).
enum TVarType : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varBoolean = 0x000B,
  varVariant = 0x000C,
  varInt64 = 0x0014,
  varString = 0x0100,
  varArray = 0x2000,
};

// "Could not convert variant of type (X) into type (Y)".
class EVariantTypeCastError : public Exception {
 public:
  using Exception::Exception;
};

class TVariant {
 public:
  TVariant() = default;  // empty
  TVariant(int32_t v) : type_(varInteger), int_(v) {}
  TVariant(int64_t v) : type_(varInt64), int_(v) {}
  TVariant(double v) : type_(varDouble), dbl_(v) {}
  TVariant(bool v) : type_(varBoolean), int_(v ? 1 : 0) {}
  TVariant(const char* v) : type_(varString), str_(v) {}
  TVariant(std::string v) : type_(varString), str_(std::move(v)) {}
  TVariant(const char16_t* v) : type_(varOleStr), wstr_(v) {}
  TVariant(std::u16string v) : type_(varOleStr), wstr_(std::move(v)) {}

  static TVariant Null();
  static TVariant FromSmallint(int16_t v);
  static TVariant FromDateTime(TDateTime v);
  static TVariant FromCurrency(double v);
  static TVariant ArrayOf(std::vector<TVariant> items);

  uint16_t VarType() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }
  // Empty or null.
  bool IsClear() const { return type_ == varEmpty || type_ == varNull; }
  bool IsArray() const { return (type_ & varArray) != 0; }
  // Highest index of an array (count - 1); EVariantTypeCastError for a non-array.
  int ArrayHighBound() const;
  const TVariant& operator[](int index) const;
  TVariant& operator[](int index);

  // Conversions; null and empty give "" for text and fail for the other targets.
  std::string AsString() const;
  std::u16string AsWideString() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsDouble() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

  // Same type class and value; numbers compare by value across integer and float types.
  bool operator==(const TVariant& other) const;

 private:
  [[noreturn]] void CastError(uint16_t to) const;

  uint16_t type_ = varEmpty;
  int64_t int_ = 0;
  double dbl_ = 0;
  std::string str_;
  std::u16string wstr_;
  std::vector<TVariant> items_;
};

// Text of a variant; null and empty give "".
inline std::string VarToStr(const TVariant& v) { return v.AsString(); }
inline TVariant VarArrayOf(std::vector<TVariant> items) { return TVariant::ArrayOf(std::move(items)); }
std::string VarTypeName(uint16_t type);

}  // namespace quor
