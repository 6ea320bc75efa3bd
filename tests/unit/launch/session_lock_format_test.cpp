// The game session lock's bytes on disk and what its reader accepts.
#include <gtest/gtest.h>

#include "launch/game_session.hpp"

namespace ov::launch {
namespace {

using namespace std::chrono;

// Builds the instants that the lock tests write and expect back. The cast is explicit because the
// clock's tick depends on the standard library; the nine-digit fraction and the 5 ns round trip
// below hold only where that tick is one nanosecond.
system_clock::time_point at(std::int64_t secs, std::int64_t nanos = 0) {
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(nanos)));
}

TEST(SessionLockFormat, WritesPrettyJsonInFieldOrder) {
  // 2026-12-14T10:21:40Z
  const std::int64_t t = 1797243700;
  EXPECT_EQ(session_lock_text({4242, 1797240000, "/home/p/logs/minecraft-1.log", at(t, 123456789)}),
            "{\n  \"pid\": 4242,\n  \"processStartTime\": 1797240000,\n"
            "  \"logPath\": \"/home/p/logs/minecraft-1.log\",\n  \"startedAt\": "
            "\"2026-12-14T10:21:40.123456789Z\"\n}");
  // The fraction is written in groups of three digits, as many as needed: none for 0, ".120"
  // rather than ".12" for 120 ms, six digits for microseconds.
  const std::pair<std::int64_t, const char*> fractions[] = {
      {0, "2026-12-14T10:21:40Z"},
      {120000000, "2026-12-14T10:21:40.120Z"},
      {123456000, "2026-12-14T10:21:40.123456Z"},
  };
  for (const auto& [nanos, text] : fractions) {
    // An unknown process start time leaves its key out instead of writing null.
    EXPECT_EQ(session_lock_text({1, std::nullopt, "l", at(t, nanos)}),
              std::string("{\n  \"pid\": 1,\n  \"logPath\": \"l\",\n  \"startedAt\": \"") + text + "\"\n}");
  }
}

TEST(SessionLockFormat, ReadsLenientlyAndRoundTrips) {
  // Five nanoseconds need all nine digits, so any rounding on the way would show. The path holds a
  // two-byte UTF-8 character.
  const MinecraftSessionLock lock{7, 99, "/l\xC3\xA9", at(1797243700, 5)};
  auto back = parse_session_lock(session_lock_text(lock));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->pid, 7u);
  EXPECT_EQ(back->process_start_time, 99u);
  EXPECT_EQ(back->log_path, lock.log_path);
  EXPECT_EQ(back->started_at, lock.started_at);

  // Unknown keys are skipped, a null start time reads as absent, an empty log path is allowed, and
  // the pid is the largest 32-bit value.
  auto lenient = parse_session_lock(
      R"( {"extra":[1,{"x":2}],"pid":4294967295,"processStartTime":null,"logPath":"","startedAt":"2026-12-14T12:21:40.5+02:00"} )");
  ASSERT_TRUE(lenient) << lenient.error().text();
  EXPECT_EQ(lenient->pid, 4294967295u);
  EXPECT_FALSE(lenient->process_start_time);
  // The offset is applied: 12:21:40.5 at +02:00 is 10:21:40.5 UTC, the same second as above plus
  // 500,000,000 ns.
  EXPECT_EQ(lenient->started_at, at(1797243700, 500000000));
}

TEST(SessionLockFormat, RefusesWhatIsNotALock) {
  // Each object departs from a readable lock in one way. The last entry has the values in field
  // order but in an array, which is refused too.
  const char* bad[] = {
      R"({"logPath":"","startedAt":"2026-12-14T10:21:40Z"})",                   // pid missing
      R"({"pid":4294967296,"logPath":"","startedAt":"2026-12-14T10:21:40Z"})",  // beyond 32 bits
      R"({"pid":1.0,"logPath":"","startedAt":"2026-12-14T10:21:40Z"})",         // not an integer
      R"({"pid":1,"processStartTime":"1","logPath":"","startedAt":"2026-12-14T10:21:40Z"})",
      R"({"pid":1,"startedAt":"2026-12-14T10:21:40Z"})",                            // logPath missing
      R"({"pid":1,"logPath":"","startedAt":"2026-12-14T10:21:40Z","logPath":""})",  // given twice
      R"({"pid":1,"logPath":"","startedAt":"2026-02-30T10:21:40Z"})",               // no such day
      R"({"pid":1,"logPath":"","startedAt":"2026-12-14T10:21:40"})",                // no offset
      R"({"pid":1,"logPath":"","startedAt":"2026-12-14T10:21:40Z"}{})",             // trailing value
      R"([1,null,"","2026-12-14T10:21:40Z"])",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_session_lock(text)) << text;
}

}  // namespace
}  // namespace ov::launch
