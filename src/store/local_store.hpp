// The page's key/value store: one JSON object in memory, mirrored in a file of the app data directory with a
// rolling backup, loaded on first use, with recovery and quarantine of damaged copies.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace ov {

namespace log {
// The store's log target, beside the store so that the log names no module above it.
inline constexpr std::string_view kLocalStore = "ombrel_vale_launcher_lib::local_store";
}  // namespace log

class Context;

inline constexpr std::string_view kLocalStoreFileName = "ombrel-vale-launcher.json";
// Applied to the file when reading and to the serialised text when writing; the limit itself is allowed.
inline constexpr std::size_t kLocalStoreMaxBytes = 16 * 1024 * 1024;

// One store: the file path found at the first successful load and the object, behind one mutex held for the
// whole of each operation (load and both writes included). Once loaded it never reads the file again.
// The launcher uses process_local_store(); a test makes its own instance to get a fresh, unloaded store.
class LocalStore {
 public:
  LocalStore() = default;
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  // A copy of the value under the key, or null.
  Result<nlohmann::json> get(Context& ctx, std::string_view key);
  // Refuses a key that is blank after trimming Unicode white space; the key is stored untrimmed.
  Status set(Context& ctx, const std::string& key, nlohmann::json value);
  // An absent key is not an error and writes nothing.
  Status remove(Context& ctx, std::string_view key);
  Status clear(Context& ctx);
  // Loads the store when it is not loaded yet; a failure is only logged.
  void preload(Context& ctx);

  bool loaded();

 private:
  struct State {
    std::filesystem::path path;
    nlohmann::json data;  // always an object
  };

  // Runs the load when the store is not loaded; the mutex is held.
  Result<State*> ensure_loaded(Context& ctx);

  std::mutex mutex_;
  std::optional<State> state_;
};

// The store of the launcher process.
LocalStore& process_local_store();

// The setup hook's preload of process_local_store().
void preload_local_store(Context& ctx);

}  // namespace ov
