// Where the statistics get their records: any dataset showing result records (the viewer's
// table with its filter, or a table qdb opened), and table Answers of the results database.
//
// Table Answers holds one record per result that has its answers stored:
//   RESULT_ID  whole number   the record id of the result in table Test
//   TEST_FILE  text (150)     the test's file name as the tester listed it, e.g. "Дроби.tst"
//   COUNT      whole number   the question count the test asked
//   ANSWERS    memo           the answers in the text form of AnswersText.h
// A results database without this table has results without item analysis; nothing else
// depends on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "viewer/stats/ItemAnalysis.h"
#include "viewer/stats/ResultStats.h"

namespace quor {
class TDataSet;
class TFieldDefs;
class TQuorTable;
}  // namespace quor

namespace quor::stats {

inline constexpr const char* kAnswersTable = "Answers";
inline constexpr int kTestFileSize = 150;

// Whether the connected database component named `databaseName` holds table `table` (its file
// NAME.dat; letter case ignored). False when no such component is connected.
bool DatabaseHasTable(const std::string& databaseName, const std::string& table);

// The rows the dataset shows (its filter applies), from its first record to its last. An open
// dataset is left on the record it was on, and its controls do not see the walk. Fields the
// dataset lacks read as empty; the record id is the dataset's AutoInc field (0 without one).
// A closed dataset has no rows; one in edit or insert state raises std::logic_error.
std::vector<TResultRow> ReadResultRows(TDataSet& results);

// Calls `visit` on every record the dataset shows, from its first to its last, then puts it back
// on the record it was on; its controls see neither. Raises std::logic_error like ReadResultRows.
void WalkRecords(TDataSet& records, const std::function<void()>& visit);

// The four fields of table Answers, for a table about to be created.
void AddAnswersFieldDefs(TFieldDefs& defs);

// Appends and posts one Answers record on an open table Answers. The result record must be posted
// first (its id is resultId): a store interrupted between the two then leaves a result without
// answers, never answers without a result. Raises std::invalid_argument for answers that have no
// text form, and the engine's exceptions for a failed post (the record is cancelled then).
void AppendAnswers(TQuorTable& answersTable, int32_t resultId, const std::string& testFile, int questionCount,
                   const std::vector<TAnswer>& answers);

// Every record of an open table Answers whose RESULT_ID is in `resultIds` (all when null), in the
// table's order. The dataset is left on the record it was on. With `wantText`, the answers text
// (the costly part: a memo) is read only for the test files it accepts; the other records come
// with their file name and textRead false.
std::vector<TAnswersRecord> ReadAnswers(TDataSet& answersTable, const std::unordered_set<int32_t>* resultIds,
                                        const std::function<bool(const std::string& testFile)>& wantText = {});

}  // namespace quor::stats
