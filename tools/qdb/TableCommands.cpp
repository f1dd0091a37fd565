// Table commands of qdb: tables, schema, dump; and the table part of check.
#include "tools/qdb/TableCommands.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/container/ContainerDamage.h"
#include "engine/database/QuorDatabaseManager.h"
#include "engine/files/AbstractFile.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "tools/qdb/BlobCommands.h"
#include "tools/qdb/Command.h"
#include "tools/qdb/TableSession.h"

namespace quor::qdb {
namespace {

// Lists, describes, dumps and checks the tables of a container file. The listing reads raw table
// headers through ReadHead and needs no table password, while schema and dump open the table
// through the engine and format what its data manager returns. The check does both in turn, header
// first and then the opened table, and sorts its findings into problems, which lead to the damage
// exit code, and notes, which do not. Table and field names are held as ANSI and turned into UTF-8
// by U when output is built, so text that is already UTF-8 must not pass through U again.
std::string U(const std::string& ansi) { return AnsiToUtf8(ansi); }

// The code comes from the file and may match no enumerator; such a value falls out of the switch
// to the "?" at the end, so a strange field type still gets a printable name.
const char* TypeName(uint8_t code) {
  switch (static_cast<TFieldCode>(code)) {
    case TFieldCode::ftString: return "String";
    case TFieldCode::ftSmallint: return "Smallint";
    case TFieldCode::ftInteger: return "Integer";
    case TFieldCode::ftWord: return "Word";
    case TFieldCode::ftBoolean: return "Boolean";
    case TFieldCode::ftFloat: return "Float";
    case TFieldCode::ftCurrency: return "Currency";
    case TFieldCode::ftBCD: return "BCD";
    case TFieldCode::ftDate: return "Date";
    case TFieldCode::ftTime: return "Time";
    case TFieldCode::ftDateTime: return "DateTime";
    case TFieldCode::ftBytes: return "Bytes";
    case TFieldCode::ftAutoInc: return "AutoInc";
    case TFieldCode::ftBlob: return "Blob";
    case TFieldCode::ftMemo: return "Memo";
    case TFieldCode::ftGraphic: return "Graphic";
    case TFieldCode::ftFmtMemo: return "FmtMemo";
    case TFieldCode::ftWideString: return "WideString";
    case TFieldCode::ftLargeint: return "Largeint";
  }
  return "?";
}

// Declared size as the dataset shows it: characters of strings, bytes of byte fields.
int32_t DeclaredSize(const TFieldHeader& f) {
  // The stored width of a String is one byte more than its declared size: width 21 shows as 20.
  // Types not handled here have no declared size and show 0.
  if (f.type == FieldCode(TFieldCode::ftString)) return f.width - 1;
  if (f.type == FieldCode(TFieldCode::ftWideString)) return f.width - 2;
  if (f.type == FieldCode(TFieldCode::ftBytes)) return f.width;
  return 0;
}

// Civil date of a day number counted from 0001-01-01 as day 1.
void CivilFromDayNumber(int64_t dayNumber, int& y, int& m, int& d) {
  // 719163 is the day number of 1970-01-01 and 719468 its distance from 0000-03-01, so the line in
  // effect adds 305. Counting years from 1 March puts the leap day at the end of a year, and the
  // month arithmetic below then needs no leap-year case. Day 1 becomes z = 306.
  int64_t z = dayNumber - 719163 + 719468;  // days since 0000-03-01
  // An era is the 400-year Gregorian cycle of 146097 days. Integer division truncates toward zero,
  // so a negative z is shifted first to get the floor; that keeps doe within 0 to 146096 for day
  // numbers before the epoch too.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days passed so far in the era, so that dividing by 365 gives
  // a year of the era from 0 to 399 and does not slip on the last day of a leap year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months run from March = 0, and each run of five has 153 days. For day number 1, doy is 306 and
  // mp is 1532 / 153 = 10; the day is then 306 - 306 + 1 = 1 and the month 10 - 9 = 1.
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year that began the year before, hence the
  // added 1. Day number 1 has yoe 0 and month 1, which gives year 1 and so 0001-01-01.
  y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

std::string DateText(int64_t dayNumber) {
  int y, m, d;
  CivilFromDayNumber(dayNumber, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string TimeText(int64_t ms) {
  char buf[32];
  // Takes milliseconds since midnight: 45296789 gives 12:34:56.789. The hours are not reduced
  // modulo 24, so a caller holding a full date and time must strip the days first, as the DateTime
  // case of ValueText does.
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
  return buf;
}

std::string Hex(const uint8_t* p, int32_t n) {
  std::string s;
  // Room for two hex digits and the terminator; the uint8_t argument cannot need more digits than
  // that.
  char buf[4];
  for (int32_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", p[i]);
    s += buf;
  }
  return s;
}

template <class T>
T Get(const uint8_t* p) {
  // Fields sit at arbitrary byte offsets in a record, so the bytes are copied out instead of
  // reading through a cast pointer, which could be misaligned and would break the aliasing rules.
  // The value is taken in the machine's own byte order.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The decimal separator is fixed to a point, so numbers do not clash with the comma that separates
// CSV columns.
std::string FloatText(double v) { return ShortestFloatText(v, '.'); }

// The value of field `f` of a record as text (UTF-8); empty for null.
std::string ValueText(const TRecordLayout& layout, const TFieldHeader& f, const uint8_t* rec) {
  // The null flag is tested before the data is looked at, because the bytes of a null field need
  // not hold a meaningful value. In the output a null and an empty string look the same.
  if (layout.IsNull(rec, f)) return std::string();
  const uint8_t* p = FieldData(rec, f);
  switch (static_cast<TFieldCode>(f.type)) {
    case TFieldCode::ftString: {
      const char* s = reinterpret_cast<const char*>(p);
      // A value that fills its field may have no terminating zero, so the length is bounded by the
      // field width. The max keeps a negative width from turning into a huge size_t.
      return U(std::string(s, strnlen(s, static_cast<size_t>(std::max(f.width, 0)))));
    }
    case TFieldCode::ftSmallint: return std::to_string(Get<int16_t>(p));
    case TFieldCode::ftInteger:
    case TFieldCode::ftAutoInc: return std::to_string(Get<int32_t>(p));
    case TFieldCode::ftWord: return std::to_string(Get<uint16_t>(p));
    // A Boolean takes two bytes in the record, and any nonzero value counts as true.
    case TFieldCode::ftBoolean: return Get<uint16_t>(p) != 0 ? "true" : "false";
    case TFieldCode::ftFloat:
    case TFieldCode::ftCurrency: return FloatText(Get<double>(p));
    case TFieldCode::ftDate: return DateText(Get<int32_t>(p));
    case TFieldCode::ftTime: return TimeText(Get<int32_t>(p));
    case TFieldCode::ftDateTime: {
      // The stored double counts milliseconds on the same day scale as Date. Adding 0.5 before the
      // truncating cast rounds to the nearest millisecond; without it a value stored a hair below
      // a whole number would lose one. 86400000.0 is day 1 with no remainder and shows as
      // 0001-01-01 00:00:00.000.
      const int64_t ms = static_cast<int64_t>(Get<double>(p) + 0.5);
      return DateText(ms / 86400000) + " " + TimeText(ms % 86400000);
    }
    case TFieldCode::ftLargeint: return std::to_string(Get<int64_t>(p));
    case TFieldCode::ftWideString: {
      std::u16string w;
      // The width counts bytes, two for a UTF-16 unit. Testing i + 1 keeps an odd last byte from
      // pairing with one outside the field, and the text ends at the first zero unit or at the
      // width, whichever comes first.
      for (int32_t i = 0; i + 1 < f.width; i += 2) {
        const char16_t c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
        if (c == 0) break;
        w += c;
      }
      return WideToUtf8(w);
    }
    case TFieldCode::ftBCD:
    case TFieldCode::ftBytes: return Hex(p, f.width);
    // BLOB types and unknown codes end here with an empty text. RunDump sends BLOB fields to
    // BlobValueText instead, since their content is not in the record.
    default: return std::string();
  }
}

// Describes an index key as a list such as "name desc ci, id". The flags descAll and caseInsAll
// apply to the whole index and override the per-field ones, so either source is enough to add the
// suffix.
std::string KeyText(const TQuorDataManager& dm, const TIndexInfo& info) {
  std::string s;
  for (size_t i = 0; i < info.fieldNos.size(); ++i) {
    if (i) s += ", ";
    const int32_t no = info.fieldNos[i];
    // A negative field number stands for the primary key, which is not among the field headers. A
    // number past the last field shows as "?" instead of indexing outside the header array.
    s += U(no < 0 ? dm.PrimaryKeyName() : no < dm.FieldCount() ? dm.FieldHeaders()[static_cast<size_t>(no)].name : "?");
    if (!info.ascending[i] || info.descAll) s += " desc";
    if (info.caseInsensitive[i] || info.caseInsAll) s += " ci";
  }
  return s;
}

// Bit b of the options byte selects names[b], so the order of the array must follow the bit order:
// 3 gives "primary, unique". The two high bits are not shown, and a byte with none of the six low
// bits set gives "none".
std::string OptionsText(uint8_t o) {
  static const char* names[] = {"primary", "unique", "descending", "case-insensitive", "expression", "non-maintained"};
  std::string s;
  for (int b = 0; b < 6; ++b)
    if (o & (1 << b)) s += std::string(s.empty() ? "" : ", ") + names[b];
  return s.empty() ? "none" : s;
}

// ---- tables -----------------------------------------------------------------------------------

// The 56-byte table header of T.dat, read straight from the file. A damaged page under it is
// described in `damage`.
bool ReadHead(TQuorDatabaseManager* mgr, const std::string& table, uint8_t* head, int64_t* size,
              std::string* damage = nullptr) {
  TAbstractFile* f = nullptr;
  try {
    // A failure to open is reported as plain false with `damage` left untouched. `size` is also
    // unset then, so callers should use it only after a true result.
    f = mgr->OpenFile(table + ".dat", fsmOwn, true, false, false);
  } catch (const Exception&) {
    return false;
  }
  if (!f) return false;
  f->SetPosition(0);
  bool ok = false;
  try {
    // A short read leaves ok false with no damage text, and that is how callers tell a truncated
    // file from a damaged page. The damage exception is caught here so that control still reaches
    // CloseFile below.
    ok = f->Read(head, kTableHeaderSize) == kTableHeaderSize;
  } catch (const EContainerDamage& e) {
    if (damage) *damage = e.Message();
  }
  // The size must be taken before the file is closed. It is set even when the header could not be
  // read.
  if (size) *size = f->Size();
  mgr->CloseFile(f);
  return ok;
}

int RunTables(const Args& args) {
  // The path is kept in two forms: the UTF-8 one as the user typed it, for messages, and the ANSI
  // one with which the container is opened.
  const std::string shown = args.Positional()[0];
  Database db(shown, Utf8ToAnsi(shown), FromOptionOrEnv(args, "password", "QDB_PASSWORD"));
  const std::vector<std::string> names = db.TableNames();
  if (names.empty()) {
    std::printf("no tables\n");
    return kExitOk;
  }
  std::printf("%-21s %10s %7s %8s %s\n", "table", "records", "fields", "version", "flags");
  int code = kExitOk;
  for (const std::string& name : names) {
    uint8_t head[kTableHeaderSize];
    std::string damage;
    // An unreadable header costs one line and the damage exit code, but the loop goes on, so the
    // tables after it are still listed.
    if (!ReadHead(db.Manager(), name, head, nullptr, &damage)) {
      std::printf("%-21s (table header unreadable: %s)\n", U(name).c_str(),
                  damage.empty() ? "the file is shorter than a table header" : U(damage).c_str());
      code = kExitDamage;
      continue;
    }
    double version;
    // The counts and the version are what the header states, not what was counted: field count at
    // byte 28, record count at 32, version as a double at 40, encryption flag at 50. The version
    // is copied bytewise because the buffer has no alignment for a double.
    std::memcpy(&version, head + 40, 8);
    std::string flags;
    if (head[50] == 1) flags += "encrypted";
    std::printf("%-21s %10d %7d %8.2f %s\n", U(name).c_str(), Get<int32_t>(head + 32), Get<int32_t>(head + 28), version,
                flags.c_str());
  }
  return code;
}

const QdbCommandRegistrar kTables({
    "tables", "FILE [--password P]", "list the tables of a database",
    "Lists the tables of the container FILE (every inner file NAME.dat) with their record and field\n"
    "counts and format version, as the table headers state them.",
    {kPasswordOption}, 1, 1, RunTables});

// ---- schema -----------------------------------------------------------------------------------

int RunSchema(const Args& args) {
  // Both positional arguments are used without a check, so the command needs FILE and TABLE to be
  // present before this function runs.
  const std::string shown = args.Positional()[0];
  const std::string table = Utf8ToAnsi(args.Positional()[1]);
  Database db(shown, Utf8ToAnsi(shown), FromOptionOrEnv(args, "password", "QDB_PASSWORD"));
  OpenTable t(db.Manager(), table, FromOptionOrEnv(args, "table-password", "QDB_TABLE_PASSWORD"),
              /*reportRebuild=*/true);
  // Dm() is used only after this test. Throwing hands the open error to the caller, so no partial
  // description is printed for a table that did not open.
  if (!t.Ok()) throw t.Error(table);
  const TQuorDataManager& dm = t.Dm();
  const TRecordLayout& l = dm.Layout();
  std::printf("table %s\n", U(dm.TableName()).c_str());
  std::printf("  version           %.2f\n", dm.TableVersion());
  std::printf("  primary key       %s (AutoInc counter %d)\n", U(dm.PrimaryKeyName()).c_str(), dm.AutoIncCounter());
  std::printf("  records           %d\n", dm.RecordCount());
  std::printf("  change counter    %d\n", dm.ChangeCounter());
  std::printf("  header size       %d bytes\n", dm.HeaderSize());
  std::printf("  record size       %d bytes (data %d, record id at %d, null flags at %d, %d bytes)\n", l.recordSize,
              l.dataSize, l.IdOffset(), l.NullOffset(), l.nullBytes);
  std::printf("  encrypted         %s\n", dm.Encrypted() ? "yes" : "no");
  static const char* modes[] = {"none", "fastest", "default", "max"};
  const int mode = static_cast<int>(dm.BLOBCompression());
  // The mode is range-checked before it indexes the four names, so an unexpected value prints "?".
  std::printf("  BLOB compression  %s\n", mode >= 0 && mode <= 3 ? modes[mode] : "?");
  std::printf("fields (%d):\n", dm.FieldCount());
  std::printf("  %3s %-20s %-10s %6s %6s %6s %s\n", "#", "name", "type", "width", "size", "offset", "required");
  for (const TFieldHeader& f : dm.FieldHeaders())
    std::printf("  %3d %-20s %-10s %6d %6d %6d %s\n", f.fieldNo, U(f.name).c_str(), TypeName(f.type), f.width,
                DeclaredSize(f), f.offset, f.required ? "yes" : "no");
  std::printf("indexes (%d):\n", dm.IndexCount());
  for (int i = 0; i < dm.IndexCount(); ++i) {
    const TIndexInfo info = dm.Indexes().IndexInfo(i);
    std::printf("  %-20s key: %s; options: %s\n", U(info.name).c_str(), KeyText(dm, info).c_str(),
                OptionsText(info.options).c_str());
  }
  // The exit code comes from this call, made last so that the description is printed in full
  // before skipped records are dealt with.
  return ReportSkippedRecords(shown, dm);
}

const QdbCommandRegistrar kSchema({
    "schema", "FILE TABLE [--password P] [--table-password P]", "show a table's header, fields and indexes",
    "Shows the table header (version, primary key and AutoInc counter, record count, sizes,\n"
    "encryption), every field with its type, storage width, declared size and offset in the record,\n"
    "and every index with its key fields (desc = descending, ci = case-insensitive) and options.",
    {kPasswordOption, kTablePasswordOption}, 2, 2, RunSchema});

// ---- dump -------------------------------------------------------------------------------------

int RunDump(const Args& args) {
  const std::string shown = args.Positional()[0];
  const std::string table = Utf8ToAnsi(args.Positional()[1]);
  const bool csv = args.Has("csv");
  Database db(shown, Utf8ToAnsi(shown), FromOptionOrEnv(args, "password", "QDB_PASSWORD"));
  OpenTable t(db.Manager(), table, FromOptionOrEnv(args, "table-password", "QDB_TABLE_PASSWORD"),
              /*reportRebuild=*/true);
  if (!t.Ok()) throw t.Error(table);
  TQuorDataManager& dm = t.Dm();
  const char* sep = csv ? "," : "\t";
  // Column names and values go through the same conversion, so the heading line and the records
  // follow one quoting rule and a separator inside a name cannot shift the columns.
  auto cell = [&](const std::string& v) { return csv ? Csv(v) : Plain(v); };
  std::string line = cell(U(dm.PrimaryKeyName()));
  for (const TFieldHeader& f : dm.FieldHeaders()) line += sep + cell(U(f.name));
  std::printf("%s\n", line.c_str());
  // The loop runs over physical record numbers and consults no index, so the output order does not
  // depend on the state of the indexes. The record id printed first is stored in the record and is
  // generally not the same as r.
  for (int32_t r = 0; r < dm.RecordCount(); ++r) {
    const uint8_t* rec = dm.GetRecordPtr(r);
    line = std::to_string(dm.Layout().RecordId(rec));
    for (const TFieldHeader& f : dm.FieldHeaders())
      line += sep + cell(IsBlobFieldCode(f.type) ? BlobValueText(dm, f.fieldNo, r) : ValueText(dm.Layout(), f, rec));
    std::printf("%s\n", line.c_str());
  }
  return ReportSkippedRecords(shown, dm);
}

const QdbCommandRegistrar kDump({
    "dump", "FILE TABLE [--csv] [--password P] [--table-password P]", "print a table's records",
    "Prints the records of TABLE in physical order, one line each: the record id, then every field.\n"
    "Values are shown by type (dates as YYYY-MM-DD, times as HH:MM:SS.mmm, bytes in hex); a null\n"
    "value is empty, a BLOB value shows as its size and check text. Columns are separated by tabs,\n"
    "or with --csv written as CSV (RFC 4180).",
    {kPasswordOption, kTablePasswordOption, {"csv", false, "write CSV"}}, 2, 2, RunDump});

}  // namespace

// ---- check ------------------------------------------------------------------------------------

int CheckTables(const std::string& shown, const std::string& ansiPath, const std::string& password,
                const std::string& tablePassword) {
  // One Database serves the whole check, while each table is opened anew inside the loop; a table
  // that fails to open therefore does not stop the check of the next one.
  Database db(shown, ansiPath, password);
  int damaged = 0;
  for (const std::string& name : db.TableNames()) {
    std::vector<std::string> problems, notes;
    uint8_t head[kTableHeaderSize];
    int64_t datSize = 0;
    std::string damage;
    // The raw header is read before the engine opens the table, which separates a damaged page or
    // a truncated file from the reasons an open can fail. It also supplies the file size compared
    // further down.
    if (!ReadHead(db.Manager(), name, head, &datSize, &damage)) {
      problems.push_back(damage.empty() ? name + ".dat is shorter than a table header" : damage);
    } else {
      OpenTable t(db.Manager(), name, tablePassword, /*reportRebuild=*/true);
      if (!t.Ok()) {
        // A missing or wrong table password says nothing about the data, so it is a note and the
        // table still prints as ok. Other reasons are converted to ANSI, because the print loop at
        // the end converts each problem to UTF-8.
        if (t.Code() == kOpenBadPassword) notes.push_back("encrypted: records not checked (give --table-password)");
        else problems.push_back(Utf8ToAnsi(t.Why(name)));
      } else {
        TQuorDataManager& dm = t.Dm();
        const TRecordLayout& l = dm.Layout();
        // The count is widened to 64 bits before multiplying, so a large table does not overflow.
        // With a 200-byte header and 3 records of 50 bytes, 350 bytes are expected.
        const int64_t expected = dm.HeaderSize() + static_cast<int64_t>(dm.RecordCount()) * l.recordSize;
        // Beyond the counted records, an append that did not finish leaves part of a record, or
        // whole records whose ids are above the AutoInc counter (the counter and the count are
        // stored together): none was reported stored, and the next writer cuts them. A record
        // there with an id the counter has given means the count is wrong.
        if (datSize > expected) {
          // Division drops a trailing part of a record. With 350 bytes expected and 430 present,
          // the 80 extra bytes hold one whole record to examine and 30 bytes of another. If no
          // whole record fits, the loop does not run and the tail counts as unfinished.
          const int64_t whole = (datSize - expected) / l.recordSize;
          bool unfinished = true;
          std::vector<uint8_t> rec(static_cast<size_t>(l.recordSize));
          for (int64_t k = 0; k < whole && unfinished; ++k) {
            dm.DataFile()->SetPosition(static_cast<int32_t>(expected + k * l.recordSize));
            // One record that cannot be read in full, or whose id is not above the counter,
            // settles the matter and ends the loop. With the counter at 7, an extra record with id
            // 8 fits an unfinished append, while id 5 makes the surplus a problem.
            unfinished = dm.DataFile()->Read(rec.data(), l.recordSize) == l.recordSize &&
                         l.RecordId(rec.data()) > dm.AutoIncCounter();
          }
          if (unfinished)
            notes.push_back(name + ".dat ends in " + std::to_string(datSize - expected) + " bytes of an append that " +
                            "did not finish, beyond the " + std::to_string(dm.RecordCount()) +
                            " records the header counts; the next writer cuts them");
          else
            problems.push_back(name + ".dat holds records beyond the " + std::to_string(dm.RecordCount()) +
                               " the header counts (" + std::to_string(datSize) + " bytes, the header says " +
                               std::to_string(expected) + ")");
        } else if (datSize != expected) {
          // Reached only when the file is shorter than expected, since the longer case was handled
          // above; counted records are then partly or wholly absent.
          problems.push_back(name + ".dat is " + std::to_string(datSize) + " bytes, the header says " +
                             std::to_string(expected));
        }
        // Record ids: unique and at most the AutoInc counter.
        std::vector<std::vector<uint8_t>> records(static_cast<size_t>(dm.RecordCount()));
        std::vector<int32_t> ids;
        for (int32_t r = 0; r < dm.RecordCount(); ++r) {
          const uint8_t* p = dm.GetRecordPtr(r);
          // The records are copied because the index check below compares two at a time and picks
          // them in index order. This holds the whole table in memory for the duration of its
          // check.
          records[static_cast<size_t>(r)].assign(p, p + l.recordSize);
          ids.push_back(l.RecordId(p));
          if (ids.back() > dm.AutoIncCounter())
            problems.push_back("record " + std::to_string(r) + " has id " + std::to_string(ids.back()) +
                               ", above the AutoInc counter " + std::to_string(dm.AutoIncCounter()));
        }
        // Sorting brings equal ids together, so one pass over neighbours finds a duplicate. From
        // here on ids no longer lines up with the record numbers; records keeps its physical
        // order, which the index entries refer to.
        std::sort(ids.begin(), ids.end());
        if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) problems.push_back("two records share a record id");
        // Stored index arrays: only current ones were taken from the file.
        TAbstractFile* idx = dm.IndexFile();
        uint8_t ihead[4] = {0, 0, 0, 0};
        idx->SetPosition(0);
        // The index file is current when it has at least its 16-byte header and the first four
        // bytes equal the table's change counter. The size test comes first so that a shorter file
        // is not read.
        const bool current = idx->Size() > 15 && idx->Read(ihead, 4) == 4 && Get<int32_t>(ihead) == dm.ChangeCounter();
        if (!db.Manager()->FileExists(name + ".idx", fsmOwn)) {
          notes.push_back(name + ".idx is missing; the indexes were built in memory, the next writer stores them");
        } else if (!current) {
          notes.push_back(name + ".idx is out of date; the indexes are rebuilt when the table is next opened for writing");
        } else {
          // Adds up the size the definitions call for, starting with the 16-byte header. (n + 7) /
          // 8 rounds one bit per key field up to whole bytes. With one index on one field, 100
          // records and a version that has the options byte, the sum is 16 + 21 + 4 + 4 + 2 + 2 +
          // 1 + 400 = 450.
          int64_t wantIdx = 16;
          for (int i = 0; i < dm.IndexCount(); ++i) {
            const TIndexInfo info = dm.Indexes().IndexInfo(i);
            // Temporary indexes are left out of the expected file size, though the entry check
            // below covers them as well.
            if (info.temporary) continue;
            const int64_t n = static_cast<int64_t>(info.fieldNos.size());
            wantIdx += 21 + 4 + 4 * n + 2 * ((n + 7) / 8) + 2 + (dm.TableVersion() > kVersionOptionsByte ? 1 : 0) +
                       (dm.RecordCount() > 0 ? 4 * static_cast<int64_t>(dm.RecordCount()) : 0);
          }
          if (idx->Size() != wantIdx)
            problems.push_back(name + ".idx is " + std::to_string(idx->Size()) + " bytes, its definitions need " +
                               std::to_string(wantIdx));
          for (int i = 0; i < dm.IndexCount(); ++i) {
            const std::string iname = dm.Indexes().IndexInfo(i).name;
            const int32_t count = dm.Indexes().EntryCount(i);
            // The counts must agree before the entries are examined: `seen` and `records` are
            // indexed by the same numbers, and the permutation test relies on there being one
            // entry for each record.
            if (count != dm.RecordCount()) {
              problems.push_back("index " + iname + " has " + std::to_string(count) + " entries for " +
                                 std::to_string(dm.RecordCount()) + " records");
              continue;
            }
            std::vector<bool> seen(static_cast<size_t>(count), false);
            for (int32_t p = 0; p < count; ++p) {
              const int32_t r = dm.Indexes().Entry(i, p);
              // As many entries as records, each in range and none repeated, means that every
              // record is listed once. With three records, the entries 0, 2, 2 fail at entry 2.
              // The range tests stand before the lookup in `seen`, which they protect.
              if (r < 0 || r >= count || seen[static_cast<size_t>(r)]) {
                problems.push_back("index " + iname + " is not a permutation of the records (entry " +
                                   std::to_string(p) + " = " + std::to_string(r) + ")");
                break;
              }
              seen[static_cast<size_t>(r)] = true;
              // Entry p - 1 passed the range test in the previous round, so it can index `records`
              // without another check. Equal neighbours are accepted; only a greater key before a
              // smaller one is an error, and the first one found ends the check of this index.
              if (p > 0 && dm.Indexes().CompareRecords(i, records[static_cast<size_t>(dm.Indexes().Entry(i, p - 1))].data(),
                                                       records[static_cast<size_t>(r)].data()) > 0) {
                problems.push_back("index " + iname + " is out of key order at entry " + std::to_string(p));
                break;
              }
            }
          }
        }
        // BLOB values are checked whatever the index file's state was, so an absent or outdated
        // index does not hide damage there.
        for (const std::string& p : CheckBlobs(dm)) problems.push_back(p);
      }
    }
    std::printf("table %s: %s\n", U(name).c_str(), problems.empty() ? "ok" : "damaged");
    for (const std::string& n : notes) std::printf("  note: %s\n", U(n).c_str());
    for (const std::string& p : problems) std::printf("  %s\n", U(p).c_str());
    // Only problems count a table as damaged; one with notes alone leaves the exit code unchanged.
    if (!problems.empty()) ++damaged;
  }
  return damaged ? kExitDamage : kExitOk;
}

}  // namespace quor::qdb
