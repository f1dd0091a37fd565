// Table commands of qdb that go through the engine's dataset, the way the programs do: dump in an
// index's order with chosen fields (--index, --fields), and append.
//
// The dump options extend the dump command of TableCommands.cpp. This file sorts after it, so its
// static registration runs later and finds that command in the table; the qdb tests check that
// the options are there.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/database/EngineRoutines.h"
#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/BlobStream.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "tools/qdb/BlobCommands.h"
#include "tools/qdb/Command.h"
#include "tools/qdb/TableSession.h"
#include "tools/qdb/FilterCommands.h"

namespace quor::qdb {
namespace {

std::string U(const std::string& ansi) { return AnsiToUtf8(ansi); }

// A BLOB value as dump shows it: its size and check text, read from the current record.
std::string BlobText(TQuorTable& t, TField* field) {
  // The data manager reads a BLOB by cursor entry, not from the dataset's current record, so the
  // record's id is looked up first and translated to a cursor position. Without an id field or a
  // position the text is empty.
  TQuorDataManager* dm = t.DataManager();
  TField* id = t.FindField(dm->PrimaryKeyName());
  const int pos = id ? t.RecordIdToCursorPos(id->AsInteger()) : -1;
  if (pos < 0) return std::string();
  TBlobMemoryStream value;
  // The dataset numbers its fields from 1 and the data manager from 0, hence the subtraction.
  dm->ReadBLOBValue(&value, field->FieldNo() - 1, t.CursorEntry(pos));
  const std::vector<uint8_t>& bytes = value.Bytes();
  return BlobBytesText(std::string(bytes.begin(), bytes.end()));
}

int RunDatasetDump(const Args& args) {
  TableSession session(args.Positional()[0], args, true);
  TQuorTable& t = session.Table();
  t.Open();
  if (args.Has("index")) {
    const std::string index = Utf8ToAnsi(args.Get("index"));
    if (t.IndexDefs().IndexOf(index) < 0) {
      std::string known;
      for (int i = 0; i < t.IndexDefs().Count(); ++i) known += (i ? ", " : "") + U(t.IndexDefs()[i].Name());
      throw QdbError("table " + args.Positional()[1] + " has no index " + args.Get("index") + " (indexes: " + known + ")");
    }
    t.SetIndexName(index);
  }
  ApplyDumpFilter(t, args);
  std::vector<TField*> fields;
  if (args.Has("fields")) {
    std::vector<std::string> names;
    SplitNameList(Utf8ToAnsi(args.Get("fields")), names);
    if (names.empty()) throw QdbError("dump: --fields names no field", kExitUsage);
    for (const std::string& n : names) {
      TField* f = t.FindField(n);
      if (!f) throw QdbError("table " + args.Positional()[1] + " has no field " + U(n));
      fields.push_back(f);
    }
  } else {
    for (int i = 0; i < t.FieldCount(); ++i) fields.push_back(t.Fields(i));
  }
  const bool csv = args.Has("csv");
  const char* sep = csv ? "," : "\t";
  auto cell = [&](const std::string& v) { return csv ? Csv(U(v)) : Plain(U(v)); };
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? sep : "") + cell(fields[i]->FieldName());
  std::printf("%s\n", line.c_str());
  for (t.First(); !t.Eof(); t.Next()) {
    line.clear();
    for (size_t i = 0; i < fields.size(); ++i) {
      TField* f = fields[i];
      line += (i ? sep : "") + cell(f->IsBlob() && f->FieldKind() == fkData ? BlobText(t, f) : f->AsString());
    }
    std::printf("%s\n", line.c_str());
  }
  return ReportSkippedRecords(args.Positional()[0], *t.DataManager());
}

// Adds --index, --fields and the filter options to the dump command; without them dump works as before.
struct DumpExtension {
  DumpExtension() {
    auto it = CommandTable().find("dump");
    if (it == CommandTable().end()) return;  // the qdb tests report the missing options
    CommandSpec& spec = it->second;
    // A copy of the original function, taken before spec.run is replaced and captured by value.
    // Capturing a reference to spec.run would make the wrapper call itself without end.
    auto plain = spec.run;
    spec.usage += " [--index NAME] [--fields F1,F2,...]";
    spec.details +=
        "\n\nWith --index or --fields the table is read through the engine's dataset: records come in\n"
        "the order of index NAME (default: record id order) and each chosen field is printed as the\n"
        "dataset shows it as text (dates in the locale's short format).";
    spec.options.push_back({"index", true, "order the records by this index"});
    spec.options.push_back({"fields", true, "print only these fields, separated by \",\" or \";\""});
    AddDumpFilterOptions(spec);
    spec.run = [plain](const Args& args) {
      // One of the added options is enough to choose the dataset path; otherwise the arguments go
      // to the original function untouched.
      return DumpFilterAsked(args) || args.Has("index") || args.Has("fields") ? RunDatasetDump(args) : plain(args);
    };
  }
};
// Carries no data: it exists so that its constructor runs during static initialization, before
// main looks up a command.
const DumpExtension kDumpExtension;

int RunAppend(const Args& args) {
  const std::vector<std::string>& pos = args.Positional();
  std::vector<std::pair<std::string, std::string>> values;
  for (size_t i = 2; i < pos.size(); ++i) {
    const size_t eq = pos[i].find('=');
    if (eq == std::string::npos || eq == 0)
      throw QdbError("append: expected FIELD=TEXT, got \"" + pos[i] + "\"", kExitUsage);
    values.emplace_back(Utf8ToAnsi(pos[i].substr(0, eq)), Utf8ToAnsi(pos[i].substr(eq + 1)));
  }
  TableSession session(pos[0], args, false, WaitMsFromOption(args));
  TQuorTable& t = session.Table();
  t.Open();
  if (!t.CanModify()) throw QdbError(pos[0] + ": table " + pos[1] + " is read-only");
  for (const auto& [name, text] : values)
    if (!t.FindField(name)) throw QdbError("table " + pos[1] + " has no field " + U(name));
  t.Append();
  try {
    for (const auto& [name, text] : values) t.FieldByName(name)->SetAsString(text);
    t.Post();
  } catch (...) {
    t.Cancel();
    throw;
  }
  const int id = t.Fields(t.FieldCount() - 1)->AsInteger();
  // The id is printed only once the record is on the disk: a close that cannot store it raises,
  // and an id printed for a record that did not last would be handed out again.
  t.DataManager()->FlushBuffers();
  std::string note;
  try {
    t.Close();
  } catch (const Exception& e) {
    // The record is stored by now; what failed is the index file, which the next open rebuilds.
    note = e.Message();
  }
  std::printf("%d\n", id);
  if (!note.empty()) std::fprintf(stderr, "qdb: note: %s\n", U(note).c_str());
  return kExitOk;
}

const QdbCommandRegistrar kAppend({
    "append", "FILE TABLE FIELD=TEXT... [--wait SECONDS] [--password P] [--table-password P]",
    "append one record, fields set from text, and print its record id",
    "Appends a record to TABLE the way the tester stores a result: every FIELD (found without\n"
    "regard to letter case) is set from TEXT by the field's own conversion (numbers as decimal\n"
    "text, dates in the locale's short date format), then the record is posted. Fields not named\n"
    "stay empty. Prints the new record's id. While another program writes the file (a tester\n"
    "storing its result), append waits for it, up to --wait seconds, and then fails.",
    {kWaitOption, kPasswordOption,
     kTablePasswordOption},
    2, 1000, RunAppend});

}  // namespace
}  // namespace quor::qdb
