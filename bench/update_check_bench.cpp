// check_for_update against the loopback launcher API with a descriptor that verifies only in the old text form
// (three verifications), beside `curl -s` of the same URL plus `openssl pkeyutl -verify -rawin` of the three
// messages; median of N rounds (50). Usage: update_check_bench [rounds]
#include <algorithm>
#include <cstdlib>

#include "app/context.hpp"
#include "bench_servers.hpp"
#include "fixtures/update/update_fixtures.hpp"
#include "test_support/temp_dir.hpp"
#include "updater/check.hpp"
#include "updater/signature.hpp"

namespace {

using namespace ov;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void write(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  test::HttpsStandIn stand_in;
  test::TempDir dir;
  Context ctx(build_settings(), {.data_dir = dir.path() / "data"});

  test::SignedFields fields;
  const nlohmann::json descriptor = test::signed_descriptor(test::UpdateForm::Legacy, fields);
  const std::string body = nlohmann::json({{"data", descriptor}}).dump();
  stand_in.set_routes(nlohmann::json::array({{{"path", "/api/updates"}, {"action", "respond"}, {"body", body}}}));

  // The tools' inputs: the three messages, the raw signature and the public key.
  const auto update = updater::parse_server_update_response(body);
  if (!update || !update->data) return 1;
  const std::filesystem::path work = dir.path();
  const std::string messages[] = {updater::update_message_v2(*update->data),
                                  updater::update_message_canonical(*update->data),
                                  updater::update_message_legacy(*update->data)};
  for (int i = 0; i < 3; ++i) write(work / ("m" + std::to_string(i)), messages[i]);
  write(work / "sig", *text::base64_decode(descriptor["signature"].get<std::string>()));
  const std::string pub = (work / "pub.pem").string();
  if (bench::run_timed({"openssl", "pkey", "-in", test::update_fixture_path("signing_key.pem"), "-pubout", "-out",
                        pub}) < 0) {
    return 1;
  }
  const std::string url = stand_in.loopback_url("/api/updates?platform=linux-x64");
  const std::string ca = stand_in.ca_file().string();

  std::vector<double> ours, tools;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    const auto info = updater::check_for_update(ctx);
    ours.push_back(bench::seconds_since(start));
    if (!info || !info->available) {
      std::fprintf(stderr, "check failed: %s\n", info ? "not available" : info.error().text().c_str());
      return 1;
    }

    double t = bench::run_timed({"curl", "-s", "-o", "/dev/null", "--cacert", ca, url});
    if (t < 0) return 1;
    // The first two forms fail to verify (exit 1), as in the check; only the time counts for them.
    for (int i = 0; i < 3; ++i) {
      const std::string msg = (work / ("m" + std::to_string(i))).string();
      const auto s = std::chrono::steady_clock::now();
      const double v = bench::run_timed({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub, "-rawin", "-in",
                                         msg, "-sigfile", (work / "sig").string(), "-out", "/dev/null"});
      if (i == 2 && v < 0) return 1;
      t += bench::seconds_since(s);
    }
    tools.push_back(t);
  }
  const double a = median(ours), b = median(tools);
  std::printf("update check, median of %d: check_for_update %.2f ms, curl + 3 x openssl pkeyutl %.2f ms, ratio %.3f\n",
              rounds, a * 1e3, b * 1e3, a / b);
  return 0;
}
