/*
 * Checks the conversions between Unix milliseconds, 100-nanosecond file times, local file times
 * and packed DOS dates, along with the tick counter, the wall clock and the memory query. Most
 * expected values are fixed constants, so a conversion is judged against known instants and not
 * just against its own inverse. The tick and clock hooks outlive a test body, so a test that sets
 * one hands back nullptr before it ends. The time zone is process state too, and ZoneGuard puts it
 * back.
 */
#include "platform/os/Clock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

namespace quor::os {
namespace {

// Runs a test body in a fixed time zone and restores the previous one.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    // Copied into a string because the setenv below may overwrite or free the text that getenv
    // returned.
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneGuard() {
    // A variable that was absent has to be removed again: an empty TZ would not select the
    // system's own zone.
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// File time 0 lies 11,644,473,600,000 ms before the Unix epoch; at 10,000 units per millisecond
// that gives this value.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;

TEST(Clock, FileTimeIsHundredNanosecondsSince1601) {
  EXPECT_EQ(UnixMsToFileTime(0), kUnixEpochFileTime);
  EXPECT_EQ(FileTimeToUnixMs(kUnixEpochFileTime), 0);
  // 2024-02-29 12:34:56.789 UTC
  const int64_t ms = 1709210096789LL;
  EXPECT_EQ(UnixMsToFileTime(ms), kUnixEpochFileTime + 17092100967890000ULL);
  EXPECT_EQ(FileTimeToUnixMs(UnixMsToFileTime(ms)), ms);
  EXPECT_EQ(FileTimeToUnixMs(0), -11644473600000LL);
  EXPECT_EQ(UnixMsToFileTime(-11644473600000LL), 0u);
}

TEST(Clock, HooksDriveTicksAndWallClock) {
  SetTickSource([] { return 0xFFFFFFF0u; });
  const uint32_t before = GetTickCount();
  SetTickSource([] { return 0x10u; });
  EXPECT_EQ(static_cast<uint32_t>(GetTickCount() - before), 0x20u);  // wrap-around arithmetic
  // nullptr brings back the real counter, which the sleep below needs in order to see time pass.
  SetTickSource(nullptr);
  const uint32_t a = GetTickCount();
  timespec pause{0, 20 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  const uint32_t elapsed = GetTickCount() - a;
  EXPECT_GE(elapsed, 20u);
  EXPECT_LT(elapsed, 10000u);

  SetClockSource([] { return int64_t{1000}; });
  EXPECT_EQ(CurrentUnixMs(), 1000);
  EXPECT_EQ(CurrentFileTime(), kUnixEpochFileTime + 10000000u);
  SetClockSource(nullptr);
  const int64_t now = static_cast<int64_t>(time(nullptr)) * 1000;
  // time() drops the fraction of the second, so a difference of up to 999 ms is normal here.
  EXPECT_LT(std::abs(CurrentUnixMs() - now), 2000);
  EXPECT_LT(std::abs(FileTimeToUnixMs(CurrentFileTime()) - now), 2000);
}

TEST(Clock, AvailableMemoryIsPlausible) {
  const uint64_t m = AvailablePhysicalMemory();
  EXPECT_GT(m, uint64_t{16} << 20);
  EXPECT_LT(m, uint64_t{1} << 50);
}

TEST(Clock, LocalTimeFollowsTheZoneRulesOfTheDate) {
  ZoneGuard zone("Europe/Berlin");
  const uint64_t sec = 10000000;
  // 2024-01-15 12:00 UTC is 13:00 in winter, 2024-07-15 12:00 UTC is 14:00 in summer.
  const uint64_t winter = UnixMsToFileTime(1705320000000LL), summer = UnixMsToFileTime(1721044800000LL);
  EXPECT_EQ(FileTimeToLocalFileTime(winter), winter + 3600 * sec);
  EXPECT_EQ(FileTimeToLocalFileTime(summer), summer + 7200 * sec);
  // 1234 units are 123.4 microseconds, so the conversion has to keep parts finer than a
  // millisecond.
  EXPECT_EQ(LocalFileTimeToFileTime(winter + 3600 * sec + 1234), winter + 1234);
  EXPECT_EQ(LocalFileTimeToFileTime(summer + 7200 * sec), summer);
}

TEST(Clock, DosDateTime) {
  struct Case {
    int64_t localUnixSeconds;  // wall clock, read as if UTC
    uint16_t date, time;
  } cases[] = {
      {315532800, (0 << 9) | (1 << 5) | 1, 0},                                      // 1980-01-01 00:00:00
      {1709210096, (44 << 9) | (2 << 5) | 29, (12 << 11) | (34 << 5) | (56 / 2)},   // 2024-02-29 12:34:56
      {4354819199, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | (58 / 2)}, // 2107-12-31 23:59:59
  };
  for (const Case& c : cases) {
    uint16_t d = 0, t = 0;
    // The extra 999 ms must vanish: 12:34:56.999 still packs its seconds as 56 / 2 = 28.
    const uint64_t ft = UnixMsToFileTime(c.localUnixSeconds * 1000 + 999);
    ASSERT_TRUE(FileTimeToDosDateTime(ft, &d, &t)) << c.localUnixSeconds;
    EXPECT_EQ(d, c.date) << c.localUnixSeconds;
    EXPECT_EQ(t, c.time) << c.localUnixSeconds;
    uint64_t back = 0;
    ASSERT_TRUE(DosDateTimeToFileTime(d, t, &back));
    // Back at the 2-second step below the original.
    EXPECT_EQ(FileTimeToUnixMs(back), (c.localUnixSeconds - c.localUnixSeconds % 2) * 1000);
  }
  uint16_t d, t;
  // One second before the first case above, and on the next line one second after the last: seven
  // year bits reach 1980 + 127 = 2107.
  EXPECT_FALSE(FileTimeToDosDateTime(UnixMsToFileTime(315532799000LL), &d, &t));  // 1979
  EXPECT_FALSE(FileTimeToDosDateTime(UnixMsToFileTime(4354819200000LL), &d, &t));  // 2108
  uint64_t ft;
  EXPECT_FALSE(DosDateTimeToFileTime((43 << 9) | (2 << 5) | 29, 0, &ft));  // 2023-02-29
  EXPECT_FALSE(DosDateTimeToFileTime((44 << 9) | (13 << 5) | 1, 0, &ft));
  EXPECT_FALSE(DosDateTimeToFileTime((44 << 9) | (1 << 5) | 0, 0, &ft));
  EXPECT_FALSE(DosDateTimeToFileTime((44 << 9) | (1 << 5) | 1, 24 << 11, &ft));
  EXPECT_FALSE(DosDateTimeToFileTime((44 << 9) | (1 << 5) | 1, 30, &ft));  // 60 seconds
}

}  // namespace
}  // namespace quor::os
