/*
 * Describes a process from its /proc directory: name, start time and executable path. The start
 * time combines the process's tick count with the boot time from /proc/stat. An unreadable or
 * malformed stat gives no result, whereas an unreadable executable link only leaves that field
 * unfilled.
 */
#include "platform/sysinfo/process_info.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/fs/read_file.hpp"
#include "platform/fs/unique_fd.hpp"

namespace ov::sysinfo {

namespace {

std::optional<std::string> read_small_file(const std::string& path) {
  auto bytes = fs::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first non-digit, so comparing end rejects text such as "12a".
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<ProcessInfo> process_info(std::uint32_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  const std::optional<std::string> stat = read_small_file(dir + "/stat");
  if (!stat) return std::nullopt;
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so the last ")" ends it.
  const std::size_t open = stat->find('(');
  const std::size_t close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessInfo info;
  info.name = stat->substr(open + 1, close - open - 1);

  // After the name come the fields from the state (3rd) on; the start time is the 22nd.
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  std::optional<std::uint64_t> ticks;
  // The pid and name are already passed, so the first field found below becomes number 3, the
  // state.
  int field = 2;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    std::size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
    if (j == i) break;
    if (++field == 22) {
      ticks = parse_u64(rest.substr(i, j - i));
      break;
    }
    i = j;
  }
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (!ticks || hz <= 0) return std::nullopt;
  // Ticks count from boot: 12345 ticks at 100 per second add 123 whole seconds. An unknown boot
  // time counts as 0, leaving just the seconds since boot.
  info.start_time = boot_time() + *ticks / static_cast<std::uint64_t>(hz);

  std::string target(4096, '\0');
  const ssize_t n = ::readlink((dir + "/exe").c_str(), target.data(), target.size());
  // readlink adds no terminator and cuts long targets silently, so a completely filled buffer may
  // be truncated and is discarded.
  if (n > 0 && static_cast<std::size_t>(n) < target.size()) {
    target.resize(static_cast<std::size_t>(n));
    info.exe = std::filesystem::path(target);
  }
  return info;
}

// Takes the seconds from the "btime" line; 0 stands for an unreadable file, a missing line or a
// malformed number.
std::uint64_t boot_time() {
  const std::optional<std::string> stat = read_small_file("/proc/stat");
  if (!stat) return 0;
  std::string_view text = *stat;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    if (line.substr(0, 6) == "btime ") {
      return parse_u64(line.substr(6)).value_or(0);
    }
    pos = end + 1;
  }
  return 0;
}

}  // namespace ov::sysinfo
