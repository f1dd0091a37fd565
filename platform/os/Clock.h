// Time and memory services of the operating system. Everything the engine reads of time comes
// through here so tests can drive it.
#pragma once

#include <cstdint>
#include <functional>

namespace quor::os {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the platform's tick count.
uint32_t GetTickCount();
// Available physical memory in bytes (MemAvailable).
uint64_t AvailablePhysicalMemory();

// FILETIME: 100 ns units since 1601-01-01 UTC.
uint64_t CurrentFileTime();
uint64_t UnixMsToFileTime(int64_t unixMs);
int64_t FileTimeToUnixMs(uint64_t fileTime);
// Local FILETIME <-> UTC FILETIME in the current time zone.
uint64_t LocalFileTimeToFileTime(uint64_t local);
uint64_t FileTimeToLocalFileTime(uint64_t utc);
// DOS date/time (date in the high 16 bits) of a local FILETIME, and back; false when out of range.
bool FileTimeToDosDateTime(uint64_t localFileTime, uint16_t* dosDate, uint16_t* dosTime);
bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, uint64_t* localFileTime);

// Test hooks: replace the tick source and the wall clock (Unix milliseconds, UTC); empty restores.
// The wall clock is the runtime's (quor::SetSystemClock), so Now() and Date() follow it too.
void SetTickSource(std::function<uint32_t()> source);
void SetClockSource(std::function<int64_t()> unixMs);
int64_t CurrentUnixMs();

}  // namespace quor::os
