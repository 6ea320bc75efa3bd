// RFC 2822 date and time texts, the layout of HTTP "Date" headers.
#include "platform/time/rfc2822.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/text/ascii.hpp"

namespace ov::time {

namespace {

// Monday comes first, so that the index plus 1 is the ISO weekday number used in the final check.
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The offset is in minutes east of UTC, so the North American zones are negative.
struct NamedZone {
  std::string_view name;
  int minutes;
};
constexpr std::array<NamedZone, 10> kZones = {{{"UT", 0},
                                               {"GMT", 0},
                                               {"EST", -300},
                                               {"EDT", -240},
                                               {"CST", -360},
                                               {"CDT", -300},
                                               {"MST", -420},
                                               {"MDT", -360},
                                               {"PST", -480},
                                               {"PDT", -420}}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A cursor over the text that moves only forward and never past the end. The readers do not skip
// white space themselves, so the parser calls skip_space() wherever space is allowed.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  bool at_end() const { return i_ >= s_.size(); }
  // At the end this gives '\0', which is no letter, digit or sign, so callers can test it without
  // asking at_end() first.
  char peek() const { return at_end() ? '\0' : s_[i_]; }
  bool take(char c) {
    if (at_end() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  // Empty when the cursor is not on a letter.
  std::string_view word() {
    const std::size_t start = i_;
    while (i_ < s_.size() && is_alpha(s_[i_])) ++i_;
    return s_.substr(start, i_ - start);
  }
  // Digits as a number and how many there were; at most nine are read.
  std::optional<std::pair<std::int64_t, std::size_t>> number() {
    const std::size_t start = i_;
    std::int64_t n = 0;
    while (i_ < s_.size() && is_digit(s_[i_]) && i_ - start < 9) n = n * 10 + (s_[i_++] - '0');
    if (i_ == start) return std::nullopt;
    // A tenth digit makes the whole number invalid instead of being left as the start of the next
    // field.
    if (i_ < s_.size() && is_digit(s_[i_])) return std::nullopt;
    return std::pair{n, i_ - start};
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// The cursor picks the message: a text that simply stops, such as "15 Dec", is reported as ending
// too early, while a wrong character gets the text passed in.
tl::unexpected<Error> fault(Scanner& s, std::string_view what) {
  return fail(s.at_end() ? std::string("premature end of input") : std::string(what));
}

}  // namespace

Result<std::chrono::sys_seconds> parse_rfc2822(std::string_view text) {
  using namespace std::chrono;
  Scanner s(text);
  s.skip_space();

  std::optional<std::size_t> weekday;
  // The weekday is optional; a leading letter can only be its start, as the day is a number.
  if (is_alpha(s.peek())) {
    const std::string_view name = s.word();
    for (std::size_t i = 0; i < kDays.size(); ++i) {
      if (text::equals_ignoring_ascii_case(name, kDays[i])) weekday = i;
    }
    if (!weekday) return fail("input contains invalid characters");
    s.skip_space();
    if (!s.take(',')) return fault(s, "input contains invalid characters");
    s.skip_space();
  }

  const auto day = s.number();
  // Only the digit count is checked here; days such as 0 or 31 February are caught by date.ok()
  // below.
  if (!day || day->second > 2) return fault(s, "input contains invalid characters");
  s.skip_space();
  const std::string_view month_name = s.word();
  std::optional<unsigned> month;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (text::equals_ignoring_ascii_case(month_name, kMonths[i])) month = static_cast<unsigned>(i + 1);
  }
  if (!month) return fault(s, "input contains invalid characters");
  s.skip_space();
  auto year = s.number();
  if (!year) return fault(s, "input contains invalid characters");
  std::int64_t y = year->first;
  // Two digits below 50 belong to this century: 49 is 2049 and 50 is 1950. Three digits count from
  // 1900, so 126 is 2026.
  if (year->second == 2) y += y < 50 ? 2000 : 1900;
  if (year->second == 3) y += 1900;
  s.skip_space();

  const auto hour = s.number();
  if (!hour || hour->second != 2) return fault(s, "input contains invalid characters");
  if (!s.take(':')) return fault(s, "input contains invalid characters");
  const auto minute = s.number();
  if (!minute || minute->second != 2) return fault(s, "input contains invalid characters");
  std::int64_t second = 0;
  // Seconds may be left out and then stay 0.
  if (s.take(':')) {
    const auto sec = s.number();
    if (!sec || sec->second != 2) return fault(s, "input contains invalid characters");
    second = sec->first;
  }
  s.skip_space();

  int zone_minutes = 0;
  if (s.peek() == '+' || s.peek() == '-') {
    const bool negative = s.peek() == '-';
    s.take(s.peek());
    const auto zone = s.number();
    if (!zone || zone->second != 4) return fault(s, "input contains invalid characters");
    if (zone->first % 100 > 59) return fail("input is out of range");
    // The four digits are hours and minutes, not one number: 0530 is 5 * 60 + 30 = 330 minutes.
    zone_minutes = static_cast<int>(zone->first / 100 * 60 + zone->first % 100);
    if (negative) zone_minutes = -zone_minutes;
  } else {
    const std::string_view name = s.word();
    if (name.empty()) return fault(s, "input contains invalid characters");
    // An accepted single letter leaves this false and keeps the offset 0.
    bool known = false;
    for (const NamedZone& z : kZones) {
      if (text::equals_ignoring_ascii_case(name, z.name)) {
        zone_minutes = z.minutes;
        known = true;
      }
    }
    // Military letters carry no reliable meaning: they read as an unknown local zone, -0000.
    if (!known && !(name.size() == 1 && text::ascii_lower(name[0]) != 'j'))
      return fail("input contains invalid characters");
  }
  s.skip_space();
  if (!s.at_end()) return fail("trailing input");

  // The year is bounded before it goes into std::chrono::year, which holds only up to 32767.
  // Second 60 passes here and is lowered to 59 further down.
  if (y > 9999 || hour->first > 23 || minute->first > 59 || second > 60) return fail("input is out of range");
  const year_month_day date{std::chrono::year(static_cast<int>(y)), std::chrono::month(*month),
                            std::chrono::day(static_cast<unsigned>(day->first))};
  // Must come before the conversion to sys_days, which would not reject an impossible date.
  if (!date.ok()) return fail("input is out of range");
  const sys_days days(date);
  // Compared with the date as written, before the zone shifts it. 15 December 2026 is a Tuesday:
  // index 1, ISO number 2.
  if (weekday && std::chrono::weekday(days).iso_encoding() != *weekday + 1) {
    return fail("input is impossible");
  }
  // A leap second reads as the last second of its minute.
  if (second == 60) second = 59;
  // Local time is ahead of UTC by the offset, so it is subtracted: 00:30 +0200 is 22:30 UTC on the
  // day before.
  return sys_seconds(days) + hours(hour->first) + minutes(minute->first) + seconds(second) -
         minutes(zone_minutes);
}

}  // namespace ov::time
