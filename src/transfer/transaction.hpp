// Manifest paths joined under a root without leaving it, and the transaction that moves staged files into an
// install.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.hpp"
#include "platform/fs/unique_fd.hpp"

namespace ov {

// Inside the install root; one folder per transaction, named by its stamp.
inline constexpr std::string_view kTransactionBackupDir = ".ombrel-transaction-backup";

// `relative` under `root`. "" and "." give the root as passed, unchecked. Absolute paths and ".." parts are
// refused,
// "\" counting as "/" for these checks only (a\b.txt stays one name). An existing result comes back
// canonical, a missing one as joined, once its nearest existing ancestor canonicalizes inside the canonical
// root. Creates nothing.
Result<std::filesystem::path> safe_join(const std::filesystem::path& root, std::string_view relative);

// A root canonicalized and opened once, for many safe joins below it (a check or a transaction over a plan).
// The folders met on the way stay open, so a file below a known folder costs one status call.
class JoinRoot {
 public:
  explicit JoinRoot(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }

  // safe_join(root, relative), the same results and texts.
  Result<std::filesystem::path> join(std::string_view relative) const;
  struct Joined {
    std::filesystem::path path;
    std::optional<struct stat> status;  // links followed; none when it cannot be read
  };
  // join() and the status of its result, from one walk of the path when no link is on the way.
  Result<Joined> join_stat(std::string_view relative) const;
  // join_stat() without the path: the same refusals, and no text built when nothing on the way is a link.
  Result<std::optional<struct stat>> status(std::string_view relative) const;

  // The folder that holds `path`, a result of join(), opened afresh from the root with no link on the way (a
  // link that stays inside is taken where it leads), and the last name of `path` in it: changes made relative
  // to it stay below the root whatever the path meets meanwhile. `error` is an errno on failure, EXDEV when
  // a link on the way leads out. With `make`, missing folders are made (0777 before the umask).
  struct Parent {
    fs::UniqueFd folder;
    std::string name;
    int error = 0;
  };
  Parent open_parent(const std::filesystem::path& path, bool make) const;

 private:
  Result<std::filesystem::path> lookup(std::string_view relative, struct stat* status,
                                       bool* exists = nullptr, bool want_path = true) const;
  // The walk from an open parent folder: 1 found, 0 missing, -1 when the slow walk must decide.
  int lookup_in_folder(std::string_view relative, struct stat* found) const;

  std::filesystem::path root_;
  Result<std::filesystem::path> canonical_;
  fs::UniqueFd dir_;
  mutable std::mutex folders_mutex_;
  mutable std::unordered_map<std::string, fs::UniqueFd> folders_;  // by "/" separated path below the root
};

// "%Y%m%d-%H%M%S-%f" in UTC: 20260315-093005-000000042.
std::string transaction_stamp(std::chrono::system_clock::time_point when);

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// One file a transaction moved in: the target it took, resolved when it was applied, and where the file it
// replaced was kept (none when the target was new).
struct AppliedFile {
  std::filesystem::path target;
  std::optional<std::filesystem::path> backup;
};

// Moves every staged file (by its manifest path) from `staging` into `install_root`, in list order; the file
// already in place goes into the transaction's backup folder. Staged and old file trade places in one step
// where the file system allows it, so a target is never missing. On success the backup folder is gone. On a
// failure inside the loop, what was moved so far is put back first and the backup folder stays.
// `now` defaults to the system clock.
Status apply_transaction(const std::filesystem::path& install_root, const std::filesystem::path& staging,
                         const std::vector<std::string>& relative_paths, const WallClock& now = {});

#ifdef OV_TEST_PROFILE
// Called with a file's manifest path once its folders are open and before it moves, so a test can change what
// stands there in between. An empty hook removes it.
void set_transaction_move_hook(std::function<void(std::string_view)> hook);
// Makes the exchange of a staged and an old file fail with `error` without trying it (EINVAL: as on a file
// system without it); 0 gives the kernel's answer back.
void set_exchange_error(int error);
#endif

// Undoes `applied` (in move order), last first, on exactly the paths recorded, each reached afresh below its
// root: each backup goes back over its target, and a target without one is removed. A path that now leads out
// of its root is left alone; every failure is ignored.
void restore_transaction(const JoinRoot& install_root, const JoinRoot& backup_root,
                         const std::vector<AppliedFile>& applied);

}  // namespace ov
