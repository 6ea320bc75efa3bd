// UTC timestamps in the layouts the launcher writes, independent of the locale.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ov::time {

// A UTC instant split into calendar fields; before 1970 the second is floored, so nanos is always
// 0..999999999.
struct UtcTime {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
  int hour;
  int minute;
  int second;
  std::int32_t nanos;
};

UtcTime utc_time(std::chrono::system_clock::time_point tp);
// The same for whole Unix seconds, beyond the years 1678 to 2262 that a time_point in nanoseconds can hold.
UtcTime utc_time_of_seconds(std::int64_t unix_seconds);

// "2026-12-15T23:32:41.123456789+00:00" with the fewest of 0, 3, 6 or 9 fraction digits that are exact.
std::string rfc3339_utc(std::chrono::system_clock::time_point tp);
// "2026-12-15T23:32:41+00:00"; the year has at least four digits.
std::string rfc3339_utc_seconds(std::int64_t unix_seconds);
// "20261215T233241.123456789Z"
std::string compact_stamp_nanos(std::chrono::system_clock::time_point tp);
// "20261215233241"
std::string compact_stamp_seconds(std::chrono::system_clock::time_point tp);
// "2026-12-15T23:32:41.123456Z"
std::string log_timestamp(std::chrono::system_clock::time_point tp);

}  // namespace ov::time
