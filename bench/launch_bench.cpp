// "launch_minecraft" from the invocation to its answer (after the exec) on a NeoForge install of about 300
// libraries and 200 mods with a natives jar and 4,000 asset objects, the stand-in game exiting at once;
// beside, in one run, the floor with outside tools: the two Java runs, a check of the jars the launch hashes
// by openssl dgst -sha256 with one process per processor over even shares of their bytes (and, beside it, by
// xargs -P<processors> sha256sum), find -printf '%s' over the class path and unzip -o -j of the natives. The
// ratio counts the faster floor.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/build_settings.hpp"
#include "app/context.hpp"
#include "commands/dispatcher.hpp"
#include "digest_checks.hpp"
#include "figures.hpp"
#include "fixtures/download_fixture.hpp"
#include "fixtures/game/standin_install.hpp"
#include "fixtures/java/fake_jdk.hpp"
#include "fixtures/manifest/manifest_fixtures.hpp"
#include "startup/http_settings.hpp"
#include "test_support/event_capture.hpp"
#include "transfer/hash_parallel.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kLibraries = 300;
constexpr int kMods = 200;
constexpr int kAssetObjects = 4000;
constexpr int kRuns = 3;

// Uses the steady clock, so a change of the system time during a run cannot bend a figure.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Draws the generator once per byte and keeps the low eight bits. The generator is shared and
// advances with each call, so reordering the set-up steps changes sizes and contents although the
// seed is fixed.
std::string random_bytes(std::mt19937_64& rng, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// For paths placed in shell commands. Nothing inside is escaped, so the text must not itself hold
// a single quote.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

int main() {
  ov::configure_http(ov::build_settings());
  // The process id keeps two benchmarks running at the same time out of each other's folder.
  const fs::path root = fs::temp_directory_path() / ("ov-launch-bench-" + std::to_string(::getpid()));
  ov::Context ctx(ov::build_settings(), {.data_dir = root / "data"});
  auto events = std::make_shared<ov::test::EventCapture>();
  ctx.set_event_sink(events);
  ctx.launch_gate().pending.lock()->checked = true;  // no update server here: the gate lets the launch through
  const fs::path app = *ctx.app_data_dir();
  const fs::path install = app / "modpacks" / "current";

  // Library sizes from 16 KiB to about 1 MiB, a few up to 8 MiB, as in a modpack.
  std::mt19937_64 rng(19);
  std::vector<std::uint64_t> sizes;
  // About nine draws in ten stay below 1 MiB and the rest below 8 MiB. The 16384 is added on top,
  // so a size is never under 16 KiB.
  for (int i = 0; i < kLibraries; ++i) sizes.push_back(16384 + (rng() % 100 < 90 ? rng() % (1 << 20) : rng() % (8 << 20)));
  const ov::test::GameInstall game = ov::test::make_game_install(install, ov::test::GameLoader::NeoForge,
                                                                 {.extra_library_sizes = sizes});
  std::vector<std::string> jars;
  // Other files that the fixture lists are left out of the manifest and of the jar checks.
  for (const std::string& file : game.files) {
    if (file.ends_with(".jar")) jars.push_back(file);
  }
  for (int i = 0; i < kMods; ++i) {
    const std::string path = "mods/mod-" + std::to_string(i) + ".jar";
    ov::test::standin_detail::write_bytes(install / path, random_bytes(rng, 16384 + rng() % (2 << 20)));
    // Kept relative to the install, because the same string serves as manifest path, as url and as
    // a name for sha256sum after its cd.
    jars.push_back(path);
  }
  json objects = json::object();
  for (int i = 0; i < kAssetObjects; ++i) {
    const std::string bytes = random_bytes(rng, 512 + rng() % 4096);
    // The first 40 hex digits of a SHA-256 have the length of a SHA-1 name. The first two of them
    // name the folder, so an object ab12... lands in assets/objects/ab/ab12...
    const std::string hash = ov::test::sha256_hex(bytes).substr(0, 40);
    ov::test::standin_detail::write_bytes(install / "assets/objects" / hash.substr(0, 2) / hash, bytes);
    objects["minecraft/sounds/s" + std::to_string(i) + ".ogg"] = {{"hash", hash}, {"size", bytes.size()}};
  }
  ov::test::standin_detail::write_bytes(install / "assets/indexes/17.json", json{{"objects", objects}}.dump());
  ov::test::write_game_mode(install, "exit 0\n");

  json files = json::array();
  std::vector<ov::bench::DigestFile> jar_digests;
  // Each jar is read back from disk once all are written, so the recorded size and digest are
  // those of the file as the launch finds it.
  for (const std::string& jar : jars) {
    const std::string bytes = ov::test::standin_detail::read_all(install / jar);
    jar_digests.push_back({jar, bytes.size(), ov::test::sha256_hex(bytes)});
    files.push_back(
        {{"path", jar}, {"sha256", jar_digests.back().sha256}, {"size", bytes.size()}, {"url", jar}});
  }
  // The fixture's version id is spliced in twice, so the loader and launch sections name the same
  // version that was installed. Raw string pieces close and reopen around each spliced value.
  const std::string raw = ov::test::with_signature(R"({"id": "main", "slug": "ombrel", "name": "Ombrel",
 "version": "1.0.0", "channel": "stable", "baseUrl": "https://cdn.ombrel-vale.test/p",
 "minecraft": {"version": "1.21.1", "versionId": "1.21.1"},
 "modLoader": {"type": "neoforge", "version": "21.1.1", "versionId": ")" + game.version_id + R"("},
 "java": {"major": 21}, "server": {"host": "play.test", "port": 25565, "dynamic": false},
 "launch": {"minMemoryMb": 512, "maxMemoryMb": 1024, "versionId": ")" + game.version_id + R"("},
 "pack": {"label": "Main", "expectedModsCount": 200, "sourceAvailable": true},
 "files": )" + files.dump() + R"(,
 "generatedAt": "2026-01-01T00:00:00.000Z", "updatedAt": "2026-01-02T00:00:00.000Z", "signature": "@SIG@"})");
  const fs::path java = ov::test::make_fake_jdk(root / "jdk");
  // The manifest travels both parsed and as raw text. Both come from the one string, so they
  // cannot disagree.
  const json request = {{"installPath", install.string()},
                        {"profile", {{"id", "p"}, {"name", "Main"}, {"gameDir", ""}, {"createdAt", "2026-01-01T00:00:00Z"}}},
                        {"manifest", json::parse(raw)},
                        {"manifestRaw", raw},
                        {"auth", {{"mode", "custom"}, {"username", "Steve"}, {"uuid", "uuid-1"}}},
                        {"javaPath", java.string()},
                        {"minMemoryMb", 512},
                        {"maxMemoryMb", 1024}};
  const std::string args = json{{"request", request}}.dump();

  // The floor's pieces, on the same files.
  const unsigned procs = ov::available_processors();
  std::string jar_list;
  for (const std::string& jar : jars) jar_list += quoted(jar) + " ";
  // The game's own jar lies outside the libraries folder and is therefore given to find by itself.
  const std::string classpath_dirs = quoted((install / "libraries").string()) + " " +
                                     quoted((install / "versions/1.21.1/1.21.1.jar").string());
  const fs::path unzip_dir = root / "natives-floor";
  // Names are passed NUL-terminated, so spaces in them do no harm. The batch size is the jar count
  // divided by the processors, rounded up, which makes at most one batch per processor: 500 jars
  // on 8 processors give (500 + 7) / 8 = 63, so seven batches of 63 and one of 59. Shares are even
  // by count here, not by bytes.
  const std::string sha256sum_jars = "cd " + quoted(install.string()) + " && printf '%s\\0' " + jar_list +
                                     "| xargs -0 -P" + std::to_string(procs) + " -n " +
                                     std::to_string((jars.size() + procs - 1) / procs) +
                                     " sha256sum > /dev/null";
  // The floor's steps but the check of the jars, timed apart by each way.
  const std::vector<std::string> floor = {
      quoted(java.string()) + " -XshowSettings:properties -version 2>/dev/null",
      quoted(java.string()) + " -XX:+UseG1GC -Xms16M -Xmx64M -version 2>/dev/null",
      "find " + classpath_dirs + " -name '*.jar' -printf '%s\\n' > /dev/null",
      "unzip -o -j -q " +
          quoted((install / "libraries/org/lwjgl/lwjgl-glfw/3.3.3/lwjgl-glfw-3.3.3-natives-linux.jar")
                     .string()) +
          " -d " + quoted(unzip_dir.string()),
  };

  // Start values far above a real run, so the first round's times replace them.
  double ours = 1e9, tool = 1e9, tool_sha256sum = 1e9;
  std::vector<double> ratios, old_ratios;
  for (int run = 0; run < kRuns; ++run) {
    // Counted before the launch, since the game exits at once and its event may come in before the
    // command has answered.
    const std::size_t seen = events->named("minecraft_exited").size();
    auto t0 = std::chrono::steady_clock::now();
    const ov::commands::Answer answer = ov::commands::invoke_in_process(ctx, "launch_minecraft", args);
    // The clock is read before the answer is examined, so error handling and the wait for the game
    // stay out of the launch time.
    const double launch = seconds_since(t0);
    ours = std::min(ours, launch);
    if (!answer) {
      std::fprintf(stderr, "launch failed: %s\n", answer.error().c_str());
      return 1;
    }
    // The next launch waits for this game's end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Compared with the earlier count rather than with zero, because exit events of previous
    // rounds are counted too.
    while (events->named("minecraft_exited").size() == seen) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "the game did not end\n");
        return 1;
      }
      // Asks for one event more than are held now, of whatever name. If the exit event slips in
      // between the loop's test and this line, the 200 ms limit ends the wait and the test sees
      // it.
      events->wait_for(events->events().size() + 1, std::chrono::milliseconds(200));
    }

    t0 = std::chrono::steady_clock::now();
    // The steps run one after the other and their times add up. A failing step ends the benchmark,
    // as a step cut short would make the floor look faster than it is.
    for (const std::string& cmd : floor) {
      if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "floor step failed: %s\n", cmd.c_str());
        return 1;
      }
    }
    const double steps = seconds_since(t0);
    const double openssl = ov::bench::openssl_check(install, jar_digests, root / "digests", procs);
    // Restarted so that the openssl check, which reports its own time, is not counted in the
    // sha256sum time.
    t0 = std::chrono::steady_clock::now();
    if (openssl < 0 || std::system(sha256sum_jars.c_str()) != 0) {
      std::fprintf(stderr, "the check of the jars failed\n");
      return 1;
    }
    const double sha256sum = seconds_since(t0);
    // Both floors share the same measured steps and differ only in how the jars were checked.
    tool = std::min(tool, steps + openssl);
    tool_sha256sum = std::min(tool_sha256sum, steps + sha256sum);
    // Set against the faster check of this same round: a launch of 0.7 s with steps of 1.0 s,
    // openssl 0.4 s and sha256sum 0.6 s gives 0.7 / 1.4 = 0.50, while the line below gives 0.7 /
    // 1.6 = 0.44.
    ratios.push_back(launch / (steps + std::min(openssl, sha256sum)));
    old_ratios.push_back(launch / (steps + sha256sum));
  }
  // The headline ratio divides the best launch by the best floor, which may come from different
  // rounds, so it need not equal one of the per-run ratios.
  const double faster = std::min(tool, tool_sha256sum);
  std::printf(
      "%zu jars hashed (%d libraries, %d mods), %d asset objects, %u processors: launch_minecraft %.3f s, "
      "floor (two Java runs, jars checked by openssl dgst -P%u, find, unzip) %.3f s, with sha256sum -P%u "
      "in place of openssl %.3f s; ratio %.2fx the faster floor, per run %s; %s\n",
      jars.size(), kLibraries, kMods, kAssetObjects, procs, ours, procs, tool, procs, tool_sha256sum,
      ours / faster, ov::bench::spread(ratios).c_str(), ov::bench::load_text().c_str());
  std::printf("  beside the floor with sha256sum: per run %s\n", ov::bench::spread(old_ratios).c_str());
  fs::remove_all(root);
  return 0;
}
