// The support report: logs, crash reports, the machine summary, the modpack state and the settings, redacted
// and packed into one zip archive in the app data directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/sysinfo/machine.hpp"
#include "support/report_archive.hpp"

namespace ov {
class Context;
}

namespace ov::support {

struct SupportReportResult {
  std::string zip_path;
  std::uint32_t file_count = 0;
  std::uint64_t total_size_bytes = 0;
  bool includes_launcher_logs = false;
  bool includes_minecraft_logs = false;
  bool includes_crash_reports = false;
  bool includes_system_info = true;
};

nlohmann::ordered_json to_json(const SupportReportResult& result);

// The folders every redacting copy of one report masks: the app data directory, its logs, game and modpacks
// folders, then the install root when one is set.
std::vector<std::filesystem::path> launcher_data_paths(const std::filesystem::path& app_data_dir,
                                                       const std::optional<std::filesystem::path>& install_root);

// Where a report reads the machine and the time; tests replace them.
struct ReportSources {
  sysinfo::MachineFiles machine;
  WallClock now = [] { return std::chrono::system_clock::now(); };
};

// Builds one report; reports of the process run one at a time. The staging folder is gone on every way out.
Result<SupportReportResult> build_support_report(const Context& ctx, const ReportSources& sources = {});

#ifdef OV_TEST_PROFILE
// Called with a source's name from the app data directory after it was looked at and before it is opened, so
// a test can change what stands there in between. An empty hook removes it.
void set_report_source_hook(std::function<void(std::string_view)> hook);

// Runs that hook, when one is set, for a source of the report's own steps.
void report_source_hook(std::string_view label);
#endif

}  // namespace ov::support
