/*
 * Tests how TVariant reports its type code, turns into text, converts between kinds and compares,
 * for single values and for arrays. A table of cases checks VarType and VarToStr together; the
 * later tests check conversions and comparisons one by one, including those that must raise
 * EVariantTypeCastError.
 */
#include "platform/db/Variant.h"

#include <gtest/gtest.h>

#include "platform/db/DbConvert.h"
#include "platform/rtl/DateUtils.h"

namespace quor {
namespace {

TEST(VariantTest, TypeCodesAndTextOfEachKind) {
  // The decimal commas and the day-first date expected below come from these settings.
  FormatSettings() = TFormatSettings::Russian();
  struct Case {
    TVariant v;
    uint16_t type;
    std::string text;
  };
  for (const Case& c : {Case{TVariant(), varEmpty, ""}, Case{TVariant::Null(), varNull, ""},
                        Case{TVariant::FromSmallint(-3), varSmallint, "-3"}, Case{TVariant(42), varInteger, "42"},
                        Case{TVariant(int64_t{1} << 40), varInt64, "1099511627776"},
                        Case{TVariant(0.5), varDouble, "0,5"}, Case{TVariant(true), varBoolean, "True"},
                        Case{TVariant("abc"), varString, "abc"}, Case{TVariant(u"\u0416"), varOleStr, "\xC6"},
                        Case{TVariant::FromDateTime(EncodeDate(2020, 5, 1)), varDate, "01.05.2020"},
                        Case{TVariant::FromCurrency(1.25), varCurrency, "1,25"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.v.VarType(), c.type);
    EXPECT_EQ(VarToStr(c.v), c.text);
  }
}

TEST(VariantTest, ConversionsBetweenKindsAndTheirErrors) {
  EXPECT_EQ(TVariant("17").AsInteger(), 17);
  EXPECT_DOUBLE_EQ(TVariant("2,5").AsDouble(), 2.5);
  EXPECT_EQ(TVariant(2.5).AsInteger(), 2);  // banker's rounding, as the platform's
  // Ties go to the even neighbour, so 2.5 falls and 3.5 rises; rounding half up would give 3 and
  // 4.
  EXPECT_EQ(TVariant(3.5).AsInteger(), 4);
  EXPECT_TRUE(TVariant("TRUE").AsBoolean());
  EXPECT_EQ(TVariant(true).AsInteger(), -1);
  EXPECT_EQ(TVariant(int64_t{5}).AsString(), "5");
  try {
    (void)TVariant("x1").AsInteger();
    FAIL();
  } catch (const EVariantTypeCastError& e) {
    EXPECT_EQ(e.Message(), "Could not convert variant of type (String) into type (Int64)");
  }
  EXPECT_THROW((void)TVariant::Null().AsInteger(), EVariantTypeCastError);
  // 2^40 does not fit an int; cutting it to 32 bits would silently give 0.
  EXPECT_THROW((void)TVariant(int64_t{1} << 40).AsInteger(), EVariantTypeCastError);
}

TEST(VariantTest, ArraysHoldSeveralValues) {
  TVariant a = VarArrayOf({TVariant("A"), TVariant::Null(), TVariant(3)});
  EXPECT_TRUE(a.IsArray());
  EXPECT_EQ(a.VarType(), varArray | varVariant);
  EXPECT_EQ(a.ArrayHighBound(), 2);
  EXPECT_TRUE(a[1].IsNull());
  // Numbers compare by value across kinds: integer 3 equals double 3.0.
  EXPECT_EQ(a[2], TVariant(3.0));
  EXPECT_THROW(a[3], EVariantTypeCastError);
  EXPECT_THROW(TVariant(1).ArrayHighBound(), EVariantTypeCastError);
  EXPECT_EQ(a, VarArrayOf({TVariant("A"), TVariant::Null(), TVariant(int64_t{3})}));
  EXPECT_FALSE(a == VarArrayOf({TVariant("A")}));
  EXPECT_EQ(TVariant("x"), TVariant(u"x"));
  // Text does not equal a number, even when it spells the same digit.
  EXPECT_FALSE(TVariant("1") == TVariant(1));
}

}  // namespace
}  // namespace quor
