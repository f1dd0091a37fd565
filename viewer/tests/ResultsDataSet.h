// An in-memory results table for the window's tests: the nine fields of a result record, and
// the one filter form the window writes (Field='text*': the records whose field begins with the
// text, letter case counting; a whole-number field compares the number; an empty text stands
// for NULL).
#pragma once

#include <string>
#include <vector>

#include "platform/db/tests/VectorDataSet.h"

namespace quor::testing {

struct TResultRow {
  std::string cls, name, test, subject, topic, count;
  int trueCount;
  std::string estimation, date;
};

class TResultsDataSet : public TVectorDataSet {
 public:
  // `classType` lets a test make CLASS a whole-number field.
  explicit TResultsDataSet(TFieldType classType = ftString);
  // Rows given in UTF-8; stored as ANSI.
  void Fill(const std::vector<TResultRow>& rows);
  // Times the filter was read anew (each assignment of Filtered true).
  int FilterReads = 0;

  void SetFiltered(bool value) override;

 private:
  void Parse(const std::string& text);
  std::string fieldName_;  // empty: no filter read yet
  std::string value_;
};

}  // namespace quor::testing
