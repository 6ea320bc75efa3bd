// The engine's messages as "downloading" events: the transfer's figures, at most one event per window, and a
// message that came inside a window held until the window ends, so the last state always reaches the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/runtime/clock.hpp"
#include "sync/sync_progress.hpp"
#include "transfer/records.hpp"
#include "trust/manifest.hpp"

namespace ov {

inline constexpr auto kTransferEventWindow = std::chrono::milliseconds(100);

// Owns no thread and reads no clock: the caller hands in each instant, so the timing is the caller's to
// drive.
class TransferRelay {
 public:
  using time_point = runtime::Clock::time_point;

  // `now` starts the first window; reused files count at their planned size from the first event on.
  TransferRelay(SyncProgress& state, const std::vector<ManifestFile>& plan,
                const std::set<std::string>& reused, time_point now);

  // Takes one message: its event when the window since the last event has ended, else none and the message
  // is held. A clock reading earlier than the last event is inside its window.
  std::optional<DownloadProgress> on_message(const transfer::TransferProgress& message, time_point now);
  // When the held message's window ends; none while nothing is held.
  std::optional<time_point> held_until() const;
  // The held message's event with the figures as of `now`, which starts a new window; none while nothing is
  // held.
  std::optional<DownloadProgress> release(time_point now);

 private:
  // A path's bytes received so far, once a message (or the reuse) gave them, beside its planned size when it
  // is planned.
  struct File {
    std::optional<std::uint64_t> planned;
    std::optional<std::uint64_t> received;
    bool finished() const { return planned && received && *received >= *planned; }
  };

  void set_received(File& file, std::uint64_t bytes);
  DownloadProgress event(const std::string& path, time_point now);

  SyncProgress& state_;
  std::unordered_map<std::string, File> files_;
  // The sum and the finished count follow each change, so a message costs one lookup, whatever the plan.
  std::uint64_t done_ = 0;
  std::uint64_t finished_ = 0;
  time_point last_event_;
  std::optional<std::string> held_;  // the path of the last message not yet sent
};

}  // namespace ov
