// The managed Java install of a generated JDK-shaped archive (~190 MB, ~3,000 entries: a 140 MB module image,
// small files, a few hundred links) from the stand-in's API and the static server, beside the outside tools
// on the same archive, per phase: curl -o; openssl dgst -sha256 (sha256sum -c beside it); pigz -dc | tar -x,
// whose inflate is zlib's (tar -xzf, bound by GNU gzip's slower inflate, beside it). The tools' sum takes the
// faster of each pair. Arguments: module image MiB (140), rounds (2).
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "app/build_settings.hpp"
#include "bench_servers.hpp"
#include "digest_checks.hpp"
#include "figures.hpp"
#include "fixtures/java/fake_jdk.hpp"
#include "fixtures/tar_builder.hpp"
#include "java_runtime/install_command.hpp"
#include "java_runtime/vendor_settings.hpp"
#include "platform/http/test_routing.hpp"
#include "platform/text/hex.hpp"

namespace stdfs = std::filesystem;
using namespace ov;
using Clock = std::chrono::steady_clock;

namespace {

// Fills whole 8-byte words only, so a tail of up to 7 bytes stays zero: for n = 20, bytes 0 to 15
// are random and 16 to 19 are not.
std::string random_bytes(std::mt19937_64& gen, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const std::uint64_t v = gen();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// The fake JDK 21 home's files, then the bulk of a real JDK.
std::string make_archive(const stdfs::path& scratch, std::uint64_t module_mib) {
  const stdfs::path home = scratch / "home";
  test::make_fake_jdk(home);
  // The archive gets one directory, three files of the fake JDK, the module image, 2700 small
  // files and 300 links: 3005 entries under one top directory.
  test::TarBuilder tar;
  const std::string top = "jdk-21.0.5+11/";
  tar.add({.name = top, .type = '5', .mode = 0755});
  // The real contents of the fake JDK are needed here, since the installer also probes what it
  // unpacked; the bulk added below is only random filler.
  for (const char* rel : {"bin/java", "release", "lib/server/libjvm.so"}) {
    tar.add({.name = top + rel, .data = test::read_text_file(home / rel), .mode = 0755});
  }
  std::mt19937_64 gen(21);
  // Random bytes hardly compress, so the archive stays close to the size of its input and the
  // download is not shrunk by gzip.
  tar.add({.name = top + "lib/modules", .data = random_bytes(gen, module_mib << 20)});
  for (int i = 0; i < 2700; ++i) {
    const std::string name = top + "lib/part" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".bin";
    // Sizes run from 8192 to 32767 bytes, about 20 KB on average, so the 2700 files add some 55
    // MB, spread over 27 directories of 100.
    tar.add({.name = name, .data = random_bytes(gen, 8192 + gen() % 24576)});
  }
  for (int i = 0; i < 300; ++i) {
    // Type 2 is a symbolic link in the tar format. From legal/modN the target leads to
    // legal/LICENSE, which stays inside the top directory.
    tar.add({.name = top + "legal/mod" + std::to_string(i) + "/LICENSE", .type = '2', .link = "../LICENSE"});
  }
  return test::gzip_bytes(tar.finish(), 1);
}

std::string sha256_hex(const std::string& data) {
  unsigned char d[32];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return text::to_hex_lower(d, 32);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t module_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 140;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  bench::Servers servers;
  // Beside the served root, so unpacked trees and tool output do not mix with the served files.
  const stdfs::path scratch = servers.stand_in.root().parent_path() / "java-bench";
  stdfs::create_directories(scratch);
  const std::string archive = make_archive(scratch, module_mib);
  const stdfs::path served = servers.stand_in.write_file("jdk.tar.gz", archive);
  const std::string sha = sha256_hex(archive);
  const std::string link = "https://127.0.0.1:" + std::to_string(servers.static_server.port()) + "/jdk.tar.gz";
  // One asset whose link, checksum and size describe the archive just made; they must match it, or
  // the install would fail its verification.
  servers.stand_in.add_route({{"path", "/v3/assets/latest/21/hotspot"}, {"action", "respond"},
                              {"body", nlohmann::json::array({{{"binary",
                                                                {{"package", {{"link", link}, {"checksum", sha}, {"size", archive.size()}}},
                                                                 {"architecture", "x64"}, {"os", "linux"}, {"image_type", "jdk"}}}}})
                                           .dump()}});
  const BuildSettings& settings = build_settings();
  std::vector<std::string> hosts{java_runtime::java_vendor_settings().adoptium_api_base.substr(8)};
  http::testing::set_routing({hosts, servers.stand_in.port(), servers.stand_in.ca_file().string()});
  const std::string ca = servers.stand_in.ca_file().string();

  // The tools' phases: fetch, check by openssl, by sha256sum, extraction by pigz | tar, by tar -xzf.
  enum { kFetch, kOpenssl, kSha256sum, kZlibTar, kGnuTar, kToolSteps };
  // 1e9 seconds stands for no result yet, so the first measured time replaces it. kToolSteps comes
  // last in the enum and so equals the number of steps, which sizes the arrays; a new step belongs
  // before it.
  double best[3] = {1e9, 1e9, 1e9}, tools[kToolSteps], best_total = 1e9;
  std::fill(std::begin(tools), std::end(tools), 1e9);
  std::vector<double> ratios, old_ratios;
  for (int r = 0; r < rounds; ++r) {
    const stdfs::path data = scratch / ("data" + std::to_string(r));
    Clock::time_point marks[4];
    // Turns the installer's progress reports into phase borders: connecting to verifying is the
    // download, verifying to extracting the check, extracting to completed the unpacking. A status
    // reported twice keeps its later time. All four must arrive, since an unset mark sits at the
    // clock's epoch.
    const java_runtime::ProgressEmitter emit = [&](const java_runtime::JavaDownloadProgress& p) -> Status {
      if (p.status == "connecting") marks[0] = Clock::now();
      if (p.status == "verifying") marks[1] = Clock::now();
      if (p.status == "extracting") marks[2] = Clock::now();
      if (p.status == "completed") marks[3] = Clock::now();
      return {};
    };
    const auto start = Clock::now();
    const auto got = java_runtime::install_java_runtime(settings, Result<stdfs::path>(data), "", emit);
    const double total = bench::seconds_since(start);
    if (!got) {
      std::fprintf(stderr, "install failed: %s\n", got.error().text().c_str());
      return 1;
    }
    best_total = std::min(best_total, total);
    // The best of each phase is kept on its own and may come from different rounds, so the three
    // need not add up to best_total, which also includes time outside the marks.
    for (int i = 0; i < 3; ++i) best[i] = std::min(best[i], std::chrono::duration<double>(marks[i + 1] - marks[i]).count());
    // Frees the space of this install before the tools unpack their copies; each round has a data
    // directory of its own.
    stdfs::remove_all(data);

    const stdfs::path out = scratch / "curl.tar.gz";
    const stdfs::path into = scratch / "tar-out";
    const std::vector<bench::DigestFile> archive_file = {{out.filename().string(), archive.size(), sha}};
    double round_tools[kToolSteps];
    round_tools[kFetch] =
        bench::run_timed({"curl", "-sS", "--fail", "--cacert", ca, "-o", out.string(), link});
    round_tools[kOpenssl] = bench::openssl_check(scratch, archive_file, scratch / "digests");
    round_tools[kSha256sum] = bench::sha256sum_check(scratch, archive_file, scratch / "sums");
    const auto extract = [&](const std::string& command) {
      // Emptying the target happens outside the timed command, so neither extraction is charged
      // for removing the tree of the one before.
      stdfs::remove_all(into);
      stdfs::create_directories(into);
      // A shell is needed because one of the two commands is a pipeline.
      return bench::run_timed({"sh", "-c", command});
    };
    round_tools[kZlibTar] = extract("pigz -dc '" + out.string() + "' | tar -x -C '" + into.string() + "'");
    round_tools[kGnuTar] = extract("tar -xzf '" + out.string() + "' -C '" + into.string() + "'");
    stdfs::remove_all(into);
    stdfs::remove(out);
    for (int i = 0; i < kToolSteps; ++i) {
      // Checked before the minimum is taken, because a negative failure value would otherwise win
      // as the best time.
      if (round_tools[i] < 0) {
        std::fprintf(stderr, "an outside tool failed in round %d\n", r + 1);
        return 1;
      }
      tools[i] = std::min(tools[i], round_tools[i]);
    }
    // Both ratios use this round's times. With fetch 0.5 s, checks 0.1 and 0.2 s and extractions
    // 1.0 and 1.5 s, the faster tools need 1.6 s and the plain trio 2.2 s; an install of 1.76 s
    // then scores 1.10 and 0.80.
    ratios.push_back(total / (round_tools[kFetch] + std::min(round_tools[kOpenssl], round_tools[kSha256sum]) +
                              std::min(round_tools[kZlibTar], round_tools[kGnuTar])));
    old_ratios.push_back(total / (round_tools[kFetch] + round_tools[kSha256sum] + round_tools[kGnuTar]));
  }
  // Built from the best time of each tool over all rounds, so this sum can be lower than that of
  // any single round, which makes the headline ratio stricter on the install.
  const double sum = tools[kFetch] + std::min(tools[kOpenssl], tools[kSha256sum]) +
                     std::min(tools[kZlibTar], tools[kGnuTar]);
  std::printf("java install of a %.1f MB archive, best of %d rounds, %u processors; %s\n",
              static_cast<double>(archive.size()) / 1e6, rounds, available_processors(),
              bench::load_text().c_str());
  std::printf("  download   %7.2f s   curl -o                %7.2f s\n", best[0], tools[kFetch]);
  std::printf("  verify     %7.2f s   openssl dgst -sha256   %7.2f s   sha256sum -c %7.2f s\n", best[1],
              tools[kOpenssl], tools[kSha256sum]);
  std::printf(
      "  extract    %7.2f s   pigz -dc | tar -x      %7.2f s   tar -xzf     %7.2f s  (ours also probes and "
      "promotes)\n",
      best[2], tools[kZlibTar], tools[kGnuTar]);
  std::printf(
      "  whole command %7.2f s   faster tools' sum %7.2f s   ratio %.2f, per round %s (target <= 1.10)\n",
      best_total, sum, best_total / sum, bench::spread(ratios).c_str());
  std::printf("  beside curl, sha256sum -c and tar -xzf: per round %s\n", bench::spread(old_ratios).c_str());
  (void)served;
  return 0;
}
