// The statistics and the item analysis as plain text for a teacher: Russian headings, numbers in
// the workstation's decimal format, columns aligned for a fixed-width font.
#pragma once

#include <string>
#include <vector>

#include "viewer/stats/ItemAnalysis.h"
#include "viewer/stats/ResultStats.h"

namespace quor::stats {

struct TReportData {
  std::string selection;  // what the records are (file, filter, test), UTF-8; may be empty
  TResultStats stats;
  bool answersTable = false;      // whether the database has table Answers at all
  int resultsWithoutAnswers = 0;  // results shown that have no Answers record
  std::vector<TTestItems> items;
};

// UTF-8 text, lines ending in "\n".
std::string FormatReport(const TReportData& data);

// A share 0..1 as a percentage with one decimal ("71,7 %"), a mark or mean with two ("3,83");
// "—" for NaN.
std::string PercentText(double share);
std::string DecimalText(double value, int decimals);

}  // namespace quor::stats
