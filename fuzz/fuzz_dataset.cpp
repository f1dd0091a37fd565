// The dataset over table T of a folder database, as the programs meet it: the viewer's grid and
// qdb read every field of every record through the platform's field objects, the tester sets
// every field from text and posts. Input: as fuzz_table (16-bit little-endian lengths of T.dat,
// T.idx and T.bif, those files, then T.bdf; a file of no bytes is not written).
// Read pass: open read-only, every field of up to 256 records read as text, as a variant and
// through its native buffer, in physical order, and the first records in each index's order.
// Write pass: open read-write, append a record with every field set from text, edit the first
// record the same way, delete the last one, close; then read everything once more.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/QuorDatabase.h"
#include "engine/database/Registries.h"
#include "engine/dataset/QuorTable.h"
#include "fuzz/FuzzSupport.h"
#include "platform/db/Fields.h"
#include "platform/rtl/Exceptions.h"

using namespace quor;

namespace {

constexpr const char* kAlias = "fuzz";

// Texts the programs set fields from: a number, a date and time in the short format, and texts
// longer than any small string field.
const char* const kTexts[] = {"7", "-32768", "01.02.2003", "12:34:56", "01.02.2003 04:05:06", "1,5", "True",
                              "\xC8\xE2\xE0\xED\xEE\xE2 \xC8\xE2\xE0\xED",  // ANSI Cyrillic
                              "a long text that is longer than most string fields of a results table, well past forty"};

void ReadRecord(TQuorTable& t) {
  for (int i = 0; i < t.FieldCount(); ++i) {
    TField* f = t.Fields(i);
    try {
      (void)f->IsNull();
      (void)f->AsString();
      (void)f->AsVariant();
      std::vector<uint8_t> native(size_t(std::max(f->DataSize(), 0)) + 16, 0);
      (void)f->GetData(native.data());
    } catch (const Exception&) {
      // A value that does not convert is refused with its message.
    }
  }
}

// Records read per pass: enough for every page of a fuzzed table, few enough to keep it quick.
void ReadPass(TQuorTable& t, int records) {
  int n = 0;
  for (t.First(); !t.Eof() && n < records; t.Next(), ++n) ReadRecord(t);
  for (t.Last(); !t.Bof() && n < records + 8; t.Prior(), ++n) ReadRecord(t);
}

void SetEveryField(TQuorTable& t, int round) {
  for (int i = 0; i < t.FieldCount(); ++i) {
    TField* f = t.Fields(i);
    if (f->ReadOnly() || f->FieldKind() != fkData) continue;
    try {
      f->SetAsString(kTexts[size_t(i + round) % std::size(kTexts)]);
    } catch (const Exception&) {
    }
  }
}

bool OpenTable(TQuorTable& t, bool readOnly) {
  t.SetDatabaseName(kAlias);
  t.SetTableName("T");
  t.SetPassword("fuzz");
  t.SetReadOnly(readOnly);
  try {
    t.Open();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Every field read in physical order and in the order of each index; false when T is refused.
bool ReadEverything() {
  TQuorTable t;
  if (!OpenTable(t, true)) return false;
  try {
    ReadPass(t, 256);
    std::vector<std::string> names;
    for (int i = 0; i < t.IndexDefs().Count() && i < 3; ++i) names.push_back(t.IndexDefs()[i].Name());
    for (const std::string& name : names) {
      t.SetIndexName(name);
      ReadPass(t, 16);
    }
  } catch (const Exception&) {
  }
  try {
    t.Close();
  } catch (const Exception&) {
  }
  return true;
}

// A change the table refused leaves the dataset browsing again, whatever the cancel says.
void CancelQuietly(TQuorTable& t) {
  try {
    t.Cancel();
  } catch (const Exception&) {
  }
}

void WriteEverything() {
  TQuorTable t;
  if (!OpenTable(t, false)) return;
  try {
    t.Append();
    SetEveryField(t, 0);
    t.Post();
  } catch (const Exception&) {
    CancelQuietly(t);
  }
  try {
    t.First();
    if (!t.Eof()) {
      t.Edit();
      SetEveryField(t, 3);
      t.Post();
    }
  } catch (const Exception&) {
    CancelQuietly(t);
  }
  try {
    t.Last();
    if (!t.Bof() && t.RecordCount() > 1) t.Delete();
  } catch (const Exception&) {
  }
  try {
    t.Close();
  } catch (const Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ScratchDir dir("dataset");
  // Encrypted tables run their password trial for a minimum time unless the ticks move on.
  static const bool ticks = (fuzz::UseJumpingTicks(), true);
  (void)ticks;
  if (!fuzz::WriteTableFiles(dir, data, size)) return 0;
  try {
    TQuorDatabase db;
    db.SetDirectory(dir.File(""));
    db.SetDatabaseName(kAlias);
    db.SetConnected(true);
    if (ReadEverything()) {
      WriteEverything();
      ReadEverything();
    }
  } catch (const Exception&) {
  }
  FinalizeEngine();
  return 0;
}
