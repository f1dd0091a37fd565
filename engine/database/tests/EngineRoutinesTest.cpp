/*
 * Checks the shared routines on plain values, with no database involved: name lists, the field
 * lookup, stored dates and times, temporary names, error texts and the password hook. The hook is
 * global state, so its test clears it on entry and again at the end.
 */
#include "engine/database/EngineRoutines.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/database/PasswordPrompt.h"

namespace quor {
namespace {

// A run of separators counts as one, but a leading run still yields an empty name: ";;a" gives ""
// and "a", while "a;;" gives only "a".
TEST(EngineRoutines, SplitNameList) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {"Name", {"Name"}},
      {" Class ; Name ,Mark", {"Class", "Name", "Mark"}},
      {"a,,;b", {"a", "b"}},
      {",a", {"", "a"}},
      {";;a", {"", "a"}},
      {"a;;", {"a"}},
      {"a; \t", {"a"}},
      {"\ta\r\n,b", {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The list starts non-empty to show that names are appended while the result counts only the
    // new ones.
    std::vector<std::string> list{"kept"};
    EXPECT_EQ(SplitNameList(c.text, list), static_cast<int>(c.names.size()));
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.names.begin(), c.names.end());
    EXPECT_EQ(list, expected);
  }
}

TEST(EngineRoutines, FieldDefExistsIgnoresAsciiCase) {
  struct Def {
    std::string name;
    const std::string& Name() const { return name; }
  };
  struct Defs {
    std::vector<Def> items;
    int Count() const { return static_cast<int>(items.size()); }
    const Def& operator[](int i) const { return items[static_cast<size_t>(i)]; }
  } defs{{{"ID"}, {"Name"}}};
  EXPECT_TRUE(FieldDefExists(defs, "name"));
  EXPECT_TRUE(FieldDefExists(defs, "id"));
  EXPECT_FALSE(FieldDefExists(defs, "Mark"));
}

TEST(EngineRoutines, DateTimeToStoredValue) {
  // 2024-03-15 18:30:00.250 as days since 1899-12-30.
  const double dt = 45366.0 + (18 * 3600 + 30 * 60) / 86400.0 + 0.25 / 86400.0;
  uint8_t buf[8];
  int32_t i32;
  ASSERT_EQ(DateTimeToStoredValue(kFieldTypeDate, buf, dt), 4);
  std::memcpy(&i32, buf, 4);
  // Whole days with 0001-01-01 as day 1: 45366 + 693594 = 738960.
  EXPECT_EQ(i32, 45366 + 693594);
  ASSERT_EQ(DateTimeToStoredValue(kFieldTypeTime, buf, dt), 4);
  std::memcpy(&i32, buf, 4);
  EXPECT_EQ(i32, (18 * 3600 + 30 * 60) * 1000 + 250);
  double stamp;
  ASSERT_EQ(DateTimeToStoredValue(11, buf, dt), 8);
  std::memcpy(&stamp, buf, 8);
  // Milliseconds of both parts together: 738960 * 86400000 + 66600250 = 63846210600250, below
  // 2^53, so a double holds it exactly.
  EXPECT_EQ(stamp, (45366.0 + 693594.0) * 86400000.0 + (18 * 3600 + 30 * 60) * 1000 + 250);
  // Day 1 is 0001-01-01.
  ASSERT_EQ(DateTimeToStoredValue(kFieldTypeDate, buf, -693593.0), 4);
  std::memcpy(&i32, buf, 4);
  EXPECT_EQ(i32, 1);
}

TEST(EngineRoutines, TemporaryNames) {
  for (int i = 0; i < 50; ++i) {
    const std::string name = GetTemporaryName("tmp");
    ASSERT_EQ(name.rfind("tmp", 0), 0u);
    const long n = std::stol(name.substr(3));
    EXPECT_GE(n, 0);
    EXPECT_LT(n, 100000);
  }
}

TEST(EngineRoutines, QTblExceptionText) {
  // The code is padded to five digits, and the table name with its colon appears only when one is
  // given.
  EXPECT_EQ(QTblException(42, "Table1").Message(), "Table1: Engine error - Native error: 00042");
  EXPECT_EQ(QTblException(12345).Message(), "Engine error - Native error: 12345");
  EXPECT_EQ(QTblException(7).NativeError(), 7);
}

TEST(EngineRoutines, PasswordPromptHook) {
  std::string password = "old";
  SetPasswordPrompt(nullptr);
  EXPECT_FALSE(AskTablePassword("T", password));
  std::string askedFor;
  SetPasswordPrompt([&](const std::string& table, std::string& typed) {
    askedFor = table;
    // Longer than the 255 characters that are kept, so that the cut shows.
    typed = std::string(300, 'p');
    return true;
  });
  EXPECT_TRUE(AskTablePassword("Test", password));
  EXPECT_EQ(askedFor, "Test");
  EXPECT_EQ(password, std::string(255, 'p'));
  SetPasswordPrompt([](const std::string&, std::string& typed) {
    typed = "ignored";
    return false;
  });
  // A refusal leaves the caller's password alone, even though the hook has filled in its own text.
  EXPECT_FALSE(AskTablePassword("Test", password));
  EXPECT_EQ(password, std::string(255, 'p'));
  SetPasswordPrompt(nullptr);
}

}  // namespace
}  // namespace quor
