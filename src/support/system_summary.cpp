// The short machine summary "system-info.txt" of a support report, and the core count it shows.
#include "support/system_summary.hpp"

#include <set>

#include "platform/fs/read_file.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/format.hpp"
#include "support/system_info.hpp"

namespace ov::support {

namespace {

std::string field_value(std::string_view line) {
  // Cuts at the first colon, so a value may hold colons itself. A line without one gives an empty
  // value, which flush takes for a missing field.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  return std::string(text::trim(line.substr(colon + 1)));
}

}  // namespace

std::size_t count_cpu_cores(std::string_view cpuinfo) {
  if (!text::is_valid_utf8(cpuinfo)) return 0;
  std::string physical, core, processor;
  std::set<std::string> seen;
  // Closes one block, then clears the three fields so that none carries over into the next. Two
  // threads of one core both insert "0 0" and count once; a block with none of the fields adds
  // nothing.
  auto flush = [&] {
    if (!physical.empty() && !core.empty()) {
      // The space keeps pairs apart: without it, ids 1 and 12 would read the same as 11 and 2.
      seen.insert(physical + " " + core);
    } else if (!processor.empty()) {
      seen.insert(processor);
    }
    physical.clear();
    core.clear();
    processor.clear();
  };
  std::string_view rest = cpuinfo;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) {
      flush();
    } else if (line.starts_with("processor")) {
      processor = field_value(line);
    } else if (line.starts_with("core id")) {
      core = field_value(line);
    } else if (line.starts_with("physical id")) {
      physical = field_value(line);
    }
  }
  // A text that does not end in a blank line leaves its last block open, and it is counted here;
  // after a blank line this adds nothing.
  flush();
  return seen.size();
}

std::string system_summary_text(const sysinfo::MachineFiles& files, std::string_view version,
                                std::chrono::system_clock::time_point now) {
  const sysinfo::Memory memory = sysinfo::read_memory(files);
  const std::vector<std::string> brands = sysinfo::read_processor_brands(files);
  const auto cpuinfo = fs::read_file(files.cpuinfo);
  // A failed read shows as 0 cores and does not fail the summary.
  const std::size_t cores = cpuinfo ? count_cpu_cores(*cpuinfo) : 0;

  std::string out = "=== System Information ===\n";
  out += "OS: linux unix\n";
  out += "Architecture: " + std::string(kBuildArch) + "\n";
  out += "CPU: " + (brands.empty() ? std::string() : brands.front()) + " (" + std::to_string(cores) + " cores)\n";
  out += "Total RAM: " + std::to_string(memory.total_bytes / 1'048'576) + " MB\n";
  out += "Available RAM: " + std::to_string(memory.available_bytes / 1'048'576) + " MB\n";
  out += "Hostname: <REDACTED>\n";
  out += "Launcher Version: " + std::string(version) + "\n";
  out += "Timestamp: " + time::rfc3339_utc(now) + "\n";
  return out;
}

}  // namespace ov::support
