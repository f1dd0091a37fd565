// The filter language: conditions on field values joined with and, or and not.
//
//   expression := term { "or" term }
//   term       := factor { "and" factor }
//   factor     := "not" factor | "(" expression ")" | condition
//   condition  := name operator [value]        name: [any text] or A-Z a-z 0-9 _
//   operator   := = <> <= >= < > like "not like" "is null" "is not null"
//   value      := 'text' | "text" | true | false | number
//
// TSearchParser turns a text into a flat list of operations in text order and evaluates it for
// every record of the table at once (one match byte per physical record) or for one record
// image. TSearchTable holds the condition machinery shared with the searches by field values:
// value buffers, single-record tests, the pattern match, and the answers of the automatic
// indexes.
//
// The text is outside input (typed by users): every text gets either a value or one of the
// parser's messages; nesting is bounded so deep brackets cannot exhaust the stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dataset/BitsArray.h"
#include "engine/tables/QTblIndexes.h"
#include "platform/db/DBTypes.h"

namespace quor {

class TQuorDataManager;

enum TSearchKind : uint8_t { skCondition = 0, skNot = 1, skAnd = 2, skOr = 3, skOpen = 4, skClose = 5 };

enum TSearchOp : uint8_t {
  soEqual = 0,
  soNotEqual = 1,
  soLessEqual = 2,
  soGreaterEqual = 3,
  soLess = 4,
  soGreater = 5,
  soLike = 6,
  soNotLike = 7,
  soIsNull = 8,     // turned into soEqual with a NULL value when the value is prepared
  soIsNotNull = 9,  // turned into soNotEqual with a NULL value
};

// One entry of a parsed expression (or one key of a search by field values).
struct TSearchOperation {
  uint8_t kind = skCondition;
  int32_t fieldNo = -1;  // -1: the primary key field
  std::string fieldName;  // as written
  uint8_t operation = soEqual;
  uint8_t partial = 0;    // string comparisons look only at the length of the value
  // The value laid out as a record image (value at the field's place, null flags all set for a
  // NULL value, all clear otherwise); empty until prepared.
  std::vector<uint8_t> valueBuffer;
};

using TSearchOperations = std::vector<TSearchOperation>;

enum class TMatchMode : uint8_t { mmAll, mmCountOnly, mmFirstOnly };

// Deepest nesting of brackets and "not" a text may have.
inline constexpr int kMaxSearchNesting = 64;

// The condition machinery over one open table.
class TSearchTable {
 public:
  explicit TSearchTable(TQuorDataManager* table = nullptr) : dm_(table) {}
  void SetDataManager(TQuorDataManager* table) { dm_ = table; }
  TQuorDataManager* DataManager() const { return dm_; }

  // InternalGetFieldNo of the table (-1 for the primary key field; its error for other names).
  int32_t FieldNo(const std::string& name) const;

  // Lays the value `text` (nullptr: none) out in `buffer` for a condition on `fieldNo`,
  // allocating it when empty. "is null"/"is not null", and "="/"<>" with no or an empty text,
  // become "="/"<>" with a NULL value.
  void PrepareValueBuffer(int32_t fieldNo, uint8_t& operation, std::vector<uint8_t>& buffer,
                          const std::string* text) const;
  // Sets element r of `matches` for every physical record r satisfying `entry`.
  void EvaluateCondition(const TSearchOperation& entry, TFilterOptions options, TBitsArray& matches) const;
  // Physical record numbers satisfying `entry` (index order when the field has an automatic
  // index, else physical order) into `out` (may be null for a count); answers their number.
  int32_t GetMatchedRecordsArray(const TSearchOperation& entry, TFilterOptions options, TMatchMode mode,
                                 std::vector<int32_t>* out) const;
  bool IsRecordMatches(const TSearchOperation& entry, TFilterOptions options, const uint8_t* record) const;

  // "%" any run of characters, "_" exactly one; no escape.
  static bool MatchLike(std::string_view text, std::string_view pattern, bool caseInsensitive);
  static bool MatchLikeWide(std::u16string_view text, std::u16string_view pattern, bool caseInsensitive);

 private:
  TQuorDataManager& Table() const;
  // The new-record image: zeros, every null flag set, the next record ID.
  void InitValueRecord(uint8_t* buffer) const;
  bool MatchesWithKey(const TSearchOperation& entry, TFilterOptions options, const TzrKey& key,
                      const uint8_t* record) const;
  bool LikeMatches(const TSearchOperation& entry, TFilterOptions options, const uint8_t* record) const;

  TQuorDataManager* dm_;
};

class TSearchParser {
 public:
  explicit TSearchParser(TSearchTable& table) : table_(&table) {}
  // Another table (after a reopen): the last parse is parsed again for it, same text and options.
  void SetTable(TSearchTable& table);

  // Parses `text` into the operation list; raises on a syntax error and then keeps no
  // operations and no parsed text.
  void Parse(const std::string& text);
  // Evaluates the last parse for every record; the answer is Result() (element r for physical
  // record r).
  void Evaluate();
  const TBitsArray& Result() const { return stack_.empty() ? empty_ : stack_[0]; }
  // Evaluates the last parse for one record image; equals Result()'s element for that record.
  bool MatchRecord(const uint8_t* record);

  const std::string& Text() const { return text_; }
  int OperationCount() const { return opCount_; }
  const TSearchOperation& Operation(int i) const { return ops_[static_cast<size_t>(i)]; }
  TFilterOptions Options() const { return options_; }
  void SetOptions(TFilterOptions options) { options_ = options; }

 private:
  // Parsing.
  void ParseExpression(int depth);
  void ParseTerm(int depth);
  void ParseFactor(int depth);
  void ParseCondition();
  void ParseFieldName(TSearchOperation& entry);
  void ParseOperator(TSearchOperation& entry);
  void ParseValue(TSearchOperation& entry);
  bool MatchKeyword(std::string_view keyword);
  void SkipSpaces();
  std::string Rest() const { return pos_ < text_.size() ? text_.substr(pos_) : std::string(); }
  TSearchOperation& NewEntry(uint8_t kind);

  // Evaluation over all records.
  void OrLevel(int& at);
  void AndLevel(int& at);
  void FactorLevel(int& at);
  void Push();
  // Evaluation over one record.
  bool OrRecord(int& at);
  bool AndRecord(int& at);
  bool FactorRecord(int& at);

  TSearchTable* table_;
  std::string text_;
  size_t pos_ = 0;
  std::vector<TBitsArray> stack_ = std::vector<TBitsArray>(5);
  int top_ = 0;
  const uint8_t* record_ = nullptr;
  TSearchOperations ops_;
  int opCount_ = 0;
  int built_ = 0;
  TFilterOptions options_ = 0;
  TBitsArray empty_;
};

}  // namespace quor
