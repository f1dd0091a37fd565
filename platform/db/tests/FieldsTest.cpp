/*
 * Checks what the field classes accept, store and give back for each data type. The fixture opens
 * a dataset with one field per type and leaves a new record in insert state, so the tests can
 * assign values without posting. Values go in as text, numbers, dates or variants, pass through
 * the record buffer and are read back through the same or another accessor. Tables of cases carry
 * the repeated checks, and the later tests turn to the native date form, validation and default
 * properties.
 */
#include "platform/db/Fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "platform/db/DataSet.h"
#include "platform/db/DbConvert.h"
#include "platform/rtl/DateUtils.h"
#include "platform/db/tests/VectorDataSet.h"
#include "platform/rtl/Strings.h"

namespace quor::testing {
namespace {

class FieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected texts depend on these settings, with a decimal comma as in 1,5 and dates such
    // as 01.09.2024.
    FormatSettings() = TFormatSettings::Russian();
    ds.DefineField("S", ftString, 5);
    ds.DefineField("W", ftWideString, 8);  // four characters
    ds.DefineField("SI", ftSmallint);
    ds.DefineField("I", ftInteger);
    ds.DefineField("WO", ftWord);
    ds.DefineField("L", ftLargeint);
    ds.DefineField("B", ftBoolean);
    ds.DefineField("F", ftFloat);
    ds.DefineField("C", ftCurrency);
    ds.DefineField("BC", ftBCD);
    ds.DefineField("D", ftDate);
    ds.DefineField("T", ftTime);
    ds.DefineField("DT", ftDateTime);
    ds.DefineField("BY", ftBytes, 3);
    ds.Open();
    // A field refuses values outside edit and insert state, so a record is kept open for the whole
    // test.
    ds.Append();
  }
  TField* F(const char* name) { return ds.FieldByName(name); }

  TVectorDataSet ds;
};

TEST_F(FieldsTest, DefaultFieldClassesMatchTheDefinitions) {
  struct Case {
    const char* name;
    TFieldType type;
    int dataSize;
  };
  // Text fields need room for one more character than their size: 5 gives 6, and 8 bytes of wide
  // text give 10. Raw bytes have no such extra, so 3 stays 3.
  for (const Case& c : {Case{"S", ftString, 6}, Case{"W", ftWideString, 10}, Case{"SI", ftSmallint, 2},
                        Case{"I", ftInteger, 4}, Case{"WO", ftWord, 2}, Case{"L", ftLargeint, 8},
                        Case{"B", ftBoolean, 2}, Case{"F", ftFloat, 8}, Case{"C", ftCurrency, 8},
                        Case{"BC", ftBCD, 8}, Case{"D", ftDate, 8}, Case{"T", ftTime, 8},
                        Case{"DT", ftDateTime, 8}, Case{"BY", ftBytes, 3}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(F(c.name)->DataType(), c.type);
    EXPECT_EQ(F(c.name)->DataSize(), c.dataSize);
  }
  // Looks at the class of the object, which the reported type and size alone do not prove.
  EXPECT_NE(dynamic_cast<TCurrencyField*>(F("C")), nullptr);
  EXPECT_NE(dynamic_cast<TDateField*>(F("D")), nullptr);
}

// Text in, text and typed values out, through the record buffer.
TEST_F(FieldsTest, TextConversionsRoundTripPerType) {
  struct Case {
    const char* field;
    const char* in;
    const char* out;
  };
  for (const Case& c : {
           // Reading gives a normal form and not the text typed: 010 becomes 10, t becomes True,
           // 1.9.24 becomes 01.09.2024. A date and time at midnight is shown without its time.
           Case{"S", "abc", "abc"},
           Case{"S", "abcdefgh", "abcde"},  // cut at Size
           Case{"W", "\xC8\xE2\xE0\xED\xEE\xE2", "\xC8\xE2\xE0\xED"},  // cp1251, cut at four characters
           Case{"SI", "-32768", "-32768"},
           Case{"I", "010", "10"},
           Case{"WO", "65535", "65535"},
           Case{"L", "-9000000000", "-9000000000"},
           Case{"B", "t", "True"},
           Case{"B", "FALSE", "False"},
           Case{"F", "1,5", "1,5"},
           Case{"F", "1E20", "1E20"},
           Case{"C", "-0,25", "-0,25"},
           Case{"BC", "12,3456", "12,3456"},
           Case{"D", "01.09.2024", "01.09.2024"},
           Case{"D", "1.9.24", "01.09.2024"},
           Case{"T", "9:05", "9:05:00"},
           Case{"DT", "31.12.1999 23:59:58", "31.12.1999 23:59:58"},
           Case{"DT", "31.12.1999", "31.12.1999"},
       }) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.in);
    F(c.field)->SetAsString(c.in);
    EXPECT_FALSE(F(c.field)->IsNull());
    EXPECT_EQ(F(c.field)->AsString(), std::string(c.out));
  }
  F("BY")->SetAsString("ab");  // raw bytes, padded with zeros
  // The length is given because the value ends in a zero byte, at which a plain literal would
  // stop.
  EXPECT_EQ(F("BY")->AsString(), std::string("ab\0", 3));
}

