#include "viewer/ResultsTable.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor {

const char* const kResultsFileName = "Results.qdb";
const char* const kResultsDatabaseName = "Test";
const char* const kResultsTableName = "Test";

std::unique_ptr<TResultsTable> CreateResultsTable(const std::string& programDir) {
  // The engine's table dataset is not part of this build yet; say so rather than show an
  // empty table as if the file held no results.
  throw Exception("Error in CreateResultsTable - the results table \"" + Utf8ToAnsi(programDir) +
                  kResultsFileName +
                  "\" cannot be opened yet: this build of the viewer has no table dataset of the "
                  "database engine.");
}

}  // namespace quor
