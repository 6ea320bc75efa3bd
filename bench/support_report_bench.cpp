// build_support_report over an app data folder with 200 MB of game-like logs and 30,000 asset files, beside
// sed -E with the same substitutions into a copy, zip -6 -r of that copy and find -type f -printf '%s' over
// the installs, in one run. Checks the archive with unzip -t and that no planted secret is left.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/context.hpp"
#include "support/report.hpp"

namespace {

namespace fs = std::filesystem;

// Fills a temporary app folder with synthetic logs and asset files, then times the report builder
// against sed, zip and find doing comparable work. The planted credentials share one marker word,
// so a single grep over the finished archive shows whether any came through. main makes the data
// once, runs both sides three times and keeps the best time of each. The exit status depends on
// the archive's integrity and the marker search, while the speed ratio is just printed.
constexpr std::size_t kLogSize = 50'000'000;
constexpr int kLogs = 4;
constexpr int kAssets = 30'000;

std::string credential(std::size_t n) {
  // The fixed prefix is what the final grep looks for; the number makes each secret differ within
  // a log.
  const std::string secret = "PLANTED" + std::to_string(n) + "xq";
  switch (n % 4) {
    case 0: return "[12:00:01] [main/INFO]: callback /cb?token=" + secret + "&state=1";
    case 1: return "  Authorization: Bearer " + secret;
    case 2: return "[12:00:02] [main/DEBUG]: {\"accessToken\": \"" + secret + "\", \"name\": \"Steve\"}";
    default: return "[12:00:02] [main/INFO]: session_token=" + secret + " password=" + secret;
  }
}

void write_log(const fs::path& path, const std::string& app) {
  // The fixed seed gives every log the same sequence of filler lines, and repeats it from run to
  // run for the same app path.
  std::mt19937 rng(7);
  const std::string kinds[] = {
      "[12:00:00] [Render thread/INFO]: Loading chunk at /home/player/.minecraft/saves/world/region/r.0.0.mca",
      "[12:00:00] [Worker-Main-3/WARN]: Missing texture minecraft:block/stone in " + app + "/modpacks/alpha",
      "[12:00:00] [Server thread/INFO]: Steve joined the game (x=12, y=64, z=-30)",
      "\tat net.minecraft.client.main.Main.main(Main.java:215) ~[client-1.21.1.jar:?]",
      "[12:00:00] [Render thread/INFO]: Reloading ResourceManager: vanilla, fabric, mod_resources"};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::size_t written = 0;
  // Stops after the line that reaches kLogSize, so a log overshoots by less than one line.
  for (std::size_t n = 0; written < kLogSize; ++n) {
    // One line in twenty carries a credential; the others are drawn from the five filler lines.
    std::string line = (n % 20 == 0 ? credential(n) : kinds[rng() % 5]) + "\n";
    out << line;
    written += line.size();
  }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double timed(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  // A failed command ends the benchmark, since its time would make the tools look faster than they
  // are.
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
  return seconds_since(t0);
}

std::string sed_script(const std::string& app) {
  // A value ends at a quote, a space, an angle bracket or an ampersand, so
  // token=PLANTED0xq&state=1 becomes token=<REDACTED>&state=1 and the rest of the line survives.
  // The path rules use | as delimiter because paths contain slashes.
  return "s/(token|session_token|password|secret)=[^<>'\"\\t\\r& ]*/\\1=<REDACTED>/gI\n"
         "s/^([[:space:]]*)authorization:.*/\\1Authorization: <REDACTED>/I\n"
         "s/\"(accessToken|token|password|secret)\"([[:space:]]*:[[:space:]]*)\"([^\"\\\\]|\\\\.)*\"/"
         "\"\\1\"\\2\"<REDACTED>\"/gI\n"
         "s|/home/player|<USER_HOME>|g\n"
         "s|" + app + "|<OMBREL_PATH>|g\n";
}

}  // namespace

int main() {
  ::setenv("HOME", "/home/player", 1);
  ::unsetenv("USERPROFILE");
  // The process id keeps simultaneous runs in separate folders.
  const fs::path dir = fs::temp_directory_path() / ("ov-report-bench-" + std::to_string(::getpid()));
  const fs::path data = dir / "data";
  ov::Context ctx(ov::build_settings(), {.data_dir = data});
  const fs::path app = data / ov::build_settings().identifier;
  const fs::path logs = app / "logs";
  fs::create_directories(logs);
  for (int i = 0; i < kLogs; ++i) {
    write_log(logs / (i == 0 ? std::string("latest.log") : "minecraft-20260314-09150" + std::to_string(i) + ".log"),
              app.string());
  }
  const fs::path objects = app / "modpacks/alpha/1.0/assets/objects";
  std::mt19937 rng(11);
  for (int i = 0; i < kAssets; ++i) {
    const fs::path sub = objects / std::to_string(i % 256);
    // The first 256 values of i visit each folder once, so file 300 finds folder 44 already made.
    if (i < 256) fs::create_directories(sub);
    // Sizes run from 512 to 1535 bytes, each file one repeated letter.
    std::ofstream(sub / std::to_string(i), std::ios::binary) << std::string(512 + rng() % 1024, 'a' + i % 26);
  }
  // Carries the same marker outside the logs, so the final search would also find this file's text
  // in the archive.
  std::ofstream(app / "modpacks/alpha/1.0/.ombrel-manifest.json") << "{\"token\": \"PLANTEDmanifest\"}";
  std::ofstream(dir / "script.sed") << sed_script(app.string());
  std::system(("cat '" + logs.string() + "'/* > /dev/null").c_str());  // warm cache

  // ours and tools start above any real time, so the first run replaces them.
  double ours = 1e9, tools = 1e9, sed = 0, zip = 0, find = 0;
  std::string zip_path;
  for (int run = 0; run < 3; ++run) {
    // Leaves just the last run's archive for the checks after the loop.
    if (!zip_path.empty()) fs::remove(zip_path);
    const auto t0 = std::chrono::steady_clock::now();
    auto report = ov::support::build_support_report(ctx);
    const double t = seconds_since(t0);
    if (!report) {
      std::fprintf(stderr, "report failed: %s\n", report.error().text().c_str());
      return 1;
    }
    zip_path = report->zip_path;
    ours = std::min(ours, t);

    const fs::path copy = dir / "copy";
    fs::remove_all(copy);
    fs::create_directories(copy);
    // LC_ALL=C makes sed work on bytes instead of decoding characters.
    const double s = timed("for f in '" + logs.string() + "'/*; do LC_ALL=C sed -E -f '" + (dir / "script.sed").string() +
                           "' \"$f\" > '" + copy.string() + "'/$(basename \"$f\"); done");
    // zip adds to an archive that already exists, so the one from the previous run has to go
    // first.
    const double z = timed("cd '" + dir.string() + "' && rm -f copy.zip && zip -6 -r -q copy.zip copy");
    const double f = timed("find '" + (app / "modpacks").string() + "' -type f -printf '%s\\n' > /dev/null");
    // The three parts are taken from the run with the best total, not each at its own minimum, so
    // the printed figures add up.
    if (s + z + f < tools) {
      tools = s + z + f;
      sed = s;
      zip = z;
      find = f;
    }
  }
  const bool valid = std::system(("unzip -tq '" + zip_path + "' > /dev/null").c_str()) == 0;
  // The shell returns grep's status, so 0 means the marker was found. An unreadable archive would
  // give no match either, which is why the result also needs valid.
  const bool leaked = std::system(("unzip -p '" + zip_path + "' | grep -q PLANTED").c_str()) == 0;
  std::printf("support report: %.2f s; sed -E %.2f s + zip -6 %.2f s + find %.2f s = %.2f s; ratio %.2fx "
              "(target at most 1.20x); archive %s; %s\n",
              ours, sed, zip, find, tools, ours / tools, valid ? "passes unzip -t" : "FAILS unzip -t",
              leaked ? "PLANTED SECRET SURVIVED" : "no planted secret left");
  fs::remove_all(dir);
  return valid && !leaked ? 0 : 1;
}