TEST_F(FieldsTest, EmptyTextAndClearStoreNull) {
  for (const char* name : {"S", "W", "I", "L", "B", "F", "D", "DT"}) {
    SCOPED_TRACE(name);
    TField* f = F(name);
    // The first letter of the name picks a text the type accepts: a boolean word for B, a date for
    // D and DT, and 1 for the others.
    f->SetAsString(name[0] == 'B' ? "True" : name[0] == 'D' ? "01.01.2001" : "1");
    ASSERT_FALSE(f->IsNull());
    f->SetAsString("");
    EXPECT_TRUE(f->IsNull());
    EXPECT_EQ(f->AsString(), "");
    EXPECT_TRUE(f->AsVariant().IsNull());
    // Fills the field again, so that Clear has a value to remove.
    f->SetAsString(name[0] == 'B' ? "False" : name[0] == 'D' ? "01.01.2001" : "1");
    f->Clear();
    EXPECT_TRUE(f->IsNull());
  }
}

TEST_F(FieldsTest, BadValuesRaiseConversionErrorsWithTheirTexts) {
  struct Case {
    std::function<void()> act;
    std::string message;
  };
  // Text that cannot be read as a number fails with just that text in the message. 40000 can be
  // read but does not fit SI, so its message names the field and the range. In the last case the
  // assignment succeeds and the read fails.
  std::vector<Case> cases = {
      {[&] { F("I")->SetAsString("12a"); }, "'12a' is not a valid integer value"},
      {[&] { F("I")->SetAsString("99999999999"); }, "'99999999999' is not a valid integer value"},
      {[&] { F("SI")->SetAsString("40000"); },
       "40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767"},
      {[&] { F("WO")->SetAsInteger(-1); }, "-1 is not a valid value for field 'WO'. The allowed range is 0 to 65535"},
      {[&] { F("F")->SetAsString("1.5"); }, "'1.5' is not a valid floating point value"},
      {[&] { F("D")->SetAsString("32.01.2020"); }, "'32.01.2020' is not a valid date"},
      {[&] { F("T")->SetAsString("25:00"); }, "'25:00' is not a valid time"},
      {[&] { F("DT")->SetAsString("01.01.2020 x"); }, "'01.01.2020 x' is not a valid date and time"},
      {[&] { F("S")->SetAsString("abc"), (void)F("S")->AsInteger(); }, "'abc' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    try {
      c.act();
      // Without this line an action that raises nothing would pass unnoticed.
      ADD_FAILURE() << "no error for: " << c.message;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // Refusals of the field class itself are database errors.
  try {
    // Wrong boolean text is reported by the field and not by the conversion routines, so it is
    // caught as another error type.
    F("B")->SetAsString("yes");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "'yes' is not a valid boolean value for field 'B'");
  }
  try {
    (void)F("I")->AsBoolean();
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Cannot access field 'I' as type Boolean");
  }
  // A refused value leaves the stored one alone.
  EXPECT_TRUE(F("I")->IsNull());
}

TEST_F(FieldsTest, TypedAccessorsConvertBetweenNumbersDatesAndText) {
  F("I")->SetAsFloat(2.5);
  EXPECT_EQ(F("I")->AsInteger(), 3);  // rounded half away from zero
  F("F")->SetAsInteger(7);
  EXPECT_EQ(F("F")->AsString(), "7");
  // A string field keeps numbers and booleans as text and converts them back on reading.
  F("S")->SetAsInteger(123);
  EXPECT_EQ(F("S")->AsInteger(), 123);
  F("S")->SetAsBoolean(true);
  EXPECT_TRUE(F("S")->AsBoolean());
  TDateTime d = EncodeDate(2024, 2, 29) + EncodeTime(12, 30, 0, 0);
  F("DT")->SetAsDateTime(d);
  // The buffer holds milliseconds and not days, so the value read back may differ in its last
  // digits.
  EXPECT_NEAR(F("DT")->AsDateTime(), d, 1e-9);
  F("D")->SetAsDateTime(d);  // a date keeps the day only
  EXPECT_DOUBLE_EQ(F("D")->AsDateTime(), std::floor(d));
  F("T")->SetAsDateTime(d);
  // Only the time of day is kept: 12:30 is 12.5 / 24, or about 0.52083 of a day.
  EXPECT_NEAR(F("T")->AsDateTime(), 0.5208333333, 1e-9);
  F("W")->SetAsWideString(u"\u0416\u0416");
  EXPECT_EQ(F("W")->AsWideString(), u"\u0416\u0416");
  EXPECT_EQ(F("W")->AsVariant().VarType(), varOleStr);
  F("L")->SetAsVariant(TVariant(int64_t{1} << 40));
  EXPECT_EQ(F("L")->AsLargeInt(), int64_t{1} << 40);
  F("B")->SetAsVariant(TVariant(true));
  EXPECT_EQ(F("B")->AsVariant(), TVariant(true));
  // A text variant is converted like typed text, with the decimal comma, and reads back as
  // currency.
  F("C")->SetAsVariant(TVariant("2,75"));
  EXPECT_EQ(F("C")->AsVariant().VarType(), varCurrency);
  EXPECT_DOUBLE_EQ(F("C")->AsFloat(), 2.75);
  F("D")->SetAsVariant(TVariant::Null());
  EXPECT_TRUE(F("D")->IsNull());
}

TEST_F(FieldsTest, DateNativeFormIsTheDayNumberCountedFromYearOne) {
  F("D")->SetAsDateTime(EncodeDate(1899, 12, 30));
  TDateTimeRec r{};
  ASSERT_TRUE(F("D")->GetData(&r));
  // This date is day 0 of TDateTime, so its native number is exactly the offset between the two
  // counts.
  EXPECT_EQ(r.Date, DateDelta);
  // Before 1899-12-30 the fraction still counts forwards from midnight.
  F("DT")->SetAsDateTime(EncodeDate(1, 1, 1) - 0.5);
  ASSERT_TRUE(F("DT")->GetData(&r));
  // The native value is in milliseconds. 1 January of year 1 is day 1, or 86400000, and the half
  // day adds 43200000 to reach noon.
  EXPECT_DOUBLE_EQ(r.DateTime, 86400000.0 + 43200000.0);
  F("DT")->SetAsDateTime(-1.25);  // 1899-12-29 06:00
  EXPECT_DOUBLE_EQ(F("DT")->AsDateTime(), -1.25);
  EXPECT_EQ(F("DT")->AsString(), "29.12.1899 6:00:00");
}

TEST_F(FieldsTest, ValidationSeesTheNewValueAndCanRefuseIt) {
  F("I")->SetAsInteger(5);
  std::string seen;
  // The handler reads the field as if the new value were already stored, and raising an error
  // refuses it.
  F("I")->OnValidate = [&](TField& f) {
    seen = f.AsString();
    if (f.AsInteger() < 0) throw EDatabaseError("negative");
  };
  F("I")->SetAsInteger(8);
  EXPECT_EQ(seen, "8");
  EXPECT_THROW(F("I")->SetAsInteger(-1), EDatabaseError);
  // The refused -1 is gone again and the last accepted value remains.
  EXPECT_EQ(F("I")->AsInteger(), 8);
}

TEST_F(FieldsTest, FieldPropertiesHaveUsefulDefaults) {
  TField* s = F("S");
  // The label falls back to the field name until one is set.
  EXPECT_EQ(s->DisplayLabel(), "S");
  s->SetDisplayLabel("Class");
  EXPECT_EQ(s->DisplayName(), "Class");
  // The width follows the defined size of 5 characters.
  EXPECT_EQ(s->DisplayWidth(), 5);
  EXPECT_TRUE(s->Visible());
  // FieldNo counts from 1 and Index from 0. DT is the thirteenth field defined, hence the 13
  // below.
  EXPECT_EQ(s->FieldNo(), 1);
  EXPECT_EQ(s->Index(), 0);
  EXPECT_EQ(F("DT")->FieldNo(), 13);
  int changes = 0;
  // Runs once for each assignment, not once for each character or conversion step.
  s->OnChange = [&](TField&) { ++changes; };
  s->SetAsString("x");
  EXPECT_EQ(changes, 1);
  EXPECT_THROW(s->SetSize(3), EDatabaseError);  // only while closed
}

}  // namespace
}  // namespace quor::testing
