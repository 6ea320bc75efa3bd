#include "sync/download_handoff.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "app/context.hpp"
#include "sync/transfer_relay.hpp"

namespace ov {

namespace {

constexpr const char* kPanicPrefix = "Panic dans le telechargement: ";

Status emit_held(const Context& ctx, TransferRelay& relay, runtime::Clock::time_point now) {
  if (auto event = relay.release(now)) return emit_download_progress(ctx, *event);
  return {};
}

// Relays until the channel closes, on the run's own thread, so nothing of the transfer is sent after the
// run's later events. A held message goes out when its window ends, whether or not another one comes; after
// the last message the rest of its window is waited out on the clock before it goes.
Status relay_messages(const Context& ctx, transfer::ProgressReceiver& channel, TransferRelay& relay) {
  runtime::Clock& clock = ctx.clock();
  for (;;) {
    std::optional<transfer::TransferProgress> message;
    if (const auto until = relay.held_until()) {
      const auto now = clock.now();
      if (now >= *until) {
        OV_TRY_VOID(emit_held(ctx, relay, now));
        continue;
      }
      // At most one window at a time, so a clock read earlier than the last event is read again.
      const auto wait = std::min<runtime::Clock::duration>(*until - now, kTransferEventWindow);
      const runtime::RecvStatus got = channel.recv_for(wait, message);
      if (got == runtime::RecvStatus::Timeout) continue;
      if (got == runtime::RecvStatus::Closed) {
        if (const auto left = *until - clock.now(); left > runtime::Clock::duration::zero())
          clock.sleep_for(left);
        return emit_held(ctx, relay, clock.now());
      }
    } else if (!(message = channel.recv())) {
      return {};
    }
    if (auto event = relay.on_message(*message, clock.now()))
      OV_TRY_VOID(emit_download_progress(ctx, *event));
  }
}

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
  // The first window starts before the engine, so its first message is read against it.
  TransferRelay relay(state, inputs.plan, inputs.reused, ctx.clock().now());
  DownloadTask task = spawn_download_jobs(ctx, std::move(inputs.jobs), std::move(inputs.base_url),
                                          std::move(inputs.platform), std::move(inputs.pending_dir),
                                          std::move(inputs.from), inputs.concurrency, engine);
  OV_TRY_VOID(relay_messages(ctx, task.progress(), relay));
  Result<Status> ended = task.wait();
  if (!ended) return fail(std::move(ended).error());
  if (!*ended) emit_launcher_error(ctx, ended->error().text());
  return *ended;
}

}  // namespace ov
