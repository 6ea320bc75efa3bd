// Java detection over about 15 candidates (the OpenJDK 17 through several PATH entries and JAVA_HOME, a fake
// Java 21, missing entries), cold and warm, beside a shell loop running each distinct executable with the
// probe's two arguments. Arguments: rounds (15).
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/java/fake_jdk.hpp"
#include "java_runtime/detection.hpp"

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace ov::java_runtime;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Works on its own copy, so the caller's order by round is kept. An even count gives the upper of
// the two middle values: 15 values use index 7, 4 values index 2. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A failing command is reported on stderr, but its time is still returned.
double time_shell(const std::string& command) {
  const auto start = Clock::now();
  const int rc = std::system(command.c_str());
  if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) std::fprintf(stderr, "command failed: %s\n", command.c_str());
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/ov-java-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const stdfs::path root = tmpl;
  const stdfs::path fake21 = ov::test::make_fake_jdk(root / "jdk21");
  const stdfs::path jdk17 = ov::test::kOpenJdk17Home;
  stdfs::create_directories(root / "links");
  // A second path to the same OpenJDK 17 executable, so detection meets one Java under different
  // names and has duplicates to merge.
  stdfs::create_symlink(jdk17 / "bin/java", root / "links/java");

  DetectionInputs in;
  in.java_home = jdk17.string();
  in.path = "/usr/bin:" + (jdk17 / "bin").string() + ":" + (root / "links").string() + ":" +
            (root / "jdk21/bin").string() + ":" + (root / "missing1").string() + ":" + (root / "missing2").string() +
            ":" + (root / "missing3").string();
  in.fixed_paths.assign(kFixedJavaPaths.begin(), kFixedJavaPaths.end());
  in.managed_dir = root / "data/java/21";

  // Starts each of the two distinct executables once, one after the other. Their output is
  // discarded, so the terminal adds nothing to the time.
  const std::string direct_loop = "for j in '" + (jdk17 / "bin/java").string() + "' '" + fake21.string() +
                                  "'; do \"$j\" -XshowSettings:properties -version >/dev/null 2>&1; done";
  std::vector<double> cold, warm, direct, plain, ratios;
  std::size_t candidates = 0;
  for (int i = 0; i < rounds; ++i) {
    // Every other round runs the loop first, so that neither side always follows a fresh JVM start.
    const bool loop_first = i % 2 == 1;
    if (loop_first) direct.push_back(time_shell(direct_loop));
    // A new empty cache makes the first detection of the round cold; the second call reuses it and
    // is the warm one. The cache is local to the round, so in.cache must be set again before each
    // cold detection.
    JavaProbeCache cache;
    in.cache = &cache;
    auto start = Clock::now();
    const JavaDetectionReport report = detect_java_runtimes(in);
    cold.push_back(seconds_since(start));
    start = Clock::now();
    detect_java_runtimes(in);
    warm.push_back(seconds_since(start));
    candidates = report.runtimes.size();
    if (!loop_first) direct.push_back(time_shell(direct_loop));
    // Must come after both places that time the loop, so that the two back() values belong to the
    // same round.
    ratios.push_back(cold.back() / direct.back());
    // One JVM start for scale; it enters no ratio.
    plain.push_back(time_shell("'" + (jdk17 / "bin/java").string() + "' -version >/dev/null 2>&1"));
  }
  const double c = median(cold), w = median(warm), d = median(direct), p = median(plain);
  std::printf("java detection, %zu entries after deduplication, %d rounds (medians)\n", candidates, rounds);
  std::printf("  cold detection            %8.1f ms\n", c * 1e3);
  std::printf("  warm detection            %8.1f ms\n", w * 1e3);
  std::printf("  shell loop, 2 executables %8.1f ms\n", d * 1e3);
  std::printf("  plain java -version       %8.1f ms (reference)\n", p * 1e3);
  // Sorted only now, to read the smallest and largest from the ends.
  std::sort(ratios.begin(), ratios.end());
  // The first figure is a ratio of medians, not the median of the ratios: 150 ms cold against 200
  // ms direct gives 0.750. It can therefore differ from the middle of the per-round values.
  std::printf("  ratio cold / direct  %.3f (target <= 1.1); per round min %.3f, max %.3f\n", c / d, ratios.front(),
              ratios.back());
  std::printf("  ratio warm / direct  %.4f (target <= 0.05)\n", w / d);
  stdfs::remove_all(root);
  return 0;
}
