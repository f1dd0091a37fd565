/*
 * Builds, converts and compares variants. The type code decides which member holds the value: int_
 * for integers and Booleans, dbl_ for floating values, currency and dates, str_ or wstr_ for text,
 * items_ for arrays. Conversions switch on that code and lean on one another: AsInteger narrows
 * AsInt64, AsDateTime falls back on AsDouble, and text is fetched with AsString before it is
 * parsed. A conversion that cannot be done ends in CastError, which names the source and target
 * types.
 */
#include "platform/db/Variant.h"

#include <cmath>
#include <limits>

#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Strings.h"

namespace quor {

std::string VarTypeName(uint16_t type) {
  // Drops the array bit and names the element type, so 0x200C gives "Array Variant".
  if (type & varArray) return "Array " + VarTypeName(type & ~varArray);
  switch (type) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varInt64: return "Int64";
    case varString: return "String";
    default: return "Unknown";
  }
}

TVariant TVariant::Null() {
  TVariant v;
  v.type_ = varNull;
  return v;
}

TVariant TVariant::FromSmallint(int16_t value) {
  TVariant v(static_cast<int32_t>(value));
  v.type_ = varSmallint;
  return v;
}

TVariant TVariant::FromDateTime(TDateTime value) {
  // The double constructor fills dbl_, which dates share with floating values, so only the type
  // code has to change.
  TVariant v(value);
  v.type_ = varDate;
  return v;
}

TVariant TVariant::FromCurrency(double value) {
  TVariant v(value);
  v.type_ = varCurrency;
  return v;
}

TVariant TVariant::ArrayOf(std::vector<TVariant> items) {
  TVariant v;
  v.type_ = varArray | varVariant;
  v.items_ = std::move(items);
  return v;
}

void TVariant::CastError(uint16_t to) const {
  throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeName(type_) +
                              ") into type (" + VarTypeName(to) + ")");
}

int TVariant::ArrayHighBound() const {
  if (!IsArray()) throw EVariantTypeCastError("Variant is not an array");
  // An empty array gives -1, so a loop from 0 up to the bound does not run.
  return static_cast<int>(items_.size()) - 1;
}

const TVariant& TVariant::operator[](int index) const {
  if (!IsArray()) throw EVariantTypeCastError("Variant is not an array");
  if (index < 0 || index >= static_cast<int>(items_.size()))
    throw EVariantTypeCastError("Variant or safe array index out of bounds");
  return items_[static_cast<size_t>(index)];
}

TVariant& TVariant::operator[](int index) {
  // Borrows the type and bounds checks of the const overload; the cast is sound because this
  // object is not const here.
  return const_cast<TVariant&>(static_cast<const TVariant&>(*this)[index]);
}

std::string TVariant::AsString() const {
  switch (type_) {
    case varEmpty:
    case varNull: return "";
    case varSmallint:
    case varInteger:
    case varInt64: return IntToStr(int_);
    case varSingle:
    case varDouble:
    case varCurrency: return FloatToStr(dbl_);
    case varDate: return DateTimeToStr(dbl_);
    case varBoolean: return int_ ? "True" : "False";
    case varString: return str_;
    case varOleStr: return WideToAnsi(wstr_);
    default: CastError(varString);
  }
}

std::u16string TVariant::AsWideString() const {
  if (type_ == varOleStr) return wstr_;
  return AnsiToWide(AsString());
}

int64_t TVariant::AsInt64() const {
  switch (type_) {
    case varSmallint:
    case varInteger:
    case varInt64:
    // True is stored as 1 but converts to -1, here and in AsDouble.
    case varBoolean: return type_ == varBoolean ? (int_ ? -1 : 0) : int_;
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate: {
      // Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives
      // 4.
      double r = std::nearbyint(dbl_);
      // Written as a negated range test so that NaN fails too; the limits lie just inside the
      // int64_t range, which keeps the cast defined.
      if (!(r >= -9.2e18 && r <= 9.2e18)) CastError(varInt64);
      return static_cast<int64_t>(r);
    }
    case varString:
    case varOleStr:
      try {
        return StrToInt64(AsString());
      } catch (const EConvertError&) {
        CastError(varInt64);
      }
    default: CastError(varInt64);
  }
}

int32_t TVariant::AsInteger() const {
  int64_t v = AsInt64();
  // A value such as 3000000000 fails here with Integer as the target, while text that is no number
  // has already failed in AsInt64 with Int64 as the target.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    CastError(varInteger);
  return static_cast<int32_t>(v);
}

double TVariant::AsDouble() const {
  switch (type_) {
    case varSmallint:
    case varInteger:
    case varInt64: return static_cast<double>(int_);
    case varBoolean: return int_ ? -1.0 : 0.0;
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate: return dbl_;
    case varString:
    case varOleStr:
      try {
        return StrToFloat(AsString());
      } catch (const EConvertError&) {
        CastError(varDouble);
      }
    default: CastError(varDouble);
  }
}

bool TVariant::AsBoolean() const {
  switch (type_) {
    case varBoolean: return int_ != 0;
    case varSmallint:
    case varInteger:
    case varInt64: return int_ != 0;
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate: return dbl_ != 0;
    case varString:
    case varOleStr: {
      std::string s = AsString();
      if (SameText(s, "true")) return true;
      if (SameText(s, "false")) return false;
      try {
        // Text other than the two words counts as a number, so "0" is false and "2.5" is true.
        return StrToFloat(s) != 0;
      } catch (const EConvertError&) {
        CastError(varBoolean);
      }
    }
    default: CastError(varBoolean);
  }
}

TDateTime TVariant::AsDateTime() const {
  switch (type_) {
    case varString:
    case varOleStr:
      try {
        return StrToDateTime(AsString());
      } catch (const EConvertError&) {
        CastError(varDate);
      }
    case varEmpty:
    // Caught here so the error names Date; an array goes on to AsDouble and its error names
    // Double.
    case varNull: CastError(varDate);
    default: return AsDouble();
  }
}

bool TVariant::operator==(const TVariant& other) const {
  auto numeric = [](uint16_t t) {
    return t == varSmallint || t == varInteger || t == varInt64 || t == varSingle ||
           t == varDouble || t == varCurrency || t == varDate;
  };
  if (numeric(type_) && numeric(other.type_)) {
    bool intA = type_ == varSmallint || type_ == varInteger || type_ == varInt64;
    bool intB = other.type_ == varSmallint || other.type_ == varInteger || other.type_ == varInt64;
    // Compared as integers because a double cannot tell 9007199254740993 from 9007199254740992.
    if (intA && intB) return int_ == other.int_;
    return AsDouble() == other.AsDouble();
  }
  bool textA = type_ == varString || type_ == varOleStr;
  bool textB = other.type_ == varString || other.type_ == varOleStr;
  if (textA && textB) return AsWideString() == other.AsWideString();
  // Booleans are not in the numeric group, so true equals neither 1 nor -1, and empty does not
  // equal null.
  if (type_ != other.type_) return false;
  switch (type_) {
    case varBoolean: return int_ == other.int_;
    case varEmpty:
    case varNull: return true;
    // Arrays match when their lengths agree and their items are equal in order, by this same
    // operator.
    default: return items_ == other.items_;
  }
}

}  // namespace quor
