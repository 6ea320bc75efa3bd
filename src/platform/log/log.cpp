/*
 * Carries log records from write to a file descriptor and to live Capture objects, around one
 * process-wide Pipeline. write first compares the level with the cached most_verbose, then sends
 * what the filter allows to the FdSink, which formats and writes a line; captures receive the
 * record whatever the filter says. install sets the filter and sink once and publishes them
 * through the installed flag, after which they are read without a lock. install and the making or
 * ending of a Capture call refresh_locked, which recomputes the cached limit and sets the level of
 * spdlog's default logger, routed into write.
 */
#include "platform/log/log.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <spdlog/details/null_mutex.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "platform/text/ascii.hpp"
#include "platform/time/format.hpp"

namespace ov::log {

namespace {

constexpr int kNothing = -1;  // no level passes

int rank(Level level) {
  return static_cast<int>(level);
}
// An absent level becomes a limit that rank(level) <= rank(limit) can't meet, which is how "off"
// refuses records.
int rank(std::optional<Level> level) {
  return level ? rank(*level) : kNothing;
}

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

// False when the text names no level; "off" leaves `out` empty.
bool parse_level(std::string_view text, std::optional<Level>& out) {
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"error", Level::Error}, {"warn", Level::Warn},   {"info", Level::Info},
      {"debug", Level::Debug}, {"trace", Level::Trace},
  };
  for (const auto& [name, level] : kNames) {
    if (text::equals_ignoring_ascii_case(text, name)) {
      out = level;
      return true;
    }
  }
  if (!text::equals_ignoring_ascii_case(text, "off")) return false;
  out.reset();
  return true;
}

// The directive app::net matches app::net and app::net::tcp but not app::network, because the rest
// of the target has to start with "::".
bool target_matches(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::off;
}

// critical has no counterpart and folds into Error; off yields nothing.
std::optional<Level> from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err:
      return Level::Error;
    case spdlog::level::warn:
      return Level::Warn;
    case spdlog::level::info:
      return Level::Info;
    case spdlog::level::debug:
      return Level::Debug;
    case spdlog::level::trace:
      return Level::Trace;
    default:
      return std::nullopt;
  }
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[35m";
  }
  return "";
}

void append(spdlog::memory_buf_t& out, std::string_view text) {
  out.append(text.data(), text.data() + text.size());
}

// Shared by the sink's formatter and format_record, so both give the same layout. Colour is reset
// after the label and after the target, leaving the message in the terminal's own colour.
void append_record(spdlog::memory_buf_t& out, std::chrono::system_clock::time_point when, Level level,
                   std::string_view target, std::string_view message, bool colour) {
  append(out, time::log_timestamp(when));
  append(out, "  ");
  if (colour) append(out, level_colour(level));
  append(out, level_label(level));
  if (colour) append(out, "\x1b[0m");
  append(out, " ");
  if (colour) append(out, "\x1b[2m");
  append(out, target);
  if (colour) append(out, "\x1b[0m");
  append(out, ": ");
  append(out, message);
  append(out, "\n");
}

class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool colour) : colour_(colour) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const Level level = from_spdlog(msg.level).value_or(Level::Error);
    append_record(dest, msg.time, level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                  std::string_view(msg.payload.data(), msg.payload.size()), colour_);
  }
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>(colour_);
  }

 private:
  bool colour_;
};

// Each record goes to the descriptor in one write under the sink's mutex, unbuffered, so a crash keeps every
// record written before it.
class FdSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  FdSink(int fd, bool colour) : fd_(fd) { formatter_ = std::make_unique<LineFormatter>(colour); }

 protected:
  // base_sink::log calls this with the mutex held, which keeps lines from different threads apart
  // even when a short write makes the loop go round again.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, data, left);
      if (n < 0) {
        // A signal that came before any byte was written is no failure; the same bytes are tried
        // again.
        if (errno == EINTR) continue;
        return;  // nowhere left to report it
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  void flush_() override {}

 private:
  int fd_;
};

