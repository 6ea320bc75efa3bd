// The process-wide log pipeline: level filter, record layout, one output, and an in-memory capture for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace ov::log {

// Ordered from the most to the least severe.
enum class Level { Error, Warn, Info, Debug, Trace };

// Targets are module paths of the core library.
inline constexpr std::string_view kRoot = "ombrel_vale_launcher_lib";
inline constexpr std::string_view kCommands = "ombrel_vale_launcher_lib::commands";
inline constexpr std::string_view kTransfer = "ombrel_vale_launcher_lib::transfer";

// "ombrel_vale_launcher_lib::<module>"
std::string module_target(std::string_view module);

// "ERROR", " WARN", " INFO", "DEBUG", "TRACE"
std::string_view level_label(Level level);

// Which records pass: comma-separated directives, each a bare level or "target=level". A directive's target
// matches itself and every module below it ("a" matches "a::b", not "ab"); the longest matching target wins,
// then the bare level, then INFO. Directives that do not parse are ignored.
class Filter {
 public:
  static constexpr std::string_view kEnvVar = "OMBREL_LOG";

  Filter() = default;  // INFO for every target
  static Filter parse(std::string_view directives);
  // Reads kEnvVar; unset gives the default.
  static Filter from_env();

  bool allows(Level level, std::string_view target) const;
  // The most verbose level any target can reach; nothing when every directive is "off".
  std::optional<Level> most_verbose() const;

 private:
  struct Directive {
    std::string target;
    std::optional<Level> level;  // nothing means off
  };
  std::optional<Level> default_ = Level::Info;
  std::vector<Directive> directives_;  // longest target first
};

// Where installed records go: exactly one file descriptor.
struct Output {
  int fd = 1;
  static Output file(int fd) { return Output{fd}; }
  static Output standard_output() { return Output{1}; }
};

// Installs the process-wide pipeline and routes spdlog's default logger into it. The first call wins; later
// calls return false and change nothing (the caller keeps ownership of their descriptor). The pipeline owns
// the descriptor of the winning call until the process ends. Colours are left out when "NO_COLOR" is set and
// not empty at this call.
bool install(Output output, Filter filter);

// True when a record of this level and target would reach the output or a live capture.
bool enabled(Level level, std::string_view target);

// Writes one record whole, from any thread. Before install() and without a capture, records go nowhere.
void write(Level level, std::string_view target, std::string_view message);

// One line of the log: "<UTC time>  <LEVEL> <target>: <message>\n", the level coloured and the target dimmed
// when `colour` is set.
std::string format_record(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                          std::string_view message, bool colour);

template <class... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Trace, target, format, std::forward<Args>(args)...);
}

struct Record {
  Level level;
  std::string target;
  std::string message;
};

// While alive, keeps every record of every level and target (whatever the filter), besides the output.
// Records of spdlog's default logger arrive under the logger's name, or "spdlog" when it has none.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  bool contains(Level level, std::string_view substring) const;
  bool contains(Level level, std::string_view target, std::string_view substring) const;
  // Waits until a record of this level holding the substring has arrived; false after the timeout.
  bool wait_for(Level level, std::string_view substring, std::chrono::milliseconds timeout) const;
  void clear();

 private:
  friend void write(Level, std::string_view, std::string_view);
  void add(Level level, std::string_view target, std::string_view message);

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Record> records_;
};

}  // namespace ov::log
