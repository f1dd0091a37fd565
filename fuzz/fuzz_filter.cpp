// The filter parser: TSearchParser::Parse of an arbitrary text, then Evaluate over a small table
// and MatchRecord on every record, which must agree with it. Input: byte 0: bit 0 case-insensitive,
// bit 1 no partial compare, bit 2 the table with automatic indexes (else the scanning path); the
// rest is the expression text (ANSI).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "engine/database/QuorDatabaseManager.h"
#include "engine/dataset/SearchParser.h"
#include "engine/tables/QTblDataManager.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/TableFuzzSupport.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"

using namespace quor;

namespace {

using enum TFieldCode;

// Covers each type PutValue can fill. NOTE is a memo, which the record loop skips, so it stays
// NULL in every record; "Full name" gives the parser a field name with a space.
const std::vector<TTableFieldDef> kFields = {
    {"NAME", FieldCode(ftString), 20, false},     {"COUNT", FieldCode(ftInteger), 0, false},
    {"FLAG", FieldCode(ftBoolean), 0, false},     {"PRICE", FieldCode(ftFloat), 0, false},
    {"DAY", FieldCode(ftDate), 0, false},         {"WHEN", FieldCode(ftDateTime), 0, false},
    {"WNAME", FieldCode(ftWideString), 20, false}, {"SMALL", FieldCode(ftSmallint), 0, false},
    {"BIG", FieldCode(ftLargeint), 0, false},     {"RAW", FieldCode(ftBytes), 4, false},
    {"Full name", FieldCode(ftString), 10, false}, {"TIME", FieldCode(ftTime), 0, false},
    {"CASH", FieldCode(ftCurrency), 0, false},    {"NOTE", FieldCode(ftMemo), 0, false},
};

// Record r's value of field f in its stored form; false leaves the field NULL.
bool PutValue(const TFieldHeader& f, int r, uint8_t* at) {
  // Records 4 and 9 of the twelve are NULL in every field but RAW, so filters meet NULL for nearly
  // all types.
  if (r % 5 == 4 && f.type != FieldCode(ftBytes)) return false;
  // Seven names over twelve records give duplicates: records 0 and 7 share one. The empty name is
  // left NULL below, which makes record 11 NULL in the text fields as well.
  static const char* const kNames[] = {"\xC8\xE2\xE0\xED\xEE\xE2", "it's", "Ab", "a%b_c", "", "\xE8\xE2\xE0", "Z"};
  const std::string name = kNames[r % 7];
  switch (static_cast<TFieldCode>(f.type)) {
    case ftString:
      if (name.empty()) return false;
      std::memcpy(at, name.data(), std::min<size_t>(name.size(), size_t(f.width - 1)));
      return true;
    case ftWideString: {
      if (name.empty()) return false;
      // The bound keeps two bytes free for the terminator: at a width of 42 the last character
      // written is i = 19, as 2 * 20 + 2 is no longer below 42.
      for (size_t i = 0; i < name.size() && int(2 * i + 2) < f.width; ++i) {
        // Maps bytes from 0xC0 up to consecutive code units from 0x0410, so 0xC8 becomes 0x0418.
        // The names hold no byte between 0x80 and 0xBF, for which this would not work.
        const uint16_t c = uint8_t(name[i]) < 0x80 ? uint8_t(name[i]) : uint16_t(0x0410 + uint8_t(name[i]) - 0xC0);
        std::memcpy(at + 2 * i, &c, 2);
      }
      return true;
    }
    case ftInteger: {
      // Scatters the values over -5 to 5 out of record order: records 0 to 3 get -5, -1, 3 and -4,
      // and record 11 repeats record 0's -5.
      const int32_t v = (r * 37) % 11 - 5;
      std::memcpy(at, &v, 4);
      return true;
    }
    case ftSmallint: {
      // Record 3 holds the lowest 16-bit value; the others reach 11000 at most, so the cast loses
      // nothing.
      const int16_t v = int16_t(r == 3 ? -32768 : r * 1000);
      std::memcpy(at, &v, 2);
      return true;
    }
    case ftBoolean: {
      const uint16_t v = uint16_t(r % 2);
      std::memcpy(at, &v, 2);
      return true;
    }
    case ftFloat:
    case ftCurrency: {
      // Record 3 computes to 0.0 and record 6 holds -0.0: equal as numbers, different in their
      // bits.
      const double v = r == 6 ? -0.0 : (r - 3) * 1.25;
      std::memcpy(at, &v, 8);
      return true;
    }
    case ftDate: {
      const int32_t v = 738000 + r * 40;
      std::memcpy(at, &v, 4);
      return true;
    }
    case ftTime: {
      const int32_t v = r * 3600000 + 17;
      std::memcpy(at, &v, 4);
      return true;
    }
    case ftDateTime: {
      // The half millisecond in r * 1000.5 gives odd records a fractional value, such as 1000.5 ms
      // past midnight for record 1.
      const double v = (738000.0 + r) * 86400000.0 + r * 1000.5;
      std::memcpy(at, &v, 8);
      return true;
    }
    case ftLargeint: {
      const int64_t v = r == 2 ? INT64_MIN : int64_t(r) << 40;
      std::memcpy(at, &v, 8);
      return true;
    }
    case ftBytes:
      // RAW is filled to its full width without a terminator; the bytes wrap at 256, so record 9
      // starts with 279 - 256 = 23.
      for (int i = 0; i < f.width; ++i) at[i] = uint8_t(r * 31 + i);
      return true;
    default:
      return false;
  }
}

struct TFilterTable {
  TQuorDataManager* dm = nullptr;
  fuzz::TFuzzDataset ds;
};

// Table `name` of the scratch folder with 12 records, open for the whole run.
void MakeTable(TQuorDatabaseManager* manager, const std::string& name, bool autoIndexes, TFilterTable& out) {
  TQuorDataManager* dm = zrGetDataManager(name, manager);
  dm->CreateTable(kFields, {}, 1000, autoIndexes);
  TQuorDataManager::Free(dm);
  // The dataset gets its table name before its address goes to ConnectDataset. It lives beside the
  // manager in TFilterTable so that it lasts as long as the connection.
  out.ds = fuzz::TFuzzDataset(name);
  dm = zrGetDataManager(name, manager);
  if (dm->ConnectDataset(&out.ds) != kOpenOk) throw Exception("fuzz_filter: cannot open " + name);
  for (int r = 0; r < 12; ++r) {
    // PutValue writes no terminators and relies on these zeroed bytes. Fields it declines keep the
    // NULL state InitRecord gave them.
    std::vector<uint8_t> rec(size_t(dm->Layout().BufferSize()), 0);
    dm->Layout().InitRecord(rec.data(), dm->NextRecordId());
    for (const TFieldHeader& f : dm->FieldHeaders())
      if (!IsBlobFieldCode(f.type) && PutValue(f, r, FieldData(rec.data(), f))) dm->Layout().SetNull(rec.data(), f, false);
    dm->zrAddBLOBRecord();
    dm->zrAppendRecord(rec.data(), 0);
  }
  out.dm = dm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Declared before the tables, so at exit the folder is destroyed after them.
  static fuzz::ScratchDir dir("filter");
  static TFilterTable tables[2];
  static bool ready = [] {
    FormatSettings() = TFormatSettings::Russian();
    TQuorDatabaseManager* manager = GetDatabaseManager(dir.File(""));
    MakeTable(manager, "S", false, tables[0]);
    MakeTable(manager, "I", true, tables[1]);
    return true;
  }();
  (void)ready;
  if (size < 1) return 0;
  // A first byte of 5 picks table "I" (bit 2) with option bit 0 set; bits 3 to 7 are ignored.
  TFilterTable& t = tables[(data[0] >> 2) & 1];
  TSearchTable search(t.dm);
  TSearchParser parser(search);
  parser.SetOptions(TFilterOptions(data[0] & 3));
  try {
    // The explicit length keeps zero bytes inside the text; an input of one byte parses the empty
    // expression.
    parser.Parse(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    parser.Evaluate();
  } catch (const Exception&) {
    return 0;  // a syntax error or a value the field cannot take, with its message
  }
  // Reached only when Evaluate went through the table without raising, so an exception from
  // MatchRecord on one record counts as a disagreement. Aborting makes the fuzzer report and keep
  // the input.
  for (int32_t r = 0; r < t.dm->RecordCount(); ++r) {
    bool one;
    try {
      one = parser.MatchRecord(t.dm->GetRecordPtr(r));
    } catch (const Exception& e) {
      std::cerr << "MatchRecord raised where Evaluate did not: " << e.Message() << "\n";
      std::abort();
    }
    if (one != bool(parser.Result()[r])) {
      std::cerr << "record " << r << ": MatchRecord " << one << ", Evaluate " << !one << "\n";
      std::abort();
    }
  }
  return 0;
}
