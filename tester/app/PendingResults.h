// Results the tester could not store in the results database, kept in a text file beside the
// program until a later start or store of the tester puts them in.
//
// File "Results.pending", UTF-8, one line per result; fields are separated by tabs, and a
// backslash, tab, line break or other control character inside a value is written as \\, \t,
// \n, \r or \xHH:
//   R <nine values>       a result not stored yet
//   P <k> <nine values>   a result being stored: k records equal to it were in the table before
//                         its post. More than k afterwards means the post reached the disk before
//                         a crash or a failed rewrite of this file, and it is not posted again.
// Either may be followed by what the pupil answered, stored with it in table Answers:
//   ... A <test file> <question count> <answers in the text form of AnswersText.h>
// (earlier versions wrote no answers; they keep such lines as they are and skip them).
// Lines starting with '#' and lines that do not read as above are kept as they are and skipped.
//
// Every change writes the whole file anew under another name, flushes it to the disk and renames
// it over the old one, so a crash leaves either the old or the new file, never half a line. The
// lock file beside it (TResultsLock) keeps two testers from changing the file at the same time;
// it is held from reading the file to the last rewrite.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/stats/AnswersText.h"

namespace quor {

class TDataSet;
class TQuorTable;
namespace os {
class File;
}

inline constexpr char kPendingFileName[] = "Results.pending";

inline constexpr char kResultsLockFileName[] = "Results.lock";

// Held while a tester reads and rewrites its pending file, so that two testers never change it
// at the same time.
class TResultsLock {
 public:
  // `folder` (ANSI) ends with '/'. Waits up to ten seconds for another holder; raises when the
  // lock cannot be taken.
  explicit TResultsLock(const std::string& folder);
  ~TResultsLock();

 private:
  std::unique_ptr<os::File> file_;
};

// The nine values of a result record as texts (ANSI), in the order they are set.
using TResultValues = std::array<std::string, 9>;
// The field names the tester sets them through, in that order.
extern const std::array<const char*, 9> kResultFieldNames;

// Appends nothing: sets the nine fields of the record being edited, in order.
void SetResultFields(TDataSet& table, const TResultValues& values);

// What the pupil answered in the run of one result, as table Answers keeps it.
struct TResultAnswers {
  std::string testFile;  // ANSI file name, e.g. "Дроби.tst"
  int questionCount = 0;
  std::vector<stats::TAnswer> answers;
  bool operator==(const TResultAnswers&) const = default;
};

// Opens table Answers of the connected database component `databaseName` in `answersTable` when
// the database has one that takes records; null otherwise (databases of earlier versions have
// none, and their results are stored without answers).
TQuorTable* OpenAnswersTable(const std::string& databaseName, TQuorTable& answersTable);
// The record id of the record `table` is on (its AutoInc field); raises when it has none.
int32_t CurrentRecordId(TDataSet& table);
// Posts the answers of the result just posted in `results` into `answersTable`. Answers the
// table cannot take are left out: the result matters, not its answers. A failed write leaves the
// store spoilt, so the flush that follows fails and the result is kept with its answers.
void AppendResultAnswers(TQuorTable& results, TQuorTable& answersTable, const TResultAnswers& answers);
// Flushes the result table and then its answers table as one change of the store they share:
// a container takes both in one checkpoint, so a crash never leaves the answers without their
// result. Raises what the flush raises.
void FlushResultWithAnswers(TQuorTable& results, TQuorTable* answersTable);
// After a failed store: whatever of it is still unflushed never reaches the file, so closing the
// tables cannot put the answers in without their result.
void DiscardUnflushed(TQuorTable& results);
// The number of records of `table` whose nine fields read as `stored` (texts as the fields give
// them back). Moves the cursor.
int CountEqualRecords(TDataSet& table, const TResultValues& stored);

class TPendingResults {
 public:
  struct Entry {
    TResultValues values;
    int storedBefore = -1;  // k of a "P" line; -1 for "R"
    std::optional<TResultAnswers> answers;
  };

  // `path` is the pending file's path (ANSI).
  explicit TPendingResults(std::string path);

  const std::string& Path() const { return path_; }

  // Keeps one more result at the end of the file; raises with the reason when the file cannot be
  // written, and then the file is as it was.
  void Add(const TResultValues& values, int storedBefore = -1,
           const std::optional<TResultAnswers>& answers = std::nullopt);
  // The results the file holds, oldest first; none when there is no file.
  std::vector<Entry> Entries() const;
  // Stores the kept results into `table` (open and writable), oldest first, each with its answers
  // into `answersTable` when there is one (null: the database has no table Answers); a result
  // leaves the file only after its record was posted and flushed. A result whose values the
  // table's fields cannot take stays kept and is passed over; a failing post or flush stops here
  // and keeps the rest. Raises nothing; answers how many results were stored.
  int StoreInto(TQuorTable& table, TQuorTable* answersTable = nullptr);

 private:
  struct Line {
    bool entry = false;
    Entry e;
    std::string raw;  // lines kept as they are
  };
  std::vector<Line> Load() const;
  void Save(const std::vector<Line>& lines) const;

  std::string path_;
};

// At the tester's start: stores what the pending file beside the program holds into table Test
// (and table Answers, when the database has it) of the results database there, and lets the
// database go again. Quiet: whatever fails stays
// kept for the next try. `programDir` is UTF-8 and ends with '/'.
void StorePendingResults(const std::string& programDir);

}  // namespace quor
