// Enumerations and small types shared by the dataset framework: field types (their ordinal
// values are stored in table files), dataset states, data events, record buffers, bookmarks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Exceptions.h"

namespace quor {

// Ordinals are fixed: table files store them as field type codes.
enum TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
};

// "String", "Integer", ... as the platform names the types in its messages.
std::string FieldTypeName(TFieldType type);
bool IsBlobFieldType(TFieldType type);

enum class TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };
using enum TFieldKind;

enum class TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOpening,
};
using enum TDataSetState;

enum class TDataEvent : uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
};
using enum TDataEvent;

enum class TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
using enum TGetMode;

enum class TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
using enum TGetResult;

// Values stored in record buffers by the datasets: keep the ordinals.
enum class TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
using enum TBookmarkFlag;

enum class TDataAction : uint8_t { daFail, daAbort, daRetry };
using enum TDataAction;

enum class TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
using enum TBlobStreamMode;

// Small sets as bit masks.
enum TResyncMode : uint8_t { rmExact = 1, rmCenter = 2 };
using TResyncModes = uint8_t;

enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = uint8_t;

enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = uint8_t;

// A record buffer is a block of GetRecordSize() bytes owned by the dataset that allocated it.
using TRecordBuffer = uint8_t*;
// A bookmark is BookmarkSize() bytes; an empty bookmark stands for none.
using TBookmark = std::vector<uint8_t>;

// Native form of date and time values in record buffers.
union TDateTimeRec {
  int32_t Date;      // ftDate: day number, 1 = 0001-01-01
  int32_t Time;      // ftTime: milliseconds since midnight
  double DateTime;   // ftDateTime: milliseconds since day 0 of the numbering above
};
static_assert(sizeof(TDateTimeRec) == 8);

// Raised by Abort and by a daAbort answer of an error event: ends an operation silently.
class EOperationAborted : public Exception {
 public:
  EOperationAborted() : Exception("Operation aborted") {}
};

// The platform's database error with the given text.
[[noreturn]] void DatabaseError(const std::string& message);

}  // namespace quor
