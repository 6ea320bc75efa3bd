// Downloads one large file with the transfer client beside curl fetching it by its 127.0.0.1 URL; prints the
// throughput ratio. Usage: http_download_bench [size MiB = 1024] [rounds = 3]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "app/build_settings.hpp"
#include "bench_servers.hpp"
#include "platform/http/clients.hpp"
#include "startup/http_settings.hpp"

namespace {

using namespace ov;

// One GET streamed to `out`; seconds taken, or negative on failure.
double fetch_with_client(const std::string& url, const std::filesystem::path& out, uint64_t expected) {
  // The clock starts before the client is built and the output is opened, so the result covers
  // set-up as well as transfer, just as curl's time covers its whole process run.
  const auto start = std::chrono::steady_clock::now();
  auto client = http::build_http_client();
  if (!client) return -1;
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  uint64_t got = 0;
  http::Request req;
  req.on_body = [&](std::string_view piece) -> Status {
    // A short write counts as a failure too, because the bytes it left out would be missing from
    // the output; got grows only after a full write.
    if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) return fail("write");
    got += piece.size();
    return {};
  };
  auto r = (*client)->send(*http::Url::parse(url), req);
  ::close(fd);
  // Comparing got with expected catches a 200 answer whose body has the wrong length. Text goes to
  // stderr only when send gave no response; a wrong status or length shows just as the negative
  // result.
  if (!r || r->status != 200 || got != expected) {
    if (!r) std::fprintf(stderr, "client: %s\n", http::failure_text(r.error()).c_str());
    return -1;
  }
  return bench::seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  ov::configure_http(ov::build_settings());
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const uint64_t size = mib << 20;

  bench::Servers servers;
  const auto file = servers.stand_in.root() / "big.bin";
  bench::write_big_file(file, size);
  // Placed beside the served root, not inside it, so the copy never becomes one of the served
  // files.
  const auto out = servers.stand_in.root().parent_path() / "download.out";
  const std::string ca = servers.stand_in.ca_file().string();
  const std::string host = build_settings().trusted_hosts[0];

  std::printf("download of %llu MiB, best of %d rounds\n", static_cast<unsigned long long>(mib), rounds);
  struct Target {
    const char* name;
    uint16_t port;
  };
  // The file sink includes the cost of storing the bytes; /dev/null leaves it out and shows the
  // transfer by itself.
  const std::filesystem::path sinks[] = {out, "/dev/null"};
  for (const Target& t : {Target{"python stand-in", servers.stand_in.port()},
                          Target{"static C++ server", servers.static_server.port()}}) {
    servers.route_to(t.port);
    const std::string routed = "https://" + host + "/big.bin";
    const std::string loopback = "https://127.0.0.1:" + std::to_string(t.port) + "/big.bin";
    for (const auto& sink : sinks) {
      double best_ours = 1e9, best_curl = 1e9;
      for (int i = 0; i < rounds; ++i) {
        // Client and curl take turns within a round, so a slow spell on the machine tends to touch
        // both.
        const double ours = fetch_with_client(routed, sink, size);
        const double curl =
            bench::run_timed({"curl", "-sS", "--fail", "--cacert", ca, "-o", sink.string(), loopback});
        if (ours < 0 || curl < 0) {
          std::fprintf(stderr, "%s: a download failed\n", t.name);
          return 1;
        }
        best_ours = std::min(best_ours, ours);
        best_curl = std::min(best_curl, curl);
      }
      // Decimal megabytes: 1024 MiB is 1073.7 MB, so a best time of 2 s prints 536.9 MB/s. The
      // ratio divides curl's time by the client's, so 2.0 s against 2.2 s gives 0.91, and above 1
      // the client is faster.
      const double mb = static_cast<double>(size) / 1e6;
      std::printf("%-18s to %-10s  client %7.1f MB/s   curl %7.1f MB/s   ratio %.2f (target >= 0.90)\n",
                  t.name, sink == out ? "a file" : "/dev/null", mb / best_ours, mb / best_curl,
                  best_curl / best_ours);
    }
  }
  std::filesystem::remove(out);
  return 0;
}
