// qdb report: the statistics of the results shown with a filter, and the item analysis of their
// answers, as text for the teacher.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "tools/qdb/Command.h"
#include "tools/qdb/FilterCommands.h"
#include "tools/qdb/TableSession.h"
#include "viewer/stats/StatsReport.h"
#include "viewer/stats/StatsSource.h"

namespace quor::qdb {
namespace {

// The name the database gets in RunReport; the tables and DatabaseHasTable find it by this name.
constexpr const char* kAlias = "qdb";

std::string U(const std::string& ansi) { return AnsiToUtf8(ansi); }

// The test a --test NAME means: its title in table Test, or its file name with or without ".tst".
bool SameTest(const std::string& ansiName, const std::string& title, const std::string& file) {
  // RunReport asks about one side at a time and passes an empty string for the other. The name
  // algebra matches the file algebra.tst, and so does algebra.tst itself.
  if (AnsiSameText(stats::TrimBlanks(title), ansiName)) return true;
  if (file.empty()) return false;
  return AnsiSameText(file, ansiName) || AnsiSameText(file, ansiName + ".tst");
}

// Reads the result rows and their answers into memory and narrows them in steps: the rows by the
// filter, then by the test, and the answers by the rows that are left. The figures are computed
// after the last step, so that the statistics and the item analysis speak of the same results.
int RunReport(const Args& args) {
  const std::string shown = args.Positional()[0];
  const std::string path = Utf8ToAnsi(shown);
  if (os::DirectoryExists(path)) throw QdbError(shown + " is a folder, not a container file");
  if (!os::FileExists(path)) throw QdbError(shown + ": no such file");
  DumpFilterAsked(args);  // a filter option without --filter is a usage error

  stats::TReportData data;
  {
    // Declared before the database and the tables, so it is destroyed after them: they are gone
    // when FinalizeEngine runs, also when an exception leaves the block.
    struct EngineScope {
      ~EngineScope() { FinalizeEngine(); }
    } engine;
    // Read-only, so the report can be made while the tester and the viewer have the file open.
    TQuorDatabase db;
    db.SetDatabaseFileName(path);
    db.SetDatabaseName(kAlias);
    db.SetReadOnly(true);
    db.SetPassword(FromOptionOrEnv(args, "password", "QDB_PASSWORD"));
    try {
      db.SetConnected(true);
    } catch (const Exception& e) {
      throw QdbError(shown + " cannot be opened: " + U(e.Message()));
    }
    const std::string tablePassword = FromOptionOrEnv(args, "table-password", "QDB_TABLE_PASSWORD");
    auto open = [&](const char* name) {
      auto t = std::make_unique<TQuorTable>();
      t->SetDatabaseName(kAlias);
      t->SetTableName(name);
      t->SetReadOnly(true);
      t->SetPassword(tablePassword);
      try {
        t->Open();
      } catch (const Exception& e) {
        throw QdbError("table " + std::string(name) + " of " + shown + " cannot be opened: " + U(e.Message()));
      }
      return t;
    };
    if (!stats::DatabaseHasTable(kAlias, "Test")) throw QdbError(shown + " has no table Test: it is not a results database");
    std::unique_ptr<TQuorTable> results = open("Test");
    // The filter must be on before the rows are read, because everything after this works from
    // rows.
    ApplyDumpFilter(*results, args);
    std::vector<stats::TResultRow> rows = stats::ReadResultRows(*results);

    data.answersTable = stats::DatabaseHasTable(kAlias, stats::kAnswersTable);
    std::vector<stats::TAnswersRecord> answers;
    // A database without this table still gets its report: answers stays empty and the statistics
    // come from the rows alone.
    if (data.answersTable) {
      std::unordered_set<int32_t> ids;
      for (const stats::TResultRow& r : rows) ids.insert(r.recordId);
      std::unique_ptr<TQuorTable> a = open(stats::kAnswersTable);
      answers = stats::ReadAnswers(*a, &ids);
    }

    if (args.Has("test")) {
      const std::string name = Utf8ToAnsi(args.Get("test"));
      // The results whose stored answers name the wanted test file. Only the answers are asked for
      // a file here; the titles are compared in matches.
      std::unordered_set<int32_t> byFile;
      for (const stats::TAnswersRecord& a : answers)
        if (SameTest(name, std::string(), a.testFile)) byFile.insert(a.resultId);
      // A test named by its file also takes the results of its title that have no answers stored.
      std::vector<std::string> fileTitles;
      // Say the name is algebra, result 7 has answers from algebra.tst under the title Algebra 9,
      // and result 8 has that title but no answers. Result 7 is in byFile, its title goes into
      // fileTitles, and result 8 is kept through that title. These titles must be collected before
      // any row is removed.
      for (const stats::TResultRow& r : rows)
        if (byFile.count(r.recordId)) fileTitles.push_back(stats::TrimBlanks(r.test));
      auto matches = [&](const stats::TResultRow& r) {
        if (SameTest(name, r.test, std::string()) || byFile.count(r.recordId)) return true;
        const std::string title = stats::TrimBlanks(r.test);
        return std::find(fileTitles.begin(), fileTitles.end(), title) != fileTitles.end();
      };
      std::vector<std::string> titles;
      // matches looks only at byFile and at copies of the titles, not at rows, so it can be called
      // while rows is being thinned out.
      std::erase_if(rows, [&](const stats::TResultRow& r) {
        const bool keep = matches(r);
        if (!keep) titles.push_back(stats::TrimBlanks(r.test));
        return !keep;
      });
      if (rows.empty()) {
        // With no row left, titles holds the title of every row that was dropped. It is sorted
        // first because std::unique removes only equal neighbours. When the filter had already
        // left no row, the list is empty and the message goes without it.
        std::sort(titles.begin(), titles.end());
        titles.erase(std::unique(titles.begin(), titles.end()), titles.end());
        std::string list;
        for (const std::string& t : titles) list += (list.empty() ? "" : ", ") + U(t);
        throw QdbError("no result of test " + args.Get("test") + " among the records" +
                       (list.empty() ? std::string() : " (tests: " + list + ")"));
      }
    }

    // Answers without a shown result (another test, or a result filtered away) stay out.
    std::unordered_set<int32_t> kept;
    for (const stats::TResultRow& r : rows) kept.insert(r.recordId);
    std::erase_if(answers, [&](const stats::TAnswersRecord& a) { return !kept.count(a.resultId); });
    std::unordered_set<int32_t> answered;
    for (const stats::TAnswersRecord& a : answers) answered.insert(a.resultId);
    // With the results 1, 2 and 3 kept and answers for 1 and 3, this adds 1. Without an answers
    // table each kept result counts.
    for (int32_t id : kept) data.resultsWithoutAnswers += answered.count(id) ? 0 : 1;

    data.stats = stats::ComputeResultStats(rows);
    data.items = stats::ComputeItemAnalysis(answers);
    // Uses the arguments as typed, not the ANSI forms made for the engine.
    data.selection = "База: " + shown;
    if (args.Has("filter")) data.selection += "\nОтбор: " + args.Get("filter");
    if (args.Has("test")) data.selection += "\nТест: " + args.Get("test");
  }
  // Printed after the block, when the tables and the engine are closed, so a run that fails while
  // reading prints no partial report.
  std::fputs(stats::FormatReport(data).c_str(), stdout);
  return kExitOk;
}

// The spec is built in a function because the filter options have to be added to it before the
// registrar receives it.
CommandSpec ReportSpec() {
  CommandSpec spec{
      "report", "FILE [--test NAME] [--password P] [--table-password P]",
      "print the statistics and the item analysis of a results database",
      "Prints, for the results of table Test (all, or those a filter and a test select): their count,\n"
      "the mean and median mark, the count and share of each mark 2..5, the share of correct answers\n"
      "(TRUE_COUNT / COUNT) in ten bands, and count, mean mark and marks per class and per test. When\n"
      "the database has table Answers, each test's questions follow: how many answered right, the\n"
      "discrimination (share right among the strongest quarter of the pupils by score minus that of\n"
      "the weakest quarter) and how often each wrong option was chosen; questions answered right by\n"
      "90 % or more, or by 10 % or less, are marked. Results without stored answers count in the\n"
      "statistics but not in the item analysis. --test NAME keeps the results of one test, named by\n"
      "its title as the viewer shows it or by its file name (with or without .tst; then the results\n"
      "of the same title without stored answers count too). FILE is opened\n"
      "read-only, so it may be open in the tester or the viewer meanwhile.",
      {{"test", true, "only the results of this test (title or file name)"}, kPasswordOption, kTablePasswordOption},
      1, 1, RunReport};
  // These are the options that DumpFilterAsked and ApplyDumpFilter look for in RunReport.
  AddDumpFilterOptions(spec);
  return spec;
}

const QdbCommandRegistrar kReport(ReportSpec());

}  // namespace
}  // namespace quor::qdb
