// The sync run behind "download_modpack", "sync_modpack" and "repair_modpack": from the operation lock to
// the local install record, with its progress events.
#pragma once

#include <functional>

#include "app/context.hpp"
#include "platform/error.hpp"
#include "sync/download_handoff.hpp"
#include "sync/staging.hpp"
#include "sync/sync_request.hpp"

namespace ov {

inline constexpr const char* kSyncAlreadyRunning = "Une synchronisation du modpack est déjà en cours.";
inline constexpr const char* kSyncGameRunning =
    "Minecraft est encore en cours d'exécution. Fermez le jeu complètement avant de synchroniser le modpack "
    "afin d'éviter des fichiers verrouillés ou corrompus.";

// Stand-ins for tests and benchmarks; the real engine and free-space lookup when empty.
struct SyncSeams {
  DownloadEngine engine;
  FreeSpaceLookup free_space;
};

// Holds the operation lock for the whole run; the sync flag is cleared, then the lock released, on every way
// out once the flag was set. `game_running` is asked once the flag is set: a game that runs refuses the run.
// A repair asks no delta, trusts no recorded file and removes nothing.
Result<SyncResult> run_modpack_sync(Context& ctx, const SyncRequest& request, bool repair,
                                    const std::function<bool()>& game_running, const SyncSeams& seams = {});

}  // namespace ov
