// Commands for the results database of the two programs: init-results makes the container with
// table Test that the tester stores into and the viewer shows, and table Answers with what the
// pupils answered; export writes a table as CSV for a spreadsheet.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/container/ContainerDamage.h"
#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "engine/files/PFSManager.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/Fields.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "tools/qdb/Command.h"
#include "tools/qdb/ResultsSchema.h"
#include "tools/qdb/TableSession.h"
#include "tools/qdb/OwnSource.h"
#include "viewer/stats/CsvExport.h"
#include "viewer/stats/ResultStats.h"
#include "viewer/stats/StatsSource.h"

namespace quor::qdb {
namespace {

// The alias the datasets find the database component by; one container per command.
constexpr const char* kAlias = "qdb";

// Engine messages and paths are ANSI while the command line and the printed output are UTF-8, so
// text coming back from the engine passes through here before it joins a message.
std::string U(const std::string& ansi) { return AnsiToUtf8(ansi); }

// Releases the engine's registries however the command ends, so the container is closed.
struct EngineScope {
  // When init-results fails, its handlers call FinalizeEngine themselves and this destructor then
  // calls it again, so a second call has to stay harmless.
  ~EngineScope() { FinalizeEngine(); }
};

// ---- init-results -----------------------------------------------------------------------------

void CreateResultsTable(const std::string& ansiPath) {
  // Expects the container to exist already. The database component is declared before both tables
  // so that it outlives them, since they reach it only through the alias.
  TQuorDatabase db;
  db.SetDatabaseFileName(ansiPath);
  db.SetDatabaseName(kAlias);
  TQuorTable t;
  t.SetDatabaseName(kAlias);
  t.SetTableName(kResultsTable);
  t.SetAutoIndexes(true);
  // The records are laid out in the order of kResultFields. Recover lays the same list over the
  // raw records when the stored headers are damaged, so reordering or resizing a field would make
  // it misread files created earlier.
  for (const TResultField& f : kResultFields) t.FieldDefs().Add(f.name, f.type, f.size, false);
  t.InternalCreateTable();
  // Opened once, so the index files are written now and not rebuilt at the first run.
  t.Open();
  t.Close();
  // If this second table fails, the container holds Test alone; the exception goes up to
  // RunInitResults, which deletes the whole file.
  TQuorTable a;
  a.SetDatabaseName(kAlias);
  a.SetTableName(stats::kAnswersTable);
  a.SetAutoIndexes(true);
  stats::AddAnswersFieldDefs(a.FieldDefs());
  a.InternalCreateTable();
  a.Open();
  a.Close();
}

int RunInitResults(const Args& args) {
  const std::string shown = args.Positional()[0];
  // Two spellings of one path are kept: the UTF-8 one for messages and the ANSI one for the file
  // and engine calls.
  const std::string path = Utf8ToAnsi(shown);
  if (os::DirectoryExists(path)) throw QdbError(shown + " is a folder");
  if (os::FileExists(path)) {
    if (!args.Has("force")) throw QdbError(shown + " already exists (use --force to replace it)");
    // A program that has the file open would go on with the old one, and its results be lost.
    os::FileError why = os::FileError::None;
    // The opened file is a temporary of the condition and is gone before DeleteFile runs, so this
    // probe does not itself hold the file that is about to be deleted.
    if (!os::File::Open(path, os::Access::ReadWrite, os::Share::Exclusive, os::Disposition::OpenExisting, &why)) {
      throw QdbError(why == os::FileError::SharingViolation
                         ? shown + " is open in another program; close it first"
                         : shown + " cannot be replaced (it is read-only or not accessible)");
    }
    if (!os::DeleteFile(path)) throw QdbError(shown + " cannot be replaced");
  }
  // The path is expanded first because a bare name such as Results.qdb has no folder part; after
  // expansion the current folder is the one checked.
  const std::string folder = os::ExtractFilePath(os::ExpandFileName(path));
  if (!os::DirectoryExists(folder)) throw QdbError("cannot create " + shown + ": the folder " + U(folder) + " does not exist");
  // Declared outside the try block, so its destructor runs after a handler has finished and not
  // before it.
  EngineScope engine;
  try {
    if (!PFSManager().CreateContainer(path, "", false)) throw QdbError("cannot create " + shown);
    CreateResultsTable(path);
  } catch (const Exception& e) {
    // The tables and the database component are already unwound here, but the container is closed
    // by FinalizeEngine. It must come before DeleteFile, which would otherwise meet a file still
    // open.
    FinalizeEngine();
    os::DeleteFile(path);  // no half-made results file is left behind
    throw QdbError("cannot create " + shown + ": " + U(e.Message()));
  } catch (...) {
    FinalizeEngine();
    os::DeleteFile(path);
    throw;
  }
  std::printf("created %s with tables Test and Answers\n", shown.c_str());
  return kExitOk;
}

// A namespace-scope object, built at program start; RunInitResults is reached through this entry
// alone. The widths in the help text repeat kResultFields by hand (20, 100, 150, 100, 150 for the
// first five fields), so a change there has to be made here too.
const QdbCommandRegistrar kInitResults({
    "init-results", "FILE [--force]",
    "create a results database with tables Test and Answers for the tester and the viewer",
    "Makes FILE (normally Results.qdb beside the programs) a container holding table Test with the\n"
    "nine fields of a result record, all set from text by the tester:\n"
    "  CLASS, NAME, TEST, SUBJECT, TOPIC  text (20, 100, 150, 100, 150 characters)\n"
    "  COUNT       text (10), the question count as the test file writes it (\"010\" stays so)\n"
    "  TRUE_COUNT  whole number, the count of correct answers\n"
    "  ESTIMATION  text (40), the mark\n"
    "  DATE        text (20), the date in the workstation's short date format\n"
    "and table Answers with one record per result whose answers were stored:\n"
    "  RESULT_ID   whole number, the record id of the result in table Test\n"
    "  TEST_FILE   text (150), the test's file name, e.g. Fractions.tst\n"
    "  COUNT       whole number, the question count the test asked\n"
    "  ANSWERS     memo, \"QUESTION:CHOSEN+\" or \"QUESTION:CHOSEN-\" (right or wrong) for each\n"
    "              question asked, separated by \";\", e.g. 1:2+;2:3-;3:1+\n"
    "A results database without table Answers keeps working; its results have no item analysis.\n"
    "Every field but ANSWERS has the table's automatic indexes. An existing FILE is kept unless\n"
    "--force is given; a file another program has open is never replaced.",
    {{"force", false, "replace an existing file"}}, 1, 1, RunInitResults});

// ---- export -----------------------------------------------------------------------------------

int RunExport(const Args& args) {
  // Arguments are checked before the container is opened, the CSV is then built whole in memory,
  // and OUT is written last. A failure while opening or reading therefore leaves an existing OUT
  // as it was.
  const std::vector<std::string>& pos = args.Positional();
  const std::string shown = pos[0];
  if (!args.Has("csv")) throw QdbError("export: give the output file with --csv OUT", kExitUsage);
  const std::string out = args.Get("csv");
  if (out.empty()) throw QdbError("export: --csv needs a file name", kExitUsage);
  // OUT is replaced when it exists, so naming FILE there would put the CSV over the database it is
  // read from.
  RefuseOwnFile("export", shown, out);
  const std::string sepText = args.Get("separator", ",");
  // The length is counted in bytes, so a character that takes two bytes in UTF-8 is refused along
  // with longer texts. Quotes and line breaks are refused because CSV gives them a meaning of
  // their own.
  if (sepText.size() != 1 || sepText[0] == '"' || sepText[0] == '\r' || sepText[0] == '\n')
    throw QdbError("export: --separator takes one character other than a quote or a line break", kExitUsage);
  const char sep = sepText[0];
  const std::string titles = args.Get("titles", "names");
  if (titles != "names" && titles != "ru")
    throw QdbError("export: --titles takes ru (the viewer's column titles) or names (the field names)", kExitUsage);
  const bool ru = titles == "ru";
  const bool mark = args.Has("mark");
  const bool isoDates = args.Has("iso-dates");
  const std::string path = Utf8ToAnsi(shown);
  if (os::DirectoryExists(path)) throw QdbError(shown + " is a folder, not a container file");
  if (!os::FileExists(path)) throw QdbError(shown + ": no such file");

  stats::TCsvOptions options;
  options.separator = sep;
  options.russianTitles = ru;
  options.mark = mark;
  options.isoDates = isoDates;
  // The text and the exit code live outside the block below because they are needed after the
  // engine has been shut down.
  stats::TCsvText csv;
  int exitCode = kExitOk;
  {
    // Declared first in the block and so destroyed last, after the table and the database
    // component. Moving it below them would take the registries away while they are still in use.
    EngineScope engine;
    // Read-only, so a results file the tester or the viewer has open can still be exported.
    TQuorDatabase db;
    db.SetDatabaseFileName(path);
    db.SetDatabaseName(kAlias);
    db.SetReadOnly(true);
    // The option wins over the environment variable, even when its value is empty. With neither
    // given, no password is set at all.
    if (args.Has("password")) db.SetPassword(Utf8ToAnsi(args.Get("password")));
    else if (const char* env = std::getenv("QDB_PASSWORD")) db.SetPassword(Utf8ToAnsi(env));
    // Handlers are tried in order, so the damage case stands ahead of the general one to keep its
    // own exit code, kExitDamage, and the hint about qdb recover.
    try {
      db.SetConnected(true);
    } catch (const EContainerDamage& e) {
      throw QdbError(shown + " is damaged: " + U(e.Message()) + " (qdb recover can save what is readable)", kExitDamage);
    } catch (const Exception& e) {
      throw QdbError(shown + " cannot be opened: " + U(e.Message()));
    }
    TQuorTable t;
    t.SetDatabaseName(kAlias);
    t.SetTableName(Utf8ToAnsi(pos[1]));
    t.SetReadOnly(true);
    // The table's password is separate from the container's, with its own option and variable but
    // the same precedence.
    if (args.Has("table-password")) t.SetPassword(Utf8ToAnsi(args.Get("table-password")));
    else if (const char* env = std::getenv("QDB_TABLE_PASSWORD")) t.SetPassword(Utf8ToAnsi(env));
    try {
      t.Open();
    } catch (const EContainerDamage& e) {
      throw QdbError("table " + pos[1] + " of " + shown + " is damaged: " + U(e.Message()) +
                         " (qdb recover can save what is readable)",
                     kExitDamage);
    } catch (const Exception& e) {
      throw QdbError("table " + pos[1] + " of " + shown + " cannot be opened: " + U(e.Message()));
    }
    // Only the missing ESTIMATION field is put into words here. Other exceptions raised while
    // reading records pass through, with OUT still untouched.
    try {
      csv = stats::CsvOfDataSet(t, options);
    } catch (const stats::ENoMarkField&) {
      throw QdbError("export: --mark needs a field ESTIMATION, which table " + pos[1] + " has not");
    }
    // Asked before Close, while the table's data manager is still there. Skipped records change
    // only the exit code: the CSV is still written with the records that could be read.
    exitCode = ReportSkippedRecords(shown, *t.DataManager());
    t.Close();
  }

  // Reached only after the block has closed the container, so the file is not held open while OUT
  // is written.
  if (!stats::WriteFileReplacing(out, csv.text)) throw QdbError("cannot write " + out);
  std::printf("exported %d records of table %s to %s\n", csv.records, pos[1].c_str(), out.c_str());
  return exitCode;
}

// The two numbers near the end ask for exactly two positional arguments, FILE and TABLE, which is
// why RunExport can index pos[0] and pos[1] without checking.
const QdbCommandRegistrar kExport({
    "export",
    "FILE TABLE --csv OUT [--separator C] [--titles ru|names] [--mark] [--iso-dates] [--password P] "
    "[--table-password P]",
    "write a table's records to a CSV file for a spreadsheet",
    "Writes every record of TABLE to OUT as CSV in UTF-8 with a byte-order mark (so spreadsheet\n"
    "programs read Cyrillic text): a header row of field names, then one row per record in record\n"
    "id order, lines ending in CR LF, values quoted where CSV needs it. Values are written as the\n"
    "programs show them (dates in the short date format). A text that begins with =, +, -, @ is\n"
    "written after an apostrophe so that a spreadsheet does not take it for a formula. FILE is\n"
    "opened read-only, so it may be open in the tester or the viewer meanwhile. Spreadsheets set\n"
    "to a locale whose decimal comma makes ';' the list separator read --separator ';' directly.\n"
    "Numbers with a fraction are written with the fewest digits that read back to the same value.\n"
    "For a spreadsheet: --titles ru heads the columns with the viewer's Russian titles; --mark adds\n"
    "after ESTIMATION a column MARK with the mark as a number 2..5 (empty where the text holds\n"
    "none); --iso-dates adds after each date (and after the text field DATE, read in this\n"
    "workstation's short date format) a column NAME_ISO with the date as YYYY-MM-DD, which sorts.",
    {{"csv", true, "the CSV file to write (replaced when it exists)"},
     {"separator", true, "the character between values (default ',')"},
     {"titles", true, "column titles: names (the field names, default) or ru (the viewer's titles)"},
     {"mark", false, "add column MARK, the mark as a number 2..5"},
     {"iso-dates", false, "add the dates as YYYY-MM-DD in columns NAME_ISO"},
     kPasswordOption,
     kTablePasswordOption},
    2, 2, RunExport});

}  // namespace
}  // namespace quor::qdb
