// The sync's transfer: the download engine started as a task of its own, its progress relayed as
// "downloading" events at most every 100 ms (the last state held to its window's end, never dropped), and its
// end awaited; an engine still running when the run ends is stopped and joined first.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "sync/sync_progress.hpp"
#include "transfer/engine.hpp"
#include "transfer/records.hpp"
#include "trust/manifest.hpp"

namespace ov {

class Context;

// Stands in for the engine; the real one when empty.
using DownloadEngine = std::function<Status(transfer::PlanDownload)>;

// The running engine and the receiving side of its channel. Ending it (or dropping it) closes the channel,
// stops the engine and waits for it, so nothing writes into the staging area afterwards.
class DownloadTask {
 public:
  DownloadTask() = default;
  DownloadTask(std::future<Status> done, std::shared_ptr<std::atomic<bool>> stop,
               transfer::ProgressReceiver progress);
  DownloadTask(DownloadTask&&) noexcept = default;
  DownloadTask& operator=(DownloadTask&&) = delete;
  ~DownloadTask() { stop_and_join(); }

  transfer::ProgressReceiver& progress() { return progress_; }
  // The engine's answer; the outer error, "Panic dans le telechargement: " and the description, when it
  // threw or never started.
  Result<Status> wait();
  void stop_and_join();

 private:
  std::future<Status> done_;
  std::shared_ptr<std::atomic<bool>> stop_;
  transfer::ProgressReceiver progress_;
};

// Starts the engine on the context's task pool with exactly these values and answers at once.
DownloadTask spawn_download_jobs(const Context& ctx, std::vector<transfer::PlanEntry> jobs, std::string base_url,
                                 std::string platform, std::filesystem::path pending_dir,
                                 std::optional<std::string> from, std::optional<std::uint32_t> concurrency,
                                 const DownloadEngine& engine = {});

struct TransferInputs {
  std::vector<transfer::PlanEntry> jobs;  // those not reused, plan order
  std::vector<ManifestFile> plan;         // every planned file
  std::set<std::string> reused;           // staged files already verified, counted at full size
  std::string base_url;
  std::string platform;
  std::filesystem::path pending_dir;
  std::optional<std::string> from;
  std::optional<std::uint32_t> concurrency;
};

// Starts the engine, relays its messages until its channel closes (a held last message sent once its window
// ends), then answers its outcome: an engine error is emitted once as "launcher_error" and answered; a failed
// "downloading" emission ends the relay with the event layer's text, after the engine was stopped.
Status run_transfer(const Context& ctx, SyncProgress& state, TransferInputs inputs,
                    const DownloadEngine& engine = {});

}  // namespace ov
