// The modpack installs found on the machine, summed up and copied redacted into a support report's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace ov::support {

struct FileStats {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Regular files of a folder tree and the sum of their sizes; links, devices and pipes count for nothing and
// are never followed. A missing folder gives zeros.
FileStats tree_file_stats(const std::filesystem::path& folder);

// The text of one raw path component: lossy UTF-8 with every space, "/" and "\" made "_".
std::string component_text(std::string_view component);

// Writes the text through redact_secrets straight to the path (created or truncated, 0666 less the umask).
// "Ecriture <path>: <error>" on failure.
Status write_redacted_text(const std::filesystem::path& destination, std::string_view text,
                           const std::vector<std::filesystem::path>& redaction_paths);

// What collecting the modpack state did: the result of writing the summary, how many crash reports of the
// installs' crash-reports folders were copied, and the folders not followed because each is a link (below the
// app data directory, "modpacks/..."; the path under the install root).
struct ModpackStateOutcome {
  Status summary;
  std::size_t crash_report_copies = 0;
  std::vector<std::string> linked_folders;
};

// Scans the app data modpacks folder and the install root for installs, copies their manifests and crash
// files into the staging folder and writes modpack-state.json there. Failed copies are dropped silently.
ModpackStateOutcome collect_modpack_state(const std::filesystem::path& app_data_dir,
                                          const std::optional<std::filesystem::path>& install_root,
                                          const std::filesystem::path& staging,
                                          const std::vector<std::filesystem::path>& redaction_paths);

}  // namespace ov::support
