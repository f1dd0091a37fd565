/*
 * Opens containers and tables for the qdb table commands and turns engine failures into messages
 * and exit codes. TableSession takes the dataset route: a database component and a table component
 * meet through a shared alias. Database and OpenTable take the direct route: Database connects
 * read-only and supplies the manager through which OpenTable reaches a table's data manager. Both
 * container holders shut the engine down when destroyed, so nothing obtained from them may be used
 * afterwards. ReportSkippedRecords is for after the reading, when the data manager's damage counts
 * are complete.
 */
#include "tools/qdb/TableSession.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/container/ContainerDamage.h"
#include "engine/database/QuorDatabase.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "engine/files/AbstractFile.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor::qdb {
namespace {

// The alias the dataset finds its database component by; qdb holds one container at a time.
constexpr const char* kAlias = "qdb";

std::string U(const std::string& ansi) {
  return AnsiToUtf8(ansi);
}

}  // namespace

// Presence decides, not content: an option given with empty text still wins over the variable.
std::string FromOptionOrEnv(const Args& args, const char* option, const char* variable) {
  if (args.Has(option)) return Utf8ToAnsi(args.Get(option));
  const char* env = std::getenv(variable);
  return env ? Utf8ToAnsi(env) : std::string();
}

// Quotes inside a quoted value are doubled: a"b becomes "a""b", while a plain ab is returned as it
// is.
std::string Csv(const std::string& v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string q = "\"";
  for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Works on its own copy and replaces one character by one space, so a CR LF pair becomes two
// spaces.
std::string Plain(std::string v) {
  for (char& c : v)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return v;
}

int WaitMsFromOption(const Args& args) {
  if (!args.Has("wait")) return kDefaultWaitSeconds * 1000;
  const std::string text = args.Get("wait");
  // The length test comes before std::stoi, so the number cannot overflow. A sign or a blank fails
  // the digit test; 0020 passes as 20, 3601 fails the range test.
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(text) > 3600)
    throw QdbError("--wait: expected whole seconds from 0 to 3600, got \"" + text + "\"", kExitUsage);
  return std::stoi(text) * 1000;
}

// The path checks come first so that a folder or a missing file gets its own message instead of an
// engine error. All database properties, the write wait included, are set before SetConnected. The
// table is only prepared here; the caller opens it.
TableSession::TableSession(const std::string& shown, const Args& args, bool readOnly, int writeWaitMs) {
  const std::string path = Utf8ToAnsi(shown);
  if (os::DirectoryExists(path)) throw QdbError(shown + " is a folder, not a container file");
  if (!os::FileExists(path)) throw QdbError(shown + ": no such file");
  db_ = std::make_unique<TQuorDatabase>();
  db_->SetDatabaseFileName(path);
  db_->SetDatabaseName(kAlias);
  db_->SetPassword(FromOptionOrEnv(args, "password", "QDB_PASSWORD"));
  db_->SetReadOnly(readOnly);
  if (!readOnly) db_->SetWriteWait(writeWaitMs);
  try {
    db_->SetConnected(true);
  } catch (const Exception& e) {
    throw QdbError(shown + " cannot be opened: " + AnsiToUtf8(e.Message()));
  }
  table_ = std::make_unique<TQuorTable>();
  table_->SetDatabaseName(kAlias);
  table_->SetTableName(Utf8ToAnsi(args.Positional()[1]));
  table_->SetPassword(FromOptionOrEnv(args, "table-password", "QDB_TABLE_PASSWORD"));
  if (readOnly) table_->SetReadOnly(true);
}

// Speaks once per build, at its start. A null dm_ counts as no damage, so the note is then still
// printed.
void ReadOnlyDataset::IndexBuildProgress(bool start, bool, double) {
  if (reportRebuild_ && start && !(dm_ && dm_->DamagedRecordCount() > 0))
    std::fprintf(stderr, "qdb: the indexes of %s are out of date; rebuilt in memory\n", AnsiToUtf8(DatasetTableName()).c_str());
}

// The table goes before the database it is attached to, and the engine last. Exceptions are
// swallowed because one leaving a destructor would end the program.
TableSession::~TableSession() {
  try {
    table_.reset();
    db_.reset();
  } catch (...) {
  }
  FinalizeEngine();
}

