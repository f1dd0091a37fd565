/*
 * Keeps results that did not reach the results table in a tab-separated text file and later moves
 * them into the table. StoreInto drives this: under the folder lock, Load turns the file into
 * lines, and each readable entry is counted against the table, rewritten with that count, posted,
 * flushed and then dropped from the file. That order lets a retry tell an unposted result from a
 * stored one, so Save has to run both before the post and after the flush. The functions that take
 * tables set, compare, flush or discard a record and its answers.
 */
#include "tester/app/PendingResults.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "engine/container/QSingleFileSystem.h"
#include "engine/database/QuorDatabase.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/dataset/QuorTable.h"
#include "engine/files/QSFSPlainFileSystem.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/Fields.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "viewer/stats/StatsSource.h"

namespace quor {

// Values are matched to these names by index, in the table and in the pending file alike, so a
// changed order would put kept lines into the wrong fields.
const std::array<const char*, 9> kResultFieldNames = {"Class", "Name",       "Test",       "SUBJECT", "TOPIC",
                                                       "COUNT", "TRUE_COUNT", "ESTIMATION", "DATE"};

void SetResultFields(TDataSet& table, const TResultValues& values) {
  for (size_t i = 0; i < values.size(); ++i) table.FieldByName(kResultFieldNames[i])->SetAsString(values[i]);
}

int CountEqualRecords(TDataSet& table, const TResultValues& stored) {
  int count = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    bool equal = true;
    for (size_t i = 0; i < stored.size() && equal; ++i)
      equal = table.FieldByName(kResultFieldNames[i])->AsString() == stored[i];
    if (equal) ++count;
  }
  return count;
}

