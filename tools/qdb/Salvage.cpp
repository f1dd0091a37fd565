/*
 * Saves what can still be read from a damaged container and words a reason for what it gives up.
 * Source::Read grades pages as sound, damaged or missing; the directory and page-map readers turn
 * those pages into files, each kept as bytes beside the state of the pages they came from.
 * TableSalvage::Run cuts a table's bytes into records, judges values by page state and
 * plausibility, and has SalvageBlobs fetch the BLOB values. The order matters: a page map is read
 * and its gaps filled before the file's bytes, and a table is run before its index definitions are
 * read, since these refer to its fields.
 */
#include "tools/qdb/Salvage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "engine/container/FreeSpaceManager.h"
#include "engine/container/QSFSPassword.h"
#include "engine/tables/QTblBlobs.h"
#include "engine/tables/QTblBytes.h"
#include "engine/tables/QTblCompress.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/db/BlobStream.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Strings.h"
#include "tools/qdb/ResultsSchema.h"

namespace quor::qdb {
namespace {

using enum TFieldCode;

std::string Str(int64_t v) { return std::to_string(v); }

// Unsigned, so that checksums can be compared, combined by XOR and shifted right without a sign
// bit getting in the way.
uint32_t GetU32(const uint8_t* p) { return static_cast<uint32_t>(GetI32(p)); }

// Storage width a field type must have, -1 for the types whose width comes from their size.
int32_t FixedWidth(uint8_t type) {
  switch (static_cast<TFieldCode>(type)) {
    case ftSmallint: case ftWord: case ftBoolean: return 2;
    case ftInteger: return 4;
    case ftFloat: case ftCurrency: case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftLargeint: return 8;
    // BLOB fields take no bytes in the record itself; their values are looked up by record number
    // and BLOB column in SalvageBlobs.
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: return 0;
    case ftString: case ftBytes: case ftWideString: return -1;
    // Kept apart from -1 so that callers can tell an unknown type code, which is damage, from a
    // type whose width varies.
    default: return -2;
  }
}

bool SoundName(const std::string& name, size_t maxLength) {
  if (name.empty() || name.size() > maxLength) return false;
  // The loop variable is unsigned on purpose: as signed characters, Cyrillic letters would be
  // negative and fail the test against 0x20.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// Returns an empty string for a sound header, otherwise a phrase that Run appends to "field header
// N is damaged: ".
std::string FieldHeaderProblem(const TFieldHeader& f) {
  if (!SoundName(f.name, kMaxStoredNameLength)) return "its name is damaged";
  const int32_t fixed = FixedWidth(f.type);
  if (fixed == -2) return "its type code " + Str(f.type) + " is unknown";
  if (fixed >= 0 && f.width != fixed) return "its width " + Str(f.width) + " does not fit its type";
  // Text widths include the terminating zero: 2 is one character and its zero, 4 the same in
  // two-byte characters. The field CLASS of size 20, for example, is stored with width 21.
  const int32_t least = f.type == FieldCode(ftString) ? 2 : f.type == FieldCode(ftWideString) ? 4 : 1;
  if (fixed == -1 && (f.width < least || f.width > 65535)) return "its width " + Str(f.width) + " does not fit its type";
  return std::string();
}

// In Windows-1251 the main Russian alphabet fills 0xC0 to 0xFF, while the letter yo stands apart
// at 0xA8 and 0xB8.
bool IsCyrillic(unsigned char c) { return c >= 0xC0 || c == 0xA8 || c == 0xB8; }

bool IsLatin(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether a stored text looks as typed: no control characters, no character the code page
// lacks, and no word mixing Latin and Cyrillic letters (a flipped high bit turns one into the
// other).
bool TypedCharacter(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return false;
  // strchr would also find the terminating zero of the list, but a zero byte has already been
  // refused by the line above.
  if (c < 0x80) return std::strchr("`^~|{}\\<>_@#$%&*=[]", c) == nullptr;
  // Of the code page's upper half only letters, the numero sign, guillemets, dashes, typographic
  // quotes and the no-break space turn up in names and titles.
  return c >= 0xC0 || std::strchr("\xA8\xB8\xB9\xAB\xBB\x96\x97\x93\x94\x91\x92\x84\xA0", c) != nullptr;
}

// A text must end with a zero inside its field; one that fills the whole width is taken as
// damaged. An empty text passes. The mixing test catches a flip such as 0x41 (Latin A) to 0xC1, a
// Cyrillic letter, inside a Latin word.
bool PlausibleText(const uint8_t* p, int32_t width) {
  const void* end = std::memchr(p, 0, size_t(width));
  if (!end) return false;
  const int32_t n = int32_t(static_cast<const uint8_t*>(end) - p);
  bool latin = false, cyrillic = false;
  // Runs one step past the text with a zero in place of a character, so the last word is closed
  // and tested like the others. Any character that is no letter ends a word, so Latin and Cyrillic
  // on either side of a digit are allowed.
  for (int32_t i = 0; i <= n; ++i) {
    const unsigned char c = i < n ? p[i] : 0;
    if (i < n && !TypedCharacter(c)) return false;
    if (IsLatin(c)) latin = true;
    else if (IsCyrillic(c)) cyrillic = true;
    else {
      if (latin && cyrillic) return false;
      latin = cyrillic = false;
    }
  }
  return true;
}

// Whether a value holds what its type can hold (values of types without limits always do).
bool PlausibleValue(const TFieldHeader& f, const uint8_t* p) {
  switch (static_cast<TFieldCode>(f.type)) {
    case ftString: return PlausibleText(p, f.width);
    case ftBoolean: return GetI32(p) == 0 || (p[0] <= 1 && p[1] == 0);
    // Only infinities and NaNs can be told from real values here. A flipped bit that leaves a
    // finite number passes, which is why Run lists records on damaged pages separately.
    case ftFloat: case ftCurrency: {
      double v;
      std::memcpy(&v, p, 8);
      return std::isfinite(v);
    }
    case ftDate: {
      const int32_t day = GetI32(p);
      return day >= 657072 && day <= 767011;  // years 1800 to 2100
    }
    case ftTime: {
      const int32_t ms = GetI32(p);
      return ms >= 0 && ms < 86400000;
    }
    case ftDateTime: {
      double v;
      std::memcpy(&v, p, 8);
      // The same day range as ftDate in milliseconds, 86400000 to a day. The upper bound uses
      // 767012 so that the whole of day 767011 is let in.
      return std::isfinite(v) && v >= 657072.0 * 86400000 && v <= 767012.0 * 86400000;
    }
    default: return true;
  }
}

}  // namespace

// Does not throw for a bad page but reports it through state and why. The data of a page with a
// failed checksum is kept, since callers can still check its entries or values one by one.
SourcePage Source::Read(int32_t p) {
  SourcePage page;
  const int32_t ps = pf_.PageSize();
  std::vector<uint8_t> raw(static_cast<size_t>(ps));
  int32_t got = 0;
  try {
    got = pf_.StreamRead(pf_.PageOffset(p), raw.data(), ps);
  } catch (const std::exception&) {
    got = 0;
  }
  // A short or failed read returns before the state is set to Sound, with no data and no link to
  // follow.
  if (got < ps) {
    page.why = "page " + Str(p) + " lies beyond the end of the file";
    return page;
  }
  const uint8_t* h = raw.data();
  page.next = GetI32(h + kPhNextPageNo);
  page.type = h[kPhPageType];
  page.data.assign(raw.begin() + kPageHeaderSize, raw.end());
  const uint8_t checksumType = h[kPhChecksumType];
  const uint32_t stored = GetU32(h + kPhDataChecksum);
  page.state = PageState::Sound;
  // A page with another checksum type has nothing to compare and keeps the state Sound.
  if (checksumType == kChecksumXor || checksumType == kChecksumCrc16) {
    // The checksum covers the bytes as stored, so it has to be computed before the decryption
    // below changes them.
    const uint32_t computed = PageChecksum(checksumType, page.data.data(), Usable());
    if (computed != stored) {
      page.state = PageState::Damaged;
      // With XOR, a single changed byte shows its flipped bits in the same byte lane of the
      // checksum. A byte at offset 6 changed from 0x41 to 0xC1 gives 0x00800000, lane 2. A CRC
      // does not locate the byte this way, so 0 switches off the lane checks that use diff.
      page.diff = checksumType == kChecksumXor ? computed ^ stored : 0;
      page.why = "page " + Str(p) + ": checksum mismatch";
    }
  }
  if (h[kPhEncryptionType] == kEncryptionAES) {
    try {
      DecryptBuffer(pf_.ContainerKey(), page.data.data(), Usable());
    } catch (const std::exception&) {
      page.state = PageState::Missing;
      page.why = "page " + Str(p) + " cannot be decrypted";
    }
  } else if (h[kPhEncryptionType] != kEncryptionNone) {
    page.state = PageState::Damaged;
    page.why = "page " + Str(p) + " has an unknown encryption type";
  }
  return page;
}

// Reads the header alone, so that page-map entries can be tested without loading and checking
// whole pages. The result 0 stands for a page whose header cannot be read.
uint8_t Source::TypeOf(int32_t p) {
  uint8_t h[kPageHeaderSize];
  try {
    if (pf_.StreamRead(pf_.PageOffset(p), h, kPageHeaderSize) < kPageHeaderSize) return 0;
  } catch (const std::exception&) {
    return 0;
  }
  return h[kPhPageType];
}

// The items in item order; `onDamagedPage` tells which come from a page whose checksum failed.
std::vector<TDirItem> ReadDirectory(Source& src, std::vector<std::string>& problems, std::vector<bool>& onDamagedPage) {
  TPageFileManager& pf = src.Pf();
  const int32_t perPage = src.Usable() / kDirItemSize;
  const int32_t itemCount = pf.DirItemCount();
  std::vector<TDirItem> items;
  // Pages already visited; a damaged link that leads back into the chain ends the walk instead of
  // reading the same items again.
  std::set<int32_t> seen;
  int32_t p = pf.FirstDirPageNo();
  for (int32_t j = 0; j < pf.DirPageCount() && int32_t(items.size()) < itemCount; ++j) {
    if (!src.InRange(p) || !seen.insert(p).second) {
      problems.push_back("directory page " + Str(j) + " of the chain is page " + Str(p) +
                         ", not a page of the container: the items after it are lost");
      break;
    }
    SourcePage page = src.Read(p);
    // A missing page has no link to the next one, so the chain cannot be followed further.
    if (page.state == PageState::Missing) {
      problems.push_back("directory " + page.why + ": the items after it are lost");
      break;
    }
    if (page.state == PageState::Damaged) problems.push_back("directory " + page.why + "; its items are checked one by one");
    // A wrong page type is only noted. The items are still loaded, because the type byte itself
    // may be what was damaged.
    if (page.type != kPageTypeDirectory)
      problems.push_back("directory page " + Str(p) + " has page type " + Str(page.type));
    for (int32_t s = 0; s < perPage && int32_t(items.size()) < itemCount; ++s) {
      items.push_back(TDirItem::Load(page.data.data() + size_t(s) * kDirItemSize));
      // Pushed together with the item, so both vectors keep the same length and index.
      onDamagedPage.push_back(page.state == PageState::Damaged);
    }
    p = page.next;
  }
  return items;
}

// On a damaged directory page a name must also look typed: a flipped bit leaves a character
// nobody names files with.
bool SoundItemName(const std::string& name, bool onDamagedPage) {
  if (name.empty() || name.size() > 259) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == '\\' || c == '/' || c == 0x7F) return false;
    // The underscore is exempt because TypedCharacter, made for names and titles, refuses it,
    // while file names may well contain it.
    if (onDamagedPage && c != '_' && !TypedCharacter(c)) return false;
  }
  return true;
}

// Follows the page-map chain of a file, taking each entry only when it names a data page;
// the others stay unknown (-1) for FillMapGaps.
// With `sizeKnown` false (a damaged size), the chain is followed as far as its entries name data
// pages, and the size becomes what they hold.
void ReadPageMap(Source& src, SalvagedFile& f, bool sizeKnown) {
  const int32_t usable = src.Usable();
  const int32_t entries = usable / 4;
  // Both counts round up. With 4000 usable bytes a map page has 1000 entries, and a file of 9000
  // bytes needs (9000 + 3999) / 4000 = 3 data pages and one map page. Without a trusted size, the
  // container's page count bounds the walk.
  const int64_t dataCount = sizeKnown ? (f.item.Size + usable - 1) / usable : int64_t(src.PageCount());
  const int64_t mapCount = (dataCount + entries - 1) / entries;
  std::set<int32_t> seenMaps;
  int32_t p = f.item.FirstMapPageNo;
  for (int64_t j = 0; j < mapCount; ++j) {
    if (!src.InRange(p) || !seenMaps.insert(p).second) {
      f.problems.push_back("page-map page " + Str(j) + " is page " + Str(p) + ", not a page of the container");
      break;
    }
    SourcePage map = src.Read(p);
    if (map.state == PageState::Missing) {
      f.problems.push_back("page map: " + map.why);
      break;
    }
    if (map.state == PageState::Damaged) f.problems.push_back("page map: " + map.why + "; its entries are checked one by one");
    else if (map.type != kPageTypePageMap)
      f.problems.push_back("page-map page " + Str(p) + " has page type " + Str(map.type));
    bool ended = false;
    for (int32_t e = 0; e < entries && int64_t(f.pageNos.size()) < dataCount; ++e) {
      const int32_t d = GetI32(map.data.data() + size_t(e) * 4);
      // An entry is believed only if the page it names calls itself a data page, which holds up
      // even when the map page failed its checksum.
      const bool looksRight = src.InRange(d) && src.TypeOf(d) == kPageTypeData;
      if (!sizeKnown && !looksRight) {
        ended = true;
        break;
      }
      if (!looksRight)
        f.problems.push_back("page-map entry " + Str(int64_t(f.pageNos.size())) + " reads " + Str(d) + ", not a data page");
      // The -1 keeps the entry's place: a page's position in this list gives its offset in the
      // file, so dropping an entry would shift the bytes after it.
      f.pageNos.push_back(looksRight ? d : -1);
    }
    // With a damaged size, the end of the chain is the expected way to finish and is no problem to
    // report. With a known size, a bad link is reported at the top of the loop.
    if (ended || (!sizeKnown && !src.InRange(map.next))) break;
    p = map.next;
  }
  if (!sizeKnown) {
    f.sizeGuessed = true;
    // Rounded up to whole pages, so the end may hold bytes that were never part of the file. Run
    // allows for this through sizeGuessed.
    f.item.Size = int64_t(f.pageNos.size()) * usable;
    f.problems.push_back("its size is damaged: read as the " + Str(int64_t(f.pageNos.size())) +
                         " data pages its page map names");
    return;
  }
  if (int64_t(f.pageNos.size()) < dataCount) {
    f.problems.push_back("the page map lists " + Str(int64_t(f.pageNos.size())) + " of the " + Str(dataCount) +
                         " data pages: bytes from " + Str(int64_t(f.pageNos.size()) * usable) + " on are lost");
    // Padded to the full count, so that the later steps see one entry for each data page the size
    // calls for and can mark the rest as lost.
    f.pageNos.resize(size_t(dataCount), -1);
  }
}

// An unknown entry between two known ones is taken as the page after the one before it when
// that page is a data page no other file lists, since files grow by consecutive pages.
void FillMapGaps(Source& src, SalvagedFile& f, const std::set<int32_t>& claimed) {
  const int32_t usable = src.Usable();
  // Works from the front, so a page filled in serves as the base for the next gap. The list 10,
  // -1, -1, 13 becomes 10, 11, 12, 13 if both pages qualify; in 10, -1, 15 the gap stays, since 15
  // is not 11 + 1.
  for (size_t i = 0; i < f.pageNos.size(); ++i) {
    if (f.pageNos[i] >= 0) continue;
    // The first page has none before it to count from, so it cannot be guessed.
    const int32_t guess = i > 0 && f.pageNos[i - 1] > 0 ? f.pageNos[i - 1] + 1 : -1;
    const bool fits = i + 1 >= f.pageNos.size() || f.pageNos[i + 1] < 0 || f.pageNos[i + 1] == guess + 1;
    if (fits && src.InRange(guess) && !claimed.count(guess) && src.TypeOf(guess) == kPageTypeData) {
      f.problems.push_back("data page " + Str(int64_t(i)) + " taken as page " + Str(guess) +
                           ", the page after the one before it");
      f.pageNos[i] = guess;
    } else if (int64_t(i) * usable < f.item.Size) {
      // The range is inclusive and ends with the file: with 4000 usable bytes and a size of 9000,
      // page 2 is reported as bytes 8000 to 8999.
      f.problems.push_back("data page " + Str(int64_t(i)) + " is unknown: bytes " + Str(int64_t(i) * usable) + " to " +
                           Str(std::min<int64_t>(f.item.Size, (int64_t(i) + 1) * usable) - 1) + " are lost");
    }
  }
}

// Expects pageNos to cover the file's size, as ReadPageMap leaves it, and FillMapGaps to have run
// already, since entries still at -1 are given up here.
void ReadFileBytes(Source& src, SalvagedFile& f) {
  const int32_t usable = src.Usable();
  // Bytes of lost pages stay zero, so the offsets of everything after them remain right. Zeros
  // alone therefore prove nothing; the page states tell lost bytes from real ones.
  f.bytes.assign(size_t(f.item.Size), 0);
  f.pages.resize(f.pageNos.size());
  for (size_t i = 0; i < f.pageNos.size(); ++i) {
    SourcePage& page = f.pages[i];
    if (f.pageNos[i] < 0) {
      page.why = "data page " + Str(int64_t(i)) + " of the file is unknown";
      continue;
    }
    page = src.Read(f.pageNos[i]);
    // A matching checksum says only that the page is intact, not that it belongs to a file's data,
    // so its contents are treated as doubtful.
    if (page.state == PageState::Sound && page.type != kPageTypeData) {
      page.state = PageState::Damaged;
      page.why = "page " + Str(f.pageNos[i]) + " has page type " + Str(page.type);
    }
    if (page.state != PageState::Missing) {
      const int64_t at = int64_t(i) * usable;
      // The last page is usually only partly used: at offset 8000 of a 9000-byte file, 1000 bytes
      // are copied.
      const int64_t len = std::min<int64_t>(usable, f.item.Size - at);
      std::memcpy(f.bytes.data() + at, page.data.data(), size_t(len));
    }
    // The bytes now live in the file's buffer; only state, diff and why are needed later, so the
    // page's copy is freed.
    page.data.clear();
    page.data.shrink_to_fit();
  }
}












// Reads header, fields, records and BLOBs in that order, because each step needs the one before.
// Returns false when nothing can be saved, with the reason in the report. Fields, BLOB columns and
// records are appended to members that are not emptied first, so an object is meant for one run.
bool TableSalvage::Run(TableReport& report) {
  const std::vector<uint8_t>& b = dat_.bytes;
  const int64_t size = int64_t(b.size());
  auto& out = report.lines;
  if (size < kTableHeaderSize) {
    out.push_back("the file holds " + Str(size) + " bytes, less than a table header: nothing to save");
    return false;
  }
  const bool headSound = StateOf(0, kTableHeaderSize) == PageState::Sound;
  if (!headSound) out.push_back("the table header lies on a damaged page (" + WhyAt(0, kTableHeaderSize) + "); its values are checked");
  // Header offsets used here: auto-increment counter at 0, primary key name at 4 with its length
  // byte first, field count at 28, record count at 32, version at 40, compression mode at 49 and
  // encryption flag at 50.
  int32_t headAutoInc = GetI32(b.data());
  int32_t headCount = GetI32(b.data() + 32);
  const int32_t n = GetI32(b.data() + 28);
  std::memcpy(&version, b.data() + 40, 8);
  // The length byte may be damaged, so it is capped at the longest name allowed before it is used.
  std::string pk(reinterpret_cast<const char*>(b.data() + 5), std::min<size_t>(b[4], kMaxStoredNameLength));
  if (SoundName(pk, kMaxStoredNameLength)) primaryKey = pk;
  else out.push_back("the primary key's name is damaged; it is called id");
  // Written as a negated range test so that a NaN, for which every comparison is false, is also
  // caught.
  if (!(version >= 1.0 && version <= kTableVersion)) {
    out.push_back("the format version is damaged; read as " + std::string("2.20"));
    version = kTableVersion;
  }
  // Encrypted values are copied as stored, with their check texts, once the password has shown
  // them sound: the target reads them with the same password.
  encrypted = b[50] == 1;
  if (encrypted && tablePassword.empty()) {
    out.push_back("the table is encrypted: give its password with --table-password to recover it");
    return false;
  }
  std::string fieldsWhy;
  int64_t badTypeAt = -1;  // a type code found damaged
  // The count is limited before it is multiplied, and the product is 64-bit, so a wild value can
  // neither overflow nor lead the loop past the end of the file.
  const bool countSound = n >= 0 && n <= 4096 && kTableHeaderSize + int64_t(n) * kFieldHeaderSize <= size;
  if (countSound) {
    for (int32_t i = 0; i < n && fieldsWhy.empty(); ++i) {
      const uint8_t* p = b.data() + kTableHeaderSize + size_t(i) * kFieldHeaderSize;
      TFieldHeader f;
      f.name.assign(reinterpret_cast<const char*>(p + 1), std::min<size_t>(p[0], kMaxStoredNameLength));
      f.type = p[21];
      f.width = GetI32(p + 24);
      f.required = p[28] != 0;
      const std::string why = FieldHeaderProblem(f);
      if (!why.empty()) {
        fieldsWhy = "field header " + Str(i) + " is damaged: " + why;
        // Remembers the type byte's offset in the file, so that the page's checksum difference can
        // later be tested against this one byte.
        if (FixedWidth(f.type) == -2) badTypeAt = kTableHeaderSize + int64_t(i) * kFieldHeaderSize + 21;
      }
      fields.push_back(std::move(f));
    }
  } else {
    fieldsWhy = "the field count " + Str(n) + " is damaged";
  }
  if (fieldsWhy.empty()) {
    // Run here for its exception alone; the layout itself is computed again below, once the fields
    // are settled.
    try {
      (void)TRecordLayout::Compute(fields, version);
    } catch (const Exception&) {
      fieldsWhy = "the fields add up to a record longer than a table allows";
    }
  }
  if (!fieldsWhy.empty()) {
    fields.clear();
    // The results table's layout is known, so its records can be read without its headers.
    if (AnsiSameText(report.name, kResultsTable) && (!countSound || n == int32_t(std::size(kResultFields)))) {
      for (const TResultField& r : kResultFields) {
        TFieldHeader f;
        f.name = r.name;
        f.type = static_cast<uint8_t>(r.type);
        // Enough for the types now in kResultFields: strings get one byte for the zero, so CLASS
        // is 21 wide, and the one integer gets 4. A field of another type added there needs its
        // width added here.
        f.width = r.type == quor::ftString ? r.size + 1 : 4;
        fields.push_back(f);
      }
      out.push_back(fieldsWhy + "; read with the fields of a results table");
    } else {
      out.push_back(fieldsWhy + ": the records cannot be told apart, nothing saved");
      return false;
    }
  }
  for (size_t i = 0; i < fields.size(); ++i)
    if (IsBlobFieldCode(fields[i].type)) blobFields.push_back(int(i));
  compression = b[49];
  if (!blobFields.empty() && compression > 3) {
    out.push_back("the BLOB compression mode " + Str(compression) + " is damaged: the BLOB values cannot be read");
    compression = 0;
  }
  // The record loop uses each field's fieldNo and offset, which are not assigned in this method,
  // so the layout has to be computed over fields before that loop.
  const TRecordLayout layout = TRecordLayout::Compute(fields, version);
  const int32_t nFields = int32_t(fields.size());
  const int64_t h = kTableHeaderSize + int64_t(nFields) * kFieldHeaderSize;
  const int32_t r = layout.recordSize;
  // Counts only whole records; a remainder shorter than one record at the end is left out.
  int64_t held = size > h ? (size - h) / r : 0;
  // Pages taken for a damaged size end where the page does, not where the records do.
  if (dat_.sizeGuessed && headSound && headCount >= 0) held = std::min<int64_t>(held, headCount);
  // A count above what the file holds is cut to it, and a negative one becomes 0. A count that is
  // too low is kept, and the records beyond it are still examined below and marked as such.
  if (headCount < 0 || headCount > held) {
    out.push_back("the header counts " + Str(headCount) + " records, the file holds " + Str(held));
    headCount = int32_t(std::min<int64_t>(std::max(headCount, 0), held));
  }
  const bool autoIncSound = headSound && headAutoInc >= 0;
  // The first record with a given id keeps it. Later duplicates and damaged ids wait in needId
  // until all good ids are known, so that a new id cannot clash with one further on.
  std::set<int32_t> ids;
  std::vector<int32_t> needId;
  // Records per damaged page with the fields emptied there, for the lane check below.
  std::map<size_t, std::vector<size_t>> onDamagedPage;
  std::map<size_t, int> emptiedOnPage;
  std::map<size_t, bool> explained;
  // A damaged type code accounts for its page's damage as a damaged value does.
  if (badTypeAt >= 0 && StateOf(badTypeAt, 1) == PageState::Damaged) {
    const size_t pageIdx = size_t(badTypeAt / usable_);
    ++emptiedOnPage[pageIdx];
    const uint32_t d = dat_.pages[pageIdx].diff;
    // The lane is taken from the offset in the file, which equals the lane within the page as long
    // as usable_ is a multiple of four.
    const int lane = int(badTypeAt % 4);
    const uint8_t x = uint8_t(d >> (8 * lane));
    // The type byte explains the page's damage if the difference lies in its lane alone and
    // undoing it gives a known type code.
    if (x != 0 && (d & ~(0xFFu << (8 * lane))) == 0 && FixedWidth(uint8_t(b[size_t(badTypeAt)] ^ x)) != -2)
      explained[pageIdx] = true;
  }
  for (int64_t rec = 0; rec < held; ++rec) {
    const int64_t off = h + rec * r;
    const uint8_t* p = b.data() + off;
    const PageState st = StateOf(off, r);
    // Beyond the counted records, a record of nothing but zeros is unused space and not a loss, so
    // it is not reported.
    if (rec >= headCount && std::all_of(p, p + r, [](uint8_t c) { return c == 0; })) continue;
    // A record is given up only when all pages under it are missing; with some of it readable, its
    // fields are judged one by one. At offset 3900 with 300 bytes a record and 4000 to a page, it
    // lies on pages 0 and 1.
    const bool allMissing = st == PageState::Missing && [&] {
      for (int64_t i = off / usable_; i <= (off + r - 1) / usable_ && i < int64_t(dat_.pages.size()); ++i)
        if (dat_.pages[size_t(i)].state != PageState::Missing) return false;
      return true;
    }();
    if (allMissing) {
      out.push_back("record " + Str(rec) + " lost: " + WhyAt(off, r));
      ++report.lost;
      continue;
    }
    if (encrypted) {
      // The check text vouches for the whole record, wherever its bytes lie.
      std::vector<uint8_t> plain(p, p + layout.dataSize);
      bool sound = false;
      try {
        DecryptBuffer(tablePassword, plain.data(), layout.dataSize);
        const std::string text = BufferCrcText(plain.data(), layout.dataSize);
        const uint8_t* stored = p + layout.CheckTextOffset();
        // The check text is stored behind a length byte, which leaves kCheckTextSize - 1 bytes for
        // the text itself.
        const size_t len = std::min<size_t>(text.size(), kCheckTextSize - 1);
        sound = stored[0] == len && len > 0 && std::memcmp(stored + 1, text.data(), len) == 0;
      } catch (const std::exception&) {
        sound = false;
      }
      if (!sound) {
        out.push_back("record " + Str(rec) + " lost: its encrypted values fail their check text" +
                      (st == PageState::Sound ? std::string(" (a wrong table password?)") : " (" + WhyAt(off, r) + ")"));
        ++report.lost;
        continue;
      }
    }
    SavedRecord s;
    s.recNo = int32_t(rec);
    s.bytes.assign(p, p + r);
    s.fieldNull.resize(size_t(nFields));
    // A null flag can excuse a strange value only if the flag itself lies on a sound page.
    const bool nullsSound = StateOf(off + layout.NullOffset(), layout.nullBytes) == PageState::Sound;
    for (const TFieldHeader& f : fields) {
      s.fieldNull[size_t(f.fieldNo)] = layout.IsNull(p, f);
      const int64_t at = off + f.offset;
      const PageState fs = StateOf(at, f.width);
      // Bytes on a missing page were never read, so the field is emptied without looking. On a
      // damaged page the value decides, and on a sound page it is accepted as it stands.
      bool bad = fs == PageState::Missing;
      if (encrypted) bad = false;  // verified whole by its check text
      else if (fs == PageState::Damaged && !(s.fieldNull[size_t(f.fieldNo)] && nullsSound))
        bad = !PlausibleValue(f, p + f.offset);
      if (bad) {
        s.emptied.push_back(f.fieldNo);
        // The bytes in s.bytes are left as read; from here on the null flag is what says that the
        // field is empty.
        s.fieldNull[size_t(f.fieldNo)] = true;
        if (fs == PageState::Damaged) {
          const size_t pageIdx = size_t(at / usable_);
          ++emptiedOnPage[pageIdx];
          // A single damaged byte: the checksum's difference has one nonzero byte, in the lane of
          // that byte; the value accounts for the damage when flipping back one of its bytes in
          // that lane makes it sound.
          const uint32_t d = dat_.pages[pageIdx].diff;
          for (int lane = 0; lane < 4; ++lane) {
            const uint8_t x = uint8_t(d >> (8 * lane));
            // Goes on only when the whole difference sits in this one lane. For 0x00800000 that is
            // lane 2 with x = 0x80, and the loop below then flips the bytes at offsets 2, 6, 10
            // and so on, one at a time.
            if (x == 0 || (d & ~(0xFFu << (8 * lane))) != 0) continue;
            std::vector<uint8_t> v(p + f.offset, p + f.offset + f.width);
            for (int32_t k = 0; k < f.width; ++k) {
              if ((at + k) % 4 != lane) continue;
              v[size_t(k)] ^= x;
              if (PlausibleValue(f, v.data())) explained[pageIdx] = true;
              // The same XOR again puts the byte back, so each trial changes a single byte.
              v[size_t(k)] ^= x;
            }
          }
        }
      }
    }
    const int64_t idAt = off + layout.IdOffset();
    const PageState idState = StateOf(idAt, 4);
    s.id = layout.RecordId(p);
    // An id on a damaged page is also refused when it exceeds a sound counter: with the counter at
    // 40, a flipped bit may turn 40 into 1064. On a sound page such an id is kept, and the counter
    // is raised below.
    bool idBad = idState == PageState::Missing || s.id <= 0 || ids.count(s.id) != 0 ||
                 (idState == PageState::Damaged && autoIncSound && s.id > headAutoInc);
    if (idBad) {
      s.newId = true;
      // The record is pushed at the end of the loop body, so the current size is the index it will
      // get.
      needId.push_back(int32_t(records.size()));
    } else {
      ids.insert(s.id);
    }
    if (st == PageState::Damaged)
      for (int64_t i = off / usable_; i <= (off + r - 1) / usable_; ++i)
        if (dat_.pages[size_t(i)].state == PageState::Damaged) onDamagedPage[size_t(i)].push_back(records.size());
    records.push_back(std::move(s));
  }
  // A failure of every record points to the password more than to the pages, so the table is
  // reported as a whole instead of being saved empty.
  if (encrypted && records.empty() && report.lost > 0) {
    out.push_back("no record passes its check text: the table password is wrong, or every record is damaged");
    return false;
  }
  // Comes before the report lines are made, because failed BLOB values add to each record's
  // emptied list.
  if (!blobFields.empty()) SalvageBlobs(out);
  const int32_t countedRecords = headCount;
  // The set is ordered, so its last element is the highest id. With a counter of 40 and a highest
  // id of 43, the first renumbered record gets 44.
  autoInc = std::max(autoIncSound ? headAutoInc : 0, ids.empty() ? 0 : *ids.rbegin());
  for (int32_t i : needId) records[size_t(i)].id = ++autoInc;

  // What the user is told, record by record.
  std::set<size_t> unverified;
  // A damaged page is cleared only when exactly one value was emptied on it and that value
  // explains the checksum difference. Otherwise the damage may lie in any record there, and those
  // with nothing emptied are listed for checking by hand.
  for (const auto& [pageIdx, recs] : onDamagedPage) {
    // Encrypted records were each verified by their check text.
    if (encrypted || (emptiedOnPage[pageIdx] == 1 && explained[pageIdx])) continue;
    for (size_t i : recs)
      if (records[i].emptied.empty()) unverified.insert(i);
  }
  // Each saved record is counted once, as emptied, unverified or sound; lost ones were counted in
  // the record loop and are not in this list.
  for (size_t i = 0; i < records.size(); ++i) {
    const SavedRecord& s = records[i];
    const int64_t off = h + int64_t(s.recNo) * r;
    std::string line;
    if (!s.emptied.empty()) {
      line = "record " + Str(s.recNo) + " (id " + Str(s.id) + "): saved with ";
      for (size_t k = 0; k < s.emptied.size(); ++k)
        line += (k ? ", " : "") + fields[size_t(s.emptied[k])].name;
      // Empty when the record's own pages are sound and only a BLOB value failed, hence the care
      // with the separator.
      std::string why = WhyAt(off, r);
      if (!s.blobWhy.empty()) why += (why.empty() ? "" : "; ") + s.blobWhy;
      line += " empty (" + why + ")";
      ++report.emptied;
    } else if (unverified.count(i)) {
      line = "record " + Str(s.recNo) + " (id " + Str(s.id) + "): saved; it lies on a damaged page (" + WhyAt(off, r) +
             ") but no value looks damaged: check it by hand";
      ++report.unverified;
    } else {
      ++report.sound;
    }
    if (s.recNo >= countedRecords)
      line += std::string(line.empty() ? "record " + Str(s.recNo) + " (id " + Str(s.id) + "): saved" : ";") +
              " it lies beyond the " + Str(countedRecords) + " records the header counts (an append that did not finish, or a damaged count)";
    if (s.newId) line += std::string(line.empty() ? "record " + Str(s.recNo) + ": saved" : ";") + " its record id was damaged, it gets id " + Str(s.id);
    if (!line.empty()) out.push_back(line);
  }
  return true;
}

namespace {

// Deflate expands its input by at most about 1032 times: a larger stated size is damage.
constexpr int64_t kMaxDeflateRatio = 1032;

// The image inside a T.bif of the current format; false when it does not inflate whole. Zlib's
// own checksum over the image vouches for every byte of it.
bool InflateBlobInfo(const std::vector<uint8_t>& file, std::vector<uint8_t>& image) {
  // The file starts with the image's size in four bytes, followed by the zlib stream, so anything
  // under five bytes holds no stream.
  if (file.size() < 5) return false;
  const int64_t bound = int64_t(file.size() - 4) * kMaxDeflateRatio + 64;
  // The stated size may be damaged, so it is clamped before it is used: a file of 1004 bytes can
  // give at most 1000 * 1032 + 64 = 1032064. A wild number therefore cannot ask for a huge buffer.
  const int64_t stated = GetI32(file.data());
  size_t size = size_t(std::clamp<int64_t>(stated, kBlobFileHeaderSize, bound));
  std::unique_ptr<uint8_t[]> out;
  if (!zrDecompressBuffer(file.data() + 4, file.size() - 4, out, clFastest, size) || size < size_t(kBlobFileHeaderSize))
    return false;
  image.assign(out.get(), out.get() + size);
  return true;
}

}  // namespace

// The caller must have made sure that the info file is present and not empty. When no image can be
// had, the reason goes to the report and the result is false.
bool TableSalvage::BlobImage(std::vector<uint8_t>& image, std::vector<std::string>& out) const {
  const std::vector<uint8_t>& b = bif->bytes;
  if (version < kVersionCompressedBif) {
    // Stored plain, with nothing that vouches for it: only sound pages are taken.
    if (bif->StateOf(0, int64_t(b.size()), usable_) != PageState::Sound) {
      out.push_back("the BLOB info file lies on damaged pages and has no checksum of its own");
      return false;
    }
    image = b;
    return true;
  }
  if (InflateBlobInfo(b, image)) return true;
  // One flipped byte: the XOR page checksum names its lane and the bits; of the bytes in that
  // lane, the one whose repair makes the image inflate with its checksum is it.
  std::vector<uint8_t> trial = b;
  for (size_t i = 0; i < bif->pages.size(); ++i) {
    const SourcePage& page = bif->pages[i];
    if (page.state != PageState::Damaged) continue;
    for (int lane = 0; lane < 4; ++lane) {
      const uint8_t x = uint8_t(page.diff >> (8 * lane));
      if (x == 0 || (page.diff & ~(0xFFu << (8 * lane))) != 0) continue;
      // With 4000 usable bytes, page 1 and lane 2 give the offsets 4002, 4006 and so on. Each
      // trial inflates the whole file, so a damaged page costs up to a quarter of its size in
      // attempts.
      const size_t from = i * size_t(usable_), to = std::min(b.size(), from + size_t(usable_));
      for (size_t at = from + size_t(lane); at < to; at += 4) {
        trial[at] ^= x;
        if (InflateBlobInfo(trial, image)) {
          out.push_back("the BLOB info file: the damaged byte at offset " + Str(int64_t(at)) +
                        " was put right (" + page.why + "); the repaired file passes its own checksum");
          return true;
        }
        trial[at] ^= x;
      }
    }
  }
  std::string why;
  for (const SourcePage& page : bif->pages)
    if (page.state != PageState::Sound) why += (why.empty() ? "" : "; ") + page.why;
  out.push_back("the BLOB info file cannot be read" + (why.empty() ? std::string() : " (" + why + ")") +
                ": no BLOB value can be told apart");
  return false;
}

// Needs the records, BLOB columns, version, compression mode and password flag that Run has set.
// Gives each record one entry per BLOB column, in the order of blobFields, and notes in the record
// why a value was lost.
void TableSalvage::SalvageBlobs(std::vector<std::string>& out) {
  const int32_t k = int32_t(blobFields.size());
  TzrBlobStore store;
  std::string lost;  // why every value is lost, when it is
  if (!bif || bif->bytes.empty()) {
    lost = "the BLOB info file is missing";
  } else {
    std::vector<uint8_t> image;
    if (!BlobImage(image, out)) {
      lost = "the BLOB info file is damaged";
    } else {
      try {
        store.LoadImage(image.data(), image.size(), k);
        // A block size over 16777216 bytes is treated as damage. It is thrown inside the try block
        // so that it shares the handling of an image that does not load.
        if (store.BlockSize() > (1 << 24)) throw Exception("block size " + Str(store.BlockSize()));
      } catch (const Exception& e) {
        out.push_back("the BLOB info does not hold together (" + e.Message() + "): no BLOB value can be told apart");
        lost = "the BLOB info file is damaged";
        // Drops whatever was loaded before the failure, so the record count used below does not
        // come from a broken image.
        store.Clear();
      }
    }
  }
  if (lost.empty()) blockSize = store.BlockSize();
  const std::vector<uint8_t> none;
  // A missing data file is read as an empty one: each value then fails the test against the end of
  // the data before bdf is dereferenced.
  const std::vector<uint8_t>& data = bdf ? bdf->bytes : none;
  if (!bdf && store.RecordCount() > 0) out.push_back("the BLOB data file is missing");
  std::set<size_t> failedPages;  // pages of T.bdf under a value that failed

  // One value, verified end to end by its check text; empty `why` when it came back.
  auto readValue = [&](const TzrBLOBHeader& h, std::vector<uint8_t>& value) -> std::string {
    // Sums the room in all parts as 64-bit numbers, to be compared with the stored size before
    // anything is reserved or copied.
    int64_t total = 0;
    for (const TzrBLOBPart& p : h.parts) {
      if (p.first < 0 || p.count <= 0) return "its BLOB header is damaged";
      total += int64_t(p.count) * blockSize;
    }
    if (h.storedSize <= 0 || total < h.storedSize || h.plainSize < 0) return "its BLOB header is damaged";
    // Sizes that cannot go together are refused before a buffer is made from them: uncompressed
    // data cannot be longer than its stored form, and in mode clFastest the deflate bound applies.
    if (compression == clNone ? h.plainSize > h.storedSize
                              : compression == clFastest && int64_t(h.plainSize) > int64_t(h.storedSize) * kMaxDeflateRatio + 64)
      return "its BLOB header is damaged";
    std::vector<uint8_t> stored;
    stored.reserve(size_t(h.storedSize));
    std::string pagesWhy;
    for (const TzrBLOBPart& p : h.parts) {
      const int64_t from = int64_t(p.first) * blockSize;
      // The last part is usually not full. With blocks of 512, parts of 3 and 2 blocks and 2100
      // bytes stored, the first gives 1536 bytes and the second the remaining 564.
      const int64_t want = std::min<int64_t>(int64_t(p.count) * blockSize, h.storedSize - int64_t(stored.size()));
      if (want <= 0) break;
      if (from + want > int64_t(data.size())) return "its BLOB blocks lie beyond the end of the BLOB data file";
      stored.insert(stored.end(), data.begin() + from, data.begin() + from + want);
      for (int64_t i = from / usable_; i <= (from + want - 1) / usable_ && i < int64_t(bdf->pages.size()); ++i)
        if (bdf->pages[size_t(i)].state != PageState::Sound) {
          failedPages.insert(size_t(i));
          if (pagesWhy.find(bdf->pages[size_t(i)].why) == std::string::npos)
            pagesWhy += (pagesWhy.empty() ? "" : "; ") + bdf->pages[size_t(i)].why;
        }
    }
    const std::string where = pagesWhy.empty() ? std::string() : ", BLOB data " + pagesWhy;
    try {
      // Decryption covers the compressed bytes, so it has to come before decompression.
      if (encrypted) DecryptBuffer(tablePassword, stored.data(), h.storedSize);
    } catch (const std::exception&) {
      return "its BLOB value cannot be decrypted" + where;
    }
    if (compression == clNone) {
      // The stored form may be longer than the value, so the rest is cut off before the check text
      // is computed.
      value.assign(stored.begin(), stored.begin() + h.plainSize);
    } else {
      std::unique_ptr<uint8_t[]> plain;
      size_t size = size_t(h.plainSize);
      if (h.plainSize == 0 || !zrDecompressBuffer(stored.data(), stored.size(), plain, compression, size) ||
          size != size_t(h.plainSize))
        return "its BLOB value cannot be decompressed" + where;
      value.assign(plain.get(), plain.get() + size);
    }
    bool same = false;
    try {
      const std::string computed = BufferCrcText(value.data(), int(value.size()));
      const std::string text = h.CheckText().substr(0, 12);
      // Only as many characters as were computed are compared, since the stored text may be
      // longer. An empty computed text would match anything and therefore counts as a failure.
      same = !computed.empty() && text.size() >= computed.size() && text.compare(0, computed.size(), computed) == 0;
    } catch (const std::exception&) {
      same = false;
    }
    if (!same) return "its BLOB value fails its check text" + where;
    // The engine takes a value that starts like a framed bitmap for one and drops its first
    // bytes: such a value cannot be stored again as it is.
    TBlobMemoryStream probe;
    probe.Bytes() = value;
    if (TQuorDataManager::IsStreamGraphic(probe)) return "its BLOB value starts like a framed bitmap and cannot be stored again unchanged";
    return std::string();
  };

  for (SavedRecord& s : records) {
    s.blobs.assign(size_t(k), {});
    std::string why;
    for (int32_t j = 0; j < k; ++j) {
      const int f = blobFields[size_t(j)];
      // A value already marked null is no loss when the BLOB files cannot be used, so it is not
      // reported as emptied.
      const bool markedEmpty = s.fieldNull[size_t(f)];
      std::string vwhy;
      if (!lost.empty()) {
        if (!markedEmpty) vwhy = lost;
      } else if (s.recNo >= store.RecordCount()) {
        if (!markedEmpty) vwhy = "it has no BLOB record";
      } else {
        const TzrBLOBHeader& h = store.Header(s.recNo, j);
        // A header without parts stands for an empty value: nothing is read, and the field is not
        // reported as lost.
        if (h.partCount > 0) {
          const std::set<size_t> before = failedPages;
          vwhy = readValue(h, s.blobs[size_t(j)]);
          // Only the pages of values that failed count as their damage.
          if (vwhy.empty()) failedPages = before;
          else s.blobs[size_t(j)].clear();
        }
      }
      if (!vwhy.empty()) {
        s.emptied.push_back(f);
        if (why.find(vwhy) == std::string::npos) why += (why.empty() ? "" : "; ") + vwhy;
      }
      // The null flag follows the value, as the dataset keeps it; encrypted records keep theirs
      // as stored, since it lies among their encrypted bytes.
      if (!encrypted) s.fieldNull[size_t(f)] = s.blobs[size_t(j)].empty();
    }
    s.blobWhy = why;
  }
  if (bdf)
    for (size_t i = 0; i < bdf->pages.size(); ++i)
      if (bdf->pages[i].state != PageState::Sound && !failedPages.count(i))
        out.push_back("the BLOB data file: " + bdf->pages[i].why + "; every value on it passed its check text");
}

// 0 when the bytes do not start like a table; 1 a table with sound field headers; 2 one with the
// fields of the results table.
int TableKind(const std::vector<uint8_t>& b) {
  // Judges bytes alone, without page states, and is stricter than Run: one unsound field header is
  // enough for 0, and a table without fields does not count.
  if (b.size() < size_t(kTableHeaderSize)) return 0;
  const int32_t n = GetI32(b.data() + 28);
  double version;
  std::memcpy(&version, b.data() + 40, 8);
  if (n < 1 || n > 4096 || !(version >= 1.0 && version <= kTableVersion) ||
      kTableHeaderSize + int64_t(n) * kFieldHeaderSize > int64_t(b.size()))
    return 0;
  // Starts true only if the field count matches, which also keeps the index into kResultFields
  // below within its bounds, as the comparison is skipped once results is false.
  bool results = n == int32_t(std::size(kResultFields));
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* p = b.data() + kTableHeaderSize + size_t(i) * kFieldHeaderSize;
    TFieldHeader f;
    f.name.assign(reinterpret_cast<const char*>(p + 1), std::min<size_t>(p[0], kMaxStoredNameLength));
    f.type = p[21];
    f.width = GetI32(p + 24);
    if (!FieldHeaderProblem(f).empty()) return 0;
    results = results && AnsiSameText(f.name, kResultFields[i].name);
  }
  return results ? 2 : 1;
}