// Carries records of spdlog's default logger into our pipeline.
class RouteSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  // The sink keeps no state of its own, so the null mutex suffices and locking is left to write.
  // write hands the record to the FdSink directly, not to spdlog's default logger, so a record
  // can't loop back here.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const auto level = from_spdlog(msg.level);
    if (!level) return;
    std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    // The default logger made in refresh_locked has an empty name, and the filter needs a target
    // to match.
    if (target.empty()) target = "spdlog";
    write(*level, target, std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

// The mutex guards installation and the capture list; write and enabled read the atomics without
// it. The release store to installed pairs with their acquire loads, so a thread that sees true
// also sees the finished filter and sink, which must not change afterwards.
struct Pipeline {
  std::mutex mutex;  // install, the capture list and the spdlog route
  std::atomic<bool> installed{false};
  Filter filter;                 // fixed before `installed` is set
  std::shared_ptr<FdSink> sink;  // likewise
  std::vector<Capture*> captures;
  std::atomic<int> captures_alive{0};
  std::atomic<int> most_verbose{kNothing};  // cheap first test of enabled()
  bool spdlog_routed = false;
};

// Never destroyed: threads and static destructors may log until the process ends.
Pipeline& pipeline() {
  static Pipeline* p = new Pipeline;
  return *p;
}

// Called with the pipeline mutex held.
void refresh_locked(Pipeline& p) {
  int most = kNothing;
  if (p.installed.load(std::memory_order_relaxed)) most = rank(p.filter.most_verbose());
  // Captures take records past the filter, so while one lives the limit has to be Trace.
  if (!p.captures.empty()) most = rank(Level::Trace);
  p.most_verbose.store(most, std::memory_order_release);

  // Happens once, at the first install or Capture; later calls just adjust the level.
  if (!p.spdlog_routed) {
    auto logger = std::make_shared<spdlog::logger>("", std::make_shared<RouteSink>());
    spdlog::set_default_logger(std::move(logger));
    p.spdlog_routed = true;
  }
  spdlog::default_logger_raw()->set_level(most == kNothing ? spdlog::level::off
                                                           : to_spdlog(static_cast<Level>(most)));
}

}  // namespace

std::string module_target(std::string_view module) {
  return fmt::format("{}::{}", kRoot, module);
}

std::string_view level_label(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return " WARN";
    case Level::Info:
      return " INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "?????";
}

// Reads a comma-separated list of bare levels and target=level pairs, skipping empty or unreadable
// pieces. "info, app=off, app::net=debug" gives the default info and two directives, with app::net
// first after the sort. A repeated bare level or target takes the later setting.
Filter Filter::parse(std::string_view text) {
  Filter filter;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view piece = trim_ascii(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (piece.empty()) continue;

    const auto eq = piece.find('=');
    std::optional<Level> level;
    if (eq == std::string_view::npos) {
      if (parse_level(piece, level)) filter.default_ = level;
      continue;
    }
    const std::string_view target = trim_ascii(piece.substr(0, eq));
    if (target.empty() || !parse_level(trim_ascii(piece.substr(eq + 1)), level)) continue;
    auto same = std::find_if(filter.directives_.begin(), filter.directives_.end(),
                             [&](const Directive& d) { return d.target == target; });
    if (same != filter.directives_.end()) {
      same->level = level;
    } else {
      filter.directives_.push_back(Directive{std::string(target), level});
    }
  }
  // Longest target first, so that the first match in allows is the most specific one.
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return filter;
}

Filter Filter::from_env() {
  const char* value = std::getenv(std::string(kEnvVar).c_str());
  return value ? parse(value) : Filter();
}

// The first matching directive decides, even against a more generous default: with info, app=off
// and app::net=debug, app::net::tcp passes at debug, app::db passes nothing and unrelated targets
// pass up to info.
bool Filter::allows(Level level, std::string_view target) const {
  for (const Directive& d : directives_) {
    if (target_matches(d.target, target)) return rank(level) <= rank(d.level);
  }
  return rank(level) <= rank(default_);
}

// An upper bound over all targets, good for refusing early but not for accepting: allows still has
// to be asked.
std::optional<Level> Filter::most_verbose() const {
  int most = rank(default_);
  for (const Directive& d : directives_) most = std::max(most, rank(d.level));
  if (most == kNothing) return std::nullopt;
  return static_cast<Level>(most);
}

