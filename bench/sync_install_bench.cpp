// A first install by the sync run beside curl --parallel and aria2c fetching the same files by 127.0.0.1
// URLs followed by `sha256sum -c` of them (the tools' verified install), with the sync's phase times and its
// transfer phase beside the tools' bare fetch. Usage: sync_install_bench [MiB = 1024] [files = 2000] [rounds = 3]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app/build_settings.hpp"
#include "app/context.hpp"
#include "fetch_tools.hpp"
#include "fixtures/manifest/manifest_fixtures.hpp"
#include "launch/game_control.hpp"
#include "startup/http_settings.hpp"
#include "sync/sync_run.hpp"

namespace {

using namespace ov;
using namespace ov::bench;
using Clock = std::chrono::steady_clock;

// Notes when each phase of the run begins, from its events.
class PhaseClock final : public EventSink {
 public:
  Status emit(std::string_view, const nlohmann::ordered_json& payload) override {
    if (!payload.is_object()) return {};
    const std::string status = payload.value("status", "");
    std::lock_guard lock(mutex_);
    if (status == "preparing" && !transfer) transfer = Clock::now();
    if (status == "applying" && payload.value("completedFiles", 0) > 0 && !applying) applying = Clock::now();
    if (status == "applying" && payload.value("completedFiles", 1) == 0 && !final_check) final_check = Clock::now();
    return {};
  }
  Status emit_to(std::string_view, std::string_view e, const nlohmann::ordered_json& p) override { return emit(e, p); }
  std::mutex mutex_;
  std::optional<Clock::time_point> transfer, applying, final_check;
};

struct SyncTimes {
  double total = -1, before_transfer = 0, transfer = 0, apply = 0, final_check = 0;
};

SyncTimes run_sync(const std::string& raw, const stdfs::path& data) {
  fresh_dir(data);
  Context ctx(build_settings(), {.data_dir = data});
  auto phases = std::make_shared<PhaseClock>();
  ctx.set_event_sink(phases);
  SyncRequest request;
  request.manifest_raw = raw;
  request.install_path = (data / build_settings().identifier / "modpacks/current").string();
  request.platform = "linux";
  request.delta_updates = true;
  const auto start = Clock::now();
  const auto done =
      run_modpack_sync(ctx, request, false, [&ctx] { return launch::is_minecraft_running(ctx); });
  const auto end = Clock::now();
  SyncTimes t;
  if (!done) {
    std::fprintf(stderr, "sync: %s\n", done.error().text().c_str());
    return t;
  }
  const auto s = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  t.total = s(start, end);
  t.before_transfer = s(start, *phases->transfer);
  t.transfer = s(*phases->transfer, *phases->applying);
  t.apply = s(*phases->applying, *phases->final_check);
  t.final_check = s(*phases->final_check, end);
  return t;
}

// The tool's fetch, then `sha256sum -c` over what it wrote; (fetch, fetch + check), negative on failure.
std::pair<double, double> verified(double fetch, const std::vector<Served>& files, const stdfs::path& out) {
  if (fetch < 0) return {-1, -1};
  const stdfs::path sums = out.string() + ".sha256";
  {
    std::ofstream list(sums);
    for (const auto& f : files) list << f.sha256 << "  " << f.name << "\n";
  }
  const double check = run_timed({"sh", "-c", "cd '" + out.string() + "' && sha256sum --quiet -c '" + sums.string() + "'"});
  if (check < 0) return {-1, -1};
  return {fetch, fetch + check};
}

}  // namespace

int main(int argc, char** argv) {
  ov::configure_http(ov::build_settings());
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::size_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2000;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

  Servers servers;
  const stdfs::path work = servers.stand_in.root().parent_path() / "sync-bench";
  fresh_dir(work);
  // The manifest's baseUrl is https://<download host>/p: the files live under /p of the served root.
  const auto files = make_files(servers.stand_in.root(), "p", plan_sizes(count, mib << 20));
  nlohmann::json list = nlohmann::json::array();
  for (const auto& f : files) {
    const std::string name = f.name.substr(2);
    list.push_back({{"path", "data/" + name}, {"sha256", f.sha256}, {"size", f.size}, {"url", name}});
  }
  const std::string raw = test::signed_manifest_text(R"("files": )" + list.dump());
  const uint16_t port = servers.static_server.port();
  servers.route_to(port);
  const std::string ca = servers.stand_in.ca_file().string();

  std::vector<SyncTimes> syncs;
  std::vector<double> curl_fetch, curl_verified, aria_fetch, aria_verified;
  for (int round = 0; round < rounds; ++round) {
    const SyncTimes t = run_sync(raw, work / "sync");
    stdfs::remove_all(work / "sync");
    const auto curl = verified(run_curl(files, work / "curl", port, ca), files, work / "curl");
    stdfs::remove_all(work / "curl");
    const auto aria = verified(run_aria2c(files, work / "aria", port, ca), files, work / "aria");
    stdfs::remove_all(work / "aria");
    if (t.total < 0 || curl.first < 0 || aria.first < 0) {
      std::fprintf(stderr, "round %d failed\n", round + 1);
      return 1;
    }
    syncs.push_back(t);
    curl_fetch.push_back(curl.first);
    curl_verified.push_back(curl.second);
    aria_fetch.push_back(aria.first);
    aria_verified.push_back(aria.second);
  }
  const auto med = [&](double SyncTimes::*m) {
    std::vector<double> v;
    for (const auto& t : syncs) v.push_back(t.*m);
    return median(v);
  };
  const double mb = double(total_of(files)) / 1e6;
  const double sync_total = med(&SyncTimes::total), transfer = med(&SyncTimes::transfer);
  const double best_verified = std::min(median(curl_verified), median(aria_verified));
  const double best_fetch = std::min(median(curl_fetch), median(aria_fetch));
  std::printf("first install: %zu files, %.0f MB, medians of %d rounds\n", files.size(), mb, rounds);
  std::printf("  sync_modpack           %7.2f s (before transfer %.2f, transfer + staged check %.2f, "
              "transaction %.2f, final check + record %.2f)\n",
              sync_total, med(&SyncTimes::before_transfer), transfer, med(&SyncTimes::apply),
              med(&SyncTimes::final_check));
  std::printf("  curl + sha256sum -c    %7.2f s (fetch %.2f)\n", median(curl_verified), median(curl_fetch));
  std::printf("  aria2c + sha256sum -c  %7.2f s (fetch %.2f)\n", median(aria_verified), median(aria_fetch));
  std::printf("  sync / faster verified install: %.2f (target <= 0.80)\n", sync_total / best_verified);
  std::printf("  transfer phase / faster bare fetch: %.2f\n", transfer / best_fetch);
  stdfs::remove_all(work);
  return 0;
}
