// BLOB values in qdb: the get-blob command, the text dump shows for a value, and the BLOB part
// of check.
#include "tools/qdb/BlobCommands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "engine/container/ContainerDamage.h"
#include "engine/container/QSFSPassword.h"
#include "engine/files/AbstractFile.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/BlobStream.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "tools/qdb/Command.h"
#include "tools/qdb/TableSession.h"
#include "tools/qdb/OwnSource.h"

namespace quor::qdb {

std::string BlobValueText(const TQuorDataManager& dm, int field, int32_t recNo) {
  const TzrBlobStore& store = dm.BlobStore();
  // The BLOB store numbers the BLOB fields alone, so k counts those before this field. With the
  // types number, BLOB, text, BLOB, field 3 gives k = 1. The field itself must be a BLOB field, or
  // k would point at another field's header.
  int32_t k = 0;
  for (int i = 0; i < field; ++i)
    if (IsBlobFieldCode(dm.FieldHeaders()[static_cast<size_t>(i)].type)) ++k;
  // The store can hold fewer records than the table, so a record without a header gets a text of
  // its own instead of a read past the end.
  if (recNo < 0 || recNo >= store.RecordCount()) return "[no BLOB record]";
  const TzrBLOBHeader& h = store.Header(recNo, k);
  if (h.partCount <= 0) return std::string();
  return "[" + std::to_string(h.plainSize) + " bytes, crc " + h.CheckText() + "]";
}

// Keeps the format of BlobValueText, but computes the check text from the bytes instead of taking
// it from a stored header. The size has to fit an int.
std::string BlobBytesText(const std::string& bytes) {
  if (bytes.empty()) return std::string();
  return "[" + std::to_string(bytes.size()) + " bytes, crc " +
         BufferCrcText(bytes.data(), static_cast<int>(bytes.size())) + "]";
}

std::vector<std::string> CheckBlobs(TQuorDataManager& dm) {
  std::vector<std::string> problems;
  if (!dm.HasBlobs()) return problems;
  const TzrBlobStore& store = dm.BlobStore();
  const std::string name = dm.TableName();
  TAbstractFile* bdf = dm.BlobDataFile();
  const int32_t blockSize = store.BlockSize();
  // A table without an open data file counts as having 0 bytes, so parts that the headers do name
  // can still be reported by the store's check.
  const int64_t bdfSize = bdf ? bdf->Size() : 0;
  if (bdfSize % blockSize != 0)
    problems.push_back(name + ".bdf is " + std::to_string(bdfSize) + " bytes, not a whole number of " +
                       std::to_string(blockSize) + "-byte blocks");
  if (store.RecordCount() != dm.RecordCount())
    problems.push_back(name + ".bif holds " + std::to_string(store.RecordCount()) + " BLOB records for " +
                       std::to_string(dm.RecordCount()) + " records");
  for (const std::string& p : store.Check(bdfSize / blockSize)) problems.push_back(name + ".bdf: " + p);
  // Values are read only when lengths, record counts and block use agree, since the read below
  // relies on them to find a value's blocks.
  if (!problems.empty()) return problems;
  // Every value must read back: blocks damaged on disk fail its check text or its decompression.
  const int32_t records = std::min(store.RecordCount(), dm.RecordCount());
  for (int32_t r = 0; r < records; ++r)
    for (int f = 0; f < dm.FieldCount(); ++f) {
      if (!IsBlobFieldCode(dm.FieldHeaders()[static_cast<size_t>(f)].type)) continue;
      TBlobMemoryStream s;
      try {
        // The exception is caught for each value, so one damaged value is noted and the rest are
        // still read. The record number counts from 0, as RECNO of get-blob does.
        dm.ReadBLOBValue(&s, f, r);
      } catch (const Exception& e) {
        problems.push_back("record " + std::to_string(r) + ", field " + dm.FieldHeaders()[static_cast<size_t>(f)].name +
                           ": " + e.Message());
      }
    }
  return problems;
}

namespace {

std::string U(const std::string& ansi) { return AnsiToUtf8(ansi); }

int32_t ParseNumber(const std::string& text, const char* what) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it, so an old error would otherwise refuse a
  // good number. "12x" fails because the end pointer stops at 'x', and 2147483648 fails on the
  // int32 limit even where long is wider.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < 0 || v > 0x7FFFFFFF)
    throw QdbError(std::string("get-blob: ") + what + " must be a number from 0, not " + text, kExitUsage);
  return static_cast<int32_t>(v);
}

int RunGetBlob(const Args& args) {
  const std::string shown = args.Positional()[0];
  const std::string path = Utf8ToAnsi(shown);
  const std::string table = Utf8ToAnsi(args.Positional()[1]);
  const std::string fieldName = Utf8ToAnsi(args.Positional()[2]);
  const int32_t number = ParseNumber(args.Positional()[3], "RECNO");
  const std::string out = args.Positional()[4];
  RefuseOwnFile("get-blob", shown, out);

  Database db(shown, path, FromOptionOrEnv(args, "password", "QDB_PASSWORD"));
  OpenTable t(db.Manager(), table, FromOptionOrEnv(args, "table-password", "QDB_TABLE_PASSWORD"),
              /*reportRebuild=*/false);
  if (!t.Ok()) throw t.Error(table);
  TQuorDataManager* dm = &t.Dm();

  int field = -1;
  try {
    field = dm->InternalGetFieldNo(fieldName);
  } catch (const Exception&) {
  }
  if (field < 0) throw QdbError("table " + U(table) + " has no field " + U(fieldName));
  if (!IsBlobFieldCode(dm->FieldHeaders()[static_cast<size_t>(field)].type))
    throw QdbError("field " + U(fieldName) + " of table " + U(table) + " is not a BLOB field");
  int32_t recNo = number;
  if (args.Has("id")) {
    recNo = -1;
    for (int32_t r = 0; r < dm->RecordCount() && recNo < 0; ++r)
      if (dm->Layout().RecordId(dm->GetRecordPtr(r)) == number) recNo = r;
    if (recNo < 0) throw QdbError("table " + U(table) + " has no record with id " + std::to_string(number));
  } else if (recNo >= dm->RecordCount()) {
    throw QdbError("table " + U(table) + " has " + std::to_string(dm->RecordCount()) + " records (RECNO counts from 0)");
  }

  TBlobMemoryStream value;
  try {
    dm->ReadBLOBValue(&value, field, recNo);
  } catch (const Exception& e) {
    throw QdbError("the value cannot be read: " + U(e.Message()),
                   dynamic_cast<const EContainerDamage*>(&e) ? kExitDamage : kExitError);
  }
  const std::vector<uint8_t>& bytes = value.Bytes();
  if (out == "-") {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
      throw QdbError("cannot write the value to the standard output");
    std::fflush(stdout);
    return kExitOk;
  }
  FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) throw QdbError("cannot create " + out);
  const bool ok = (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  if (std::fclose(f) != 0 || !ok) throw QdbError("cannot write " + out);
  std::fprintf(stderr, "%zu bytes written to %s\n", bytes.size(), out.c_str());
  return kExitOk;
}

// The count 5, 5 is what lets RunGetBlob index five positional arguments without checking.
const QdbCommandRegistrar kGetBlob({
    "get-blob", "FILE TABLE FIELD RECNO OUT [--id] [--password P] [--table-password P]",
    "write one BLOB value to a file",
    "Writes the value of the BLOB field FIELD of a record of TABLE to the file OUT (\"-\" for the\n"
    "standard output). RECNO is the record's place in dump order, counted from 0; with --id it is\n"
    "the record id instead. An empty value gives an empty file. A value whose stored blocks are\n"
    "damaged is refused with the reason.",
    {kPasswordOption,
     kTablePasswordOption,
     {"id", false, "RECNO is a record id"}},
    5, 5, RunGetBlob});

}  // namespace
}  // namespace quor::qdb
