/*
 * Keeps a lock file that records the running game, so that a later check can tell whether a game
 * session is still active. Writing stores the pid, the process start time when known, the log path
 * and the time of writing as JSON, through a temporary file and a rename. Reading takes the same
 * fields back and compares them with the live process table and, for a lock without a start time,
 * with the boot time. A lock found dead is removed, after another read that spares a live lock of
 * a different game. Nothing is cached: the file is the shared state, and each call reads it
 * afresh.
 */
#include "launch/game_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "java_runtime/java_paths.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/json/json_util.hpp"
#include "platform/json/unique_keys.hpp"
#include "platform/os_error.hpp"
#include "platform/sysinfo/process_info.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/format.hpp"

namespace ov::launch {

namespace {

using SysClock = std::chrono::system_clock;

// A lock written this long before the boot time belongs to an earlier boot.
constexpr std::int64_t kBootSlackSeconds = 120;

// The running game is a Java executable, "javaw" in any ASCII case included.
bool is_java_name(const std::filesystem::path& path) {
  // A name that is not UTF-8 cannot be compared with "javaw" and fails that second test.
  if (java_runtime::is_java_executable_name(path)) return true;
  const std::optional<std::string> name = fs::file_name_utf8(path);
  return name && text::ascii_lower(*name) == "javaw";
}

// Days since 1970-01-01 in the Gregorian calendar. Years are counted from March, so the leap day
// falls at the end and month lengths follow one formula. For 1970-01-01: y becomes 1969, era 4,
// yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// 1900 is not a leap year, 2000 is.
bool leap_year(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// An RFC 3339 date-time with any offset, as a UTC instant.
std::optional<SysClock::time_point> parse_rfc3339(std::string_view s) {
  std::size_t i = 0;
  // Reads exactly n digits and moves `i` only on success. Signs and blanks are refused, which a
  // library conversion might let through.
  auto digits = [&](std::size_t n) -> std::optional<int> {
    if (i + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const char c = s[i + k];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    i += n;
    return v;
  };
  // Consumes one character if it is among those given, else leaves `i` alone, so it can also test
  // for optional parts.
  auto expect = [&](std::string_view any_of) {
    if (i < s.size() && any_of.find(s[i]) != std::string_view::npos) {
      ++i;
      return true;
    }
    return false;
  };
  const auto year = digits(4);
  if (!year || !expect("-")) return std::nullopt;
  const auto month = digits(2);
  if (!month || !expect("-")) return std::nullopt;
  const auto day = digits(2);
  if (!day || !expect("Tt ")) return std::nullopt;
  const auto hour = digits(2);
  if (!hour || !expect(":")) return std::nullopt;
  const auto minute = digits(2);
  if (!minute || !expect(":")) return std::nullopt;
  const auto second = digits(2);
  if (!second) return std::nullopt;
  std::int64_t nanos = 0;
  if (expect(".")) {
    const std::size_t start = i;
    // The first digit is worth 100,000,000 ns, the next a tenth of that: ".25" gives 250,000,000.
    // After nine digits the scale is 0, so further digits are read but add nothing.
    std::int64_t scale = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (expect("Zz")) {
    // UTC
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const bool negative = s[i] == '-';
    ++i;
    const auto oh = digits(2);
    if (!oh || !expect(":")) return std::nullopt;
    const auto om = digits(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // The offset is how far local time is ahead of UTC and is subtracted later: 12:00 at "+02:00"
    // gives 7200 and so 10:00 UTC.
    offset = (*oh * 3600 + *om * 60) * (negative ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // Text left after the offset makes the whole value invalid.
  if (i != s.size()) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes the table of days.
  if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
  const int month_days = kDays[*month - 1] + (*month == 2 && leap_year(*year) ? 1 : 0);
  if (*day > month_days || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  // A leap second counts as the last second of its minute.
  const int whole_second = *second == 60 ? 59 : *second;
  const std::int64_t secs =
      days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + whole_second - offset;
  return SysClock::time_point(std::chrono::duration_cast<SysClock::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

// Writes a UTC ending "+00:00" as "Z"; parse_rfc3339 accepts both.
std::string started_at_text(SysClock::time_point tp) {
  std::string text = time::rfc3339_utc(tp);
  constexpr std::string_view kUtcOffset = "+00:00";
  if (text.size() >= kUtcOffset.size() &&
      text.compare(text.size() - kUtcOffset.size(), kUtcOffset.size(), kUtcOffset) == 0) {
    text.replace(text.size() - kUtcOffset.size(), kUtcOffset.size(), "Z");
  }
  return text;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  auto bytes = fs::read_file(path);
  if (!bytes) return fail(os_error_text(bytes.error()));
  return std::move(*bytes);
}

// Rounds down rather than towards zero, so half a second before 1970 is -1 and not 0.
std::int64_t whole_seconds(SysClock::time_point tp) {
  return std::chrono::floor<std::chrono::seconds>(tp.time_since_epoch()).count();
}

// write may take only part of the bytes, so the rest is offered again until none remain. A call
// interrupted by a signal is repeated.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Error with_cause(std::string context, Error cause) {
  return Error(std::move(context), std::move(cause));
}

}  // namespace

std::optional<GameProcessFacts> inspect_game_process(std::uint32_t pid) {
  const std::optional<sysinfo::ProcessInfo> info = sysinfo::process_info(pid);
  if (!info) return std::nullopt;
  GameProcessFacts facts;
  facts.start_time = info->start_time;
  // Either name is enough: the process name, or the executable's when it is known.
  facts.is_java = is_java_name(info->name) || (info->exe && is_java_name(*info->exe));
  return facts;
}

std::string session_lock_text(const MinecraftSessionLock& lock) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["pid"] = lock.pid;
  // Left out when unknown rather than written as 0, which would be compared as a real start time.
  if (lock.process_start_time) doc["processStartTime"] = *lock.process_start_time;
  doc["logPath"] = lock.log_path;
  doc["startedAt"] = started_at_text(lock.started_at);
  return json::dump_pretty(doc);
}

// Fields are looked up by name, so extra ones are ignored. The first missing or ill-typed field
// ends the parse with its own message.
Result<MinecraftSessionLock> parse_session_lock(std::string_view text) {
  const nlohmann::json doc = OV_TRY(json::parse_unique_keys(text));
  if (!doc.is_object()) return fail("invalid type: expected struct MinecraftSessionLock");
  MinecraftSessionLock lock;

  const auto pid = doc.find("pid");
  if (pid == doc.end()) return fail("missing field `pid`");
  // The type test comes first and refuses negative and fractional numbers. The range test then
  // stops 4294967296 and above, which would otherwise be cut to another process's pid.
  if (!pid->is_number_unsigned() || pid->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return fail("invalid value for `pid`: expected u32");
  }
  lock.pid = pid->get<std::uint32_t>();

  // A missing field and a null both mean an unknown start time.
  if (const auto start = doc.find("processStartTime"); start != doc.end() && !start->is_null()) {
    if (!start->is_number_unsigned()) return fail("invalid value for `processStartTime`: expected u64");
    lock.process_start_time = start->get<std::uint64_t>();
  }

  const auto log_path = doc.find("logPath");
  if (log_path == doc.end()) return fail("missing field `logPath`");
  if (!log_path->is_string()) return fail("invalid type for `logPath`: expected a string");
  lock.log_path = log_path->get<std::string>();

  const auto started = doc.find("startedAt");
  if (started == doc.end()) return fail("missing field `startedAt`");
  if (!started->is_string()) return fail("invalid type for `startedAt`: expected a string");
  const std::optional<SysClock::time_point> when = parse_rfc3339(started->get_ref<const std::string&>());
  if (!when) return fail("input contains invalid characters");
  lock.started_at = *when;
  return lock;
}

Result<std::filesystem::path> session_lock_path(const Context& ctx) {
  const std::filesystem::path dir = OV_TRY(ctx.app_data_dir());
  return dir / std::string(kSessionLockFileName);
}

Status write_minecraft_session_lock(const Context& ctx, std::uint32_t pid,
                                    const std::filesystem::path& log_path) {
  const std::filesystem::path path = OV_TRY(session_lock_path(ctx));
  const std::filesystem::path folder = path.parent_path();
  if (auto made = fs::create_dir_all(folder); !made) {
    return fail(with_cause("mkdir " + fs::path_to_lossy(folder), made.error()));
  }

  MinecraftSessionLock lock;
  lock.pid = pid;
  std::optional<GameProcessFacts> facts = inspect_game_process(pid);
  // A second try for a process that was not found at first. If this fails too, the lock goes
  // without a start time and session_lock_live has to use its weaker test.
  if (!facts) facts = inspect_game_process(pid);
  if (facts) lock.process_start_time = facts->start_time;
  lock.log_path = fs::path_to_lossy(log_path);
  lock.started_at = SysClock::now();
  const std::string bytes = session_lock_text(lock);

  // The temporary file sits in the same folder, so the rename stays within one file system and
  // replaces the lock in one step: a reader sees the old text or the new, not a part.
  std::filesystem::path temp = path;
  temp += ".tmp";
  const std::string temp_text = fs::path_to_lossy(temp);
  {
    fs::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail(with_cause("write " + temp_text, last_os_error()));
    if (auto written = write_all(fd.get(), bytes); !written) {
      return fail(with_cause("write " + temp_text, written.error()));
    }
    // The bytes must be on disk before the rename, or a power loss could leave the lock's name on
    // an incomplete file.
    if (::fsync(fd.get()) != 0) return fail(with_cause("write " + temp_text, last_os_error()));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return fail(with_cause("rename " + temp_text + " -> " + fs::path_to_lossy(path), last_os_error()));
  }
  // Makes the rename itself durable. This is best effort: the lock is already in place, so a
  // failure is not reported.
  if (fs::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
  return {};
}

Result<std::optional<MinecraftSessionLock>> read_minecraft_session_lock(const Context& ctx) {
  const std::filesystem::path path = OV_TRY(session_lock_path(ctx));
  const Result<fs::FileKind> kind = fs::stat_kind(path);
  // A path that cannot be examined counts as no lock; a file that is there but cannot be read or
  // parsed is an error.
  if (!kind || *kind == fs::FileKind::Missing) return std::optional<MinecraftSessionLock>();
  const std::string shown = fs::path_to_lossy(path);
  Result<std::string> text = read_whole_file(path);
  if (!text) return fail(with_cause("read " + shown, text.error()));
  if (!text::is_valid_utf8(*text)) {
    return fail(with_cause("read " + shown, Error("stream did not contain valid UTF-8")));
  }
  Result<MinecraftSessionLock> lock = parse_session_lock(*text);
  if (!lock) return fail(with_cause("parse " + shown, lock.error()));
  return std::optional<MinecraftSessionLock>(std::move(*lock));
}

bool session_lock_live(const MinecraftSessionLock& lock) {
  const std::optional<GameProcessFacts> facts = inspect_game_process(lock.pid);
  if (!facts) return false;
  // Pids are reused, so a running process with this pid proves little by itself. The start time
  // tells the game from a later process and settles the matter, whatever the name.
  if (lock.process_start_time) return facts->start_time == *lock.process_start_time;
  const std::uint64_t boot = sysinfo::boot_time();
  // A boot time of 0 skips this test, and the upper bound keeps the cast from turning negative.
  // With a boot at 10000, a lock of 9879 is dead, while one of 9880 goes on to the Java test. The
  // slack allows for clock differences.
  if (boot != 0 && boot <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
      whole_seconds(lock.started_at) < static_cast<std::int64_t>(boot) - kBootSlackSeconds) {
    return false;
  }
  return facts->is_java;
}

// Also cleans up: a dead lock is removed along the way. Failing to remove it does not change the
// answer, since the game is not running either way.
Result<bool> game_session_active(const Context& ctx) {
  const std::optional<MinecraftSessionLock> lock = OV_TRY(read_minecraft_session_lock(ctx));
  if (!lock) return false;
  if (session_lock_live(*lock)) return true;
  (void)clear_stale_session_lock(ctx, lock->pid);
  return false;
}

Status clear_stale_session_lock(const Context& ctx, std::uint32_t expected_pid) {
  const std::filesystem::path path = OV_TRY(session_lock_path(ctx));
  const std::optional<MinecraftSessionLock> lock = OV_TRY(read_minecraft_session_lock(ctx));
  // The lock is read again because a new launch may have replaced it since the caller looked. A
  // live lock with another pid is kept; one with the expected pid goes without a further test, the
  // caller having judged it.
  if (lock && lock->pid != expected_pid && session_lock_live(*lock)) return {};
  // A lock that is already gone is the wanted result, not an error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(with_cause("remove " + fs::path_to_lossy(path), last_os_error()));
  }
  return {};
}

}  // namespace ov::launch