namespace {

// The store the table's files live in, or null.
TAbstractPlainFileSystem* StoreOf(TQuorTable& table) {
  TQuorDatabase* db = FindDatabase(table.DatabaseName());
  if (!db || !db->Connected() || !db->Manager() || !table.DataManager()) return nullptr;
  try {
    return db->Manager()->GetFileSystem(table.DataManager()->FileStoreMode());
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

// The returned pointer is the caller's own object, now open. Null covers a missing table, one that
// cannot be modified and one that fails to open; results are then stored without answers.
TQuorTable* OpenAnswersTable(const std::string& databaseName, TQuorTable& answersTable) {
  if (!stats::DatabaseHasTable(databaseName, stats::kAnswersTable)) return nullptr;
  try {
    answersTable.SetDatabaseName(databaseName);
    answersTable.SetTableName(stats::kAnswersTable);
    answersTable.Open();
    if (answersTable.CanModify()) return &answersTable;
    answersTable.Close();
  } catch (const std::exception&) {
    // A table Answers that cannot be opened does not keep the result out.
    try {
      answersTable.Close();
    } catch (const std::exception&) {
    }
  }
  return nullptr;
}

int32_t CurrentRecordId(TDataSet& table) {
  for (int i = table.FieldCount() - 1; i >= 0; --i)
    if (table.Fields(i)->DataType() == ftAutoInc) return table.Fields(i)->AsInteger();
  throw Exception("the result table has no record id field");
}

void AppendResultAnswers(TQuorTable& results, TQuorTable& answersTable, const TResultAnswers& answers) {
  try {
    // The id comes from the record the cursor is on, so this has to run after the result's Post
    // and before anything moves the cursor.
    stats::AppendAnswers(answersTable, CurrentRecordId(results), answers.testFile, answers.questionCount,
                         answers.answers);
  } catch (const std::exception&) {
    // A write that failed spoilt the store: the flush says so. Anything else (a table Answers of
    // other fields, answers without a text form) loses the answers only.
  }
}

void FlushResultWithAnswers(TQuorTable& results, TQuorTable* answersTable) {
  TAbstractPlainFileSystem* store = answersTable ? StoreOf(results) : nullptr;
  // Groups both flushes in the store; without it the two tables would be flushed as separate
  // changes. With no answers table there is one flush and no group is opened.
  if (store) store->BeginUpdate();
  try {
    // The result first: should the store commit only part of the change, it is never the
    // answers alone.
    results.DataManager()->FlushBuffers();
    if (answersTable) answersTable->DataManager()->FlushBuffers();
  } catch (...) {
    // Ends the update even after a failed flush, so that BeginUpdate stays paired; a second error
    // here is dropped and the first one is rethrown.
    if (store) {
      try {
        store->EndUpdate();
      } catch (const std::exception&) {
      }
    }
    throw;
  }
  if (store) store->EndUpdate();
}

void DiscardUnflushed(TQuorTable& results) {
  if (auto* container = dynamic_cast<TQSFSPlainFileSystem*>(StoreOf(results))) container->Container().DiscardChanges();
}

namespace {

constexpr char kHeader[] = "# Results the tester could not store in Results.qdb; it stores them at its next start.";

// Works on UTF-8 bytes: those from 0x80 up pass unchanged, so Cyrillic letters stay readable,
// while a byte such as 0x1F becomes the four characters \x1F. No raw tab or line break is left,
// which is what lets Load split on line ends and SplitTabs on tabs.
std::string Escape(const std::string& ansi) {
  std::string out;
  for (char ch : AnsiToUtf8(ansi)) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// False for a text that no Escape gave.
bool Unescape(const std::string& text, std::string& ansi) {
  std::string utf8;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Escape leaves no raw character below 0x20, so one here means that the text did not come from
    // it.
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (c != '\\') {
      utf8 += c;
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case '\\': utf8 += '\\'; break;
      case 't': utf8 += '\t'; break;
      case 'n': utf8 += '\n'; break;
      case 'r': utf8 += '\r'; break;
      case 'x': {
        // Both digits must exist: with i on the x, the second one sits at i + 2. For \x1F they
        // give 1 * 16 + 15 = 31.
        if (i + 2 >= text.size()) return false;
        const int hi = HexDigit(text[i + 1]);
        const int lo = HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        utf8 += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  ansi = Utf8ToAnsi(utf8);
  return true;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t from = 0;
  // Empty fields are kept: n tabs give n + 1 parts, so the part counts in ParseEntry hold even
  // when values are empty.
  for (size_t at; (at = line.find('\t', from)) != std::string::npos; from = at + 1) parts.push_back(line.substr(from, at - from));
  parts.push_back(line.substr(from));
  return parts;
}

bool ParseCount(const std::string& text, int& value) {
  // Nine digits at most keep the value within 999999999, which fits a 32-bit int, so stoi cannot
  // overflow; signs and spaces are refused.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoi(text);
  return true;
}

bool ParseEntry(const std::string& line, TPendingResults::Entry& e) {
  std::vector<std::string> parts = SplitTabs(line);
  // What the pupil answered follows the values: "A", the test file, the count, the answers.
  constexpr size_t kAnswerParts = 4;
  // Ten parts are R and nine values, eleven are P, the count and nine values; four more for the
  // answers make 14 or 15, so the lengths never overlap. The A is looked for at its fixed place
  // from the end, since a value may also read A.
  const bool withAnswers = (parts.size() == 10 + kAnswerParts || parts.size() == 11 + kAnswerParts) &&
                           parts[parts.size() - kAnswerParts] == "A";
  e.answers.reset();
  if (withAnswers) {
    TResultAnswers a;
    std::string text;
    if (!Unescape(parts[parts.size() - 3], a.testFile) || !ParseCount(parts[parts.size() - 2], a.questionCount) ||
        !Unescape(parts[parts.size() - 1], text))
      return false;
    std::optional<std::vector<stats::TAnswer>> answers = stats::ParseAnswers(text);
    if (!answers) return false;
    a.answers = std::move(*answers);
    e.answers = std::move(a);
    parts.resize(parts.size() - kAnswerParts);
  }
  size_t first = 1;
  if (parts.size() == 10 && parts[0] == "R") {
    e.storedBefore = -1;
  } else if (parts.size() == 11 && parts[0] == "P") {
    if (!ParseCount(parts[1], e.storedBefore)) return false;
    first = 2;
  } else {
    return false;
  }
  for (size_t i = 0; i < 9; ++i)
    if (!Unescape(parts[first + i], e.values[i])) return false;
  return true;
}

std::string FormatEntry(const TPendingResults::Entry& e) {
  // A negative count means not known and gives an R line; 0 is a real count and gives a P line.
  std::string line = e.storedBefore < 0 ? "R" : "P\t" + std::to_string(e.storedBefore);
  for (const std::string& v : e.values) line += "\t" + Escape(v);
  if (e.answers) {
    try {
      // A negative question count is written as 0, since ParseCount takes digits only and would
      // refuse the whole line. FormatAnswers throws before += changes the line, so the catch
      // leaves a complete line without answers.
      line += "\tA\t" + Escape(e.answers->testFile) + "\t" + std::to_string(std::max(e.answers->questionCount, 0)) +
              "\t" + Escape(stats::FormatAnswers(e.answers->answers));
    } catch (const std::invalid_argument&) {
      // Answers without a text form are not kept; the result is.
    }
  }
  return line;
}

std::string SystemReason(int error) { return Utf8ToAnsi(std::strerror(error)); }

}  // namespace

TResultsLock::TResultsLock(const std::string& folder) {
  const std::string path = folder + kResultsLockFileName;
  // Others hold it only while they rewrite a few lines.
  for (int tries = 0;; ++tries) {
    os::FileError error = os::FileError::None;
    file_ = os::File::Open(path, os::Access::ReadWrite, os::Share::Exclusive, os::Disposition::OpenAlways, &error);
    if (file_) return;
    // Only a sharing violation is waited out; other errors raise at once. A thousand pauses of 10
    // ms make about ten seconds.
    if (error != os::FileError::SharingViolation || tries >= 1000)
      throw Exception("cannot lock \"" + path + "\"" +
                      (error == os::FileError::SharingViolation ? std::string(": held by another program")
                                                                : ": " + SystemReason(errno)));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TResultsLock::~TResultsLock() = default;

TPendingResults::TPendingResults(std::string path) : path_(std::move(path)) {}

std::vector<TPendingResults::Line> TPendingResults::Load() const {
  std::vector<Line> lines;
  os::FileError error = os::FileError::None;
  std::unique_ptr<os::File> f = os::File::Open(path_, os::Access::Read, os::Share::Shared, os::Disposition::OpenExisting, &error);
  if (!f) {
    // No file is the normal state with nothing kept. Other errors raise, because taking them for
    // an empty file would let the next Save replace the kept results.
    if (error == os::FileError::NotFound) return lines;
    throw Exception("cannot read \"" + path_ + "\": " +
                    (error == os::FileError::IsDirectory ? std::string("it is a folder") : SystemReason(errno)));
  }
  std::string text;
  char buf[65536];
  for (int64_t n; (n = f->Read(buf, sizeof buf)) != 0;) {
    if (n < 0) throw Exception("cannot read \"" + path_ + "\": " + SystemReason(errno));
    text.append(buf, static_cast<size_t>(n));
  }
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string raw = text.substr(from, end - from);
    from = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    Line line;
    line.entry = !raw.empty() && raw[0] != '#' && ParseEntry(raw, line.e);
    if (!line.entry) {
      if (raw.empty() || raw == kHeader) continue;  // written anew with the file
      line.raw = std::move(raw);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

void TPendingResults::Save(const std::vector<Line>& lines) const {
  const std::filesystem::path target(AnsiToUtf8(path_));
  std::error_code ec;
  if (lines.empty()) {
    if (!std::filesystem::remove(target, ec) && ec)
      throw Exception("cannot remove \"" + path_ + "\": " + Utf8ToAnsi(ec.message()));
  } else {
    std::string text = std::string(kHeader) + "\n";
    for (const Line& l : lines) text += (l.entry ? FormatEntry(l.e) : l.raw) + "\n";
    const std::string fresh = path_ + ".new";
    {
      std::unique_ptr<os::File> f =
          os::File::Open(fresh, os::Access::ReadWrite, os::Share::Exclusive, os::Disposition::CreateAlways);
      const auto fail = [&](const std::string& what) {
        // Takes the reason first, as closing and deleting the file may change errno; the file is
        // closed before it is deleted.
        const std::string reason = SystemReason(errno);
        f.reset();
        os::DeleteFile(fresh);
        throw Exception("cannot " + what + " \"" + fresh + "\": " + reason);
      };
      if (!f) fail("create");
      if (f->Write(text.data(), text.size()) != static_cast<int64_t>(text.size())) fail("write");
      if (!f->Flush()) fail("flush");
    }
    // The scope above has closed the new file by now; until this rename the old file is untouched.
    std::filesystem::rename(AnsiToUtf8(fresh), target, ec);
    if (ec) {
      os::DeleteFile(fresh);
      throw Exception("cannot rename \"" + fresh + "\" to \"" + path_ + "\": " + Utf8ToAnsi(ec.message()));
    }
  }
  // The rename or the removal reaches the disk with the folder.
  if (!os::SyncFolder(os::ExtractFilePath(path_)))
    throw Exception("cannot flush the folder of \"" + path_ + "\": " + SystemReason(errno));
}

void TPendingResults::Add(const TResultValues& values, int storedBefore, const std::optional<TResultAnswers>& answers) {
  // Held across both Load and Save, otherwise a line another tester adds in between would be
  // overwritten.
  TResultsLock lock(os::ExtractFilePath(path_));
  std::vector<Line> lines = Load();
  Line line;
  line.entry = true;
  line.e.values = values;
  line.e.storedBefore = storedBefore;
  line.e.answers = answers;
  lines.push_back(std::move(line));
  Save(lines);
}

std::vector<TPendingResults::Entry> TPendingResults::Entries() const {
  std::vector<Entry> out;
  for (const Line& l : Load())
    if (l.entry) out.push_back(l.e);
  return out;
}

int TPendingResults::StoreInto(TQuorTable& table, TQuorTable* answersTable) {
  int stored = 0;
  try {
    if (!os::FileExists(path_)) return 0;
    TResultsLock lock(os::ExtractFilePath(path_));
    std::vector<Line> lines = Load();
    for (size_t i = 0; i < lines.size();) {
      if (!lines[i].entry) {
        ++i;
        continue;
      }
      Entry& e = lines[i].e;
      // The values as the fields give them back, to find the records equal to this one.
      TResultValues asStored;
      // This first record is a probe that is never posted: it shows how the fields convert the
      // texts, since a stored value may read back differently from the text in the file.
      table.Append();
      try {
        SetResultFields(table, e.values);
        for (size_t f = 0; f < asStored.size(); ++f) asStored[f] = table.FieldByName(kResultFieldNames[f])->AsString();
      } catch (const std::exception&) {
        table.Cancel();
        ++i;  // the table cannot take it: kept for the user to see
        continue;
      }
      table.Cancel();
      const int equal = CountEqualRecords(table, asStored);
      // With a P 2 line and three equal records now, 3 > 2 shows that the earlier post arrived, so
      // the line is dropped without posting or counting it as stored. With two, the post is tried
      // again. An R line has -1 and skips this test.
      if (e.storedBefore >= 0 && equal > e.storedBefore) {
        // Posted and flushed before the file could be rewritten.
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        Save(lines);
        continue;
      }
      e.storedBefore = equal;
      // Must be on the disk before the post: after a crash this count is what tells whether the
      // record got in. If this Save fails, nothing has been posted and the entry is left for a
      // later try.
      Save(lines);
      table.Append();
      try {
        SetResultFields(table, e.values);
        table.Post();
        // Its answers with the record id it has now.
        if (answersTable && e.answers) AppendResultAnswers(table, *answersTable, *e.answers);
        FlushResultWithAnswers(table, answersTable);
      } catch (...) {
        if (table.State() == dsInsert) table.Cancel();
        // The "P" line tells the next try whether the post reached the file after all; closing
        // the tables must not add to that.
        DiscardUnflushed(table);
        throw;
      }
      ++stored;
      // i is not advanced, because the next line moves into this place.
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
      Save(lines);
    }
  } catch (const std::exception&) {
    // What is left stays kept; the "P" line of a result whose post went through tells the next try.
  }
  return stored;
}

void StorePendingResults(const std::string& programDir) {
  const std::string folder = Utf8ToAnsi(programDir);
  TPendingResults pending(folder + kPendingFileName);
  if (!os::FileExists(pending.Path()) || !os::FileExists(folder + "Results.qdb")) return;
  try {
    // An alias of its own, apart from the result window's component.
    TQuorDatabase database;
    database.SetDatabaseFileName(folder + "Results.qdb");
    database.SetDatabaseName("PendingResults");
    TQuorTable table;
    table.SetDatabaseName("PendingResults");
    table.SetTableName("Test");
    table.Open();
    TQuorTable answersTable;
    // When the table cannot be modified, the pending file is left as it is for a later start. A
    // null answers table still lets the results in, without their answers.
    if (table.CanModify()) pending.StoreInto(table, OpenAnswersTable("PendingResults", answersTable));
    table.Close();
    answersTable.Close();
    database.SetConnected(false);
  } catch (const std::exception&) {
  }
}

}  // namespace quor
