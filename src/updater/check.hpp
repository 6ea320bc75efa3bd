// The update check: the command's answer, the launch-gate record it writes, and the routine the launch reuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "platform/error.hpp"
#include "updater/install.hpp"

namespace ov {
class Context;
}  // namespace ov

namespace ov::updater {

enum class InstallMode { Automatic, PackageHandoff, Manual };

// "automatic", "package-handoff", "manual"
std::string_view install_mode_name(InstallMode mode);
InstallMode install_mode_of(const UpdateMode& mode);

struct UpdateInfo {
  bool available = false;
  std::optional<std::string> version;  // only when available
  std::optional<std::string> notes;    // only when available and the descriptor has a changelog
  std::optional<std::string> url;      // only when available
  std::uint64_t size = 0;
  bool critical = false;
  InstallMode install_mode = InstallMode::Manual;
};

// Members in the record's order; absent texts are left out, never null.
nlohmann::ordered_json update_info_json(const UpdateInfo& info);

// Replaces the whole record under the gate's mutex.
void store_update_state(Context& ctx, PendingUpdateInfo info);

// Raises the floor to the running version, fetches and verifies the descriptor, records the gate's state
// when one was read, and answers the offer. Errors are the player's texts; the gate then keeps its record.
Result<UpdateInfo> check_for_update(Context& ctx, const InstallHost& host = {});

}  // namespace ov::updater
