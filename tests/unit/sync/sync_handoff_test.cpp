// Progress events of a sync run and the relay of the engine's messages, with engines that stand in.
#include "sync/download_handoff.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "app/context.hpp"
#include "test_support/event_capture.hpp"
#include "transfer/download_file.hpp"

namespace {

using namespace std::chrono_literals;
using ov::transfer::PlanDownload;
using ov::transfer::TransferProgress;

// Answers its readings in turn, then the last one again: the relay reads it once when it starts and once
// per message, so the readings script the relay whatever the threads do.
class ScriptedClock final : public ov::runtime::Clock {
 public:
  explicit ScriptedClock(std::initializer_list<std::chrono::milliseconds> readings) {
    for (auto r : readings) readings_.push_back(time_point{} + r);
  }
  time_point now() const override {
    std::lock_guard lock(mutex_);
    const time_point t = readings_.front();
    if (readings_.size() > 1) readings_.pop_front();
    return t;
  }
  void sleep_for(duration) override {}

 private:
  mutable std::mutex mutex_;
  mutable std::deque<time_point> readings_;
};

ov::ManifestFile planned(std::string path, std::uint64_t size) {
  ov::ManifestFile f;
  f.path = std::move(path);
  f.size = size;
  f.sha256 = std::string(64, 'a');
  return f;
}

// An engine that sends the given messages, then answers `outcome`.
ov::DownloadEngine sending(std::vector<TransferProgress> messages, ov::Status outcome = {}) {
  return [messages, outcome](PlanDownload plan) {
    for (const auto& m : messages) ov::transfer::send_progress(plan.progress, m);
    return outcome;
  };
}

struct Fixture {
  explicit Fixture(ov::runtime::Clock& clock) : ctx(ov::build_settings(), {.clock = &clock}) {
    ctx.set_event_sink(sink);
  }
  ov::Context ctx;
  std::shared_ptr<ov::test::EventCapture> sink = std::make_shared<ov::test::EventCapture>();
};

ov::TransferInputs inputs(std::vector<ov::ManifestFile> plan, std::set<std::string> reused = {}) {
  ov::TransferInputs in;
  in.plan = std::move(plan);
  in.reused = std::move(reused);
  in.base_url = "https://example.invalid/";
  in.platform = "linux";
  return in;
}

TEST(SyncProgressEvents, NormalRunNeverDecreases) {
  ov::runtime::ManualClock clock;
  Fixture f(clock);
  ov::SyncProgress state;
  state.platform_files = 5;

  // The first check: the first and the completing reports always, others at most every 100 ms.
  auto verifying = ov::verifying_progress_callback(f.ctx, state);
  verifying(0, 0);  // nothing to hash: nothing sent
  verifying(0, 400);
  verifying(100, 400);  // within 100 ms: dropped
  clock.advance(100ms);
  verifying(200, 400);
  clock.advance(10ms);
  verifying(400, 400);
  auto verify_events = f.sink->named("download_progress");
  ASSERT_EQ(verify_events.size(), 3u);
  EXPECT_EQ(verify_events[0].payload.dump(),
            R"({"currentFile":"","percentage":0.0,"downloaded":0,"total":400,"speed":0.0,"elapsed":0.0,)"
            R"("remaining":0.0,"completedFiles":0,"totalFiles":5,"status":"verifying"})");
  EXPECT_EQ(verify_events[1].payload["percentage"], 5.0);
  EXPECT_EQ(verify_events[2].payload["percentage"], 10.0);

  state.skipped = 2;
  state.total_bytes = 1000;
  state.start = clock.now();
  ASSERT_TRUE(ov::emit_plan_progress(f.ctx, state));
  clock.advance(2s);
  ASSERT_TRUE(ov::emit_staged_progress(f.ctx, state, 3));
  auto applying = ov::applying_progress_callback(f.ctx, state);
  applying(0, 0);
  applying(10, 50);
  state.percentage = 99.5;  // the final check's reports say 99 without touching the running value
  applying(50, 50);
  EXPECT_EQ(state.percentage, 99.5);
  ASSERT_TRUE(ov::emit_completed_progress(f.ctx, state));
  ASSERT_TRUE(ov::emit_download_complete(f.ctx));

  const auto events = f.sink->events();
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(events[3].payload.dump(),
            R"({"currentFile":"","percentage":10.0,"downloaded":0,"total":1000,"speed":0.0,"elapsed":0.0,)"
            R"("remaining":0.0,"completedFiles":2,"totalFiles":5,"status":"preparing"})");
  EXPECT_EQ(events[4].payload.dump(),
            R"({"currentFile":"","percentage":99.0,"downloaded":1000,"total":1000,"speed":0.0,"elapsed":2.0,)"
            R"("remaining":0.0,"completedFiles":5,"totalFiles":5,"status":"applying"})");
  EXPECT_EQ(events[5].payload.dump(),
            R"({"currentFile":"","percentage":99.0,"downloaded":10,"total":50,"speed":0.0,"elapsed":2.0,)"
            R"("remaining":0.0,"completedFiles":0,"totalFiles":5,"status":"applying"})");
  EXPECT_EQ(events[7].payload["status"], "completed");
  EXPECT_EQ(events[7].payload["percentage"], 100.0);
  EXPECT_EQ(events[7].payload["completedFiles"], 5);
  EXPECT_EQ(events[7].payload["downloaded"], 1000);
  EXPECT_EQ(events[8].name, "download_complete");
  EXPECT_EQ(events[8].payload, true);
}

TEST(SyncProgressEvents, EmptyPlanGoesStraightToApplying) {
  ov::runtime::ManualClock clock;
  Fixture f(clock);
  ov::SyncProgress state;
  state.platform_files = 3;
  state.skipped = 3;
  ASSERT_TRUE(ov::emit_plan_progress(f.ctx, state));
  const auto e = f.sink->named("download_progress").at(0).payload;
  EXPECT_EQ(e["status"], "applying");
  EXPECT_EQ(e["percentage"], 99.0);
  EXPECT_EQ(e["completedFiles"], 3);
  // A failed emission of a phase event is the run's end: its text comes back.
  f.sink->fail_at = 1;
  const auto failed = ov::emit_completed_progress(f.ctx, state);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "événement refusé: download_progress");
}

