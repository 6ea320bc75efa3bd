/*
 * Turns per-path byte counts into progress events, at most one per window. Each count goes through
 * set_received, which keeps the running sum and the finished count right. event() builds the
 * figures from them and restarts the window. When on_message gives nothing, the caller has to wait
 * until held_until() and then call release(), or the held state is not sent.
 */
#include "sync/transfer_relay.hpp"

#include <algorithm>
#include <utility>

#include "transfer/paths.hpp"

namespace ov {

namespace {

constexpr double kMinElapsed = 0.001;

}  // namespace

TransferRelay::TransferRelay(SyncProgress& state, const std::vector<ManifestFile>& plan,
                             const std::set<std::string>& reused, time_point now)
    : state_(state), last_event_(now) {
  // Keys are normalized paths, and the lookups below use their path as given. A message for an
  // unplanned path gets its own entry: its bytes count, but it can never finish.
  for (const ManifestFile& f : plan) files_[transfer::normalize_separators(f.path)].planned = f.size;
  for (const std::string& path : reused) {
    if (auto it = files_.find(path); it != files_.end()) set_received(it->second, *it->second.planned);
  }
}

std::optional<DownloadProgress> TransferRelay::on_message(const transfer::TransferProgress& message,
                                                          time_point now) {
  set_received(files_[message.path], message.downloaded);
  if (now < last_event_ + kTransferEventWindow) {
    held_ = message.path;
    return std::nullopt;
  }
  held_.reset();
  return event(message.path, now);
}

std::optional<TransferRelay::time_point> TransferRelay::held_until() const {
  if (!held_) return std::nullopt;
  return last_event_ + kTransferEventWindow;
}

std::optional<DownloadProgress> TransferRelay::release(time_point now) {
  if (!held_) return std::nullopt;
  // Moving out of the optional leaves it engaged, so the reset is what ends the hold.
  const std::string path = std::move(*held_);
  held_.reset();
  return event(path, now);
}

void TransferRelay::set_received(File& file, std::uint64_t bytes) {
  // The file is uncounted before the change and counted again after it, so a repeated message for
  // a finished file leaves the count as it was.
  if (file.finished()) --finished_;
  // Counts are totals per file, not increments: with a sum of 1000, a file that falls from 300 to
  // 50 gives 750.
  done_ = done_ - file.received.value_or(0) + bytes;
  file.received = bytes;
  if (file.finished()) ++finished_;
}

DownloadProgress TransferRelay::event(const std::string& path, time_point now) {
  last_event_ = now;
  const std::uint64_t total = state_.total_bytes;
  const double elapsed =
      now < state_.start ? kMinElapsed
                         : std::max(kMinElapsed, std::chrono::duration<double>(now - state_.start).count());
  const double speed = static_cast<double>(done_) / elapsed;
  const std::uint64_t left = done_ > total ? 0 : total - done_;
  // The transfer fills 10 to 99 percent: half of the total gives 54.5. An empty plan gives 100 and
  // avoids the division by zero.
  const double share =
      total == 0 ? 100.0
                 : 10.0 + 89.0 * std::min(1.0, static_cast<double>(done_) / static_cast<double>(total));

  DownloadProgress p;
  p.current_file = path;
  p.percentage = state_.raise(std::min(100.0, share));
  p.downloaded = done_;
  p.total = total;
  p.speed = speed;
  p.elapsed = elapsed;
  p.remaining = speed > 0 ? static_cast<double>(left) / speed : 0.0;
  p.completed_files = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{state_.skipped} + finished_, UINT32_MAX));
  p.total_files = state_.platform_files;
  p.status = "downloading";
  return p;
}

}  // namespace ov
