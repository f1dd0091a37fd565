#include "tools/qdb/TableSession.h"

#include <cstdio>
#include <cstdlib>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "platform/os/File.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"

namespace quor::qdb {
namespace {

// The alias the dataset finds its database component by; qdb holds one container at a time.
constexpr const char* kAlias = "qdb";

}  // namespace

std::string FromOptionOrEnv(const Args& args, const char* option, const char* variable) {
  if (args.Has(option)) return Utf8ToAnsi(args.Get(option));
  const char* env = std::getenv(variable);
  return env ? Utf8ToAnsi(env) : std::string();
}

std::string Csv(const std::string& v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string q = "\"";
  for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

std::string Plain(std::string v) {
  for (char& c : v)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return v;
}

TableSession::TableSession(const std::string& shown, const Args& args, bool readOnly) {
  const std::string path = Utf8ToAnsi(shown);
  if (os::DirectoryExists(path)) throw QdbError(shown + " is a folder, not a container file");
  if (!os::FileExists(path)) throw QdbError(shown + ": no such file");
  db_ = std::make_unique<TQuorDatabase>();
  db_->SetDatabaseFileName(path);
  db_->SetDatabaseName(kAlias);
  db_->SetPassword(FromOptionOrEnv(args, "password", "QDB_PASSWORD"));
  db_->SetReadOnly(readOnly);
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

void ReadOnlyDataset::IndexBuildProgress(bool start, bool, double) {
  if (reportRebuild_ && start)
    std::fprintf(stderr, "qdb: the indexes of %s are out of date; rebuilt in memory\n", AnsiToUtf8(table_).c_str());
}

TableSession::~TableSession() {
  try {
    table_.reset();
    db_.reset();
  } catch (...) {
  }
  FinalizeEngine();
}

}  // namespace quor::qdb
