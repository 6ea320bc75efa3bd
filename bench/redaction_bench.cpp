// copy_file_redacted on a 50 MB game-like log, on one with a credential on every line and on one line of
// 8 MiB, beside sed -E with the equivalent substitutions on the same files, in one run.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/redaction.hpp"

namespace {

namespace fs = std::filesystem;

// Writes three generated logs, then runs the in-process copy and a sed process three times on
// each, keeping the best time of either. Each generated credential carries the marker PLANTED, and
// the copy's output is searched for it after the runs. A marker found there turns the exit status
// to 1, while the speed figures are only printed. The output of sed is not searched; it serves for
// the timing.
constexpr std::size_t kSize = 50'000'000;
constexpr std::size_t kLongLine = 8u << 20;

// The number picks one of six forms and makes the value distinct: 8 % 6 = 2 gives an Authorization
// line with PLANTED8xq. Forms 1, 4 and the default plant the value twice, under different keys.
std::string credential(std::size_t n) {
  const std::string secret = "PLANTED" + std::to_string(n) + "xq";
  switch (n % 6) {
    case 0: return "[12:00:01] [main/INFO]: callback /cb?token=" + secret + "&state=1";
    case 1: return "[12:00:01] [main/INFO]: args --username Steve --accessToken " + secret + " --uuid " + secret;
    case 2: return "  Authorization: Bearer " + secret;
    case 3: return "[12:00:02] [main/DEBUG]: {\"accessToken\": \"" + secret + "\", \"name\": \"Steve\"}";
    case 4: return "[12:00:02] [main/INFO]: session_token=" + secret + " refresh_token=" + secret;
    default: return "[12:00:03] [main/INFO]: --clientId='" + secret + "' {\"password\":\"" + secret + "\"}";
  }
}

// None of these lines holds the marker. Two of them contain the home and install paths that the
// sed script replaces, so path replacement has work to do in ordinary lines as well.
std::string plain_line(std::mt19937& rng) {
  static const char* kinds[] = {
      "[12:00:00] [Render thread/INFO]: Loading chunk at /home/player/.minecraft/saves/world/region/r.0.0.mca",
      "[12:00:00] [Worker-Main-3/WARN]: Missing texture minecraft:block/stone in /opt/ombrel/modpacks/current",
      "[12:00:00] [Server thread/INFO]: Steve joined the game (x=12, y=64, z=-30)",
      "\tat net.minecraft.client.main.Main.main(Main.java:215) ~[client-1.21.1.jar:?]",
      "[12:00:00] [Render thread/INFO]: Reloading ResourceManager: vanilla, fabric, mod_resources"};
  return kinds[rng() % 5];
}

void write_log(const fs::path& path, bool dense) {
  std::mt19937 rng(7);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::size_t written = 0;
  // The size is tested before each line, so the file passes kSize by less than one line.
  for (std::size_t n = 0; written < kSize; ++n) {
    // Outside the dense log one line in twenty holds a credential. Multiples of 20 leave 0, 2 or 4
    // modulo 6, so only those three forms occur there; the dense log covers all six.
    std::string line = dense || n % 20 == 0 ? credential(n) : plain_line(rng);
    // Every seventh line ends in CRLF, so both kinds of line end occur in one file.
    line += n % 7 == 0 ? "\r\n" : "\n";
    out << line;
    written += line.size();
  }
}

// One line of JSON records and key=value pairs, as a log that writes a whole document on one line: every
// ":" and "=" of it is a separator that the redaction looks at.
void write_long_line(const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string line;
  for (std::size_t n = 0; line.size() < kLongLine; ++n) {
    line += R"({"time":"12:00:01","level":"INFO","thread":"Render thread","message":"Loading chunk at x=12, )"
            R"(y=64 in minecraft:overworld","player":{"name":"Steve","uuid":"0123456789abcdef"}} )";
    line += "key=a sid=b ";
    // Credentials go into every eighth block only; the others are separators with harmless values.
    if (n % 8 == 0) {
      const std::string secret = "PLANTED" + std::to_string(n) + "xq";
      line += R"({"accessToken":")" + secret + R"("} /cb?token=)" + secret + "&state=1 ";
      line += "--accessToken " + secret + " ";
    }
  }
  // Cuts the line to exactly 8 MiB, wherever in a record that falls. With the line end the file is
  // one byte longer.
  line.resize(kLongLine);
  out << line << "\n";
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* kSedScript =
    "s/(access_token|refresh_token|accesstoken|refreshtoken|sessiontoken|session_token|customtoken|custom_token|"
    "clientsecret|client_secret|token|session|sid|sig|signature|api_key|apikey|password|secret|key)=[^<>'\"\\t\\r&"
    " ]*/\\1=<REDACTED>/gI\n"
    "s/--(accessToken|uuid|xuid|clientId)([= \\t]+['\"]?)[^ \\t\\r\"']+/--\\1\\2<REDACTED>/gI\n"
    "s/^([[:space:]]*)authorization:.*/\\1Authorization: <REDACTED>/I\n"
    "s/\"(accessToken|refreshToken|customToken|launcherToken|sessionToken|session_token|access_token|"
    "refresh_token|custom_token|apiKey|api_key|authorization|password|clientSecret|client_secret|secret|token)\""
    "([[:space:]]*:[[:space:]]*)\"([^\"\\\\]|\\\\.)*\"/\"\\1\"\\2\"<REDACTED>\"/gI\n"
    "s|/home/player|<USER_HOME>|g\n"
    "s|/opt/ombrel|<OMBREL_PATH>|g\n";

}  // namespace

