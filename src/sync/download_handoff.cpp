#include "sync/download_handoff.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>

#include "app/context.hpp"
#include "transfer/paths.hpp"

namespace ov {

namespace {

constexpr auto kTransferEventInterval = std::chrono::milliseconds(100);
constexpr double kMinElapsed = 0.001;
constexpr const char* kPanicPrefix = "Panic dans le telechargement: ";

// The relay's view of the transfer: received bytes per path, reused files at their planned size.
class TransferRelay {
 public:
  TransferRelay(const Context& ctx, SyncProgress& state, const TransferInputs& in)
      : ctx_(ctx), state_(state), last_event_(ctx.clock().now()) {
    for (const ManifestFile& f : in.plan) files_[transfer::normalize_separators(f.path)].planned = f.size;
    for (const std::string& path : in.reused) {
      if (auto it = files_.find(path); it != files_.end()) set_received(it->second, *it->second.planned);
    }
  }

  Status on_message(const transfer::TransferProgress& message) {
    set_received(files_[message.path], message.downloaded);
    const std::uint64_t done = done_;

    const auto now = ctx_.clock().now();
    if (now < last_event_ || now - last_event_ < kTransferEventInterval) return {};
    last_event_ = now;

    const std::uint64_t total = state_.total_bytes;
    const double elapsed =
        now < state_.start ? kMinElapsed
                           : std::max(kMinElapsed, std::chrono::duration<double>(now - state_.start).count());
    const double speed = static_cast<double>(done) / elapsed;
    const std::uint64_t left = done > total ? 0 : total - done;
    const double share =
        total == 0 ? 100.0 : 10.0 + 89.0 * std::min(1.0, static_cast<double>(done) / static_cast<double>(total));

    DownloadProgress p;
    p.current_file = message.path;
    p.percentage = state_.raise(std::min(100.0, share));
    p.downloaded = done;
    p.total = total;
    p.speed = speed;
    p.elapsed = elapsed;
    p.remaining = speed > 0 ? static_cast<double>(left) / speed : 0.0;
    p.completed_files = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{state_.skipped} + finished_, UINT32_MAX));
    p.total_files = state_.platform_files;
    p.status = "downloading";
    return emit_download_progress(ctx_, p);
  }

 private:
  // A path's bytes received so far, once a message (or the reuse) gave them, beside its planned size when it
  // is planned.
  struct File {
    std::optional<std::uint64_t> planned;
    std::optional<std::uint64_t> received;
    bool finished() const { return planned && received && *received >= *planned; }
  };

  // The sum and the finished count follow each change, so a message costs one lookup, whatever the plan.
  void set_received(File& file, std::uint64_t bytes) {
    if (file.finished()) --finished_;
    done_ = done_ - file.received.value_or(0) + bytes;
    file.received = bytes;
    if (file.finished()) ++finished_;
  }

  const Context& ctx_;
  SyncProgress& state_;
  std::unordered_map<std::string, File> files_;
  std::uint64_t done_ = 0;
  std::uint64_t finished_ = 0;
  runtime::Clock::time_point last_event_;
};

}  // namespace

DownloadTask::DownloadTask(std::future<Status> done, std::shared_ptr<std::atomic<bool>> stop,
                           transfer::ProgressReceiver progress)
    : done_(std::move(done)), stop_(std::move(stop)), progress_(std::move(progress)) {}

Result<Status> DownloadTask::wait() {
  try {
    return done_.get();
  } catch (const std::exception& e) {
    return fail(std::string(kPanicPrefix) + e.what());
  } catch (...) {
    return fail(std::string(kPanicPrefix) + "exception inconnue");
  }
}

void DownloadTask::stop_and_join() {
  // The channel first: an engine waiting for room in it would otherwise never see the stop.
  progress_.close();
  if (!done_.valid()) return;
  if (stop_) stop_->store(true);
  done_.wait();
}

DownloadTask spawn_download_jobs(const Context& ctx, std::vector<transfer::PlanEntry> jobs, std::string base_url,
                                 std::string platform, std::filesystem::path pending_dir,
                                 std::optional<std::string> from, std::optional<std::uint32_t> concurrency,
                                 const DownloadEngine& engine) {
  auto [sender, receiver] = transfer::make_progress_channel();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  transfer::PlanDownload plan{std::move(jobs),  std::move(base_url), std::move(platform), std::move(pending_dir),
                              std::move(from),  concurrency,         std::move(sender),   stop};
  DownloadEngine run = engine;
  if (!run) {
    run = [&ctx](transfer::PlanDownload p) {
      return transfer::download_plan_files(std::move(p), ctx.blocking(), ctx.clock());
    };
  }
  auto plan_holder = std::make_shared<transfer::PlanDownload>(std::move(plan));
  std::future<Status> done;
  try {
    done = ctx.tasks().submit([run = std::move(run), plan_holder]() -> Status {
      // The engine owns the plan, sender included: the channel closes when it ends, whatever the end.
      transfer::PlanDownload owned = std::move(*plan_holder);
      return run(std::move(owned));
    });
  } catch (const std::exception& e) {
    std::promise<Status> never_started;
    never_started.set_exception(std::current_exception());
    done = never_started.get_future();
    plan_holder.reset();
  }
  return DownloadTask(std::move(done), std::move(stop), std::move(receiver));
}

Status run_transfer(const Context& ctx, SyncProgress& state, TransferInputs inputs, const DownloadEngine& engine) {
  DownloadTask task = spawn_download_jobs(ctx, std::move(inputs.jobs), std::move(inputs.base_url),
                                          std::move(inputs.platform), std::move(inputs.pending_dir),
                                          std::move(inputs.from), inputs.concurrency, engine);
  TransferRelay relay(ctx, state, inputs);
  while (auto message = task.progress().recv()) {
    OV_TRY_VOID(relay.on_message(*message));
  }
  Result<Status> ended = task.wait();
  if (!ended) return fail(std::move(ended).error());
  if (!*ended) emit_launcher_error(ctx, ended->error().text());
  return *ended;
}

}  // namespace ov
