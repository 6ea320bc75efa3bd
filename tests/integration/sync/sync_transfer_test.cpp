// The sync's transfer with the real engine against the loopback stand-in: staged files reused after an
// interruption, the relayed events, and an engine stopped when the run ends during a stalled transfer.
#include "sync/download_handoff.hpp"

#include <atomic>
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "app/context.hpp"
#include "fixtures/download_fixture.hpp"
#include "fixtures/https_stand_in.hpp"
#include "platform/log/log.hpp"
#include "sync/staging.hpp"
#include "test_support/event_capture.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using ov::test::HttpsStandIn;

// Every reading 200 ms after the one before: each engine message may raise an event.
class SteppingClock final : public ov::runtime::Clock {
 public:
  time_point now() const override { return time_point{} + std::chrono::milliseconds(200 * ++readings_); }
  void sleep_for(duration) override {}

 private:
  mutable std::atomic<long> readings_{0};
};

struct Served {
  std::string path;
  std::string content;
};

class SyncTransfer : public ::testing::Test {
 protected:
  SyncTransfer() { ctx_.set_event_sink(sink_); }

  ov::ManifestFile serve(const Served& s) {
    server_.write_file("pack/" + s.path, s.content);
    ov::ManifestFile f;
    f.path = s.path;
    f.url = s.path;
    f.sha256 = ov::test::sha256_hex(s.content);
    f.size = s.content.size();
    return f;
  }

  // The transfer as the run does it: addresses, staging area, reuse, then the engine.
  ov::Status transfer(const std::vector<ov::ManifestFile>& plan, ov::StagingArea& area,
                      std::optional<std::uint32_t> concurrency = {}) {
    ov::ModpackManifest manifest;
    manifest.base_url = HttpsStandIn::url(ov::build_settings().trusted_hosts[0], "/pack/");
    auto jobs = ov::collect_download_urls(plan, manifest);
    if (!jobs) return ov::fail(jobs.error());
    const auto reused = ov::scan_reusable_staged_files(area.pending_dir, *jobs);
    ov::drop_reused_jobs(*jobs, reused);
    for (const auto& f : plan) state_.total_bytes += f.size;
    ov::TransferInputs in{std::move(*jobs), plan, reused, manifest.base_url, "linux", area.pending_dir, {}, concurrency};
    // The engine keeps the real clock for its own pacing.
    return ov::run_transfer(ctx_, state_, std::move(in), [this](ov::transfer::PlanDownload p) {
      return ov::transfer::download_plan_files(std::move(p), ctx_.blocking());
    });
  }

  std::size_t requests_for(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r["path"] == path;
    return n;
  }

  HttpsStandIn server_;
  SteppingClock clock_;
  ov::Context ctx_{ov::build_settings(), {.clock = &clock_}};
  std::shared_ptr<ov::test::EventCapture> sink_ = std::make_shared<ov::test::EventCapture>();
  ov::SyncProgress state_;
  stdfs::path root_ = ov::test::make_scratch_dir("ov-sync-transfer");
};

TEST_F(SyncTransfer, RerunAfterAnInterruptionFetchesOnlyTheRest) {
  const std::vector<ov::ManifestFile> plan = {serve({"mods/a.jar", ov::test::random_bytes(300'000, 1)}),
                                              serve({"mods/b.jar", ov::test::random_bytes(1'500'000, 2)}),
                                              serve({"config/c.toml", "x = 1\n"})};
  auto area = ov::staging_pending_dir(root_);
  ASSERT_TRUE(area) << area.error().text();
  // What an interrupted run left: one file complete, one cut short.
  stdfs::create_directories(area->pending_dir / "mods");
  stdfs::copy_file(server_.root() / "pack/mods/a.jar", area->pending_dir / "mods/a.jar");
  std::ofstream(area->pending_dir / "mods/b.jar") << "cut";

  ov::log::Capture capture;
  const auto done = transfer(plan, *area);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(capture.contains(ov::log::Level::Info, "Staging réutilisé: 1 fichier(s), 300000 octets déjà vérifiés."));
  EXPECT_EQ(requests_for("/pack/mods/a.jar"), 0u);
  EXPECT_GE(requests_for("/pack/mods/b.jar"), 1u);
  EXPECT_TRUE(ov::verify_staged_files(area->pending_dir, plan));

  const auto events = sink_->named("download_progress");
  ASSERT_FALSE(events.empty());
  // The reused file counts from the first event on.
  EXPECT_GE(events.front().payload["downloaded"].get<std::uint64_t>(), 300'000u);
  EXPECT_GE(events.front().payload["completedFiles"].get<std::uint32_t>(), 1u);
  double last = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e.payload["status"], "downloading");
    EXPECT_GE(e.payload["percentage"].get<double>(), last);
    last = e.payload["percentage"];
  }
  EXPECT_EQ(events.back().payload["downloaded"], 1'800'006u);
}

TEST_F(SyncTransfer, FailedEmissionDuringAStallStopsTheEngine) {
  const std::vector<ov::ManifestFile> plan = {serve({"mods/stalls.jar", ov::test::random_bytes(200'000, 3)}),
                                              serve({"mods/later.jar", ov::test::random_bytes(5'000, 4)})};
  server_.add_route({{"path", "/pack/mods/stalls.jar"}, {"action", "file"}, {"stall_after", 50'000},
                     {"chunk", 10'000}, {"stall_seconds", 3600}});
  sink_->fail_first_of = {"download_progress", "downloading"};
  auto area = ov::staging_pending_dir(root_);
  ASSERT_TRUE(area);

  // One file at a time: the stalled file's bytes are the first message, and the next file waits for it.
  const auto done = transfer(plan, *area, 1);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "événement refusé: download_progress");
  EXPECT_TRUE(sink_->named("launcher_error").empty());
  // Stopped, not retried after a read timeout; its partial file removed.
  EXPECT_EQ(requests_for("/pack/mods/stalls.jar"), 1u);
  EXPECT_FALSE(stdfs::exists(area->pending_dir / "mods/stalls.jar.tmp"));
  EXPECT_FALSE(stdfs::exists(area->pending_dir / "mods/stalls.jar"));
  // Nothing new started once the run had ended.
  EXPECT_EQ(requests_for("/pack/mods/later.jar"), 0u);
  EXPECT_FALSE(stdfs::exists(area->pending_dir / "mods/later.jar"));
}

}  // namespace
