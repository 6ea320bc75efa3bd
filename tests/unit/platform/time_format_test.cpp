// UTC timestamp layouts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "platform/time/format.hpp"

namespace {

std::chrono::system_clock::time_point at(std::int64_t seconds, std::int64_t nanos = 0) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(seconds) +
                                                                      std::chrono::nanoseconds(nanos)));
}

struct Case {
  std::chrono::system_clock::time_point tp;
  const char* rfc3339;
  const char* nanos;
  const char* seconds;
  const char* log;
};

TEST(TimeFormat, FixedInstants) {
  const std::int64_t base = 1797377561;  // 2026-12-15T23:32:41Z
  const Case cases[] = {
      {at(base), "2026-12-15T23:32:41+00:00", "20261215T233241.000000000Z", "20261215233241",
       "2026-12-15T23:32:41.000000Z"},
      {at(base, 123000000), "2026-12-15T23:32:41.123+00:00", "20261215T233241.123000000Z", "20261215233241",
       "2026-12-15T23:32:41.123000Z"},
      {at(base, 123456000), "2026-12-15T23:32:41.123456+00:00", "20261215T233241.123456000Z",
       "20261215233241", "2026-12-15T23:32:41.123456Z"},
      {at(base, 123456789), "2026-12-15T23:32:41.123456789+00:00", "20261215T233241.123456789Z",
       "20261215233241", "2026-12-15T23:32:41.123456Z"},
      {at(base, 1000), "2026-12-15T23:32:41.000001+00:00", "20261215T233241.000001000Z", "20261215233241",
       "2026-12-15T23:32:41.000001Z"},
      {at(base, 1), "2026-12-15T23:32:41.000000001+00:00", "20261215T233241.000000001Z", "20261215233241",
       "2026-12-15T23:32:41.000000Z"},
      {at(0), "1970-01-01T00:00:00+00:00", "19700101T000000.000000000Z", "19700101000000",
       "1970-01-01T00:00:00.000000Z"},
      {at(1709208000), "2024-02-29T12:00:00+00:00", "20240229T120000.000000000Z", "20240229120000",
       "2024-02-29T12:00:00.000000Z"},
      {at(951868800, -1), "2000-02-29T23:59:59.999999999+00:00", "20000229T235959.999999999Z",
       "20000229235959", "2000-02-29T23:59:59.999999Z"},
      // Before 1970 the second is floored: -1 ns is the last nanosecond of 1969.
      {at(0, -1), "1969-12-31T23:59:59.999999999+00:00", "19691231T235959.999999999Z", "19691231235959",
       "1969-12-31T23:59:59.999999Z"},
      {at(-2, 500000000), "1969-12-31T23:59:58.500+00:00", "19691231T235958.500000000Z", "19691231235958",
       "1969-12-31T23:59:58.500000Z"},
      {at(-2203891201), "1900-02-28T23:59:59+00:00", "19000228T235959.000000000Z", "19000228235959",
       "1900-02-28T23:59:59.000000Z"},
      {at(-2203891200), "1900-03-01T00:00:00+00:00", "19000301T000000.000000000Z", "19000301000000",
       "1900-03-01T00:00:00.000000Z"},  // 1900 is not a leap year
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov::time::rfc3339_utc(c.tp), c.rfc3339);
    EXPECT_EQ(ov::time::compact_stamp_nanos(c.tp), c.nanos);
    EXPECT_EQ(ov::time::compact_stamp_seconds(c.tp), c.seconds);
    EXPECT_EQ(ov::time::log_timestamp(c.tp), c.log);
  }
}

}  // namespace
