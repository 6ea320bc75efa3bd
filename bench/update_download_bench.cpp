// download_update_package of one large package from the static HTTPS server beside `curl -o` then
// `openssl dgst -sha256` (and `sha256sum`) of the same file; prints the time ratio and the peak RSS.
// Usage: update_download_bench [size MiB = 512] [rounds = 3]
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>

#include "app/context.hpp"
#include "bench_servers.hpp"
#include "files/file_hash.hpp"
#include "fixtures/update/update_fixtures.hpp"
#include "test_support/temp_dir.hpp"
#include "updater/package_download.hpp"

using namespace ov;

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  bench::Servers servers;
  const auto file = servers.stand_in.root() / "package.AppImage";
  bench::write_big_file(file, mib << 20);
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
  double ours = 1e9, tools = 1e9, with_sha256sum = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto saved = updater::download_update_package(ctx, **client, update);
    const double t = bench::seconds_since(start);
    if (!saved) {
      std::fprintf(stderr, "download failed: %s\n", saved.error().text().c_str());
      return 1;
    }
    const double curl = bench::run_timed({"curl", "-sS", "--fail", "--cacert", ca, "-o", out, loopback});
    const double dgst = bench::run_timed({"sh", "-c", "openssl dgst -sha256 '" + out + "' > /dev/null"});
    const double sum = bench::run_timed({"sh", "-c", "sha256sum '" + out + "' > /dev/null"});
    if (curl < 0 || dgst < 0 || sum < 0) return 1;
    ours = std::min(ours, t);
    tools = std::min(tools, curl + dgst);
    with_sha256sum = std::min(with_sha256sum, curl + sum);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("update package of %llu MiB, best of %d: download_update_package %.3f s, curl + openssl dgst %.3f s "
              "(ratio %.2f, target <= 1.1), curl + sha256sum %.3f s (ratio %.2f); peak RSS %ld MiB\n",
              static_cast<unsigned long long>(mib), rounds, ours, tools, ours / tools, with_sha256sum,
              ours / with_sha256sum, usage.ru_maxrss / 1024);
  return 0;
}
