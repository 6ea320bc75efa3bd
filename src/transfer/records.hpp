// What the download engine shares with its callers: the plan entry, the progress message and its channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/runtime/channel.hpp"

namespace ov::transfer {

// One file to fetch, in plan order.
struct PlanEntry {
  std::string url;     // absolute https URL, already held to the trusted hosts
  std::string path;    // relative to the staging root, "/" separators; also the name in progress and errors
  std::string sha256;  // lowercase hexadecimal as the manifest gives it; may be empty
  std::uint64_t size = 0;
};

// Progress of one file. `downloaded` is absolute (never an increment) and may go back to 0 on a new attempt.
struct TransferProgress {
  std::string path;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  double speed = 0.0;  // bytes per second of the request; 0 for a file staged from the bundle
};

using ProgressSender = runtime::Sender<TransferProgress>;
using ProgressReceiver = runtime::Receiver<TransferProgress>;

inline constexpr std::size_t kProgressChannelCapacity = 256;

// Made by the sync; the engine gets the sender and hands clones to the bundle step and every per-file task.
inline std::pair<ProgressSender, ProgressReceiver> make_progress_channel() {
  return runtime::make_channel<TransferProgress>(kProgressChannelCapacity);
}

// Waits for room; a closed channel drops the message, which every sender ignores.
inline void send_progress(const ProgressSender& sender, TransferProgress message) {
  (void)sender.send(std::move(message));
}

}  // namespace ov::transfer
