/*
 * Reads the tick count, the wall clock and the available memory, and converts times between Unix
 * milliseconds, FILETIME counts and packed DOS fields. Conversions that need calendar fields go
 * through Split and Join, which keep the part below a second apart from the whole-second
 * arithmetic. Ticks come from a replaceable source held here, while wall time is read from the
 * runtime.
 */
#include "platform/os/Clock.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/rtl/DateUtils.h"

namespace quor::os {

namespace {

constexpr int64_t kFileTimePerMs = 10000;
constexpr int64_t kFileTimePerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDeltaSeconds = 11644473600LL;

// An empty function means the monotonic clock is used. The function-local static is built on first
// use, so calls made during static initialization work too.
std::function<uint32_t()>& TickSource() {
  static std::function<uint32_t()> source;
  return source;
}

// Seconds since 1970 and the 100 ns remainder of a FILETIME (floor division).
void Split(uint64_t ft, int64_t* unixSeconds, int64_t* rest) {
  // Dividing while still unsigned keeps the rest in 0..9999999, also before 1970: ft 0 gives
  // -11644473600 seconds and rest 0.
  const int64_t secs1601 = static_cast<int64_t>(ft / kFileTimePerSecond);
  *rest = static_cast<int64_t>(ft % kFileTimePerSecond);
  *unixSeconds = secs1601 - kEpochDeltaSeconds;
}

uint64_t Join(int64_t unixSeconds, int64_t rest) {
  const int64_t secs1601 = unixSeconds + kEpochDeltaSeconds;
  // A time before 1601 has no FILETIME; without this the cast would wrap to a huge value.
  if (secs1601 < 0) return 0;
  return static_cast<uint64_t>(secs1601) * kFileTimePerSecond + static_cast<uint64_t>(rest);
}

}  // namespace

uint32_t GetTickCount() {
  if (TickSource()) return TickSource()();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  return static_cast<uint32_t>(ms);  // wraps like the platform's counter
}

uint64_t AvailablePhysicalMemory() {
  if (FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[256];
    unsigned long long kb = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        found = true;
        break;
      }
    }
    std::fclose(f);
    if (found) return static_cast<uint64_t>(kb) * 1024;
  }
  // Kernels without MemAvailable: free pages are the closest figure.
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

// The wall clock lives in the runtime so that its Now() and these functions follow one source.
int64_t CurrentUnixMs() { return SystemClockUnixMs(); }

uint64_t CurrentFileTime() { return UnixMsToFileTime(SystemClockUnixMs()); }

uint64_t UnixMsToFileTime(int64_t unixMs) {
  const int64_t ms1601 = unixMs + kEpochDeltaSeconds * 1000;
  return ms1601 < 0 ? 0 : static_cast<uint64_t>(ms1601) * kFileTimePerMs;
}

int64_t FileTimeToUnixMs(uint64_t fileTime) {
  return static_cast<int64_t>(fileTime / kFileTimePerMs) - kEpochDeltaSeconds * 1000;
}

uint64_t LocalFileTimeToFileTime(uint64_t local) {
  int64_t secs, rest;
  Split(local, &secs, &rest);
  const time_t t = static_cast<time_t>(secs);
  tm fields{};
  gmtime_r(&t, &fields);  // the wall-clock fields the local value stands for
  fields.tm_isdst = -1;   // let the zone rules of that date decide
  // Reads the same fields as local time, which undoes the zone offset.
  const time_t utc = mktime(&fields);
  return Join(static_cast<int64_t>(utc), rest);
}

uint64_t FileTimeToLocalFileTime(uint64_t utc) {
  int64_t secs, rest;
  Split(utc, &secs, &rest);
  const time_t t = static_cast<time_t>(secs);
  tm fields{};
  localtime_r(&t, &fields);
  // tm_gmtoff is the offset in force at that moment, daylight saving included; a zone three hours
  // east adds 10800.
  return Join(secs + fields.tm_gmtoff, rest);
}

bool FileTimeToDosDateTime(uint64_t localFileTime, uint16_t* dosDate, uint16_t* dosTime) {
  int64_t secs, rest;
  Split(localFileTime, &secs, &rest);
  // Floor division for days before 1970: secs -1 gives day -1 and second 86399, where plain
  // division would give day 0 and second -1.
  const int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  const int64_t sod = secs - days * 86400;
  int y, m, d;
  CivilFromDays(days, &y, &m, &d);
  // The year field has seven bits counted from 1980, hence 2107. On false the outputs stay
  // untouched. Seconds are halved to fit five bits, so 31 is stored as 15 and comes back as 30.
  if (y < 1980 || y > 2107) return false;
  *dosDate = static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d);
  *dosTime = static_cast<uint16_t>(((sod / 3600) << 11) | (((sod / 60) % 60) << 5) | ((sod % 60) / 2));
  return true;
}

bool DosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime, uint64_t* localFileTime) {
  const int y = 1980 + (dosDate >> 9);
  const int m = (dosDate >> 5) & 15, d = dosDate & 31;
  const unsigned hh = dosTime >> 11, mm = (dosTime >> 5) & 63, ss = (dosTime & 31) * 2;
  // Bit fields can hold values no calendar has: five bits of seconds reach 62, months reach 15.
  if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m) || hh > 23 || mm > 59 || ss > 59) return false;
  const int64_t days = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  *localFileTime = Join(days * 86400 + hh * 3600 + mm * 60 + ss, 0);
  return true;
}

void SetTickSource(std::function<uint32_t()> source) { TickSource() = std::move(source); }
void SetClockSource(std::function<int64_t()> unixMs) {
  SetSystemClock(std::move(unixMs));
}

}  // namespace quor::os
