// Progress events of a sync run and the relay of the engine's messages: the relay's figures and windows at
// given instants, then the whole transfer with engines that stand in.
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
#include "sync/transfer_relay.hpp"
#include "test_support/event_capture.hpp"
#include "transfer/download_file.hpp"

namespace {

using namespace std::chrono_literals;
using ov::transfer::PlanDownload;
using ov::transfer::TransferProgress;

// Answers its readings in turn, then the last one again: the relay reads it once when it starts, once per
// message and again while it holds one for its window, so readings that send each message at once script the
// relay whatever the threads do.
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

using TimePoint = ov::runtime::Clock::time_point;
constexpr TimePoint at(std::chrono::milliseconds ms) {
  return TimePoint{} + ms;
}

// One message to the relay at `when`; `sent` tells whether its event goes out at once.
struct Step {
  std::chrono::milliseconds when;
  TransferProgress message;
  bool sent;
};

// The events the steps give at once, checking each step's `sent`.
std::vector<ov::DownloadProgress> feed(ov::TransferRelay& relay, const std::vector<Step>& steps) {
  std::vector<ov::DownloadProgress> events;
  for (const Step& s : steps) {
    auto event = relay.on_message(s.message, at(s.when));
    EXPECT_EQ(event.has_value(), s.sent) << s.message.path << " at " << s.when.count() << " ms";
    if (event) events.push_back(std::move(*event));
  }
  return events;
}

TEST(TransferRelay, FiguresWithReusedFilesAndOneEventAWindow) {
  ov::SyncProgress state;
  state.start = at(1000ms);
  state.total_bytes = 1000;
  state.skipped = 1;
  state.platform_files = 4;
  const std::vector<ov::ManifestFile> plan = {planned("mods/a.jar", 400), planned("mods\\b.jar", 500),
                                              planned("c.txt", 100)};
  ov::TransferRelay relay(state, plan, {"c.txt"}, at(1000ms));
  const auto events = feed(relay, {{1050ms, {"mods/a.jar", 100, 400, 1}, false},
                                   {1120ms, {"mods/a.jar", 400, 400, 1}, true},
                                   {1150ms, {"mods/b.jar", 100, 500, 1}, false},
                                   {1300ms, {"mods/b.jar", 300, 500, 1}, true},
                                   {1400ms, {"mods/b.jar", 500, 500, 1}, true}});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(ov::download_progress_to_json(events[0]).dump(),
            R"({"currentFile":"mods/a.jar","percentage":54.5,"downloaded":500,"total":1000,)"
            R"("speed":4166.666666666667,"elapsed":0.12,"remaining":0.12,"completedFiles":3,"totalFiles":4,)"
            R"("status":"downloading"})");
  EXPECT_EQ(events[1].downloaded, 800u);
  EXPECT_EQ(events[1].completed_files, 3u);
  EXPECT_EQ(events[2].downloaded, 1000u);
  EXPECT_EQ(events[2].percentage, 99.0);
  EXPECT_EQ(events[2].remaining, 0.0);
  EXPECT_EQ(events[2].completed_files, 4u);
  // A message sent at once leaves nothing held.
  EXPECT_FALSE(relay.held_until());
  EXPECT_FALSE(relay.release(at(2000ms)));
}

TEST(TransferRelay, ABurstInsideOneWindowIsSentWhenTheWindowEnds) {
  // Small files whole, then the first piece of a large one, all inside the first window; then nothing.
  ov::SyncProgress state;
  state.total_bytes = 10'000;
  state.platform_files = 4;
  const std::vector<ov::ManifestFile> plan = {planned("a", 100), planned("b", 200), planned("c", 300),
                                              planned("big", 9'400)};
  ov::TransferRelay relay(state, plan, {}, at(0ms));
  EXPECT_TRUE(feed(relay, {{10ms, {"a", 100, 100, 1}, false},
                           {20ms, {"b", 200, 200, 1}, false},
                           {30ms, {"c", 300, 300, 1}, false},
                           {60ms, {"big", 400, 9'400, 1}, false}})
                  .empty());
  // Due one window after the relay's start, so within a window of the burst's first message.
  ASSERT_EQ(relay.held_until(), at(100ms));
  const auto event = relay.release(at(100ms));
  ASSERT_TRUE(event);
  EXPECT_EQ(ov::download_progress_to_json(*event).dump(),
            R"({"currentFile":"big","percentage":18.9,"downloaded":1000,"total":10000,"speed":10000.0,)"
            R"("elapsed":0.1,"remaining":0.9,"completedFiles":3,"totalFiles":4,"status":"downloading"})");
  EXPECT_FALSE(relay.held_until());
  EXPECT_FALSE(relay.release(at(300ms)));
  // The release starts a window: a message inside it is held again.
  EXPECT_FALSE(relay.on_message({"big", 800, 9'400, 1}, at(150ms)));
  EXPECT_EQ(relay.held_until(), at(200ms));
}

TEST(TransferRelay, AFileFetchedAgainCountsFromZeroUntilItIsWholeAgain) {
  ov::SyncProgress state;
  state.total_bytes = 150;
  state.platform_files = 2;
  ov::TransferRelay relay(state, {planned("a", 100), planned("b", 50)}, {}, at(0ms));
  // a whole, then a's digest fails and it starts again from 0, then whole again.
  const auto events = feed(relay, {{200ms, {"a", 100, 100, 1}, true},
                                   {400ms, {"a", 0, 100, 1}, true},
                                   {600ms, {"a", 100, 100, 1}, true}});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].downloaded, 100u);
  EXPECT_EQ(events[0].completed_files, 1u);
  EXPECT_EQ(events[1].downloaded, 0u);
  EXPECT_EQ(events[1].completed_files, 0u);
  EXPECT_EQ(events[2].downloaded, 100u);
  EXPECT_EQ(events[2].completed_files, 1u);
}

TEST(TransferRelay, SizesAllZeroAndAClockGoingBack) {
  ov::SyncProgress state;
  state.start = at(800ms);  // later than the first reading
  state.platform_files = 2;
  ov::TransferRelay relay(state, {planned("a", 0), planned("b", 0)}, {}, at(500ms));
  auto events = feed(relay, {{700ms, {"a", 0, 0, 0}, true}, {650ms, {"b", 0, 0, 0}, false}});
  // 650 reads earlier than the event at 700: held, due a window after that event.
  EXPECT_EQ(relay.held_until(), at(800ms));
  for (auto& e : feed(relay, {{900ms, {"zz-unplanned", 5, 5, 0}, true}})) events.push_back(std::move(e));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].percentage, 100.0);
  EXPECT_EQ(events[0].elapsed, 0.001);
  EXPECT_EQ(events[0].completed_files, 1u);
  // A path the plan does not hold adds bytes but no finished file.
  EXPECT_EQ(events[1].downloaded, 5u);
  EXPECT_EQ(events[1].completed_files, 2u);
}

// The transfer's last messages reach the page although no later one comes: held to their window's end on the
// clock, then sent before anything the run sends once the transfer is over.
TEST(RelayedTransfer, HeldMessagesGoOutBeforeTheTransfersEnd) {
  struct Case {
    const char* name;
    ov::Status outcome;
    bool emission_fails;
    std::vector<std::string> names;  // every event of the transfer, in order
    std::string answer;              // the run's error text; empty for success
  };
  const Case cases[] = {
      {"engine done", {}, false, {"download_progress"}, ""},
      {"engine failed",
       ov::fail("b failed after 4 retries: HTTP 500"),
       false,
       {"download_progress", "launcher_error"},
       "b failed after 4 retries: HTTP 500"},
      {"held event refused", {}, true, {"download_progress"}, "événement refusé: download_progress"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ov::runtime::ManualClock clock;  // stands still: every message comes inside the first window
    Fixture f(clock);
    if (c.emission_fails) f.sink->fail_first_of = {"download_progress", "downloading"};
    ov::SyncProgress state;
    state.total_bytes = 1000;
    state.platform_files = 2;
    const auto run = ov::run_transfer(f.ctx, state, inputs({planned("a", 100), planned("b", 900)}),
                                      sending({{"a", 100, 100, 1}, {"b", 200, 900, 1}}, c.outcome));
    EXPECT_EQ(run ? "" : run.error().text(), c.answer);
    std::vector<std::string> names;
    for (const auto& e : f.sink->events()) names.push_back(e.name);
    EXPECT_EQ(names, c.names);
    // The rest of the window was waited out on the clock, then the last state went.
    EXPECT_EQ(clock.sleeps(), std::vector<ov::runtime::Clock::duration>{100ms});
    ASSERT_FALSE(f.sink->events().empty());
    const auto held = f.sink->events().front().payload;
    EXPECT_EQ(held["currentFile"], "b");
    EXPECT_EQ(held["downloaded"], 300);
    EXPECT_EQ(held["elapsed"], 0.1);
    EXPECT_EQ(held["completedFiles"], 1);
  }
}

TEST(RelayedTransfer, ABurstThenSilenceReachesThePageWhileTheEngineWaits) {
  Fixture f(ov::runtime::steady_clock());
  ov::SyncProgress state;
  state.start = ov::runtime::steady_clock().now();
  state.total_bytes = 10'000;
  state.platform_files = 3;
  bool seen = false;
  const auto run =
      ov::run_transfer(f.ctx, state, inputs({planned("a", 100), planned("b", 500), planned("big", 9'400)}),
                       [&](PlanDownload plan) -> ov::Status {
                         for (const TransferProgress& m :
                              {TransferProgress{"a", 100, 100, 1}, TransferProgress{"b", 500, 500, 1},
                               TransferProgress{"big", 400, 9'400, 1}}) {
                           ov::transfer::send_progress(plan.progress, m);
                         }
                         // The server holds the rest of "big": no message comes until the page has seen every
                         // byte so far.
                         for (std::size_t n = 1; !seen && f.sink->wait_for(n, 30s); ++n) {
                           const auto e = f.sink->events().at(n - 1).payload;
                           seen = e["downloaded"] == 1000 && e["currentFile"] == "big";
                         }
                         return {};
                       });
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_TRUE(seen) << "the burst's last state never reached the page while the transfer waited";
  EXPECT_EQ(f.sink->named("download_progress").back().payload["completedFiles"], 2);
}

TEST(RelayedTransfer, ASteadyStreamStillGivesOneEventAWindow) {
  ov::runtime::ManualClock clock;
  Fixture f(clock);
  ov::SyncProgress state;
  state.total_bytes = 5'000;
  state.platform_files = 1;
  // A message every 10 ms of the clock for half a second, however the relay's thread keeps pace.
  const auto run = ov::run_transfer(f.ctx, state, inputs({planned("big", 5'000)}), [&](PlanDownload plan) {
    for (std::uint64_t i = 1; i <= 50; ++i) {
      clock.advance(10ms);
      ov::transfer::send_progress(plan.progress, {"big", i * 100, 5'000, 1});
    }
    return ov::Status{};
  });
  ASSERT_TRUE(run) << run.error().text();
  const auto events = f.sink->named("download_progress");
  ASSERT_FALSE(events.empty());
  for (std::size_t i = 1; i < events.size(); ++i) {
    const double gap =
        events[i].payload["elapsed"].get<double>() - events[i - 1].payload["elapsed"].get<double>();
    EXPECT_GE(gap, 0.1 - 1e-9) << "events " << i - 1 << " and " << i;
  }
  EXPECT_EQ(events.back().payload["downloaded"], 5'000);
}

TEST(RelayedTransfer, EngineOutcomes) {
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

TEST(RelayedTransfer, FailedEmissionStopsTheEngineBeforeAnswering) {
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
