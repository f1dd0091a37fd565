/*
 * Keeps a table's records in the order of each index, and reads and writes the definitions and
 * orders as the bytes of the index file. A TzrKey compares two records, or turns one into bytes
 * that memcmp orders the same way; a quicksort over either fills the index's array with record
 * numbers. Later changes to single records move single entries, found by binary search through the
 * same key. The records come from an IRecordSource that may page them in, so one that must outlast
 * other reads is locked. An index a change did not update is marked not built, and its array means
 * nothing until BuildIndex sorts it again.
 */
#include "engine/tables/QTblIndexes.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/database/EngineRoutines.h"
#include "engine/tables/QTblBytes.h"
#include "engine/tables/QTblCollation.h"
#include "platform/os/Clock.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/IntArrays.h"
#include "platform/rtl/Strings.h"

namespace quor {

namespace {

// Change counter (4 bytes), number of stored indexes (4) and version as a double (8); the
// definitions start right after.
constexpr size_t kIndexFileHeadSize = 16;
constexpr char kTemporaryIndexPrefix[] = "$_IDX_";
// Above this the sort reads the records for every comparison instead of keeping keys.
constexpr size_t kMaxSortKeyBytes = size_t(512) << 20;

// Only < is used, so a NaN comes out equal to every other double. No byte string can reproduce
// that, which is why SortKey refuses a record with a NaN in its key.
template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// Little-endian whatever the host: 258 is stored as 02 01 00 00.
void PutInt32(std::vector<uint8_t>& out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

// Length of a zero-terminated value within its field width.
size_t AnsiLength(const uint8_t* p, int32_t width) {
  // A value that fills its field has no terminator, so the width itself is then the length. A
  // width of zero or less gives 0 and reads nothing.
  const void* z = std::memchr(p, 0, static_cast<size_t>(width > 0 ? width : 0));
  return z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - p) : static_cast<size_t>(width > 0 ? width : 0);
}
// Record images need not keep wide values aligned, so they are copied out.
std::u16string WideValue(const uint8_t* p, int32_t width) {
  // The width counts bytes, so an odd last byte is left out: width 7 gives 3 units.
  const size_t units = static_cast<size_t>(width > 0 ? width / 2 : 0);
  std::u16string s;
  s.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    const char16_t c = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

// Date-times are milliseconds since day 0; keys compare them rounded to whole milliseconds
// (half to even, as the runtime rounds). Values a damaged file may hold beyond the 64-bit range
// saturate so that they keep their order; NaN sorts first.
int64_t DateTimeMs(const uint8_t* p) {
  // 2^63 is exact as a double, while the largest int64 is not and would round up to it. So the
  // upper test must be >=, and -2^63 itself still converts normally.
  constexpr double kTwo63 = 9223372036854775808.0;
  const double ms = std::nearbyint(LoadValue<double>(p));
  if (std::isnan(ms) || ms < -kTwo63) return std::numeric_limits<int64_t>::min();
  if (ms >= kTwo63) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(ms);
}

// A record of the cache whose page stays in place while this lives.
class TLockedRecord {
 public:
  TLockedRecord(IRecordSource& source, int32_t recNo) : source_(source), recNo_(recNo) {
    source_.GetRecordPtr(recNo_);  // brings the page in, so that it can be locked
    source_.LockRecordPage(recNo_);
    // The pointer is taken again after locking, because only now does the lock keep the page under
    // it in place.
    record_ = source_.GetRecordPtr(recNo_);
  }
  ~TLockedRecord() { source_.UnlockRecordPage(recNo_); }
  TLockedRecord(const TLockedRecord&) = delete;
  TLockedRecord& operator=(const TLockedRecord&) = delete;
  const uint8_t* Get() const { return record_; }

 private:
  IRecordSource& source_;
  int32_t recNo_;
  const uint8_t* record_ = nullptr;
};

// Quicksort around the middle entry; the smaller part recurses so the depth stays logarithmic
// (the two parts are disjoint, so the order of sorting them does not change the result).
// withPivot(rec, partition) hands partition the pivot record's bytes for the length of one pass;
// compare(rec, pivot) orders an entry against them.
template <typename WithPivot, typename Compare>
void QuickSortEntries(std::vector<int32_t>& a, WithPivot&& withPivot, Compare&& compare) {
  // A lambda cannot name itself, so it receives itself as `self` in order to recurse.
  auto sort = [&](auto&& self, int32_t l, int32_t r) -> void {
    while (l < r) {
      int32_t i = l, j = r;
      // The pivot is held by its bytes, not by its position, because the swaps of this pass may
      // move its entry elsewhere.
      withPivot(a[static_cast<size_t>((l + r) / 2)], [&](const uint8_t* pivot) {
        do {
          while (compare(a[static_cast<size_t>(i)], pivot) < 0) ++i;
          while (compare(a[static_cast<size_t>(j)], pivot) > 0) --j;
          // Entries equal to the pivot stop both scans and are swapped too. That keeps the scans
          // inside the range, and stepping both indexes even when i equals j lets the pass end.
          if (i <= j) {
            std::swap(a[static_cast<size_t>(i)], a[static_cast<size_t>(j)]);
            ++i;
            --j;
          }
        } while (i <= j);
      });
      // Here j < i, and an entry left between them is already in its place. For keys 3, 1, 2 the
      // pivot is 1: the pass swaps 3 and 1, ends with i = 1 and j = 0, and only the pair 3, 2 is
      // left to sort. As the recursion takes the smaller part, a million entries need about twenty
      // nested calls at most.
      if (j - l < r - i) {
        if (l < j) self(self, l, j);
        l = i;
      } else {
        if (i < r) self(self, i, r);
        r = j;
      }
    }
  };
  // An empty list gives r = -1, so the loop does not start.
  sort(sort, 0, static_cast<int32_t>(a.size()) - 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Definitions and keys

TIndexInfo IndexHeaderType::Info() const {
  TIndexInfo info;
  info.name = name;
  info.fieldNos = fieldNos;
  // These lists carry the bits of the single parts only. caseInsAll and descAll travel beside
  // them, and the TzrKey constructor combines both.
  for (int i = 0; i < PartCount(); ++i) {
    info.ascending.push_back(AscendingBit(i));
    info.caseInsensitive.push_back(CaseInsBit(i));
  }
  info.caseInsAll = caseInsAll != 0;
  info.descAll = descAll != 0;
  info.options = options;
  info.temporary = Temporary();
  return info;
}

// A negative fieldNo stands for the record id, which has no field header, so type, offset and case
// setting stay at their defaults. For stored fields the header values are copied, so a key must be
// made anew when the fields or their layout change.
void TzrKey::AddPart(int32_t fieldNo, bool ascending, bool caseIns, const std::vector<TFieldHeader>& fields) {
  Part p;
  p.fieldNo = fieldNo;
  p.ascending = ascending;
  if (fieldNo >= 0) {
    if (static_cast<size_t>(fieldNo) >= fields.size())
      throw Exception("TzrKey - key field number " + std::to_string(fieldNo) + " out of range, field count = " +
                      std::to_string(fields.size()));
    const TFieldHeader& f = fields[static_cast<size_t>(fieldNo)];
    p.type = f.type;
    p.offset = f.offset;
    p.width = f.width;
    p.nullByte = f.NullByte();
    p.nullMask = f.NullMask();
    p.caseInsensitive = caseIns;
  }
  parts_.push_back(p);
}

// A negative or too large partCount means all parts; a smaller one makes a key of the leading
// parts only. descAll forces every part down rather than reversing it: a part already marked
// descending stays descending.
TzrKey::TzrKey(const IndexHeaderType& header, const std::vector<TFieldHeader>& fields, const TRecordLayout& layout,
               int partCount)
    : idOffset_(layout.IdOffset()), nullOffset_(layout.NullOffset()) {
  const int n = partCount < 0 || partCount > header.PartCount() ? header.PartCount() : partCount;
  for (int i = 0; i < n; ++i)
    AddPart(header.fieldNos[static_cast<size_t>(i)], header.AscendingBit(i) && !header.descAll,
            header.CaseInsBit(i) || header.caseInsAll, fields);
}

// Follows the same rules as the constructor from a header, but tolerates short lists: a part
// without an entry counts as ascending and case-sensitive.
TzrKey::TzrKey(const TIndexInfo& info, const std::vector<TFieldHeader>& fields, const TRecordLayout& layout,
               int partCount)
    : idOffset_(layout.IdOffset()), nullOffset_(layout.NullOffset()) {
  const int count = static_cast<int>(info.fieldNos.size());
  const int n = partCount < 0 || partCount > count ? count : partCount;
  for (int i = 0; i < n; ++i) {
    const size_t k = static_cast<size_t>(i);
    AddPart(info.fieldNos[k], (k < info.ascending.size() ? info.ascending[k] : true) && !info.descAll,
            (k < info.caseInsensitive.size() && info.caseInsensitive[k]) || info.caseInsAll, fields);
  }
}

// Makes a key of one ascending, case-sensitive part; field number -1 gives a key on the record id.
TzrKey TzrKey::ForField(int32_t fieldNo, const std::vector<TFieldHeader>& fields, const TRecordLayout& layout) {
  TzrKey key;
  key.idOffset_ = layout.IdOffset();
  key.nullOffset_ = layout.NullOffset();
  key.AddPart(fieldNo, true, false, fields);
  return key;
}

// Answers below, equal to or above 0 as x sorts before, with or after y. Nulls must be dealt with
// before the call, as Compare does, because the bytes are read as plain values. With the partial
// switch the two sides are not interchangeable: x is the value searched for, y the record's value.
int zrCompareFieldValues(uint8_t type, const uint8_t* x, const uint8_t* y, int32_t width, bool caseInsensitive,
                         TKeySwitches sw) {
  switch (static_cast<TFieldCode>(type)) {
    case TFieldCode::ftString: {
      const std::string_view a(reinterpret_cast<const char*>(x), AnsiLength(x, width));
      const std::string_view b(reinterpret_cast<const char*>(y), AnsiLength(y, width));
      return TzrCollation::Instance().CompareAnsi(a, b, caseInsensitive || sw.caseInsensitive,
                                                  sw.partial ? static_cast<int>(a.size()) : -1);
    }
    case TFieldCode::ftSmallint:
      return Sign(LoadValue<int16_t>(x), LoadValue<int16_t>(y));
    case TFieldCode::ftInteger:
    case TFieldCode::ftAutoInc:
      return Sign(LoadValue<int32_t>(x), LoadValue<int32_t>(y));
    case TFieldCode::ftLargeint:
      return Sign(LoadValue<int64_t>(x), LoadValue<int64_t>(y));
    case TFieldCode::ftWord:
      return Sign(LoadValue<uint16_t>(x), LoadValue<uint16_t>(y));
    case TFieldCode::ftBoolean:
      // Any non-zero byte is true, so 1 and 255 are equal; SortKey reduces the byte in the same
      // way.
      return Sign(x[0] != 0, y[0] != 0);
    case TFieldCode::ftFloat:
    case TFieldCode::ftCurrency:
      return Sign(LoadValue<double>(x), LoadValue<double>(y));
    case TFieldCode::ftDate:
      // Whole day numbers: the exact switch changes nothing.
      return Sign(LoadValue<int32_t>(x), LoadValue<int32_t>(y));
    case TFieldCode::ftTime:
      return Sign(LoadValue<int32_t>(x), LoadValue<int32_t>(y));
    case TFieldCode::ftDateTime:
      // Two date-times one millisecond apart differ by more than the 1e-8 day tolerance, so both
      // the tolerant and the exact comparison come down to the rounded millisecond counts.
      return Sign(DateTimeMs(x), DateTimeMs(y));
    case TFieldCode::ftWideString: {
      const std::u16string a = WideValue(x, width);
      std::u16string b = WideValue(y, width);
      // Cutting y to the length of x makes a prefix match count as equal: "ab" matches "abcd",
      // while "abcd" does not match "ab".
      if (sw.partial && b.size() > a.size()) b.resize(a.size());
      return TzrCollation::Instance().CompareWide(a, b, caseInsensitive || sw.caseInsensitive);
    }
    default:  // ftBCD: no order
      return 0;
  }
}

// The first part that differs decides. A null sorts before every value in an ascending part and
// after every value in a descending one, and two nulls are equal, so the next part decides.
// SortKey must keep to the same order, since SortIndex may use either of them for the same index.
int TzrKey::Compare(const uint8_t* x, const uint8_t* y, TKeySwitches sw) const {
  for (const Part& p : parts_) {
    if (p.fieldNo < 0) {
      // p.ascending is not consulted here, and SortKey does not invert these bytes either.
      const int c = Sign(LoadValue<int32_t>(x + idOffset_), LoadValue<int32_t>(y + idOffset_));
      if (c) return c;
      continue;
    }
    const bool nx = (x[nullOffset_ + p.nullByte] & p.nullMask) != 0;
    const bool ny = (y[nullOffset_ + p.nullByte] & p.nullMask) != 0;
    int c;
    if (nx && ny) continue;
    if (ny) c = 1;
    else if (nx) c = -1;
    else c = zrCompareFieldValues(p.type, x + p.offset, y + p.offset, p.width, p.caseInsensitive, sw);
    if (c) return p.ascending ? c : -c;
  }
  return 0;
}

// Must give exactly the number of bytes SortKey writes, as SortByKeys spaces its buffer by this
// value. A string field of width 20 followed by an integer field takes (1 + 20) + (1 + 4) = 26
// bytes.
int TzrKey::SortKeySize() const {
  int size = 0;
  for (const Part& p : parts_) {
    if (p.fieldNo < 0) {
      size += 4;
      continue;
    }
    size += 1;  // null marker
    switch (static_cast<TFieldCode>(p.type)) {
      case TFieldCode::ftString: size += p.width; break;
      case TFieldCode::ftSmallint:
      case TFieldCode::ftWord: size += 2; break;
      case TFieldCode::ftBoolean: size += 1; break;
      case TFieldCode::ftInteger:
      case TFieldCode::ftAutoInc:
      case TFieldCode::ftDate:
      case TFieldCode::ftTime: size += 4; break;
      case TFieldCode::ftLargeint:
      case TFieldCode::ftFloat:
      case TFieldCode::ftCurrency:
      case TFieldCode::ftDateTime: size += 8; break;
      case TFieldCode::ftBCD: break;  // no order
      // Types without a byte form, ftWideString among them, make the whole key unsuitable;
      // SortIndex then compares the records themselves.
      default: return -1;
    }
  }
  return size;
}

namespace {

// Big-endian with the sign bit flipped: memcmp order is signed order.
void PutOrdered(uint8_t*& out, uint64_t bits, int bytes, bool isSigned) {
  // In two bytes, -1 (FFFF) becomes 7F FF and 1 (0001) becomes 80 01, so -1 sorts first.
  if (isSigned) bits ^= uint64_t(1) << (8 * bytes - 1);
  for (int i = bytes - 1; i >= 0; --i) *out++ = static_cast<uint8_t>(bits >> (8 * i));
}

}  // namespace

// Writes the parts one after another so that memcmp over the whole key gives the order of Compare
// without switches. Answers false when a value has no such form; `out` may then be partly written
// and must not be used. `out` needs room for SortKeySize bytes.
bool TzrKey::SortKey(const uint8_t* record, uint8_t* out) const {
  const TzrCollation& collation = TzrCollation::Instance();
  for (const Part& p : parts_) {
    if (p.fieldNo < 0) {
      PutOrdered(out, static_cast<uint32_t>(LoadValue<int32_t>(record + idOffset_)), 4, true);
      continue;  // the record id ascends whatever the index says
    }
    uint8_t* start = out;
    // Decided before the value is looked at: a null part gets marker 0 and fixed zero bytes
    // whatever the field still holds, so two nulls give equal keys and any value, with marker 1,
    // sorts above them.
    const bool isNull = (record[nullOffset_ + p.nullByte] & p.nullMask) != 0;
    *out++ = isNull ? 0 : 1;
    const uint8_t* v = record + p.offset;
    switch (static_cast<TFieldCode>(p.type)) {
      case TFieldCode::ftString: {
        // Ranks (of the upper-case letters when case is ignored); zeros after the end sort
        // shorter strings first, as rank 0 is the end of a string.
        const size_t len = isNull ? 0 : AnsiLength(v, p.width);
        for (size_t i = 0; i < len; ++i) {
          const uint8_t r = collation.Rank(v[i]);
          *out++ = p.caseInsensitive ? collation.UpperRank(r) : r;
        }
        // The padding also keeps the part at its full width, so that the next part starts at the
        // same offset in every key.
        std::memset(out, 0, static_cast<size_t>(p.width) - len);
        out += static_cast<size_t>(p.width) - len;
        break;
      }
      case TFieldCode::ftSmallint: PutOrdered(out, isNull ? 0 : static_cast<uint16_t>(LoadValue<int16_t>(v)), 2, !isNull); break;
      case TFieldCode::ftWord: PutOrdered(out, isNull ? 0 : LoadValue<uint16_t>(v), 2, false); break;
      case TFieldCode::ftBoolean: *out++ = !isNull && v[0] != 0; break;
      case TFieldCode::ftInteger:
      case TFieldCode::ftAutoInc:
      case TFieldCode::ftDate:
      case TFieldCode::ftTime: PutOrdered(out, isNull ? 0 : static_cast<uint32_t>(LoadValue<int32_t>(v)), 4, !isNull); break;
      case TFieldCode::ftLargeint: PutOrdered(out, isNull ? 0 : static_cast<uint64_t>(LoadValue<int64_t>(v)), 8, !isNull); break;
      // Goes through the same rounding and saturation as zrCompareFieldValues; otherwise the two
      // ways of sorting could disagree.
      case TFieldCode::ftDateTime: PutOrdered(out, isNull ? 0 : static_cast<uint64_t>(DateTimeMs(v)), 8, !isNull); break;
      case TFieldCode::ftFloat:
      case TFieldCode::ftCurrency: {
        double d = isNull ? 0.0 : LoadValue<double>(v);
        // Makes SortByKeys give up for the whole index, after which SortIndex compares records
        // instead.
        if (std::isnan(d)) return false;
        if (d == 0) d = 0.0;  // -0 equals 0
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        // For negative numbers a larger bit pattern means a smaller value, so all their bits are
        // inverted; positive ones only get the top bit set. The leading bytes become 3FFF for
        // -2.0, 400F for -1.0 and BFF0 for 1.0, which is their numeric order.
        bits = (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
        PutOrdered(out, isNull ? 0 : bits, 8, false);
        break;
      }
      case TFieldCode::ftBCD: break;
      default: return false;
    }
    // Inverting the null marker as well turns 0 into FF and 1 into FE, so nulls come last in a
    // descending part, as in Compare. The zero padding of strings becomes FF, which puts longer
    // strings before their own prefixes.
    if (!p.ascending)
      for (uint8_t* q = start; q < out; ++q) *q = static_cast<uint8_t>(~*q);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The index list

struct TzrIndexList::TIndex {
  IndexHeaderType header;
  // Derived from `header` and the field headers, and not updated with them: it has to be made
  // again when either changes.
  TzrKey key;
  TzrIndexArray array;
  // True while `array` holds the records in key order. While false the array may be outdated or
  // just filler, and BuildIndex must run before positions in it are used.
  bool built = false;
};

std::unique_ptr<IIndexList> CreateIndexList(IRecordSource& source) { return std::make_unique<TzrIndexList>(source); }

// The source is kept by reference, so it must outlive the list.
TzrIndexList::TzrIndexList(IRecordSource& source) : source_(source) {}
// Defined here, where TIndex is complete, because destroying the list deletes its TIndex objects.
TzrIndexList::~TzrIndexList() = default;

void TzrIndexList::Clear() {
  list_.clear();
  // Counted apart from the list; SaveIndexFile refuses to write when the two differ, so every
  // change to the list has to change both.
  indexCount_ = 0;
}

// The entries are separate heap objects, so the reference stays valid when indexes are added, and
// ends with Clear.
TzrIndexList::TIndex& TzrIndexList::At(int index) const {
  if (index < 0 || index >= static_cast<int>(list_.size()))
    throw Exception("TzrIndexList - index number out of range, index = " + std::to_string(index) +
                    ", indexCount = " + std::to_string(list_.size()));
  return *list_[static_cast<size_t>(index)];
}

const IndexHeaderType& TzrIndexList::Header(int index) const { return At(index).header; }
const TzrIndexArray& TzrIndexList::Array(int index) const { return At(index).array; }
TIndexInfo TzrIndexList::IndexInfo(int index) const { return At(index).header.Info(); }
bool TzrIndexList::IsBuilt(int index) const { return At(index).built; }
// Changes the flag alone: the old array stays until BuildIndex sorts again.
void TzrIndexList::MarkNotBuilt(int index) { At(index).built = false; }
int32_t TzrIndexList::EntryCount(int index) const { return At(index).array.Count(); }
int32_t TzrIndexList::Entry(int index, int32_t position) const { return At(index).array.Get(position); }

int TzrIndexList::CompareRecords(int index, const uint8_t* x, const uint8_t* y) {
  return At(index).key.Compare(x, y);
}

// Case is ignored, the first match wins, and -1 means there is none.
int TzrIndexList::InternalGetIndexNo(const std::string& name) const {
  for (size_t i = 0; i < list_.size(); ++i) {
    if (!list_[i]) throw Exception("Error in TQuorDataManager.InternalGetIndexNo - Index header 0 pointer!");
    if (AnsiSameText(list_[i]->header.name, name)) return static_cast<int>(i);
  }
  return -1;
}

// Turns the three name lists and the options into one "up"/"down" and one "yes"/"no" per key
// field. An option set for the whole index overrides the lists, and a name in caseInsFields or
// descFields that is not a key field is ignored.
void TzrIndexList::AddIndex(const std::string& name, const std::string& fields, const std::string& caseInsFields,
                            const std::string& descFields, uint8_t options) {
  std::vector<std::string> names, caseIns, desc;
  SplitNameList(fields, names);
  SplitNameList(caseInsFields, caseIns);
  SplitNameList(descFields, desc);
  auto listed = [](const std::vector<std::string>& list, const std::string& n) {
    for (const auto& s : list)
      if (AnsiSameText(s, n)) return true;
    return false;
  };
  std::vector<std::string> upDown, yesNo;
  for (const auto& n : names) {
    upDown.push_back((options & kIndexOptDescending) || listed(desc, n) ? "down" : "up");
    yesNo.push_back((options & kIndexOptCaseInsensitive) || listed(caseIns, n) ? "yes" : "no");
  }
  InternalAddIndex(name, names, (options & kIndexOptDescending) != 0, (options & kIndexOptCaseInsensitive) != 0,
                   options, yesNo, upDown);
}

// All checks run before the index joins the list, so a refused definition leaves the list as it
// was. Only the sort at the end can fail later; the index then stays listed, marked as not built.
void TzrIndexList::InternalAddIndex(const std::string& name, const std::vector<std::string>& fieldNames,
                                    bool descAll, bool caseInsAll, uint8_t options,
                                    const std::vector<std::string>& yesNo, const std::vector<std::string>& upDown) {
  static const std::string where = "Error in TQuorDataManager.InternalAddIndex - ";
  if (name.empty()) throw Exception(where + "name is empty.");
  if (static_cast<int>(name.size()) > kMaxIndexNameLength)
    throw Exception(where + "name length > ." + std::to_string(kMaxIndexNameLength));
  if (fieldNames.empty()) throw Exception(where + "empty field name list");
  if (upDown.empty() || upDown.size() != fieldNames.size() || yesNo.size() != fieldNames.size())
    throw Exception(where + "empty sort orders list");
  if (InternalGetIndexNo(name) >= 0) throw Exception(where + "index \"" + name + "\" already exists!");

  auto idx = std::make_unique<TIndex>();
  IndexHeaderType& h = idx->header;
  const size_t n = fieldNames.size();
  h.options = options;
  h.name = name;
  // Every part starts as ascending, the unused bits of the last byte included, and the loop clears
  // the bits of descending parts. Nine parts take two bytes.
  h.ascBits.assign((n + 7) / 8, 0xFF);
  h.caseInsBits.assign((n + 7) / 8, 0);
  h.caseInsAll = caseInsAll ? 1 : 0;
  h.descAll = descAll ? 1 : 0;
  const auto& fields = source_.FieldHeaders();
  for (size_t i = 0; i < n; ++i) {
    const std::string& fname = fieldNames[i];
    // -2 means not found, since -1 is already the record id.
    int32_t fieldNo = -2;
    // The record id is a key part of its own kind; names of stored fields take the first match.
    if (AnsiSameText(fname, source_.PrimaryKeyName())) fieldNo = -1;
    else
      for (size_t k = 0; k < fields.size(); ++k)
        if (AnsiSameText(fields[k].name, fname)) {
          fieldNo = static_cast<int32_t>(k);
          break;
        }
    if (fieldNo == -2) throw Exception(where + "field \"" + fname + "\" not found!");
    // Part i has bit i % 8 of byte i / 8: part 10 is byte 1, mask 4.
    const uint8_t bit = static_cast<uint8_t>(1u << (i % 8));
    if (fieldNo >= 0) {
      const uint8_t type = fields[static_cast<size_t>(fieldNo)].type;
      if (!IsKeyFieldCode(type)) throw Exception(where + "unsupported field type!");
      if (upDown[i] == "down") h.ascBits[i / 8] = static_cast<uint8_t>(h.ascBits[i / 8] & ~bit);
      // Only string fields get the bit; for other types a "yes" is dropped without an error.
      if (yesNo[i] == "yes" && IsStringFieldCode(type)) h.caseInsBits[i / 8] |= bit;
    } else if (upDown[i] == "down") {
      h.ascBits[i / 8] = static_cast<uint8_t>(h.ascBits[i / 8] & ~bit);
    }
    h.fieldNos.push_back(fieldNo);
  }
  // Made only after the loop, because the key copies the parts the header has at this moment.
  idx->key = TzrKey(h, fields, source_.Layout());
  // Zeros are mere filler, one per record; the index counts as not built until it is sorted.
  idx->array.Assign(std::vector<int32_t>(static_cast<size_t>(source_.RecordCount()), 0));
  idx->built = false;
  list_.push_back(std::move(idx));
  ++indexCount_;
  // While deferBuild_ is set, whoever set it must build the index; LoadIndexFile does so for all
  // of its default indexes at once.
  if (!deferBuild_) BuildIndex(static_cast<int>(list_.size()) - 1);
}

std::string TzrIndexList::CreateTemporaryIndex(const std::string& fields, const std::string& descFields,
                                               const std::string& caseInsFields) {
  std::string name;
  // Repeats until the name is not taken, since InternalAddIndex refuses duplicates.
  do name = GetTemporaryName(kTemporaryIndexPrefix);
  while (InternalGetIndexNo(name) >= 0);
  AddIndex(name, fields, caseInsFields, descFields, 0);
  return name;
}

// The record id's index is added first and so gets number 0 in an empty list. With autoIndexes a
// string field "City" gets "@@City", which ignores case, and then "@City"; other key fields get
// only the second form.
void TzrIndexList::CreateDefaultIndexes(bool autoIndexes) {
  const std::string& pk = source_.PrimaryKeyName();
  AddIndex("@" + pk, pk, "", "", 0);
  if (!autoIndexes) return;
  for (const TFieldHeader& f : source_.FieldHeaders()) {
    const auto code = static_cast<TFieldCode>(f.type);
    if (code == TFieldCode::ftBytes || IsBlobFieldCode(f.type)) continue;
    if (IsStringFieldCode(f.type)) AddIndex("@@" + f.name, f.name, "", "", kIndexOptCaseInsensitive);
    AddIndex("@" + f.name, f.name, "", "", 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Searching and sorting

int32_t TzrIndexList::FindInsertPosition(int index, const uint8_t* x, int32_t count, TKeySwitches sw) {
  TIndex& idx = At(index);
  // Only the first `count` entries are searched; a negative or too large count means the whole
  // array.
  const int32_t c = count < 0 || count > idx.array.Count() ? idx.array.Count() : count;
  // x has to stay on the left of the comparison, because a partial search shortens the entry's
  // value to the length of x.
  return zrInsertionSearch(c, [&](int32_t p) { return idx.key.Compare(x, source_.ProbeRecordPtr(idx.array.Get(p)), sw); });
}

// x must carry the key under which the array now holds the record. For a changed record that means
// its old bytes, or the binary search ends in the wrong place.
int32_t TzrIndexList::FindPosition(TIndex& idx, int32_t recNo, const uint8_t* x, int32_t count) {
  const TzrIndexArray& a = idx.array;
  const int32_t c = count < 0 || count > a.Count() ? a.Count() : count;
  const int32_t at =
      zrInsertionSearch(c, [&](int32_t p) { return idx.key.Compare(x, source_.ProbeRecordPtr(a.Get(p))); });
  // The search may end at c, one past the last entry, so the bound is tested before the entry is
  // read.
  if (at < c && a.Get(at) == recNo) return at;
  // Equal keys stay in no defined order: look outwards, downwards first.
  for (int32_t d = 1; at - d >= 0 || at + d < c; ++d) {
    // With at = 5 and c = 8 the positions tried are 4, 6, 3, 7, 2, 1, 0. Among many equal keys
    // this can walk through the whole range; -1 comes only after every entry was tried.
    if (at - d >= 0 && at - d < c && a.Get(at - d) == recNo) return at - d;
    if (at + d < c && a.Get(at + d) == recNo) return at + d;
  }
  return -1;
}

int32_t TzrIndexList::FindRecordPosition(int index, int32_t recNo, int32_t count) {
  TIndex& idx = At(index);
  // Locked because the search probes other records while x is still being compared.
  const TLockedRecord x(source_, recNo);
  return FindPosition(idx, recNo, x.Get(), count < 0 ? source_.RecordCount() : count);
}

// The same quicksort over sort keys read once per record: far fewer record reads and no
// collation calls, the same comparisons and so the same order.
bool TzrIndexList::SortByKeys(TIndex& idx, std::vector<int32_t>& a) {
  const int stride = idx.key.SortKeySize();
  const size_t n = a.size();
  // With keys of 100 bytes the limit is reached at about 5.3 million records. Answering false
  // leaves `a` untouched, so that the caller can sort it in the slower way.
  if (stride < 0 || n * static_cast<size_t>(stride) > kMaxSortKeyBytes) return false;
  std::vector<uint8_t> keys(n * static_cast<size_t>(stride) + 1);  // never empty: keys of no bytes stay valid
  // Keys are read in record order and stored by record number, so the entries of `a` must be
  // record numbers below n.
  for (size_t r = 0; r < n; ++r)
    if (!idx.key.SortKey(source_.GetRecordPtr(static_cast<int32_t>(r)), keys.data() + r * static_cast<size_t>(stride)))
      return false;
  const size_t width = static_cast<size_t>(stride);
  // Looked up by record number: the sort moves only the numbers, the keys stay where they are.
  // That is also why the pivot needs no lock here.
  auto key = [&](int32_t rec) { return keys.data() + static_cast<size_t>(rec) * width; };
  QuickSortEntries(
      a, [&](int32_t rec, auto&& partition) { partition(key(rec)); },
      [&](int32_t rec, const uint8_t* pivot) { return std::memcmp(key(rec), pivot, width); });
  return true;
}

void TzrIndexList::SortIndex(TIndex& idx) {
  const int32_t n = source_.RecordCount();
  std::vector<int32_t> a(static_cast<size_t>(n));
  // Starts from record order, but the quicksort is not stable, so records with equal keys need not
  // keep it.
  for (int32_t i = 0; i < n; ++i) a[static_cast<size_t>(i)] = i;
  if (n > 1 && SortByKeys(idx, a)) {
    idx.array.Assign(a);
    return;
  }
  QuickSortEntries(
      a,
      [&](int32_t rec, auto&& partition) {
        // Comparing the other entries reads their records, which may push pages out of the cache;
        // the pivot's page must survive the whole pass.
        const TLockedRecord locked(source_, rec);
        partition(locked.Get());
      },
      [&](int32_t rec, const uint8_t* pivot) { return idx.key.Compare(source_.GetRecordPtr(rec), pivot); });
  idx.array.Assign(a);
}

// Does nothing for an index already built; to force a new sort the flag has to be cleared first,
// as RebuildAllIndexes does.
void TzrIndexList::BuildIndex(int index) {
  TIndex& idx = At(index);
  if (idx.built) return;
  idx.built = true;
  try {
    if (source_.RecordCount() == 0) idx.array.Clear();
    else SortIndex(idx);
  } catch (...) {
    // The array is replaced only when a sort is complete, so after a failure it still has its old
    // content and must count as not built.
    idx.built = false;
    throw;
  }
}

void TzrIndexList::BuildAllIndexes() {
  for (int i = 0; i < IndexCount(); ++i) BuildIndex(i);
}

void TzrIndexList::RebuildAllIndexes() {
  source_.ReportIndexProgress(TProgressStage::psStart, 0);
  const int count = IndexCount();
  try {
    for (int i = 0; i < count; ++i) {
      At(i).built = false;
      BuildIndex(i);
      // Percent of the indexes finished: the third of four reports 75. Without indexes the loop
      // does not run, so there is no division by zero.
      source_.ReportIndexProgress(TProgressStage::psStep, static_cast<double>(i + 1) / count * 100);
    }
  } catch (...) {
    // The progress windows must not outlive a failed rebuild.
    source_.ReportIndexProgress(TProgressStage::psFinish, 100);
    throw;
  }
  source_.ReportIndexProgress(TProgressStage::psFinish, 100);
}

// Decides whether a change updates every built index or just the current one. Tables above
// kMaintainMinRecords update all, since sorting them again costs more. Smaller ones do so until
// more than kMaintainMaxCalls calls have followed each other within kMaintainIntervalMs; the other
// indexes are then left not built.
bool TzrIndexList::ShouldMaintainAllIndexes() {
  if (source_.RecordCount() > kMaintainMinRecords) return true;
  const uint32_t now = os::GetTickCount();
  bool answer;
  // Unsigned subtraction stays right when the tick counter wraps: from FFFFFFFB to 5 gives 10.
  if (now - lastTick_ < kMaintainIntervalMs) {
    ++callCount_;
    answer = callCount_ <= kMaintainMaxCalls;
  } else {
    callCount_ = 0;
    answer = true;
  }
  // Set on refusals too, so a steady run of quick changes keeps being refused until one interval
  // passes without a call.
  lastTick_ = now;
  return answer;
}

// ---------------------------------------------------------------------------------------------
// Maintenance

template <typename Change>
int32_t TzrIndexList::MaintainEach(int current, bool all, Change&& change) {
  // The answer is the position `change` gives for the current index. It stays -1 when `current`
  // names no index or that index is not built.
  int32_t answer = -1;
  for (int i = 0; i < IndexCount(); ++i) {
    TIndex& idx = At(i);
    if ((i == current || all) && idx.built) {
      const int32_t pos = change(i, idx);
      if (i == current) answer = pos;
    } else {
      // This change is missing from the index, so its array no longer matches the records and must
      // be sorted before use.
      idx.built = false;
    }
  }
  return answer;
}

// The record must already be stored and counted, because it is read back from the source and
// RecordCount is taken to include it.
int32_t TzrIndexList::MaintainAppend(int current, int32_t recNo) {
  // Indexes left unbuilt by throttling are sorted again before a change on a larger table; the
  // new record is counted already, so they come back holding it.
  if (source_.RecordCount() - 1 > kMaintainMinRecords) BuildAllIndexes();
  const bool all = ShouldMaintainAllIndexes();
  const TLockedRecord locked(source_, recNo);
  const uint8_t* x = locked.Get();
  return MaintainEach(current, all, [&](int, TIndex& idx) {
    // An array this long already holds the new record, as after the BuildAllIndexes above;
    // inserting again would list it twice, so only its position is looked up.
    if (idx.array.Count() >= source_.RecordCount()) return FindPosition(idx, recNo, x, -1);
    const int32_t pos = zrInsertionSearch(
        idx.array.Count(), [&](int32_t p) { return idx.key.Compare(x, source_.ProbeRecordPtr(idx.array.Get(p))); });
    idx.array.Insert(pos, recNo);
    return pos;
  });
}

// Has to run while the source still gives the old record: its old key is needed to find the entry,
// and the new key comes from newRecord.
int32_t TzrIndexList::MaintainModify(int current, int32_t recNo, const uint8_t* newRecord) {
  if (source_.RecordCount() > kMaintainMinRecords) BuildAllIndexes();
  const bool all = ShouldMaintainAllIndexes();
  const TLockedRecord locked(source_, recNo);
  const uint8_t* old = locked.Get();
  return MaintainEach(current, all, [&](int, TIndex& idx) {
    const int32_t from = FindPosition(idx, recNo, old, source_.RecordCount());
    if (from < 0)
      throw Exception("TQuorDataManager.zrModifyRecord - invalid record Number, recPos = " + std::to_string(recNo));
    const int32_t to = zrInsertionSearch(
        idx.array.Count(), [&](int32_t p) { return idx.key.Compare(newRecord, source_.ProbeRecordPtr(idx.array.Get(p))); });
    // `to` is counted with the old entry still in the array, so from and from + 1 both mean that
    // it stays where it is. Going from 2 to 5, Move leaves it at 4, because the entries between
    // close the gap.
    if (to != from && to != from + 1) idx.array.Move(from, to);
    return to;
  });
}

// The last record takes over the number of the deleted one. Deleting 3 of records 0 to 9 removes
// the entry 3 and renames the entry 9 to 3. Both records are read here to find their entries, so
// this must run before the source moves or drops either of them.
int32_t TzrIndexList::MaintainDelete(int current, int32_t recNo, int32_t last) {
  if (source_.RecordCount() > kMaintainMinRecords) BuildAllIndexes();
  const bool all = ShouldMaintainAllIndexes();
  return MaintainEach(current, all, [&](int i, TIndex& idx) {
    // Found before the renaming below; afterwards two entries would carry recNo.
    const int32_t c = FindRecordPosition(i, recNo);
    if (c < 0)
      throw Exception("TQuorDataManager.zrDeleteRecord - invalid record Number, recPos = " + std::to_string(recNo));
    int32_t d = 0;
    if (recNo < last) {
      d = FindRecordPosition(i, last);
      if (d < 0)
        throw Exception("TQuorDataManager.zrDeleteRecord - invalid record Number, last = " + std::to_string(last));
      idx.array.Set(d, recNo);
    }
    idx.array.Delete(c);
    return d;
  });
}

// ---------------------------------------------------------------------------------------------
// T.idx

void TzrIndexList::LoadIndexFile(const uint8_t* data, size_t size) {
  Clear();
  // Size and change counter are remembered for IndexFileStale, even when the content turns out to
  // be unusable.
  fileSize_ = size;
  fileChangeCounter_ = size >= 4 ? LoadValue<int32_t>(data) : 0;
  const int32_t recordCount = source_.RecordCount();
  // The options byte exists only above this table version. SaveIndexFile makes the same test; if
  // the two differed, everything after the first definition would be read from the wrong offset.
  const bool withOptions = source_.TableVersion() > kVersionOptionsByte;
  const auto& fields = source_.FieldHeaders();

  // Needs a complete head and at least one index; anything else goes to the default indexes at the
  // end.
  bool valid = size > 15 && LoadValue<int32_t>(data + 4) > 0;
  size_t pos = kIndexFileHeadSize;
  if (valid) {
    fileVersion_ = LoadValue<double>(data + 8);
    const int32_t count = LoadValue<int32_t>(data + 4);
    // The difference is unsigned, so pos must never pass size: each step checks what remains
    // before it moves on.
    auto remains = [&]() { return size - pos; };
    for (int32_t k = 0; k < count && valid; ++k) {
      IndexHeaderType h;
      if (remains() <= 20) { valid = false; break; }
      const uint8_t len = data[pos] > kMaxStoredNameLength ? kMaxStoredNameLength : data[pos];
      h.name.assign(reinterpret_cast<const char*>(data + pos + 1), len);
      pos += kShortNameSize;
      if (remains() <= 3) { valid = false; break; }
      const int32_t n = LoadValue<int32_t>(data + pos);
      pos += 4;
      // Multiplied in 64 bits, because in 32 bits a count of 40000000 hex times 4 would wrap to 0
      // and pass the check.
      if (n < 0 || static_cast<uint64_t>(n) * 4 > remains()) { valid = false; break; }
      for (int32_t i = 0; i < n; ++i, pos += 4) {
        const int32_t f = LoadValue<int32_t>(data + pos);
        // A field number outside the table would make every comparison read past the record.
        if (f < -1 || f >= static_cast<int32_t>(fields.size()) || (f >= 0 && !IsKeyFieldCode(fields[static_cast<size_t>(f)].type)))
          valid = false;
        h.fieldNos.push_back(f);
      }
      const size_t bits = (static_cast<size_t>(n) + 7) / 8;
      if (!valid || remains() < bits) { valid = false; break; }
      h.ascBits.assign(data + pos, data + pos + bits);
      pos += bits;
      if (remains() < bits) { valid = false; break; }
      h.caseInsBits.assign(data + pos, data + pos + bits);
      pos += bits;
      if (remains() == 0) { valid = false; break; }
      h.caseInsAll = data[pos++];
      if (remains() == 0) { valid = false; break; }
      h.descAll = data[pos++];
      if (withOptions) {
        if (remains() == 0) { valid = false; break; }
        h.options = data[pos++];
      }
      auto idx = std::make_unique<TIndex>();
      // The key is made from h before h is moved into the index.
      idx->key = TzrKey(h, fields, source_.Layout());
      idx->header = std::move(h);
      // Set in advance: below, the arrays are either loaded or cleared, or RebuildAllIndexes
      // resets the flag and sorts.
      idx->built = true;
      list_.push_back(std::move(idx));
      ++indexCount_;
    }
  }

  if (valid) {
    // Without records the file has no order arrays, so there is nothing to compare with the change
    // counter.
    if (recordCount == 0) {
      for (auto& idx : list_) idx->array.Clear();
      return;
    }
    // Another counter value means that the stored orders belong to another state of the table. The
    // definitions are still used; only the orders are sorted anew.
    bool current = fileChangeCounter_ == source_.ChangeCounter();
    const size_t arrayBytes = static_cast<size_t>(recordCount) * 4;
    std::vector<int32_t> items(static_cast<size_t>(recordCount));
    std::vector<uint8_t> seen;
    for (size_t k = 0; k < list_.size() && current; ++k) {
      if (size - pos < arrayBytes) { current = false; break; }
      // A stored order that is not a permutation of the records cannot be used.
      seen.assign(static_cast<size_t>(recordCount), 0);
      for (int32_t i = 0; i < recordCount; ++i) {
        const int32_t v = LoadValue<int32_t>(data + pos + static_cast<size_t>(i) * 4);
        // As many distinct numbers as there are records, all in range, must be a permutation. With
        // three records, 0, 2, 2 fails at the second 2.
        if (v < 0 || v >= recordCount || seen[static_cast<size_t>(v)]) { current = false; break; }
        seen[static_cast<size_t>(v)] = 1;
        items[static_cast<size_t>(i)] = v;
      }
      if (!current) break;
      list_[k]->array.Assign(items);
      pos += arrayBytes;
    }
    // Sorts all indexes, including those whose arrays were already taken from the file.
    if (!current) RebuildAllIndexes();
    return;
  }

  // Unusable file: the automatic indexes replace whatever it held; user definitions are lost.
  Clear();
  // Keeps AddIndex from sorting each index as it is added; RebuildAllIndexes then sorts them all
  // once and reports progress. The flag is reset on failure too, or later AddIndex calls would
  // leave their indexes unsorted.
  deferBuild_ = true;
  try {
    CreateDefaultIndexes(true);
  } catch (...) {
    deferBuild_ = false;
    throw;
  }
  deferBuild_ = false;
  RebuildAllIndexes();
}

std::vector<uint8_t> TzrIndexList::SaveIndexFile() {
  if (indexCount_ != static_cast<int>(list_.size()))
    throw Exception("Error in TQuorDataManager.SaveIndexesToDisk - indexCount <> indexList.Count! IndexCount = " +
                    std::to_string(indexCount_) + ", indexList.Count = " + std::to_string(list_.size()));
  const int32_t recordCount = source_.RecordCount();
  const bool withOptions = source_.TableVersion() > kVersionOptionsByte;
  // Temporary indexes are not stored. The count must match the definitions written below, because
  // LoadIndexFile reads exactly that many.
  int32_t written = 0;
  for (const auto& idx : list_)
    if (!idx->header.Temporary()) ++written;

  std::vector<uint8_t> out;
  out.reserve(kIndexFileHeadSize + static_cast<size_t>(written) * (64 + static_cast<size_t>(recordCount) * 4));
  PutInt32(out, source_.ChangeCounter());
  PutInt32(out, written);
  uint8_t version[8];
  std::memcpy(version, &fileVersion_, 8);
  out.insert(out.end(), version, version + 8);
  for (const auto& idx : list_) {
    const IndexHeaderType& h = idx->header;
    if (h.Temporary()) continue;
    // The name takes a fixed slot: length byte, characters, then zeros. Longer names are cut to
    // kMaxStoredNameLength.
    uint8_t name[kShortNameSize] = {};
    const size_t len = h.name.size() > kMaxStoredNameLength ? kMaxStoredNameLength : h.name.size();
    name[0] = static_cast<uint8_t>(len);
    std::memcpy(name + 1, h.name.data(), len);
    out.insert(out.end(), name, name + kShortNameSize);
    PutInt32(out, h.PartCount());
    for (int32_t f : h.fieldNos) PutInt32(out, f);
    out.insert(out.end(), h.ascBits.begin(), h.ascBits.end());
    out.insert(out.end(), h.caseInsBits.begin(), h.caseInsBits.end());
    out.push_back(h.caseInsAll);
    out.push_back(h.descAll);
    if (withOptions) out.push_back(h.options);
  }
  if (recordCount > 0) {
    // Indexes that quick changes left unbuilt are sorted first, since LoadIndexFile expects one
    // entry per record in each array. The arrays follow after all definitions and in the same
    // order; two indexes over 1000 records add 8000 bytes.
    BuildAllIndexes();
    for (const auto& idx : list_)
      if (!idx->header.Temporary()) idx->array.AppendBytes(out);
  }
  // From here on IndexFileStale treats the returned bytes as the file's content, so the caller has
  // to write them.
  fileChangeCounter_ = source_.ChangeCounter();
  fileSize_ = out.size();
  return out;
}

// True when the file known from the last load or save is shorter than its head, or when the
// table's change counter has moved on since.
bool TzrIndexList::IndexFileStale() const {
  return fileSize_ <= 15 || fileChangeCounter_ != source_.ChangeCounter();
}

// The same test on raw file bytes, without a loaded list. The size is checked first, so the
// counter is not read from a file too short to have one.
bool TzrIndexList::IndexFileStale(const uint8_t* data, size_t size, int32_t changeCounter) {
  return size <= 15 || LoadValue<int32_t>(data) != changeCounter;
}

}  // namespace quor
