/*
 * Turns a filter expression into a flat list of operations and evaluates it, either over the whole
 * table or against a single record. Parsing descends from or to and to factor to condition, and
 * each condition has its value text converted into a record image that can be compared with stored
 * records. Both evaluators walk the list by the same levels with one shared running index; the
 * table-wide one combines bit arrays on a stack, the single-record one plain booleans. A parse
 * must have filled the list first, as an empty one is refused, and a change of table parses the
 * text again.
 */
#include "engine/dataset/SearchParser.h"

#include <array>
#include <cstring>

#include "engine/tables/QTblCollation.h"
#include "engine/tables/QTblDataManager.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/IntArrays.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/SysUtils.h"

namespace quor {

namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

bool IsStringType(uint8_t type) { return IsStringFieldCode(type); }

void StoreInt(uint8_t* place, int32_t width, int64_t value) {
  // Little-endian, cut to the field's width.
  for (int32_t i = 0; i < width && i < 8; ++i) place[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

size_t AnsiLen(const uint8_t* p, int32_t width) {
  const void* z = std::memchr(p, 0, static_cast<size_t>(width > 0 ? width : 0));
  return z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - p) : static_cast<size_t>(width > 0 ? width : 0);
}

std::u16string WideText(const uint8_t* p, int32_t width) {
  std::u16string s;
  for (int32_t i = 0; i + 1 < width; i += 2) {
    const char16_t c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

// The pattern match, run without recursion: a "%" remembers where it stands, and a later
// mismatch lets it take one more character. Patterns full of "%" therefore cost at most
// text length times pattern length instead of exponential time. The answers are those of the
// recursive definition: a "%" that is the whole rest matches anything, including nothing; at the
// end of the text only an ended pattern matches.
template <typename Ch, typename Eq>
bool LikeMatch(const Ch* t, size_t lt, const Ch* p, size_t lp, Eq&& equal) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  // Example: text abcb, pattern %b. The "%" is noted with starI 0; a fails, the retry at 1 matches
  // b but leaves text over, the retry at 2 fails on c, and the retry at 3 matches b with both ends
  // reached together. Only the latest "%" is remembered, since letting an earlier one take more
  // text finds nothing that the later one misses.
  size_t i = 0, j = 0, starJ = kNone, starI = 0;
  for (;;) {
    if (j + 1 == lp && p[j] == Ch('%')) return true;
    if (i == lt) {
      if (j == lp) return true;
    } else if (j < lp && p[j] == Ch('%')) {
      starJ = j;
      starI = i;
      ++j;
      continue;
    } else if (j < lp && (p[j] == Ch('_') || equal(t[i], p[j]))) {
      ++i;
      ++j;
      continue;
    }
    // The "%" is tried against the text from each remaining character, never with none left.
    if (starJ == kNone || starI + 1 >= lt) return false;
    i = ++starI;
    j = starJ + 1;
  }
}

unsigned char LowerChar(unsigned char c) {
  static const auto table = [] {
    std::array<unsigned char, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = AnsiLowerChar(static_cast<unsigned char>(i));
    return t;
  }();
  return table[c];
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TSearchTable

TQuorDataManager& TSearchTable::Table() const {
  if (!dm_) throw Exception("Error in TQuorDataSet.PrepareValueBuffer - table is not open.");
  return *dm_;
}

int32_t TSearchTable::FieldNo(const std::string& name) const { return Table().InternalGetFieldNo(name); }

void TSearchTable::InitValueRecord(uint8_t* buffer) const {
  const TQuorDataManager& t = Table();
  t.Layout().InitRecord(buffer, t.NextRecordId());
}

// Writes a condition's value into a record image at the field's own offset, so that a key can
// compare it with a stored record as if both were records. The operation is rewritten in place:
// null tests come out as soEqual or soNotEqual with the null flags set, so evaluation has no
// separate case for them. A negative fieldNo stands for the record ID.
void TSearchTable::PrepareValueBuffer(int32_t fieldNo, uint8_t& operation, std::vector<uint8_t>& buffer,
                                      const std::string* text) const {
  TQuorDataManager& t = Table();
  const TRecordLayout& layout = t.Layout();
  const TFieldHeader* field = nullptr;
  if (fieldNo >= 0) {
    if (fieldNo >= static_cast<int32_t>(t.FieldHeaders().size()))
      throw Exception("Error in TQuorDataSet.PrepareValueBuffer - FieldNo=" + std::to_string(fieldNo) + " 0 pointer!");
    field = &t.FieldHeaders()[static_cast<size_t>(fieldNo)];
  }
  if (buffer.empty()) buffer.assign(static_cast<size_t>(layout.BufferSize()), 0);
  if (buffer.empty()) throw Exception("Error in TQuorDataSet.PrepareValueBuffer - valueBuffer 0 pointer!");
  uint8_t* b = buffer.data();

  if (text) {
    if ((operation == soLike || operation == soNotLike) && (!field || !IsStringType(field->type)))
      throw Exception(
          "Error in TQuorDataSet.PrepareValueBuffer - 'like / not like' operation call with not string field!");
    InitValueRecord(b);
    if (!field) layout.SetRecordId(b, StrToInt(*text));
  }

  // An empty text counts as no value, so = '' and is null both end as soEqual against an image
  // whose null flags are all set. Setting every flag does no harm to other fields, since the image
  // serves this one comparison.
  const bool noValue = !text || text->empty();
  uint8_t* nulls = b + layout.NullOffset();
  if (operation == soIsNull || (operation == soEqual && noValue)) {
    operation = soEqual;
    std::memset(nulls, 0xFF, static_cast<size_t>(layout.nullBytes));
  } else if (operation == soIsNotNull || (operation == soNotEqual && noValue)) {
    operation = soNotEqual;
    std::memset(nulls, 0xFF, static_cast<size_t>(layout.nullBytes));
  } else {
    std::memset(nulls, 0, static_cast<size_t>(layout.nullBytes));
  }

  if (noValue || !field) return;
  uint8_t* place = b + field->offset;
  const int32_t width = field->width;
  const std::string& s = *text;
  switch (static_cast<TFieldCode>(field->type)) {
    case TFieldCode::ftString: {
      std::memset(place, 0, static_cast<size_t>(width));
      // One byte is held back for the terminator and longer text is cut: a width of 11 keeps 10
      // bytes.
      const size_t n = std::min(s.size(), static_cast<size_t>(width > 0 ? width - 1 : 0));
      std::memcpy(place, s.data(), n);
      break;
    }
    case TFieldCode::ftSmallint:
    case TFieldCode::ftInteger:
    case TFieldCode::ftWord:
      StoreInt(place, width, StrToInt(s));
      break;
    case TFieldCode::ftBoolean:
      StoreInt(place, width, SameText(s, "true") ? 1 : 0);
      break;
    case TFieldCode::ftFloat:
    case TFieldCode::ftCurrency: {
      const double d = StrToFloat(s, FormatSettings());
      std::memcpy(place, &d, sizeof d);
      break;
    }
    case TFieldCode::ftDate:
    case TFieldCode::ftTime:
    case TFieldCode::ftDateTime: {
      const TTimeStamp ts = DateTimeToTimeStamp(StrToDateTime(s, FormatSettings()));
      if (field->type == FieldCode(TFieldCode::ftDate)) {
        std::memcpy(place, &ts.Date, 4);
      } else if (field->type == FieldCode(TFieldCode::ftTime)) {
        std::memcpy(place, &ts.Time, 4);
      } else {
        const double ms = static_cast<double>(TimeStampToMSecs(ts));
        std::memcpy(place, &ms, sizeof ms);
      }
      break;
    }
    case TFieldCode::ftWideString: {
      std::memset(place, 0, static_cast<size_t>(width));
      const std::u16string w = AnsiToWide(s);
      const size_t n = std::min(w.size(), static_cast<size_t>(width > 2 ? (width - 2) / 2 : 0));
      for (size_t i = 0; i < n; ++i) {
        place[2 * i] = static_cast<uint8_t>(w[i]);
        place[2 * i + 1] = static_cast<uint8_t>(w[i] >> 8);
      }
      break;
    }
    case TFieldCode::ftLargeint:
      StoreInt(place, width, StrToInt64(s));
      break;
    default:
      throw Exception("Error in TQuorDataSet.PrepareValueBuffer - unsupported field type!");
  }
}

bool TSearchTable::MatchLike(std::string_view text, std::string_view pattern, bool caseInsensitive) {
  const TzrCollation& c = TzrCollation::Instance();
  return LikeMatch(text.data(), text.size(), pattern.data(), pattern.size(), [&](char a, char b) {
    if (a == b) return true;
    const uint8_t ra = c.Rank(static_cast<unsigned char>(a)), rb = c.Rank(static_cast<unsigned char>(b));
    // Ranks matter only when case is ignored. Otherwise two different bytes do not match, even if
    // their ranks agree.
    return caseInsensitive && c.UpperRank(ra) == c.UpperRank(rb);
  });
}

bool TSearchTable::MatchLikeWide(std::u16string_view text, std::u16string_view pattern, bool caseInsensitive) {
  return LikeMatch(text.data(), text.size(), pattern.data(), pattern.size(), [&](char16_t a, char16_t b) {
    return a == b || zrWideCompare(std::u16string_view(&a, 1), std::u16string_view(&b, 1), caseInsensitive) == 0;
  });
}

bool TSearchTable::LikeMatches(const TSearchOperation& entry, TFilterOptions options, const uint8_t* record) const {
  const TQuorDataManager& t = Table();
  const TFieldHeader& f = t.FieldHeaders()[static_cast<size_t>(entry.fieldNo)];
  // A NULL field matches neither like nor not like, so this test must stand before the negation at
  // the end.
  if (t.Layout().IsNull(record, f)) return false;
  const bool ci = (options & foCaseInsensitive) != 0;
  const uint8_t* value = entry.valueBuffer.data() + f.offset;
  const uint8_t* data = record + f.offset;
  bool m;
  if (f.type == FieldCode(TFieldCode::ftWideString)) {
    m = MatchLikeWide(WideText(data, f.width), WideText(value, f.width), ci);
  } else {
    m = MatchLike(std::string_view(reinterpret_cast<const char*>(data), AnsiLen(data, f.width)),
                  std::string_view(reinterpret_cast<const char*>(value), AnsiLen(value, f.width)), ci);
  }
  return entry.operation == soLike ? m : !m;
}

bool TSearchTable::MatchesWithKey(const TSearchOperation& entry, TFilterOptions options, const TzrKey& key,
                                  const uint8_t* record) const {
  TKeySwitches sw;
  sw.caseInsensitive = (options & foCaseInsensitive) != 0;
  sw.partial = entry.partial != 0;
  sw.exactDateTime = true;
  // The sought value is the first argument, so the sign tells how the value stands to the record
  // and the operators read reversed. For a field < 30 and a record holding 25, k is positive, and
  // soLess asks for k > 0.
  const int k = key.Compare(entry.valueBuffer.data(), record, sw);
  switch (entry.operation) {
    case soEqual: return k == 0;
    case soNotEqual: return k != 0;
    case soLessEqual: return k >= 0;
    case soGreaterEqual: return k <= 0;
    case soLess: return k > 0;
    case soGreater: return k < 0;
    default:
      throw Exception("TQuorDataSet.IsRecordMatches - Unsupported search operation in TQuorDataSet.IsRecordMatches");
  }
}

bool TSearchTable::IsRecordMatches(const TSearchOperation& entry, TFilterOptions options,
                                   const uint8_t* record) const {
  if (entry.operation == soLike || entry.operation == soNotLike) return LikeMatches(entry, options, record);
  const TQuorDataManager& t = Table();
  return MatchesWithKey(entry, options, TzrKey::ForField(entry.fieldNo, t.FieldHeaders(), t.Layout()), record);
}

// Sets the bits of matching records, numbered by physical record, and clears none, so the caller
// must hand in an array filled with false. Pattern operators are tested record by record here
// because GetMatchedRecordsArray refuses them for a field that has an index.
void TSearchTable::EvaluateCondition(const TSearchOperation& entry, TFilterOptions options,
                                     TBitsArray& matches) const {
  TQuorDataManager& t = Table();
  const int32_t n = t.RecordCount();
  if (n <= 0) return;
  if (entry.operation == soLike || entry.operation == soNotLike) {
    for (int32_t r = 0; r < n && r < matches.Count(); ++r)
      if (LikeMatches(entry, options, t.GetRecordPtr(r))) matches.Set(r, true);
    return;
  }
  std::vector<int32_t> records;
  GetMatchedRecordsArray(entry, options, TMatchMode::mmAll, &records);
  for (int32_t r : records)
    if (r >= 0 && r < matches.Count()) matches.Set(r, true);
}

// Counts the matching records and, given an out vector, lists their physical numbers. An index
// named "@" plus the field name is used if the table has one; otherwise the records are scanned.
// The list is therefore in index order or in physical order, depending on the table's indexes and
// the case option.
int32_t TSearchTable::GetMatchedRecordsArray(const TSearchOperation& entry, TFilterOptions options, TMatchMode mode,
                                             std::vector<int32_t>* out) const {
  TQuorDataManager& t = Table();
  if (out) out->clear();
  const bool like = entry.operation == soLike || entry.operation == soNotLike;
  int index = t.InternalGetIndexNo("@" + entry.fieldName);
  if (index >= 0 && like)
    throw Exception(
        "TQuorDataSet.GetMatchedRecordsArray - Like operator is not supported in GetMatchedRecordsArray procedure.");
  const bool ci = (options & foCaseInsensitive) != 0;
  if (index >= 0 && ci && entry.fieldNo >= 0 &&
      IsStringType(t.FieldHeaders()[static_cast<size_t>(entry.fieldNo)].type))
    // Without its case-insensitive twin the field is scanned: the case-sensitive order does not
    // keep case-insensitive equals together.
    index = t.InternalGetIndexNo("@@" + entry.fieldName);

  const int32_t n = t.RecordCount();
  const TzrKey key = TzrKey::ForField(entry.fieldNo, t.FieldHeaders(), t.Layout());
  if (index < 0) {
    int32_t count = 0;
    for (int32_t r = 0; r < n; ++r) {
      if (!(like ? LikeMatches(entry, options, t.GetRecordPtr(r)) : MatchesWithKey(entry, options, key, t.GetRecordPtr(r))))
        continue;
      ++count;
      if (out && mode != TMatchMode::mmCountOnly) out->push_back(r);
      if (mode == TMatchMode::mmFirstOnly) break;
    }
    return count;
  }

  t.BuildIndex(index);
  const IIndexList& list = t.Indexes();
  const int32_t entries = list.EntryCount(index);
  TKeySwitches sw;
  sw.caseInsensitive = ci;
  sw.partial = (options & foNoPartialCompare) == 0;
  sw.exactDateTime = true;
  const uint8_t* x = entry.valueBuffer.data();
  auto compare = [&](int32_t p) { return key.Compare(x, t.GetRecordPtr(list.Entry(index, p)), sw); };
  if (sw.partial && entry.fieldNo >= 0 &&
      t.FieldHeaders()[static_cast<size_t>(entry.fieldNo)].type == FieldCode(TFieldCode::ftWideString)) {
    // The locale's collation of wide strings is not a plain character-by-character order, so
    // the values that begin with a text need not stand together in the index: every entry is
    // tested, in index order.
    int32_t count = 0;
    for (int32_t p = 0; p < entries; ++p) {
      const int c = compare(p);
      bool ok;
      switch (entry.operation) {
        case soEqual: ok = c == 0; break;
        case soNotEqual: ok = c != 0; break;
        case soLessEqual: ok = c >= 0; break;
        case soGreaterEqual: ok = c <= 0; break;
        case soLess: ok = c > 0; break;
        case soGreater: ok = c < 0; break;
        default:
          throw Exception("TQuorDataSet.IsRecordMatches - Unsupported search operation in TQuorDataSet.IsRecordMatches");
      }
      if (!ok) continue;
      ++count;
      if (out && mode != TMatchMode::mmCountOnly) out->push_back(list.Entry(index, p));
      if (mode == TMatchMode::mmFirstOnly) break;
    }
    return count;
  }
  // The entries compare as a descending run of signs (after X, equal, before X): the equal run
  // is [lo, hi), found by two binary searches; with no equal entry lo = hi is the insertion point.
  auto firstWhere = [&](auto&& pred) {
    // Finds the first position whose sign satisfies pred, which must stay true from there to the
    // end. A result equal to entries means that no position does.
    int32_t a = 0, b = entries;
    while (a < b) {
      const int32_t m = a + (b - a) / 2;
      if (pred(compare(m))) b = m;
      else a = m + 1;
    }
    return a;
  };
  // For entries 1, 3, 3, 5 and the value 3 the signs are positive, zero, zero, negative, giving lo
  // = 1 and hi = 3. soEqual then takes [1, 3), soLessEqual [0, 3), and soNotEqual both [0, 1) and
  // [3, 4). The value 4 gives lo = hi = 3, an empty equal run.
  const int32_t lo = firstWhere([](int c) { return c <= 0; });
  const int32_t hi = firstWhere([](int c) { return c < 0; });
  int32_t from1 = 0, to1 = 0, from2 = 0, to2 = 0;  // two ranges of positions [from, to)
  switch (entry.operation) {
    case soEqual: from1 = lo; to1 = hi; break;
    case soLess: to1 = lo; break;
    case soGreater: from1 = hi; to1 = entries; break;
    case soLessEqual: to1 = hi; break;
    case soGreaterEqual: from1 = lo; to1 = entries; break;
    case soNotEqual: to1 = lo; from2 = hi; to2 = entries; break;
    default:
      throw Exception("TQuorDataSet.IsRecordMatches - Unsupported search operation in TQuorDataSet.IsRecordMatches");
  }
  // The count comes from the range bounds alone, so mmCountOnly lists nothing, and under
  // mmFirstOnly it is still the number of all matches although one is listed.
  const int32_t count = (to1 - from1) + (to2 - from2);
  if (!out || mode == TMatchMode::mmCountOnly) return count;
  for (int32_t p = from1; p < to1; ++p) {
    out->push_back(list.Entry(index, p));
    if (mode == TMatchMode::mmFirstOnly) return count;
  }
  for (int32_t p = from2; p < to2; ++p) {
    out->push_back(list.Entry(index, p));
    if (mode == TMatchMode::mmFirstOnly) return count;
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// TSearchParser: parsing

void TSearchParser::SkipSpaces() {
  while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
}

// Spaces are skipped in the keyword and in the text, before and between letters, so "is null"
// matches both "is   null" and "isnull". Letters compare without regard to case. pos_ moves only
// on a full match, which lets callers try one keyword after another from the same place.
bool TSearchParser::MatchKeyword(std::string_view keyword) {
  size_t p = pos_, k = 0;
  for (;;) {
    while (k < keyword.size() && keyword[k] == ' ') ++k;
    if (k == keyword.size()) {
      pos_ = p;
      return true;
    }
    while (p < text_.size() && text_[p] == ' ') ++p;
    if (p >= text_.size()) return false;
    if (LowerChar(static_cast<unsigned char>(text_[p])) != LowerChar(static_cast<unsigned char>(keyword[k])))
      return false;
    ++p;
    ++k;
  }
}

// Prepares the slot at built_ without advancing built_; the caller does that when the entry is to
// count. Slots from an earlier parse are reused, so each field is reset. The resize can move ops_,
// so a reference returned here must not be kept across another NewEntry.
TSearchOperation& TSearchParser::NewEntry(uint8_t kind) {
  if (built_ >= static_cast<int>(ops_.size())) ops_.resize(static_cast<size_t>(built_) + 1);
  TSearchOperation& e = ops_[static_cast<size_t>(built_)];
  e.kind = kind;
  e.fieldNo = -1;
  e.fieldName.clear();
  e.operation = soEqual;
  e.partial = 0;
  e.valueBuffer.clear();
  return e;
}

void TSearchParser::SetTable(TSearchTable& table) {
  if (&table == table_) return;
  // Field numbers and value images follow the old table's layout, so the text has to be parsed
  // anew. It is copied first because Parse assigns text_ and clears it on failure, which would
  // also change an argument that refers to it.
  table_ = &table;
  const std::string text = text_;
  Parse(text);
}

// built_ counts entries during the work and opCount_ stays 0 until the whole text has parsed, so
// the evaluators do not see a partial list. Blank text is accepted here and leaves an empty list,
// which Evaluate and MatchRecord refuse.
void TSearchParser::Parse(const std::string& text) {
  const size_t reserve = text.size() / 2;
  if (ops_.size() < reserve) ops_.resize(reserve);
  for (TSearchOperation& e : ops_) {
    e.valueBuffer.clear();
    e.valueBuffer.shrink_to_fit();
  }
  text_ = text;
  pos_ = 0;
  built_ = 0;
  opCount_ = 0;
  try {
    if (!Trim(text_).empty()) {
      ParseExpression(0);
      if (pos_ + 1 < text_.size()) throw Exception("End of line expected, but " + Quoted(Rest()) + " found");
    }
  } catch (...) {
    // Nothing half-built stays: the next use parses again.
    text_.clear();
    built_ = 0;
    opCount_ = 0;
    throw;
  }
  opCount_ = built_;
}

// Entries are stored in text order with operators between their operands: a = 1 or b = 2 and c = 3
// gives condition, or, condition, and, condition. Precedence is not stored; the evaluators regain
// it by the same split into or and and levels.
void TSearchParser::ParseExpression(int depth) {
  ParseTerm(depth);
  while (MatchKeyword("or")) {
    NewEntry(skOr);
    ++built_;
    ParseTerm(depth);
  }
}

void TSearchParser::ParseTerm(int depth) {
  ParseFactor(depth);
  while (MatchKeyword("and")) {
    NewEntry(skAnd);
    ++built_;
    ParseFactor(depth);
  }
}

void TSearchParser::ParseFactor(int depth) {
  // Each bracket or not is a further recursion here and, where its entry remains, again in the
  // evaluators, so this limit bounds the call depth of both.
  if (depth >= kMaxSearchNesting)
    throw Exception("Expression nested too deeply (more than " + std::to_string(kMaxSearchNesting) +
                    " levels of brackets and not), at " + Quoted(Rest()));
  if (MatchKeyword("not")) {
    NewEntry(skNot);
    ++built_;
    ParseFactor(depth + 1);
    return;
  }
  if (MatchKeyword("(")) {
    const int open = built_;
    NewEntry(skOpen);
    ++built_;
    ParseExpression(depth + 1);
    if (!MatchKeyword(")")) throw Exception("Closing bracket \")\" expected, but " + Quoted(Rest()) + " found");
    // The test holds when just one entry followed the bracket. ((a = 1)) thus shrinks to the bare
    // condition, inner pair first, while (not a = 1) has two entries and keeps its brackets. Every
    // skOpen that remains has its skClose, which the evaluators step over unchecked.
    if (built_ - 2 == open) {
      // A single entry in brackets takes the bracket's place.
      std::swap(ops_[static_cast<size_t>(open)], ops_[static_cast<size_t>(built_ - 1)]);
      --built_;
    } else {
      NewEntry(skClose);
      ++built_;
    }
    return;
  }
  ParseCondition();
}

void TSearchParser::ParseCondition() {
  TSearchOperation& entry = NewEntry(skCondition);
  ParseFieldName(entry);
  ParseOperator(entry);
  // Looked up only once the operator stands: a text cut short after a name answers what is
  // missing, not that the part typed so far is no field.
  entry.fieldNo = table_->FieldNo(entry.fieldName);
  ParseValue(entry);
  ++built_;
}

void TSearchParser::ParseFieldName(TSearchOperation& entry) {
  std::string name;
  if (MatchKeyword("[")) {
    const size_t close = text_.find(']', pos_);
    if (close == std::string::npos)
      throw Exception("Closing square bracket \"]\" expected, but not found in " + Quoted(Rest()));
    const std::string inside = text_.substr(pos_, close - pos_);
    name = Trim(inside);
    if (name.empty()) throw Exception("Invalid field name " + Quoted(inside));
    pos_ = close + 1;
  } else {
    // A bare name ends at the first character other than an unaccented letter, a digit or an
    // underscore, so a name with a space in it has to stand in square brackets.
    SkipSpaces();
    const size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) break;
      ++pos_;
    }
    name = text_.substr(start, pos_ - start);
    // No name at all (the text ends, or an operator or bracket stands where it belongs).
    if (name.empty()) throw Exception("Invalid field name " + Quoted(name));
  }
  entry.fieldName = name;
}

void TSearchParser::ParseOperator(TSearchOperation& entry) {
  static const std::pair<std::string_view, TSearchOp> kOperators[] = {
      {"=", soEqual},   {"<>", soNotEqual}, {"<=", soLessEqual},       {">=", soGreaterEqual},
      {"<", soLess},    {">", soGreater},   {"like", soLike},          {"not like", soNotLike},
      {"is null", soIsNull}, {"is not null", soIsNotNull},
  };
  // The first match wins, so the order of the list matters: "<>" and "<=" stand before "<", and
  // ">=" before ">". With "<" tried first, a <= 5 would leave "=" to be read as the value.
  for (const auto& [word, op] : kOperators) {
    if (MatchKeyword(word)) {
      entry.operation = op;
      return;
    }
  }
  throw Exception("Operator expected, but " + Quoted(Rest()) + "  found");
}

void TSearchParser::ParseValue(TSearchOperation& entry) {
  if (entry.operation == soIsNull || entry.operation == soIsNotNull) {
    table_->PrepareValueBuffer(entry.fieldNo, entry.operation, entry.valueBuffer, nullptr);
    return;
  }
  SkipSpaces();
  std::string value;
  const char first = pos_ < text_.size() ? text_[pos_] : '\0';
  if (first == '"' || first == '\'') {
    const size_t open = pos_;
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) throw Exception("Unterminated string " + value + text_.substr(open));
      const char c = text_[pos_++];
      if (c != first) {
        value.push_back(c);
        continue;
      }
      // A quote of the enclosing kind is written twice inside the text, so 'it''s' yields it's; a
      // single one closes the string. The other kind of quote needs no doubling.
      if (pos_ < text_.size() && text_[pos_] == first) {
        value.push_back(c);
        ++pos_;
        continue;
      }
      break;
    }
    if ((options_ & foNoPartialCompare) == 0) {
      entry.partial = 1;
      if (value.empty()) {
        if (entry.operation == soEqual) entry.operation = soIsNull;
        else if (entry.operation == soNotEqual) entry.operation = soIsNotNull;
      } else if (value.back() == '*') {
        // One "*" at the end is dropped, so abc* is sought as abc. Under foNoPartialCompare it
        // stays an ordinary character of the value.
        value.pop_back();
      }
    } else {
      entry.partial = 0;
    }
  } else if (first == 't' || first == 'T' || first == 'f' || first == 'F') {
    const std::string four = AnsiLowerCase(text_.substr(pos_, 4));
    const std::string five = AnsiLowerCase(text_.substr(pos_, 5));
    if (four == "true") {
      value = "true";
      pos_ += 4;
    } else if (five == "false") {
      value = "false";
      pos_ += 5;
    } else {
      throw Exception("Unexpected meet of " + Quoted(Rest()) + "  found");
    }
  } else {
    const char separator = FormatSettings().DecimalSeparator;
    const size_t start = pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (!((c >= '0' && c <= '9') || c == separator || c == '+' || c == '-')) break;
      ++pos_;
    }
    if (pos_ == start) throw Exception("Number expected, but " + Quoted(Rest()) + "  found");
    value = text_.substr(start, pos_ - start);
  }
  table_->PrepareValueBuffer(entry.fieldNo, entry.operation, entry.valueBuffer, &value);
}

// ---------------------------------------------------------------------------------------------
// TSearchParser: evaluation

void TSearchParser::Push() {
  // stack_ must already hold one array, since the new ones take their size from it. The resize may
  // move the arrays, so a reference into stack_ must not be used after a Push.
  ++top_;
  if (top_ >= static_cast<int>(stack_.size())) {
    const int32_t n = stack_[0].Count();
    stack_.resize(stack_.size() + 5);
    for (TBitsArray& a : stack_) a.SetCount(n);
  }
}

// Leaves the result in stack_[0], one bit per physical record, sized from the table's present
// record count. Each level writes its answer to stack_[top_] and returns with top_ where it found
// it; the merging in OrLevel and AndLevel depends on that.
void TSearchParser::Evaluate() {
  if (opCount_ == 0) throw Exception("TSearchParser.Parse - Expression is blank.");
  const int32_t n = table_->DataManager() ? table_->DataManager()->RecordCount() : 0;
  for (TBitsArray& a : stack_) a.SetCount(n);
  top_ = 0;
  int at = 0;
  OrLevel(at);
}

void TSearchParser::OrLevel(int& at) {
  AndLevel(at);
  while (at < opCount_ - 1 && ops_[static_cast<size_t>(at)].kind == skOr) {
    ++at;
    // The left result stays where it is while the right side is worked out one place above it; the
    // two are then merged into the lower one.
    Push();
    AndLevel(at);
    stack_[static_cast<size_t>(top_ - 1)].Or(stack_[static_cast<size_t>(top_)]);
    --top_;
  }
}

void TSearchParser::AndLevel(int& at) {
  FactorLevel(at);
  while (at < opCount_ - 1 && ops_[static_cast<size_t>(at)].kind == skAnd) {
    ++at;
    Push();
    FactorLevel(at);
    stack_[static_cast<size_t>(top_ - 1)].And(stack_[static_cast<size_t>(top_)]);
    --top_;
  }
}

void TSearchParser::FactorLevel(int& at) {
  if (at >= opCount_) return;
  TBitsArray& top = stack_[static_cast<size_t>(top_)];
  const TSearchOperation& e = ops_[static_cast<size_t>(at)];
  switch (e.kind) {
    case skNot:
      ++at;
      FactorLevel(at);
      // The array is looked up again instead of using top, because the nested call may have
      // reached a Push that moved the arrays.
      stack_[static_cast<size_t>(top_)].Invert();
      break;
    case skOpen:
      ++at;
      OrLevel(at);
      ++at;  // the closing entry
      break;
    case skCondition:
      // EvaluateCondition only sets bits, and this array may still hold the result of an earlier
      // operand.
      top.Fill(false);
      table_->EvaluateCondition(e, options_, top);
      ++at;
      break;
    default:
      ++at;  // an operator where a factor belongs cannot come out of Parse
      break;
  }
}

// Makes the same walk as Evaluate for one record, with no bit arrays and no index search.
// FactorRecord reads the record through record_, so the pointer has to stay valid for the length
// of the call.
bool TSearchParser::MatchRecord(const uint8_t* record) {
  if (opCount_ == 0) throw Exception("TSearchParser.Parse - Expression is blank.");
  record_ = record;
  int at = 0;
  return OrRecord(at);
}

bool TSearchParser::OrRecord(int& at) {
  bool any = AndRecord(at);
  while (at < opCount_ - 1 && ops_[static_cast<size_t>(at)].kind == skOr) {
    ++at;
    any = AndRecord(at) || any;  // every term is walked to stay in step with the list
  }
  return any;
}

bool TSearchParser::AndRecord(int& at) {
  bool all = FactorRecord(at);
  while (at < opCount_ - 1 && ops_[static_cast<size_t>(at)].kind == skAnd) {
    ++at;
    // The call stands to the left of && so that it runs even when all is already false. Skipping
    // it would leave the index on the operand instead of behind it.
    all = FactorRecord(at) && all;
  }
  return all;
}

bool TSearchParser::FactorRecord(int& at) {
  if (at >= opCount_) return false;
  const TSearchOperation& e = ops_[static_cast<size_t>(at)];
  switch (e.kind) {
    case skNot:
      ++at;
      // The negation covers the next factor only: not a = 1 and b = 2 negates the first condition
      // and leaves the second alone.
      return !FactorRecord(at);
    case skOpen: {
      ++at;
      // OrRecord stops at the closing entry, which is neither or nor and; the step after it passes
      // that entry.
      const bool v = OrRecord(at);
      ++at;
      return v;
    }
    case skCondition:
      ++at;
      return table_->IsRecordMatches(e, options_, record_);
    default:
      ++at;
      return false;
  }
}

}  // namespace quor
