// Throughput of sha256_file_hex on one file beside `openssl dgst -sha256` and `sha256sum` (MB/s, 10^6 bytes
// per second): the first call of the process, then several rounds after a warm-up call, each round timing the
// three on the same cached file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "figures.hpp"
#include "files/file_hash.hpp"

// Times an in-process SHA-256 against command-line tools that hash the same file. main first has
// openssl produce a reference digest, and ours compares each of its results with it, ending the
// process on a mismatch. run_tool starts a child, drains its output through a pipe and waits for
// it, so its seconds include process start and exit, while ours measures a plain call. The seconds
// become MB/s and per-round ratios, summarised at the end.
extern char** environ;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a tool on the file; its first word of output (the digest) and the wall-clock seconds, or -1.
double run_tool(std::vector<std::string> args, std::string* first_word = nullptr) {
  // The pointers lead into the strings of args, a by-value copy that outlives the spawn; the list
  // must end in a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  // With O_CLOEXEC the child loses both pipe ends and keeps just the duplicate that adddup2 puts
  // on its stdout.
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[256];
  // The parent's write end must be closed by now, or read would never report end of file. Draining
  // before waitpid keeps a child from blocking on a full pipe.
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(out[0]);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Taken after the child is reaped, so its whole life is counted.
  const double took = seconds_since(start);
  if (first_word) *first_word = text.substr(0, text.find_first_of(" \n"));
  // A tool that exits non-zero or dies from a signal counts as failed, whatever it printed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

double ours(const char* file, const std::string& expected) {
  const auto start = std::chrono::steady_clock::now();
  auto digest = ov::sha256_file_hex(file);
  // Stops the clock before the digest comparison, which is not part of the measurement.
  const double took = seconds_since(start);
  if (!digest || *digest != expected) {
    std::fprintf(stderr, "sha256_file_hex: %s\n", digest ? "digest mismatch" : digest.error().text().c_str());
    std::exit(1);
  }
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
    return 2;
  }
  const char* file = argv[1];
  const int rounds = argc == 3 ? std::atoi(argv[2]) : 5;
  struct stat st {};
  if (::stat(file, &st) != 0) {
    std::perror(file);
    return 1;
  }
  const double mb = static_cast<double>(st.st_size) / 1e6;

  // Also fills the page cache: every timing below reads cached pages.
  std::string expected;
  // A SHA-256 digest is 64 hex digits, so other output is refused as a reference.
  if (run_tool({"openssl", "dgst", "-sha256", "-r", file}, &expected) < 0 || expected.size() != 64) {
    std::fprintf(stderr, "openssl dgst failed\n");
    return 1;
  }
  // Must stay ahead of the other calls to ours, so that any one-time setup cost lands in this
  // figure.
  const double first = ours(file, expected);
  const double openssl_first = run_tool({"openssl", "dgst", "-sha256", "-r", file});

  (void)ours(file, expected);  // warm-up
  std::vector<double> ratios, ours_rates, openssl_rates, sha256sum_rates;
  for (int i = 0; i < rounds; ++i) {
    const double o = ours(file, expected);
    const double ssl = run_tool({"openssl", "dgst", "-sha256", "-r", file});
    const double sum = run_tool({"sha256sum", file});
    if (ssl < 0 || sum < 0) {
      std::fprintf(stderr, "a tool failed\n");
      return 1;
    }
    ours_rates.push_back(mb / o);
    openssl_rates.push_back(mb / ssl);
    sha256sum_rates.push_back(mb / sum);
    // Both times cover the same bytes, so the inverse ratio of times is the ratio of speeds: 1.5 s
    // for openssl over 1.0 s gives 1.50, in favour of sha256_file_hex.
    ratios.push_back(ssl / o);
  }

  using ov::bench::median;
  std::printf("file: %s (%lld bytes), %d rounds after a warm-up call; %s\n", file,
              static_cast<long long>(st.st_size), rounds, ov::bench::load_text().c_str());
  std::printf("  first call: sha256_file_hex %7.1f MB/s, openssl dgst %7.1f MB/s, ratio %.2f (target >= 1.2)\n",
              mb / first, mb / openssl_first, openssl_first / first);
  std::printf("  median MB/s: sha256_file_hex %7.1f, openssl dgst %7.1f, sha256sum %7.1f\n", median(ours_rates),
              median(openssl_rates), median(sha256sum_rates));
  std::printf("  sha256_file_hex / openssl dgst per round: %s (target >= 1.2)\n",
              ov::bench::spread(ratios).c_str());
  return 0;
}
