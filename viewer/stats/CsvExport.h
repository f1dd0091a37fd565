// Records of a dataset as CSV for a spreadsheet: UTF-8 with a byte-order mark, a header row,
// one row per record, lines ending in CR LF, values quoted where CSV needs it. qdb export and the
// viewer's export write through this one definition.
#pragma once

#include <stdexcept>
#include <string>

namespace quor {
class TDataSet;
}

namespace quor::stats {

struct TCsvOptions {
  char separator = ',';        // not a quote or a line break
  bool russianTitles = false;  // the viewer's column titles instead of the field names
  bool mark = false;           // after ESTIMATION a column MARK, the mark as a number 2..5
  bool isoDates = false;       // after each date (and the text field DATE) the date as YYYY-MM-DD
};

// Raised when a mark column is asked for and the dataset has no field ESTIMATION.
class ENoMarkField : public std::runtime_error {
 public:
  ENoMarkField() : std::runtime_error("no field ESTIMATION") {}
};

struct TCsvText {
  std::string text;  // UTF-8, with the byte-order mark
  int records = 0;
};

// The records the dataset shows (its filter applies), from its first to its last, of its own data
// fields: a table's engine fields (the record id) are left out. An open dataset is left on the
// record it was on and its controls do not see the walk.
TCsvText CsvOfDataSet(TDataSet& records, const TCsvOptions& options);

// The shortest text that reads back to the same double ("0.1", not "0.100000000000000006"), in the
// platform's style: exponent as "E20" / "E-5", "NAN", "INF", "-INF".
std::string ShortestFloatText(double v, char decimalSeparator);

// The viewer's title of a result record's field (ANSI), or the field name itself.
std::string RussianColumnTitle(const std::string& field);

// Writes `bytes` beside `path` and renames the copy over it, so a failed write leaves the file
// that was there (or none) and never a half one. False when either step fails.
bool WriteFileReplacing(const std::string& path, const std::string& bytes);

}  // namespace quor::stats