TEST(TransferRelay, ThrottledEventsWithReusedFiles) {
  // Readings: the relay's start, then one per message.
  ScriptedClock clock({1000ms, 1050ms, 1120ms, 1150ms, 1300ms, 1400ms});
  Fixture f(clock);
  ov::SyncProgress state;
  state.start = ov::runtime::Clock::time_point{} + 1000ms;
  state.total_bytes = 1000;
  state.skipped = 1;
  state.platform_files = 4;

  auto in = inputs({planned("mods/a.jar", 400), planned("mods\\b.jar", 500), planned("c.txt", 100)}, {"c.txt"});
  const auto run = ov::run_transfer(f.ctx, state, std::move(in),
                                    sending({{"mods/a.jar", 100, 400, 1}, {"mods/a.jar", 400, 400, 1},
                                             {"mods/b.jar", 100, 500, 1}, {"mods/b.jar", 300, 500, 1},
                                             {"mods/b.jar", 500, 500, 1}}));
  ASSERT_TRUE(run) << run.error().text();
  const auto events = f.sink->named("download_progress");
  // 1050: inside 100 ms, nothing; 1120: sent; 1150: inside; 1300 and 1400: sent.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload.dump(),
            R"({"currentFile":"mods/a.jar","percentage":54.5,"downloaded":500,"total":1000,)"
            R"("speed":4166.666666666667,"elapsed":0.12,"remaining":0.12,"completedFiles":3,"totalFiles":4,)"
            R"("status":"downloading"})");
  EXPECT_EQ(events[1].payload["downloaded"], 800);
  EXPECT_EQ(events[1].payload["completedFiles"], 3);
  EXPECT_EQ(events[2].payload["downloaded"], 1000);
  EXPECT_EQ(events[2].payload["percentage"], 99.0);
  EXPECT_EQ(events[2].payload["remaining"], 0.0);
  EXPECT_EQ(events[2].payload["completedFiles"], 4);
  EXPECT_TRUE(f.sink->named("launcher_error").empty());
}

