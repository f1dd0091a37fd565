// The filter language on the command line, through the engine's dataset as the viewer uses it:
// the filter options of dump, and locate.
#include "tools/qdb/FilterCommands.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/EngineRoutines.h"
#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "platform/db/BlobStream.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "tools/qdb/BlobCommands.h"
#include "tools/qdb/TableSession.h"

namespace quor::qdb {

// ---- dump --filter ---------------------------------------------------------------------------

void AddDumpFilterOptions(CommandSpec& spec) {
  // Adds to the spec it is given, so the filter options appear in the help of dump and are known
  // to ParseArgs. The names must match those that DumpFilterAsked and ApplyDumpFilter look up.
  spec.usage += " [--filter EXPR [--case-insensitive] [--no-partial]]";
  spec.details +=
      "\n\nWith --filter only the records satisfying EXPR are printed, EXPR being a filter of the\n"
      "viewer's language, e.g. NAME='Smith*' and TRUE_COUNT>=5, or CLASS like '10%'. Quoted texts\n"
      "compare by their length (a prefix; one trailing \"*\" is dropped) unless --no-partial is\n"
      "given; letter case counts unless --case-insensitive is given. A filter the engine cannot\n"
      "read is reported with its message and exit code 2.";
  spec.options.push_back({"filter", true, "print only the records satisfying this filter expression"});
  spec.options.push_back({"case-insensitive", false, "filter texts compare without regard to letter case"});
  spec.options.push_back({"no-partial", false, "filter texts compare whole, as written"});
}

bool DumpFilterAsked(const Args& args) {
  if (args.Has("filter")) return true;
  // The two modifiers mean nothing without a filter, so either one alone is a usage error with
  // exit code 2 instead of being quietly ignored.
  for (const char* o : {"case-insensitive", "no-partial"})
    if (args.Has(o)) throw QdbError(std::string("dump: --") + o + " needs --filter", kExitUsage);
  return false;
}

void ApplyDumpFilter(TQuorTable& table, const Args& args) {
  // Without --filter the table is left untouched, so this may be called for every dump.
  if (!args.Has("filter")) return;
  TFilterOptions options = 0;
  if (args.Has("case-insensitive")) options |= foCaseInsensitive;
  if (args.Has("no-partial")) options |= foNoPartialCompare;
  try {
    // The viewer's order: options and text first, then Filtered on parses and applies them.
    table.SetFilterOptions(options);
    table.SetFilter(Utf8ToAnsi(args.Get("filter")));
    table.SetFiltered(true);
  } catch (const Exception& e) {
    // One catch covers setting and parsing, so whatever the engine objects to in the expression
    // counts as a bad command line, exit code 2, with its message turned into UTF-8.
    throw QdbError("filter: " + AnsiToUtf8(e.Message()), kExitUsage);
  }
}

// ---- locate ----------------------------------------------------------------------------------

namespace {

std::string FieldText(TQuorTable& t, TField* f) {
  // Only blob fields holding stored data are read through a stream; other fields, including blob
  // fields of another kind, give their own text.
  if (!(f->IsBlob() && f->FieldKind() == fkData)) return f->AsString();
  std::unique_ptr<TBlobStream> s = t.CreateBlobStream(f, bmRead);
  // No stream gives an empty text, so the column stays in place in the output.
  return s ? BlobBytesText(s->ReadAll()) : std::string();
}

TField* FieldOrFail(TQuorTable& t, const std::string& ansiName, const std::string& shownTable) {
  TField* f = t.FindField(ansiName);
  if (!f) throw QdbError("table " + shownTable + " has no field " + AnsiToUtf8(ansiName));
  return f;
}

int RunLocate(const Args& args) {
  const std::vector<std::string>& pos = args.Positional();
  const std::string& shownTable = pos[1];
  std::vector<std::string> keys;
  SplitNameList(Utf8ToAnsi(pos[2]), keys);
  if (keys.empty()) throw QdbError("locate: FIELDS names no field", kExitUsage);
  // The first three arguments are FILE, TABLE and FIELDS. For NAME,CLASS with the values "Smith,
  // J." and 10A there are five arguments, so two values meet two names. At least four arguments
  // are required, so the subtraction cannot wrap below zero.
  const size_t valueCount = pos.size() - 3;
  if (valueCount != keys.size())
    throw QdbError("locate: " + std::to_string(keys.size()) + (keys.size() == 1 ? " field" : " fields") + " but " +
                       std::to_string(valueCount) + (valueCount == 1 ? " value" : " values") +
                       " (give one VALUE argument per field)",
                   kExitUsage);

  // Opened only after the names and values are counted, so those usage errors are reported without
  // touching the container.
  TableSession session(pos[0], args, true);
  TQuorTable& t = session.Table();
  t.Open();
  if (args.Has("index")) {
    const std::string index = Utf8ToAnsi(args.Get("index"));
    // Checked by name first, so a misspelled index gets a message of its own before it is made the
    // current one.
    if (t.IndexDefs().IndexOf(index) < 0) throw QdbError("table " + shownTable + " has no index " + args.Get("index"));
    t.SetIndexName(index);
  }
  // Called for its error alone: an unknown key field is named here and not left for Locate to trip
  // over.
  for (const std::string& k : keys) FieldOrFail(t, k, shownTable);
  std::vector<TField*> shown;
  if (args.Has("fields")) {
    std::vector<std::string> names;
    SplitNameList(Utf8ToAnsi(args.Get("fields")), names);
    if (names.empty()) throw QdbError("locate: --fields names no field", kExitUsage);
    for (const std::string& n : names) shown.push_back(FieldOrFail(t, n, shownTable));
  } else {
    // Without --fields every field is printed, in the table's own order.
    for (int i = 0; i < t.FieldCount(); ++i) shown.push_back(t.Fields(i));
  }

  std::vector<TVariant> values;
  // Values stay in the order typed, which must be the order of FIELDS, since names and values are
  // matched by position.
  for (size_t i = 3; i < pos.size(); ++i) values.emplace_back(Utf8ToAnsi(pos[i]));
  // A single field takes a plain value, several take an array with one element per field.
  const TVariant key = values.size() == 1 ? values[0] : VarArrayOf(values);
  TLocateOptions options = 0;
  if (args.Has("partial")) options |= loPartialKey;
  if (args.Has("case-insensitive")) options |= loCaseInsensitive;
  if (!t.Locate(Utf8ToAnsi(pos[2]), key, options)) {
    // Spells out the search as the user typed it, for example NAME = "Smith" and CLASS = "10A";
    // with --partial each part reads: starting with "Smith".
    std::string what;
    for (size_t i = 0; i < keys.size(); ++i)
      what += (i ? " and " : "") + AnsiToUtf8(keys[i]) + (args.Has("partial") ? " starting with \"" : " = \"") +
              pos[3 + i] + "\"";
    throw QdbError("locate: no record of " + shownTable + " has " + what);
  }
  std::string line;
  // This line of names and the line of values below walk the same list, so the columns match up.
  // The tab goes before every column but the first.
  for (size_t i = 0; i < shown.size(); ++i) line += (i ? "\t" : "") + Plain(AnsiToUtf8(shown[i]->FieldName()));
  std::printf("%s\n", line.c_str());
  line.clear();
  for (size_t i = 0; i < shown.size(); ++i) line += (i ? "\t" : "") + Plain(AnsiToUtf8(FieldText(t, shown[i])));
  std::printf("%s\n", line.c_str());
  // The exit code comes from this report, so a record that was found and printed does not by
  // itself mean 0.
  return ReportSkippedRecords(args.Positional()[0], *t.DataManager());
}

// At least four positional arguments leave room for one value; the high upper limit lets the count
// check in RunLocate explain a mismatch in terms of fields and values.
const QdbCommandRegistrar kLocate({
    "locate", "FILE TABLE FIELDS VALUE... [--partial] [--case-insensitive] [--index NAME] [--fields F1,F2,...]",
    "print the first record whose fields have the given values",
    "Finds the first record (in the order of index NAME, default record id order) whose fields\n"
    "FIELDS (names separated by \",\" or \";\") hold the values given, one VALUE argument per field\n"
    "in the same order, so a value may itself contain commas: qdb locate R.qdb Test NAME,CLASS\n"
    "\"Smith, J.\" 10A. Values are text converted by the field (numbers as decimal text, dates in\n"
    "the locale's short format); an empty VALUE finds an empty field. Prints the field names and\n"
    "the record found, tab-separated; exits with 1 when no record matches. Put -- before values\n"
    "that begin with \"--\".",
    {{"partial", false, "text values match the fields' beginnings"},
     {"case-insensitive", false, "texts compare without regard to letter case"},
     {"index", true, "search in the order of this index"},
     {"fields", true, "print only these fields, separated by \",\" or \";\""},
     kPasswordOption,
     kTablePasswordOption},
    4, 1000, RunLocate});

}  // namespace
}  // namespace quor::qdb
