/*
 * Gives operations their turn and prepares the folders they work in. A caller keeps its turn for
 * as long as it holds the guard. Paths flow one way: the context yields the base, the folders are
 * created in it, and their texts become the page's JSON.
 */
#include "app/app_state.hpp"

#include "app/app_dirs.hpp"
#include "app/context.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/log/log.hpp"

namespace ov {

runtime::FifoMutex::Guard acquire_operation_lock(runtime::FifoMutex& operation_lock,
                                                 std::atomic<bool>& sync_in_progress) {
  auto guard = operation_lock.lock();
  // Done only with the lock held: clearing the flag earlier could wipe that of an operation still
  // running. One exchange reads and clears, so a stale flag warns once.
  if (sync_in_progress.exchange(false)) {
    log::warn(log::kCommands, "indicateur de synchronisation obsolète réinitialisé");
  }
  return guard;
}

Result<AppPaths> resolve_app_dirs(const Context& ctx) {
  auto base = ctx.app_data_dir();
  if (!base) return fail("app_data_dir unavailable: " + base.error().text());
  const std::filesystem::path cache = *base / kCacheFolder;
  const std::filesystem::path modpacks = *base / kModpacksFolder;
  const std::filesystem::path profiles = *base / kProfilesFolder;
  const std::filesystem::path logs = *base / kLogsFolder;
  const std::filesystem::path java = *base / kJavaFolder;
  for (const auto* dir : {&cache, &modpacks, &profiles, &logs, &java}) {
    // The first failure ends the call; folders already made stay.
    OV_TRY_VOID(fs::create_dir_all(*dir));
  }
  // Filled by position from strings alone, so a swapped pair would still compile; keep the order
  // of AppPaths.
  return AppPaths{fs::path_to_lossy(*base),    fs::path_to_lossy(cache), fs::path_to_lossy(modpacks),
                  fs::path_to_lossy(profiles), fs::path_to_lossy(logs),  fs::path_to_lossy(java)};
}

nlohmann::ordered_json app_paths_json(const AppPaths& paths) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["appDataDir"] = paths.app_data_dir;
  doc["cacheDir"] = paths.cache_dir;
  doc["modpacksDir"] = paths.modpacks_dir;
  doc["profilesDir"] = paths.profiles_dir;
  doc["logsDir"] = paths.logs_dir;
  doc["javaDir"] = paths.java_dir;
  return doc;
}

}  // namespace ov
