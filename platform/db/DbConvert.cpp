/*
 * Converts between TDateTime and the native date, time and millisecond forms, passing through
 * TTimeStamp in both directions.
 */
#include "platform/db/DbConvert.h"

#include <cmath>

namespace quor::dbconv {

TDateTimeRec DateTimeToNative(TFieldType type, TDateTime value) {
  TDateTimeRec r{};
  TTimeStamp ts = DateTimeToTimeStamp(value);
  switch (type) {
    case ftDate: r.Date = ts.Date; break;
    case ftTime: r.Time = ts.Time; break;
    default: r.DateTime = static_cast<double>(TimeStampToMSecs(ts)); break;
  }
  return r;
}

TDateTime NativeToDateTime(TFieldType type, const TDateTimeRec& value) {
  switch (type) {
    case ftDate: return TimeStampToDateTime(TTimeStamp{0, value.Date});
    // DateDelta is the day of TDateTime zero, so the result carries no date part.
    case ftTime: return TimeStampToDateTime(TTimeStamp{value.Time, DateDelta});
    // Rounded to whole milliseconds, since the native form is a double.
    default: return TimeStampToDateTime(MSecsToTimeStamp(static_cast<int64_t>(std::llround(value.DateTime))));
  }
}

}  // namespace quor::dbconv
