// Small routines shared by the table engine and the dataset layer, and the engine's own
// exception class.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

// Appends the names of a list separated by "," or ";" to `list` (not cleared), each trimmed of
// blanks and control characters. A run of separators counts as one; a separator at the very
// start gives an empty first name; trailing separators give no empty last name. Returns the
// number of names appended.
int SplitNameList(std::string_view text, std::vector<std::string>& list);

// Whether field definitions (anything with Count() and operator[] giving items with Name())
// hold one named `name`, ASCII case ignored.
template <class TFieldDefsLike>
bool FieldDefExists(const TFieldDefsLike& defs, std::string_view name) {
  for (int i = 0; i < defs.Count(); ++i)
    if (SameText(defs[i].Name(), name)) return true;
  return false;
}

// Field type codes of the date and time types.
inline constexpr int kFieldTypeDate = 9;
inline constexpr int kFieldTypeTime = 10;

// The stored form of a date-time (days since 1899-12-30, fraction = time of day) for a field of
// `fieldType`: a date field takes the day number counted from 0001-01-01 as day 1 (32-bit), a time
// field the milliseconds since midnight (32-bit), any other type the whole time stamp in
// milliseconds as a 64-bit float. Writes 4 or 8 bytes to `value` and returns how many.
int DateTimeToStoredValue(int fieldType, void* value, double dateTime);

// A name for a temporary object: `prefix` followed by a number below 100000 drawn from a
// pseudo-random value and the millisecond tick count.
std::string GetTemporaryName(std::string_view prefix);

// The engine's exception with a native error code. Its text is the template of the code,
// prefixed with "<component name>: " when a component is named and followed by
// " - Native error: " and the code as five digits.
class QTblException : public Exception {
 public:
  QTblException(int nativeError, std::string_view componentName = {}, int messageIndex = 0);

  int NativeError() const { return nativeError_; }
  int MessageIndex() const { return messageIndex_; }
  // The template of a native error code; an unknown code has a generic text.
  static std::string MessageTemplate(int nativeError);
  static std::string FormatText(int nativeError, std::string_view componentName);

 private:
  int nativeError_;
  int messageIndex_;
};

}  // namespace quor
