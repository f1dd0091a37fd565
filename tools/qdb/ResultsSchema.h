// The result record of table Test, shared by init-results (which makes the table) and recover
// (which falls back on it when the stored field headers of Test are damaged).
#pragma once

#include "platform/db/DBTypes.h"

namespace quor::qdb {

// The result record's nine fields. Everything the tester stores is text converted by the field:
// COUNT keeps the question count as written ("010"), so it is text; DATE is the short-date text,
// so the viewer's prefix filter applies to it as typed. Widths leave room for long names, titles
// and topics, since a longer text is cut at the field's size.
struct TResultField {
  const char* name;
  TFieldType type;
  int size;
};
inline constexpr TResultField kResultFields[] = {
    {"CLASS", ftString, 20},  {"NAME", ftString, 100},      {"TEST", ftString, 150},
    {"SUBJECT", ftString, 100}, {"TOPIC", ftString, 150},   {"COUNT", ftString, 10},
    {"TRUE_COUNT", ftInteger, 0}, {"ESTIMATION", ftString, 40}, {"DATE", ftString, 20},
};
inline constexpr const char* kResultsTable = "Test";

}  // namespace quor::qdb