TEST(TransferRelay, AFileFetchedAgainCountsFromZeroUntilItIsWholeAgain) {
  ScriptedClock clock({0ms, 200ms, 400ms, 600ms});
  Fixture f(clock);
  ov::SyncProgress state;
  state.total_bytes = 150;
  state.platform_files = 2;
  auto in = inputs({planned("a", 100), planned("b", 50)});
  // a whole, then a's digest fails and it starts again from 0, then whole again.
  ASSERT_TRUE(ov::run_transfer(f.ctx, state, std::move(in),
                               sending({{"a", 100, 100, 1}, {"a", 0, 100, 1}, {"a", 100, 100, 1}})));
  const auto events = f.sink->named("download_progress");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload["downloaded"], 100);
  EXPECT_EQ(events[0].payload["completedFiles"], 1);
  EXPECT_EQ(events[1].payload["downloaded"], 0);
  EXPECT_EQ(events[1].payload["completedFiles"], 0);
  EXPECT_EQ(events[2].payload["downloaded"], 100);
  EXPECT_EQ(events[2].payload["completedFiles"], 1);
}

TEST(TransferRelay, SizesAllZeroAndAClockGoingBack) {
  ScriptedClock clock({500ms, 700ms, 650ms, 900ms});
  Fixture f(clock);
  ov::SyncProgress state;
  state.start = ov::runtime::Clock::time_point{} + 800ms;  // later than the first reading
  state.platform_files = 2;
  auto in = inputs({planned("a", 0), planned("b", 0)});
  ASSERT_TRUE(ov::run_transfer(f.ctx, state, std::move(in),
                               sending({{"a", 0, 0, 0}, {"b", 0, 0, 0}, {"zz-unplanned", 5, 5, 0}})));
  const auto events = f.sink->named("download_progress");
  ASSERT_EQ(events.size(), 2u);  // 650 reads earlier than the event at 700: nothing
  EXPECT_EQ(events[0].payload["percentage"], 100.0);
  EXPECT_EQ(events[0].payload["elapsed"], 0.001);
  EXPECT_EQ(events[0].payload["completedFiles"], 1);
  // A path the plan does not hold adds bytes but no finished file.
  EXPECT_EQ(events[1].payload["downloaded"], 5);
  EXPECT_EQ(events[1].payload["completedFiles"], 2);
}

TEST(TransferRelay, EngineOutcomes) {
  ov::runtime::ManualClock clock;
  Fixture f(clock);
  ov::SyncProgress state;
  const auto failed = ov::run_transfer(f.ctx, state, inputs({planned("a", 1)}),
                                       sending({}, ov::fail("a failed after 4 retries: HTTP 500")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "a failed after 4 retries: HTTP 500");
  const auto errors = f.sink->named("launcher_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload.dump(), R"({"message":"a failed after 4 retries: HTTP 500"})");

  const auto panicked = ov::run_transfer(f.ctx, state, inputs({planned("a", 1)}), [](PlanDownload) -> ov::Status {
    throw std::runtime_error("disque arraché");
  });
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error().text(), "Panic dans le telechargement: disque arraché");
  EXPECT_EQ(f.sink->named("launcher_error").size(), 1u);
}

TEST(TransferRelay, FailedEmissionStopsTheEngineBeforeAnswering) {
  ScriptedClock clock({0ms, 200ms});
  Fixture f(clock);
  f.sink->fail_first_of = {"download_progress", "downloading"};
  std::atomic<bool> engine_ended{false};
  std::atomic<bool> saw_stop{false};
  ov::SyncProgress state;
  state.total_bytes = 10;
  const auto run = ov::run_transfer(f.ctx, state, inputs({planned("a", 10)}), [&](PlanDownload plan) -> ov::Status {
    // Keeps sending until told to stop, as a transfer stalled on the network would keep waiting.
    while (!plan.stop->load()) {
      ov::transfer::send_progress(plan.progress, {"a", 1, 10, 1});
      std::this_thread::yield();
    }
    saw_stop = true;
    engine_ended = true;
    return ov::fail(ov::transfer::kTransferStopped);
  });
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().text(), "événement refusé: download_progress");
  EXPECT_TRUE(saw_stop);
  EXPECT_TRUE(engine_ended);
  EXPECT_TRUE(f.sink->named("launcher_error").empty());
}

}  // namespace