Database::Database(const std::string& shown, const std::string& ansiPath,
                   const std::string& password) {
  if (os::DirectoryExists(ansiPath)) throw QdbError(shown + " is a folder, not a container file");
  if (!os::FileExists(ansiPath)) throw QdbError(shown + ": no such file");
  db_ = std::make_unique<TQuorDatabase>();
  db_->SetDatabaseFileName(ansiPath);
  db_->SetPassword(password);
  db_->SetReadOnly(true);
  try {
    // EContainerDamage derives from Exception, so its handler must stand first; otherwise damage
    // would lose its own exit code.
    db_->SetConnected(true);
  } catch (const EContainerDamage& e) {
    throw QdbError(shown + " is damaged: " + U(e.Message()) + " (qdb recover can save what is readable)", kExitDamage);
  } catch (const Exception& e) {
    throw QdbError(shown + " cannot be opened: " + U(e.Message()) +
                   (password.empty() ? " (an encrypted container needs --password)" : ""));
  }
  // Looked up only after connecting, under the same path. The pointer is not owned here.
  manager_ = GetDatabaseManager(ansiPath);
}

Database::~Database() {
  try {
    db_->SetConnected(false);
  } catch (...) {
  }
  db_.reset();
  FinalizeEngine();
}

std::vector<std::string> Database::TableNames() const {
  std::vector<std::string> names;
  if (TAbstractPlainFileSystem* pfs = manager_->GetFileSystem(fsmOwn))
    pfs->GetFileNames(".dat", names);
  // Compares upper-cased copies, so b sorts after A and before C.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return AnsiUpperCase(a) < AnsiUpperCase(b);
  });
  return names;
}

// Leaves the object in one of two states: dm_ set and connected, or dm_ null with code_, error_
// and damaged_ telling why. Callers check Ok() before using Dm(), which dereferences the pointer.
OpenTable::OpenTable(TQuorDatabaseManager* manager, const std::string& table,
                     const std::string& password, bool reportRebuild)
    : ds_(table, password, reportRebuild), code_(kOpenFileError) {
  dm_ = zrGetDataManager(table, manager);
  // Must precede ConnectDataset, since IndexBuildProgress consults the data manager while indexes
  // are being built.
  ds_.SetTable(dm_);
  try {
    code_ = dm_->ConnectDataset(&ds_);
  } catch (const Exception& e) {
    error_ = e.Message();
    damaged_ = dynamic_cast<const EContainerDamage*>(&e) != nullptr;
    code_ = kOpenFileError;
  }
  if (code_ != kOpenOk) {
    // An exception's text takes precedence. Without one, the reason is fetched from the data
    // manager, which has to happen before it is freed below.
    if (error_.empty()) {
      error_ = dm_->LastOpenError();
      damaged_ = dm_->LastOpenDamaged();
    }
    TQuorDataManager::Free(dm_);
    dm_ = nullptr;
    return;
  }
  // What the open worked around is said, so that a reader does not take the file for sound.
  if (!dm_->OpenWarning().empty()) std::fprintf(stderr, "qdb: warning: %s\n", U(dm_->OpenWarning()).c_str());
}

OpenTable::~OpenTable() {
  if (dm_) dm_->DisconnectDataset(&ds_);
}

// Index damage alone prints one note and still yields kExitDamage; with unreadable records as
// well, both notes appear.
int ReportSkippedRecords(const std::string& shown, const TQuorDataManager& dm) {
  if (!dm.IndexDamageReport().empty())
    std::fprintf(stderr, "qdb: the index file of table %s is damaged (%s); the indexes were built from the records\n",
                 U(dm.TableName()).c_str(), U(dm.IndexDamageReport()).c_str());
  if (dm.DamagedRecordCount() == 0) return dm.IndexDamageReport().empty() ? kExitOk : kExitDamage;
  std::fprintf(stderr,
               "qdb: %d records of table %s could not be read and are left out (%s); "
               "qdb recover %s NEW saves every record that can be read\n",
               dm.DamagedRecordCount(), U(dm.TableName()).c_str(), U(dm.DamageReport()).c_str(), shown.c_str());
  return kExitDamage;
}

std::string OpenTable::Why(const std::string& table) const {
  switch (code_) {
    case kOpenNoTable:
      return "no table " + U(table);
    case kOpenBadPassword:
    case kOpenPromptCancelled:
      return "table " + U(table) + " is encrypted: give its password with --table-password";
    default:
      if (damaged_) return "table " + U(table) + " is damaged: " + U(error_) + " (qdb recover can save what is readable)";
      return "table " + U(table) + " cannot be opened" + (error_.empty() ? "" : ": " + U(error_));
  }
}

}  // namespace quor::qdb