// Expects a table that Run has already filled, since columns are stored as field numbers. Reads
// definitions only, not the index contents. autoIndexes is only ever cleared here, so the caller
// sets its starting value.
std::vector<TTableIndexDef> SalvageIndexDefs(const SalvagedFile& idx, const TableSalvage& table, int32_t usable,
                                             bool& autoIndexes, std::vector<std::string>& notes) {
  std::vector<TTableIndexDef> defs;
  const std::vector<uint8_t>& b = idx.bytes;
  constexpr size_t kHead = 16;
  if (b.size() < kHead) return defs;
  if (idx.StateOf(0, int64_t(b.size()), usable) != PageState::Sound) {
    // The definitions come first: what lies before the first unsound page can still be read.
    notes.push_back("the index file lies on damaged pages; the index definitions on them are lost");
  }
  const int32_t count = GetI32(b.data() + 4);
  const bool withOptions = table.version > kVersionOptionsByte;
  const auto& fields = table.fields;
  size_t pos = kHead;
  // Tests the length first, so page states are asked only for bytes that exist. Each piece is
  // passed through this before it is read, and the first failure ends the list, because the
  // entries have no fixed length to skip by.
  auto sound = [&](size_t from, size_t length) {
    return from + length <= b.size() && idx.StateOf(int64_t(from), int64_t(length), usable) == PageState::Sound;
  };
  if (!sound(0, kHead) || count < 0 || count > 10000) return defs;
  bool allRead = true, otherAutomatic = false;
  for (int32_t k = 0; k < count; ++k) {
    // Becomes true again only when the last definition has been read to its end, so any break
    // leaves it false. A count of 0 never enters the loop and counts as all read.
    allRead = false;
    if (!sound(pos, kShortNameSize + 4)) break;
    const std::string name(reinterpret_cast<const char*>(b.data() + pos + 1),
                           std::min<size_t>(b[pos], kMaxStoredNameLength));
    pos += kShortNameSize;
    const int32_t n = GetI32(b.data() + pos);
    pos += 4;
    if (n < 1 || n > 64) break;
    const size_t bits = (size_t(n) + 7) / 8;
    // Ten columns need two bytes for each bitmap, so the remainder is 40 + 4 + 2 bytes, plus 1
    // where the version has an options byte, 47 in all.
    const size_t rest = size_t(n) * 4 + 2 * bits + 2 + (withOptions ? 1 : 0);
    if (!sound(pos, rest)) break;
    std::vector<int32_t> nos;
    for (int32_t i = 0; i < n; ++i) nos.push_back(GetI32(b.data() + pos + size_t(i) * 4));
    pos += size_t(n) * 4;
    const uint8_t* asc = b.data() + pos;
    const uint8_t* ci = asc + bits;
    pos += 2 * bits;
    const uint8_t caseInsAll = b[pos++], descAll = b[pos++];
    // Versions without the options byte get the same information from the two flags just read.
    const uint8_t options = withOptions ? b[pos++] : uint8_t((descAll ? kIndexOptDescending : 0) |
                                                            (caseInsAll ? kIndexOptCaseInsensitive : 0));
    allRead = k + 1 == count;
    // An index named after the primary key does not show that the table has automatic indexes; any
    // other name starting with @ does.
    if (!name.empty() && name[0] == '@' && !AnsiSameText(name, "@" + table.primaryKey)) otherAutomatic = true;
    if (name.empty() || name[0] == '@' || name[0] == '$') continue;
    bool ok = SoundName(name, kMaxFieldNameLength);
    TTableIndexDef d;
    d.name = name;
    d.options = options;
    for (int32_t i = 0; i < n && ok; ++i) {
      const int32_t f = nos[size_t(i)];
      // The number -1 stands for the primary key, which is not in the field list. Other numbers
      // must name an existing field of a type that can be a key.
      ok = f >= -1 && f < int32_t(fields.size()) && (f < 0 || IsKeyFieldCode(fields[size_t(f)].type));
      if (!ok) break;
      const std::string field = f < 0 ? table.primaryKey : fields[size_t(f)].name;
      const auto append = [&](std::string& list) { list += (list.empty() ? "" : ";") + field; };
      append(d.fields);
      // The two bitmaps read in opposite senses: a clear bit in the first means descending, a set
      // bit in the second means case-insensitive. Column 9 is bit 1 of byte 1 in each.
      if (!(asc[i / 8] & (1u << (i % 8)))) append(d.descFields);
      if (ci[i / 8] & (1u << (i % 8))) append(d.caseInsFields);
    }
    // One bad column drops the whole index, since an index over the remaining columns would be a
    // different one. Reading goes on with the next definition.
    if (ok) defs.push_back(std::move(d));
    else notes.push_back("index " + name + " names fields the table does not have: not made again");
  }
  // Switched off only on full evidence: if part of the list could not be read, an automatic index
  // may be among the lost entries, and the caller's value stands.
  if (allRead && !otherAutomatic) autoIndexes = false;
  return defs;
}

}  // namespace quor::qdb
