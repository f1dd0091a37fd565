/*
 * Converts values and builds texts for the table engine: name lists into vectors, date-times into
 * stored integers or floats, and error codes into message text. The routines are independent of
 * each other, apart from the exception constructor, which gets its message from FormatText, which
 * in turn asks MessageTemplate. The one state kept between calls is the random generator inside
 * GetTemporaryName.
 */
#include "engine/database/EngineRoutines.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/os/Clock.h"

namespace quor {

namespace {
bool IsSeparator(char c) { return c == ',' || c == ';'; }
}  // namespace

int SplitNameList(std::string_view text, std::vector<std::string>& list) {
  int added = 0;
  size_t i = 0;
  std::string piece;
  while (i < text.size()) {
    if (IsSeparator(text[i])) {
      list.push_back(Trim(piece));
      // Only directly adjacent separators are skipped as one run, so "a;,b" gives "a" and "b",
      // while "a, ,b" also gives an empty name in between.
      ++added;
      piece.clear();
      while (i + 1 < text.size() && IsSeparator(text[i + 1])) ++i;
    } else {
      piece += text[i];
    }
    ++i;
  }
  // Text after the last separator counts only if something is left after trimming: "a; " gives one
  // name.
  const std::string last = Trim(piece);
  if (!last.empty()) {
    list.push_back(last);
    ++added;
  }
  return added;
}

int DateTimeToStoredValue(int fieldType, void* value, double dateTime) {
  constexpr int64_t kMSecsPerDay = 86400000;
  constexpr int64_t kDateDelta = 693594;  // day number of 1899-12-30
  const int64_t msecs = std::llround(dateTime * static_cast<double>(kMSecsPerDay));
  // The division truncates toward zero and the time below drops the sign, so -1.25 becomes day
  // 693593 at 21600000 ms, 06:00 on 1899-12-29.
  const int32_t date = static_cast<int32_t>(msecs / kMSecsPerDay + kDateDelta);
  const int32_t time = static_cast<int32_t>(std::llabs(msecs) % kMSecsPerDay);
  if (fieldType == kFieldTypeDate) {
    std::memcpy(value, &date, 4);
    return 4;
  }
  if (fieldType == kFieldTypeTime) {
    std::memcpy(value, &time, 4);
    return 4;
  }
  // For 1.5 the date is 693595 and the time 43200000, which gives 59926651200000.
  const double stamp = static_cast<double>(date) * static_cast<double>(kMSecsPerDay) + time;
  std::memcpy(value, &stamp, 8);
  return 8;
}

std::string GetTemporaryName(std::string_view prefix) {
  // Seeded once, on the first call; later calls continue the same sequence.
  static std::minstd_rand random(os::GetTickCount());
  std::uniform_int_distribution<int64_t> below(0, 2147483646);
  const int64_t n = (below(random) + static_cast<int64_t>(os::GetTickCount())) % 100000;
  return std::string(prefix) + std::to_string(n);
}

QTblException::QTblException(int nativeError, std::string_view componentName, int messageIndex)
    : Exception(FormatText(nativeError, componentName)),
      nativeError_(nativeError),
      messageIndex_(messageIndex) {}

std::string QTblException::MessageTemplate(int nativeError) {
  // The codes belong to query processing and distinct-value cursors, neither of which this
  // engine contains; every code therefore shares one text.
  (void)nativeError;
  return "Engine error";
}

std::string QTblException::FormatText(int nativeError, std::string_view componentName) {
  char code[16];
  std::snprintf(code, sizeof code, "%05d", nativeError);
  std::string text;
  if (!componentName.empty()) text.append(componentName).append(": ");
  text += MessageTemplate(nativeError);
  text += " - Native error: ";
  text += code;
  return text;
}

}  // namespace quor
