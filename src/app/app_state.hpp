// The shared state of the commands: the game handles, the instance lock, the sync flag and the operation lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/guarded.hpp"
#include "platform/runtime/fifo_mutex.hpp"

namespace ov {

class Context;

// Copying an AppState copies the handles, never the contents.
struct AppState {
  std::shared_ptr<Guarded<std::optional<std::uint32_t>>> game_pid =
      std::make_shared<Guarded<std::optional<std::uint32_t>>>();
  std::shared_ptr<Guarded<std::optional<std::string>>> game_log_path =
      std::make_shared<Guarded<std::optional<std::string>>>();
  std::shared_ptr<Guarded<std::optional<fs::UniqueFd>>> instance_lock =
      std::make_shared<Guarded<std::optional<fs::UniqueFd>>>();
  std::shared_ptr<std::atomic<bool>> sync_in_progress = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<runtime::FifoMutex> operation_lock = std::make_shared<runtime::FifoMutex>();
};

// What the last update check found; read by the launch.
struct PendingUpdateInfo {
  std::optional<std::string> critical_version;
  std::optional<std::string> min_version;
  std::optional<std::string> current_version;
  bool checked = false;
  bool critical = false;
};

struct LaunchGateState {
  Guarded<PendingUpdateInfo> pending;
};

// Waits for the operation lock, then clears a sync flag that an interrupted sync left set.
runtime::FifoMutex::Guard acquire_operation_lock(runtime::FifoMutex& operation_lock,
                                                 std::atomic<bool>& sync_in_progress);

// The app data directory and its five folders as texts, in this order.
struct AppPaths {
  std::string app_data_dir;
  std::string cache_dir;
  std::string modpacks_dir;
  std::string profiles_dir;
  std::string logs_dir;
  std::string java_dir;
};

// Creates the five folders (cache, modpacks, profiles, logs, java) and answers their paths.
Result<AppPaths> resolve_app_dirs(const Context& ctx);

// The page's record of the folders, in its member order.
nlohmann::ordered_json app_paths_json(const AppPaths& paths);

}  // namespace ov
