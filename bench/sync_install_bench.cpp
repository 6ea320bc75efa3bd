// A first install by the sync run beside curl --parallel (one process per processor over even shares of the
// bytes, and one process over all) and aria2c fetching the same files by 127.0.0.1 URLs, each followed by a
// check of what it wrote: `openssl dgst -sha256` with one process per processor over even shares of the
// bytes, then a compare (the fast way, which the ratio counts), and `sha256sum -c` beside it. The ratio takes
// the fastest of the three tools. The sync's phase times, its transfer phase beside the fastest bare fetch,
// and what the three hashings the sync must make (at commit, of the staged files, in the final check) cost on
// their own. Usage:
// sync_install_bench [MiB = 1024] [files = 2000] [rounds = 3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "app/build_settings.hpp"
#include "app/context.hpp"
#include "fetch_tools.hpp"
#include "fixtures/manifest/manifest_fixtures.hpp"
#include "launch/game_control.hpp"
#include "startup/http_settings.hpp"
#include "sync/sync_run.hpp"
#include "transfer/hash_parallel.hpp"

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

// A tool's fetch, then each outside check of what it wrote; negative figures on failure.
struct Checked {
  double fetch = -1, openssl = -1, sha256sum = -1;
  double with_openssl() const { return fetch + openssl; }
  double with_sha256sum() const { return fetch + sha256sum; }
  bool ok() const { return fetch >= 0 && openssl >= 0 && sha256sum >= 0; }
};

Checked checked(double fetch, const std::vector<Served>& files, const stdfs::path& out) {
  Checked c;
  c.fetch = fetch;
  if (fetch < 0) return c;
  c.openssl = openssl_check(out, files, out.string() + ".digests");
  c.sha256sum = sha256sum_check(out, files, out.string() + ".sha256");
  return c;
}

// One pass of hash_files_parallel over the files, as each of the sync's checks of the staged and installed
// files makes; the commit check reads the same bytes once more, one file per download.
double one_hashing(const std::vector<Served>& files, const stdfs::path& root) {
  std::vector<HashJob> jobs;
  for (const auto& f : files) jobs.push_back({f.name, root / f.name, f.sha256, f.size});
  const auto start = Clock::now();
  const auto mismatched = hash_files_parallel(jobs, total_of(files));
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  return mismatched && mismatched->empty() ? took : -1;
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
  const unsigned processors = available_processors();
  std::vector<Checked> curls, one_curls, arias;
  std::vector<double> ratios, one_curl_ratios, sha256sum_ratios;
  for (int round = 0; round < rounds; ++round) {
    const SyncTimes t = run_sync(raw, work / "sync");
    stdfs::remove_all(work / "sync");
    const Checked curl = checked(run_curl(files, work / "curl", port, ca, processors), files, work / "curl");
    stdfs::remove_all(work / "curl");
    const Checked one_curl = checked(run_curl(files, work / "curl1", port, ca, 1), files, work / "curl1");
    stdfs::remove_all(work / "curl1");
    const Checked aria = checked(run_aria2c(files, work / "aria", port, ca), files, work / "aria");
    stdfs::remove_all(work / "aria");
    if (t.total < 0 || !curl.ok() || !one_curl.ok() || !aria.ok()) {
      std::fprintf(stderr, "round %d failed\n", round + 1);
      return 1;
    }
    syncs.push_back(t);
    curls.push_back(curl);
    one_curls.push_back(one_curl);
    arias.push_back(aria);
    // Judged against the fastest of the three tools, as the engine's benchmark is; the earlier comparison
    // (one curl process and aria2c) beside.
    ratios.push_back(t.total / std::min({curl.with_openssl(), one_curl.with_openssl(), aria.with_openssl()}));
    one_curl_ratios.push_back(t.total / std::min(one_curl.with_openssl(), aria.with_openssl()));
    sha256sum_ratios.push_back(
        t.total / std::min({curl.with_sha256sum(), one_curl.with_sha256sum(), aria.with_sha256sum()}));
  }
  std::vector<double> hashings;
  for (int i = 0; i < 3; ++i) hashings.push_back(one_hashing(files, servers.stand_in.root()));

  const auto med = [&](double SyncTimes::*m) {
    std::vector<double> v;
    for (const auto& t : syncs) v.push_back(t.*m);
    return median(v);
  };
  const auto med_of = [](const std::vector<Checked>& runs, auto figure) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(figure(r));
    return median(v);
  };
  const auto fetch = [](const Checked& c) { return c.fetch; };
  const auto with_openssl = [](const Checked& c) { return c.with_openssl(); };
  const auto with_sha256sum = [](const Checked& c) { return c.with_sha256sum(); };
  const double mb = double(total_of(files)) / 1e6;
  const double transfer = med(&SyncTimes::transfer);
  const double best_fetch = std::min({med_of(curls, fetch), med_of(one_curls, fetch), med_of(arias, fetch)});
  std::printf("first install: %zu files, %.0f MB, %u processors, medians of %d rounds; %s\n", files.size(),
              mb, processors, rounds, load_text().c_str());
  std::printf(
      "  sync_modpack                %7.2f s (before transfer %.2f, transfer + staged check %.2f, "
      "transaction %.2f, final check + record %.2f)\n",
      med(&SyncTimes::total), med(&SyncTimes::before_transfer), transfer, med(&SyncTimes::apply),
      med(&SyncTimes::final_check));
  const std::string curl_name = fmt::format("curl x{}", processors);
  for (const auto& [name, runs] : {std::pair{curl_name.c_str(), &curls}, std::pair{"curl x1", &one_curls},
                                   std::pair{"aria2c", &arias}}) {
    std::printf("  %-7s + openssl dgst -sha256 %7.2f s (fetch %.2f)   %-7s + sha256sum -c %7.2f s\n", name,
                med_of(*runs, with_openssl), med_of(*runs, fetch), name, med_of(*runs, with_sha256sum));
  }
  std::printf(
      "  one hashing of the %.0f MB by hash_files_parallel %.2f s; the sync makes three (commit, staged, "
      "final)\n",
      mb, median(hashings));
  std::printf("  sync / fastest install checked by openssl: %s (target <= 1.0, then <= 0.8)\n",
              spread(ratios).c_str());
  std::printf("    as before, beside one curl process and aria2c: %s\n", spread(one_curl_ratios).c_str());
  std::printf("  sync / fastest install checked by sha256sum: %s (the slower outside check)\n",
              spread(sha256sum_ratios).c_str());
  std::printf("  transfer phase / fastest bare fetch: %.2f\n", transfer / best_fetch);
  stdfs::remove_all(work);
  return 0;
}