// The first call wins; a later one returns false and changes nothing. An empty NO_COLOR counts as
// unset.
bool install(Output output, Filter filter) {
  Pipeline& p = pipeline();
  std::lock_guard lock(p.mutex);
  if (p.installed.load(std::memory_order_relaxed)) return false;
  const char* no_color = std::getenv("NO_COLOR");
  const bool colour = no_color == nullptr || *no_color == '\0';
  p.filter = std::move(filter);
  p.sink = std::make_shared<FdSink>(output.fd, colour);
  // Has to follow the two assignments above, since other threads use filter and sink without the
  // lock once they see true. refresh_locked comes after it because it reads the flag.
  p.installed.store(true, std::memory_order_release);
  refresh_locked(p);
  return true;
}

bool enabled(Level level, std::string_view target) {
  Pipeline& p = pipeline();
  if (rank(level) > p.most_verbose.load(std::memory_order_acquire)) return false;
  if (p.captures_alive.load(std::memory_order_acquire) > 0) return true;
  return p.installed.load(std::memory_order_acquire) && p.filter.allows(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  Pipeline& p = pipeline();
  if (rank(level) > p.most_verbose.load(std::memory_order_acquire)) return;
  if (p.installed.load(std::memory_order_acquire) && p.filter.allows(level, target)) {
    // The message borrows target and text without copying; the sink finishes with them before log
    // returns.
    const spdlog::details::log_msg msg(spdlog::source_loc{},
                                       spdlog::string_view_t(target.data(), target.size()), to_spdlog(level),
                                       spdlog::string_view_t(message.data(), message.size()));
    p.sink->log(msg);
  }
  if (p.captures_alive.load(std::memory_order_acquire) > 0) {
    // Holding the mutex through the loop keeps a Capture from being destroyed while add runs on
    // it, as its destructor needs the same mutex to leave the list.
    std::lock_guard lock(p.mutex);
    for (Capture* capture : p.captures) capture->add(level, target, message);
  }
}

std::string format_record(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                          std::string_view message, bool colour) {
  spdlog::memory_buf_t out;
  append_record(out, when, level, target, message, colour);
  return std::string(out.data(), out.size());
}

Capture::Capture() {
  Pipeline& p = pipeline();
  std::lock_guard lock(p.mutex);
  p.captures.push_back(this);
  p.captures_alive.fetch_add(1, std::memory_order_release);
  refresh_locked(p);
}

// Once this has the mutex no write is inside add for this object, and after the erase none can
// reach it.
Capture::~Capture() {
  Pipeline& p = pipeline();
  std::lock_guard lock(p.mutex);
  p.captures.erase(std::remove(p.captures.begin(), p.captures.end(), this), p.captures.end());
  p.captures_alive.fetch_sub(1, std::memory_order_release);
  refresh_locked(p);
}

void Capture::add(Level level, std::string_view target, std::string_view message) {
  {
    std::lock_guard lock(mutex_);
    records_.push_back(Record{level, std::string(target), std::string(message)});
  }
  // Notifying after the lock is released spares the woken thread from blocking on it at once.
  arrived_.notify_all();
}

std::vector<Record> Capture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

// An empty substring matches any record of that level.
bool Capture::contains(Level level, std::string_view substring) const {
  std::lock_guard lock(mutex_);
  return std::any_of(records_.begin(), records_.end(), [&](const Record& r) {
    return r.level == level && r.message.find(substring) != std::string::npos;
  });
}

bool Capture::contains(Level level, std::string_view target, std::string_view substring) const {
  std::lock_guard lock(mutex_);
  return std::any_of(records_.begin(), records_.end(), [&](const Record& r) {
    return r.level == level && r.target == target && r.message.find(substring) != std::string::npos;
  });
}

// The predicate is tested before waiting, so a record that arrived earlier counts and returns at
// once; it's tested again on each wake-up and at the timeout, when false means no match.
bool Capture::wait_for(Level level, std::string_view substring, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] {
    return std::any_of(records_.begin(), records_.end(), [&](const Record& r) {
      return r.level == level && r.message.find(substring) != std::string::npos;
    });
  });
}

void Capture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace ov::log
