/*
 * Parses kernel text files line by line into memory figures and a list of processor names. Both
 * readers share for_each_line and start from empty results, so an unreadable file leaves defaults
 * rather than raising an error.
 */
#include "platform/sysinfo/machine.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "platform/fs/read_file.hpp"
#include "platform/text/utf8.hpp"

namespace ov::sysinfo {

namespace {

// Passes lines without their newline; a last line lacking one is still delivered, and empty text
// gives no calls.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    f(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// "Key:   123 kB" as bytes.
std::optional<std::uint64_t> meminfo_bytes(std::string_view line, std::string_view key) {
  // Requiring the colon right after the key keeps "Shmem" from matching "ShmemHugePages:".
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
    return std::nullopt;
  std::string_view rest = line.substr(key.size() + 1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc{}) return std::nullopt;
  const std::string_view unit(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
  if (unit.find("kB") != std::string_view::npos) {
    // Caps the value instead of letting the multiplication wrap; an ordinary "2 kB" becomes 2048.
    if (value > UINT64_MAX / 1024) return UINT64_MAX;
    value *= 1024;
  }
  return value;
}

}  // namespace

Memory read_memory(const MachineFiles& files) {
  Memory out;
  auto text = fs::read_file(files.meminfo);
  if (!text) return out;
  std::optional<std::uint64_t> total, available;
  std::uint64_t estimate = 0, shared = 0;
  for_each_line(*text, [&](std::string_view line) {
    if (auto v = meminfo_bytes(line, "MemTotal"))
      total = v;
    else if (auto v = meminfo_bytes(line, "MemAvailable"))
      available = v;
    else if (auto v = meminfo_bytes(line, "Shmem"))
      shared = *v;
    else {
      for (std::string_view key : {"MemFree", "Buffers", "Cached", "SReclaimable"}) {
        // The four figures add up in whatever order they appear, stopping at the maximum instead
        // of wrapping.
        if (auto v = meminfo_bytes(line, key))
          estimate = *v > UINT64_MAX - estimate ? UINT64_MAX : estimate + *v;
      }
    }
  });
  out.total_bytes = total.value_or(0);
  // Unsigned subtraction would wrap if shared exceeded the sum. Free 100, buffers 20, cached 300,
  // reclaimable 30 and shared 50 give 450 - 50 = 400.
  estimate = estimate > shared ? estimate - shared : 0;
  out.available_bytes = available ? *available : std::min(estimate, out.total_bytes);
  return out;
}

std::vector<std::string> read_processor_brands(const MachineFiles& files) {
  std::vector<std::string> out;
  auto stat = fs::read_file(files.stat);
  if (!stat) return out;
  std::size_t count = 0;
  for_each_line(*stat, [&](std::string_view line) {
    // The summary line "cpu " has a space in fourth place, so only numbered processors count.
    if (line.size() > 3 && line.substr(0, 3) == "cpu" && line[3] >= '0' && line[3] <= '9') ++count;
  });
  if (count == 0) return out;
  // The size is fixed here: missing names stay empty strings, and surplus "model name" lines are
  // ignored below.
  out.resize(count);
  auto cpuinfo = fs::read_file(files.cpuinfo);
  if (!cpuinfo) return out;
  std::size_t index = 0;
  for_each_line(*cpuinfo, [&](std::string_view line) {
    if (index >= count || line.substr(0, 10) != "model name") return;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view value = line.substr(colon + 1);
    // Removes just the one separator space; further padding belongs to the value.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    out[index++] = text::to_lossy_utf8(value);
  });
  return out;
}

}  // namespace ov::sysinfo
