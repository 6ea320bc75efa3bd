/*
 * Splits instants into UTC calendar fields and prints them in several fixed layouts. A time point
 * becomes nanoseconds since the epoch, then floored seconds and days, and the day number is turned
 * into a date by integer arithmetic alone. The text functions differ only in punctuation and in
 * how much of the fraction they keep.
 */
#include "platform/time/format.hpp"

#include <string_view>

#include <fmt/core.h>

namespace ov::time {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Plain division truncates towards zero: -1 / 86400 is 0, while the floor is -1, which puts the
// second before the epoch on 31 December 1969.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civil_from_days(std::int64_t z, std::int64_t& y, int& m, int& d) {
  // Counts from 1 March of year 0 instead, so that a leap day is the last day of its year. Day 0
  // gives era 4, yoe 369, doy 306 and mp 10, hence 1 January; the year is 369 + 1600, plus 1
  // because January and February belong to the next calendar year.
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

std::string rfc3339_text(const UtcTime& t, std::string_view fraction) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", t.year, t.month, t.day, t.hour, t.minute,
                     t.second, fraction);
}

}  // namespace

UtcTime utc_time_of_seconds(std::int64_t unix_seconds) {
  const std::int64_t days = floor_div(unix_seconds, 86400);
  // Always 0 to 86399, because the days were floored.
  const std::int64_t sod = unix_seconds - days * 86400;
  UtcTime t{};
  civil_from_days(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(sod / 3600);
  t.minute = static_cast<int>(sod / 60 % 60);
  t.second = static_cast<int>(sod % 60);
  return t;
}

UtcTime utc_time(std::chrono::system_clock::time_point tp) {
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  const std::int64_t secs = floor_div(ns, kNanosPerSecond);
  UtcTime t = utc_time_of_seconds(secs);
  // One nanosecond before the epoch is second -1 with 999999999 nanos.
  t.nanos = static_cast<std::int32_t>(ns - secs * kNanosPerSecond);
  return t;
}

std::string rfc3339_utc_seconds(std::int64_t unix_seconds) {
  return rfc3339_text(utc_time_of_seconds(unix_seconds), "");
}

std::string rfc3339_utc(std::chrono::system_clock::time_point tp) {
  const UtcTime t = utc_time(tp);
  std::string fraction;
  if (t.nanos == 0) {
    // whole seconds carry no fraction
  } else if (t.nanos % 1'000'000 == 0) {
    // The zero padding carries the value: 5 ms must read ".005", not ".5".
    fraction = fmt::format(".{:03}", t.nanos / 1'000'000);
  } else if (t.nanos % 1'000 == 0) {
    fraction = fmt::format(".{:06}", t.nanos / 1'000);
  } else {
    fraction = fmt::format(".{:09}", t.nanos);
  }
  return rfc3339_text(t, fraction);
}

std::string compact_stamp_nanos(std::chrono::system_clock::time_point tp) {
  const UtcTime t = utc_time(tp);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:09}Z", t.year, t.month, t.day, t.hour, t.minute,
                     t.second, t.nanos);
}

std::string compact_stamp_seconds(std::chrono::system_clock::time_point tp) {
  const UtcTime t = utc_time(tp);
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string log_timestamp(std::chrono::system_clock::time_point tp) {
  const UtcTime t = utc_time(tp);
  // The division cuts rather than rounds, so 999999999 nanos print as .999999 and never spill into
  // the next second.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", t.year, t.month, t.day, t.hour, t.minute,
                     t.second, t.nanos / 1'000);
}

}  // namespace ov::time
