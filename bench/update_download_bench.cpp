// download_update_package of one large package from the static HTTPS server beside tools that also flush the
// file to disk before hashing it, as the download does: `curl -o` then `sync <file>` (an fsync of that file),
// and `curl | dd conv=fsync`, each followed by `openssl dgst -sha256`; `curl -o` without a flush and
// `sha256sum` are shown beside them. Prints the time ratios and the peak RSS.
// Usage: update_download_bench [size MiB = 512] [rounds = 3]
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>

#include "app/build_settings.hpp"
#include "app/context.hpp"
#include "bench_servers.hpp"
#include "files/file_hash.hpp"
#include "fixtures/update/update_fixtures.hpp"
#include "startup/http_settings.hpp"
#include "test_support/temp_dir.hpp"
#include "updater/package_download.hpp"

using namespace ov;

int main(int argc, char** argv) {
  ov::configure_http(ov::build_settings());
  // strtoull turns text that is no number into 0; the shifts by 20 below make bytes of MiB, so 512
  // becomes 536870912.
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  // atoi also gives 0 for such text, and the lower bound of 1 keeps the loop running at least
  // once, so the minima below are real times.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  bench::Servers servers;
  const auto file = servers.stand_in.root() / "package.AppImage";
  bench::write_big_file(file, mib << 20);
  // Hashed from the file just written and put into the signed descriptor, so the descriptor's
  // digest matches the package whatever size was asked for.
  const std::string digest = *sha256_file_hex(file);
  servers.route_to(servers.static_server.port());

  test::TempDir dir;
  Context ctx(build_settings(), {.data_dir = dir.path() / "data"});
  test::SignedFields fields;
  fields.url = "https://" + build_settings().trusted_hosts[0] + "/package.AppImage";
  fields.sha256 = digest;
  const std::string body =
      nlohmann::json({{"data", test::signed_descriptor(test::UpdateForm::V2, fields, {{"size", mib << 20}})}}).dump();
  const updater::ServerUpdate update = *updater::parse_server_update_response(body)->data;
  auto client = updater::build_update_install_client();
  if (!client) return 1;

  const std::string ca = servers.stand_in.ca_file().string();
  const std::string loopback = "https://127.0.0.1:" + std::to_string(servers.static_server.port()) + "/package.AppImage";
  const std::string out = (dir.path() / "curl.out").string();
  const std::string q = "'" + out + "'";
  // Seconds, started far above any real run so that the first round replaces each value.
  double ours = 1e9, synced = 1e9, dd = 1e9, unflushed = 1e9, with_sha256sum = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto saved = updater::download_update_package(ctx, **client, update);
    const double t = bench::seconds_since(start);
    if (!saved) {
      std::fprintf(stderr, "download failed: %s\n", saved.error().text().c_str());
      return 1;
    }
    // Both outputs go before the tools run, so curl creates its file anew instead of overwriting
    // what dd left in the round before; remove accepts a missing path, as in round one.
    std::filesystem::remove(*saved);
    std::filesystem::remove(out);
    const double curl = bench::run_timed({"curl", "-sS", "--fail", "--cacert", ca, "-o", out, loopback});
    // Timed apart from curl, so that one transfer can count both in the flushed sums and in the
    // unflushed one.
    const double flush = bench::run_timed({"sync", out});
    const double dgst = bench::run_timed({"sh", "-c", "openssl dgst -sha256 " + q + " > /dev/null"});
    const double sum = bench::run_timed({"sh", "-c", "sha256sum " + q + " > /dev/null"});
    std::filesystem::remove(out);
    const double piped = bench::run_timed({"sh", "-c", "curl -sS --fail --cacert '" + ca + "' '" + loopback +
                                                           "' | dd of=" + q + " bs=1M conv=fsync status=none"});
    const double piped_dgst = bench::run_timed({"sh", "-c", "openssl dgst -sha256 " + q + " > /dev/null"});
    if (curl < 0 || flush < 0 || dgst < 0 || sum < 0 || piped < 0 || piped_dgst < 0) return 1;
    // Each minimum is taken over the sum of one round, not over its parts: rounds of 1.0 + 0.5 +
    // 0.4 s and 1.2 + 0.2 + 0.4 s give 1.8 s, not 1.6 s.
    ours = std::min(ours, t);
    synced = std::min(synced, curl + flush + dgst);
    dd = std::min(dd, piped + piped_dgst);
    unflushed = std::min(unflushed, curl + dgst);
    with_sha256sum = std::min(with_sha256sum, curl + flush + sum);
  }
  const double tools = std::min(synced, dd);
  // RUSAGE_SELF leaves out child processes, so curl and openssl do not raise the peak; Linux
  // reports ru_maxrss in KiB, hence the division by 1024.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("update package of %llu MiB, best of %d: download_update_package %.3f s\n",
              static_cast<unsigned long long>(mib), rounds, ours);
  std::printf("  curl -o + sync + openssl dgst %.3f s, curl | dd conv=fsync + openssl dgst %.3f s\n", synced, dd);
  std::printf("  ratio to the faster flushing tool %.2f (target <= 1.1)\n", ours / tools);
  std::printf("  without a flush: curl -o + openssl dgst %.3f s (ratio %.2f); curl + sync + sha256sum %.3f s "
              "(ratio %.2f); peak RSS %ld MiB\n",
              unflushed, ours / unflushed, with_sha256sum, ours / with_sha256sum, usage.ru_maxrss / 1024);
  return 0;
}
