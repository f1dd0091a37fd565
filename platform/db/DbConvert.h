// TDateTime <-> the native forms of date and time values in record buffers.
#pragma once

#include "platform/db/DBTypes.h"

namespace quor::dbconv {

// ftDate: day number (1 = 0001-01-01); ftTime: milliseconds of the day; ftDateTime:
// milliseconds since day 0 of that numbering.
TDateTimeRec DateTimeToNative(TFieldType type, TDateTime value);
// EConvertError for a day number below 1 (there is no such date).
TDateTime NativeToDateTime(TFieldType type, const TDateTimeRec& value);

}  // namespace quor::dbconv