// HOME is set before the first copy to the home folder that the log lines and the sed script use.
int main() {
  ::setenv("HOME", "/home/player", 1);
  ::unsetenv("USERPROFILE");
  const fs::path dir = fs::temp_directory_path() / ("ov-redaction-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // The temporary stream closes at the end of this statement, so the script is complete before
    // sed opens it.
    std::ofstream(dir / "script.sed") << kSedScript;
  }
  int status = 0;
  for (const char* kind : {"game-like", "dense", "one-line"}) {
    const std::string name = kind;
    const fs::path log = dir / (name + ".log");
    if (name == "one-line") {
      write_long_line(log);
    } else {
      write_log(log, name == "dense");
    }
    const double mb = static_cast<double>(fs::file_size(log)) / 1e6;
    read_all(log);  // warm cache
    double ours = 1e9;
    double sed = 1e9;
    std::uint64_t reads = 0;
    for (int run = 0; run < 3; ++run) {
      // The counter is read before and after, and the difference belongs to this run. The figure
      // printed later is that of the last run.
      const std::uint64_t reads_before = ov::support::redaction_scan_steps();
      auto t0 = std::chrono::steady_clock::now();
      auto copied = ov::support::copy_file_redacted(log, dir / "ours.out", {"/opt/ombrel"});
      ours = std::min(ours, seconds_since(t0));
      reads = ov::support::redaction_scan_steps() - reads_before;
      if (!copied) {
        std::fprintf(stderr, "copy failed: %s\n", copied.error().text().c_str());
        return 1;
      }
      // The C locale makes sed treat the log as single bytes. Starting the shell and sed is part
      // of its time.
      const std::string cmd = "LC_ALL=C sed -E -f '" + (dir / "script.sed").string() + "' '" + log.string() +
                              "' > '" + (dir / "sed.out").string() + "'";
      t0 = std::chrono::steady_clock::now();
      if (std::system(cmd.c_str()) != 0) return 1;
      sed = std::min(sed, seconds_since(t0));
    }
    // Looks at the last run's output. Searching for the marker instead of whole values also finds
    // a credential that was only partly replaced, as long as its start is left.
    const bool leaked = read_all(dir / "ours.out").find("PLANTED") != std::string::npos;
    if (leaked) status = 1;
    // Of the one long line, the time is judged: at most twice sed's.
    const std::string target = name == "one-line" ? " (target <= 2)" : "";
    // The two ratios are inverses: 0.5 s against 2.0 s for sed prints 4.00x its throughput and
    // 0.25x its time.
    std::printf("%s log, %.1f MB: copy_file_redacted %.1f MB/s (%.3f s), sed -E %.1f MB/s (%.3f s), "
                "ratio %.2fx sed's throughput, time %.2fx sed's%s, %.1f redaction reads per byte%s\n",
                kind, mb, mb / ours, ours, mb / sed, sed, sed / ours, ours / sed, target.c_str(),
                static_cast<double>(reads) / static_cast<double>(fs::file_size(log)),
                leaked ? "  PLANTED SECRET SURVIVED" : ", no planted secret survives");
  }
  fs::remove_all(dir);
  return status;
}
