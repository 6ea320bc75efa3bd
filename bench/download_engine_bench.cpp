// The download engine beside curl --parallel (one process per processor over even shares of the bytes) and
// aria2c fetching the same files from the loopback static server (the single large file beside curl on one
// connection and aria2c over eight ranges, as the engine fetches it), each tool then checking what it wrote
// with openssl dgst (and sha256sum beside): a plan of many files, one large file, and the bytes served again
// after a cut at half way. Usage: download_engine_bench [plan MiB = 1024] [plan files = 2000] [single MiB =
// 1024] [cut MiB = 256] [rounds = 3], or download_engine_bench --engine-only [plan MiB] [plan files] [rounds]
// to run the engine alone over the plan (for a profiler).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string_view>
#include <thread>

#include <fmt/core.h>

#include "app/build_settings.hpp"
#include "bench_servers.hpp"
#include "fetch_tools.hpp"
#include "files/file_hash.hpp"
#include "plan_files.hpp"
#include "platform/runtime/worker_pool.hpp"
#include "startup/http_settings.hpp"
#include "transfer/engine.hpp"

namespace {

using namespace ov;
using namespace ov::bench;
namespace stdfs = std::filesystem;

// The engine into an empty staging folder; seconds, or negative on failure.
double run_engine(const std::vector<Served>& files, const stdfs::path& staging,
                  std::optional<std::uint32_t> concurrency = std::nullopt) {
  fresh_dir(staging);
  const std::string host = build_settings().trusted_hosts[0];
  transfer::PlanDownload plan;
  for (const auto& f : files)
    plan.entries.push_back({"https://" + host + "/" + f.name, f.name, f.sha256, f.size});
  plan.staging = staging;
  plan.concurrency = concurrency;
  auto [tx, rx] = transfer::make_progress_channel();
  plan.progress = std::move(tx);
  std::thread drain([rx = std::move(rx)]() mutable {
    while (rx.recv()) {
    }
  });
  auto blocking = runtime::make_blocking_pool(2);
  const auto start = std::chrono::steady_clock::now();
  const Status done = transfer::download_plan_files(std::move(plan), *blocking);
  const double took = bench::seconds_since(start);
  drain.join();
  if (!done) {
    std::fprintf(stderr, "engine: %s\n", done.error().text().c_str());
    return -1;
  }
  return took;
}

struct Tool {
  std::string name;
  // Seconds into an emptied folder, then the same with the slower outside check (as the first for the
  // engine); negative on failure.
  std::function<std::pair<double, double>(const stdfs::path& out)> run;
  bool fair = true;  // among the tools the engine is judged against
  bool old = true;   // among those of the earlier comparison
};

// A tool's fetch followed by a check of what it wrote, since the engine checks every file it keeps: the
// seconds of the fetch plus openssl's check (the fast way) and plus sha256sum's; negative on failure.
std::pair<double, double> then_checked(double fetch, const std::vector<Served>& files,
                                       const stdfs::path& out) {
  if (fetch < 0) return {-1, -1};
  const double openssl = openssl_check(out, files, out.string() + ".digests");
  const double sha256sum = sha256sum_check(out, files, out.string() + ".sha256");
  if (openssl < 0 || sha256sum < 0) return {-1, -1};
  return {fetch + openssl, fetch + sha256sum};
}

// The tools take turns, round after round, so drift of the machine weighs on each alike; medians are shown.
// The plan is judged against one curl per processor over even shares of the bytes (as openssl checks) and
// aria2c; the single file against curl on one connection and aria2c over eight ranges, as the engine fetches
// it. The earlier comparison (one curl over the whole plan; aria2c alone for the single file) is shown beside.
int compare(const char* what, const std::vector<Served>& files, bench::Servers& servers,
            const stdfs::path& work, int rounds, bool single) {
  const uint16_t port = servers.static_server.port();
  servers.route_to(port);
  const std::string ca = servers.stand_in.ca_file().string();
  const unsigned processors = available_processors();
  std::vector<Tool> tools = {{"engine", [&](const stdfs::path& out) {
                                const double t = run_engine(files, out);
                                return std::pair{t, t};
                              }}};
  const auto curl = [&](unsigned processes, unsigned connections) {
    return [&files, &ca, port, processes, connections](const stdfs::path& out) {
      return then_checked(run_curl(files, out, port, ca, processes, connections), files, out);
    };
  };
  if (single) {
    tools.push_back({"curl, one connection", curl(1, 1), true, false});
    tools.push_back({"aria2c -x8 -s8", [&](const stdfs::path& out) {
                       return then_checked(run_aria2c(files, out, port, ca, 8), files, out);
                     }});
  } else {
    tools.push_back({"curl (one process)", curl(1, 32)});
    tools.push_back({fmt::format("curl x{} processes", processors), curl(processors, 32), true, false});
    tools.push_back({"aria2c", [&](const stdfs::path& out) {
                       return then_checked(run_aria2c(files, out, port, ca), files, out);
                     }});
  }
  std::vector<std::vector<double>> times(tools.size()), slower(tools.size());
  std::vector<double> ratios, old_ratios, sha256sum_ratios;
  for (int round = 0; round < rounds; ++round) {
    double fastest = 1e300, fastest_old = 1e300, fastest_sha256sum = 1e300;
    for (std::size_t i = 0; i < tools.size(); ++i) {
      const stdfs::path out = work / ("out" + std::to_string(i));
      const auto [t, t_slower] = tools[i].run(out);
      stdfs::remove_all(out);
      stdfs::remove_all(out.string() + ".digests");
      if (t < 0) {
        std::fprintf(stderr, "%s: %s failed in round %d\n", what, tools[i].name.c_str(), round + 1);
        return 1;
      }
      times[i].push_back(t);
      slower[i].push_back(t_slower);
      if (i == 0) continue;
      if (tools[i].fair) {
        fastest = std::min(fastest, t);
        fastest_sha256sum = std::min(fastest_sha256sum, t_slower);
      }
      if (tools[i].old) fastest_old = std::min(fastest_old, t);
    }
    ratios.push_back(times[0].back() / fastest);
    old_ratios.push_back(times[0].back() / fastest_old);
    sha256sum_ratios.push_back(times[0].back() / fastest_sha256sum);
  }
  const double mb = double(total_of(files)) / 1e6;
  std::printf("%s: %zu files, %.0f MB, %u processors, medians of %d rounds; %s\n", what, files.size(), mb,
              processors, rounds, load_text().c_str());
  std::printf("  %-44s %7.2f s (%7.1f MB/s)\n", "engine", median(times[0]), mb / median(times[0]));
  for (std::size_t i = 1; i < tools.size(); ++i) {
    const double t = median(times[i]), t_slower = median(slower[i]);
    std::printf("  %-44s %7.2f s (%7.1f MB/s)   + sha256sum -c %7.2f s\n",
                (tools[i].name + " + openssl dgst -sha256").c_str(), t, mb / t, t_slower);
  }
  std::printf("  engine / fastest tool checked by openssl: %s (target <= 0.80)\n", spread(ratios).c_str());
  std::printf("    as before (%s): %s\n", single ? "aria2c -x8 -s8 alone" : "one curl process",
              spread(old_ratios).c_str());
  std::printf("  engine / fastest tool checked by sha256sum: %s (the slower outside check)\n",
              spread(sha256sum_ratios).c_str());
  return 0;
}

// A large file whose first request of every chunk is cut at half its range: the bytes asked for again.
int cut_at_half(uint64_t mib, bench::Servers& servers, const stdfs::path& work) {
  const uint64_t size = mib << 20;
  const auto files = make_files(servers.stand_in.root(), "cut", {size});
  const auto ranges = [&] {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    const uint64_t n = size > (16u << 20) ? 8 : 4, c = std::max<uint64_t>(size / n, 262'144);
    for (uint64_t s = 0; s < size; s += c) out.emplace_back(s, std::min(s + c, size));
    return out;
  }();
  const uint64_t chunk = ranges.front().second - ranges.front().first;
  nlohmann::json routes = nlohmann::json::array();
  for (const auto& [a, b] : ranges) {
    routes.push_back({{"path", "/" + files[0].name},
                      {"range", "bytes=" + std::to_string(a) + "-" + std::to_string(b - 1)},
                      {"action", "file"},
                      {"cut_after", (b - a) / 2},
                      {"times", 1}});
  }
  servers.stand_in.set_routes(routes);
  servers.route_to(servers.stand_in.port());
  const double took = run_engine(files, work / "engine");
  stdfs::remove_all(work / "engine");
  if (took < 0) return 1;

  // A request that does not start at a chunk's start is a resumed one.
  uint64_t again = 0;
  std::size_t seen = 0;
  for (const auto& r : servers.stand_in.requests()) {
    if (r["path"] != "/" + files[0].name || !r["range"].is_string()) continue;
    ++seen;
    const std::string bounds = r["range"].get<std::string>().substr(6);
    const uint64_t a = std::stoull(bounds.substr(0, bounds.find('-'))),
                   b = std::stoull(bounds.substr(bounds.find('-') + 1));
    const bool resumed =
        std::none_of(ranges.begin(), ranges.end(), [&](const auto& c) { return c.first == a; });
    if (resumed) again += b - a + 1;
  }
  const uint64_t missing = size - (chunk / 2) * ranges.size();
  std::printf(
      "cut at half way: %llu MiB in %zu chunks, %zu requests, %.2f s\n"
      "  served again %llu bytes; missing half %llu + one chunk %llu = %llu (target: at most that)\n",
      static_cast<unsigned long long>(mib), ranges.size(), seen, took, static_cast<unsigned long long>(again),
      static_cast<unsigned long long>(missing), static_cast<unsigned long long>(chunk),
      static_cast<unsigned long long>(missing + chunk));
  return again <= missing + chunk ? 0 : 1;
}

}  // namespace

// The engine alone over the plan, round after round, for a profiler or strace to watch: its seconds each.
int engine_only(bench::Servers& servers, uint64_t plan_mib, std::size_t plan_files, int rounds) {
  const stdfs::path work = servers.stand_in.root().parent_path() / "engine-only";
  const auto files = make_files(servers.stand_in.root(), "plan", plan_sizes(plan_files, plan_mib << 20));
  servers.route_to(servers.static_server.port());
  for (int round = 0; round < rounds; ++round) {
    const double took = run_engine(files, work);
    stdfs::remove_all(work);
    if (took < 0) return 1;
    std::printf("engine over the plan: %zu files, %.2f s; %s\n", files.size(), took, load_text().c_str());
    std::fflush(stdout);
  }
  return 0;
}

int main(int argc, char** argv) {
  ov::configure_http(ov::build_settings());
  if (argc > 1 && std::string_view(argv[1]) == "--engine-only") {
    bench::Servers servers;
    return engine_only(servers, argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024,
                       argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2000,
                       argc > 4 ? std::max(1, std::atoi(argv[4])) : 3);
  }
  const uint64_t plan_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::size_t plan_files = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2000;
  const uint64_t single_mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024;
  const uint64_t cut_mib = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 256;
  const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;

  bench::Servers servers;
  const stdfs::path work = servers.stand_in.root().parent_path() / "engine-bench";
  fresh_dir(work);
  int failed = 0;
  {
    const auto files = make_files(servers.stand_in.root(), "plan", plan_sizes(plan_files, plan_mib << 20));
    failed |= compare("plan", files, servers, work, rounds, false);
    stdfs::remove_all(servers.stand_in.root() / "plan");
  }
  {
    const auto files = make_files(servers.stand_in.root(), "single", {single_mib << 20});
    failed |= compare("single file", files, servers, work, rounds, true);
    stdfs::remove_all(servers.stand_in.root() / "single");
  }
  failed |= cut_at_half(cut_mib, servers, work);
  stdfs::remove_all(work);
  return failed;
}
