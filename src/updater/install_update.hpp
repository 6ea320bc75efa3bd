// The update installation command: one run at a time, the descriptor fetched again, the package downloaded and
// verified, the launcher backed up, installed by package kind, restored on failure, then the restart.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/build_settings.hpp"
#include "platform/error.hpp"
#include "updater/install.hpp"

namespace ov {
class Context;
}  // namespace ov

namespace ov::updater {

struct UpdateInstallResult {
  bool success = true;
  std::string message;
  std::optional<std::string> version;
  bool handoff = false;
};

// Members in the record's order.
nlohmann::ordered_json update_install_result_json(const UpdateInstallResult& result);

// True while one run of the command holds it.
extern std::atomic<bool> update_install_in_progress;

// The refusal for a copy that cannot replace itself, naming the product's site.
std::string portable_update_message(const BuildSettings& settings);

// What an installation did: a package handed off with its message, or the AppImage replaced in place.
struct InstalledUpdate {
  std::optional<std::string> handoff_message;
  std::filesystem::path replaced_appimage;
};

// Installs the verified download for the update mode probed now; else the install error.
Result<InstalledUpdate> install_update_file(const BuildSettings& settings,
                                            const std::filesystem::path& download, std::string_view version,
                                            const InstallHost& host = {});

// The whole run. Answers when the launcher is current or after a hand-off; an AppImage replaced in place asks
// the context to restart and never answers.
Result<UpdateInstallResult> install_update_and_restart(Context& ctx, const InstallHost& host = {});

}  // namespace ov::updater
