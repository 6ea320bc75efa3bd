// One local_store_set on stores of 10 KiB, 1 MiB and 16 MiB, beside `dd conv=fsync` writing the same bytes
// twice (the store file and its backup): median wall times and their ratio.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/build_settings.hpp"
#include "app/context.hpp"
#include "store/local_store.hpp"

// For each store size, creates a store in its own data folder, times repeated sets on it, then
// copies the resulting file and times pairs of dd runs over that copy. Both series are reduced to
// medians before the ratio is taken. A failed set ends the program at once, while a failed dd
// stops that size's rounds and turns the exit status to 1.
extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sorts its own copy and must not get an empty list. Nine values give the fifth smallest; an even
// count gives the upper of the two middle ones.
double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The argv pointers lead into the strings of args, so that list must be complete before they are
// taken. conv=fsync makes dd flush its output before it exits, so waiting for the process includes
// the flush.
bool run_dd(const stdfs::path& from, const stdfs::path& to) {
  std::vector<std::string> args = {"dd",    "if=" + from.string(), "of=" + to.string(),
                                   "bs=1M", "conv=fsync",          "status=none"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, "dd", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, which keeps the medians from an empty
  // list.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  std::string base = (stdfs::temp_directory_path() / "ov-store-bench-XXXXXX").string();
  // A folder given as second argument chooses the file system that is measured.
  if (argc > 2) base = (stdfs::path(argv[2]) / "ov-store-bench-XXXXXX").string();
  // mkdtemp writes the final name over the X characters in place, so base holds the real folder
  // from here on.
  if (!::mkdtemp(base.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const stdfs::path root = base;
  std::printf("folder %s, %d rounds, medians\n", root.c_str(), rounds);
  std::printf("%10s %16s %16s %8s\n", "store", "local_store_set", "dd conv=fsync x2", "ratio");

  int status = 0;
  const std::pair<const char*, std::size_t> sizes[] = {
      {"10 KiB", 10 * 1024}, {"1 MiB", 1024 * 1024}, {"16 MiB", ov::kLocalStoreMaxBytes}};
  for (const auto& [label, size] : sizes) {
    const stdfs::path data_dir = root / label;
    ov::Context ctx(ov::build_settings(), {.data_dir = data_dir});
    ov::LocalStore store;
    // {"blob":"…"}: the serialised store is exactly `size` bytes.
    const std::size_t value_size = size - std::string(R"({"blob":""})").size();
    // This untimed set makes the timed ones replace an existing store. It writes 'a', and round 0
    // writes 'b', so even the first round brings new bytes.
    if (auto r = store.set(ctx, "blob", std::string(value_size, 'a')); !r) {
      std::fprintf(stderr, "%s: %s\n", label, r.error().text().c_str());
      return 1;
    }
    std::vector<double> ours;
    for (int i = 0; i < rounds; ++i) {
      // Every round changes the bytes, so both files are really written.
      nlohmann::json value = std::string(value_size, i % 2 ? 'a' : 'b');
      const auto start = Clock::now();
      auto r = store.set(ctx, "blob", std::move(value));
      ours.push_back(ms_since(start));
      if (!r) {
        std::fprintf(stderr, "%s: %s\n", label, r.error().text().c_str());
        return 1;
      }
    }

    const stdfs::path store_file = data_dir / ov::build_settings().identifier / ov::kLocalStoreFileName;
    const stdfs::path source = data_dir / "dd-source";
    // Copying the store file gives dd exactly the bytes the store wrote.
    stdfs::copy_file(store_file, source);
    std::ifstream(source, std::ios::binary).ignore(static_cast<std::streamsize>(size) + 1);  // page cache
    std::vector<double> dd;
    for (int i = 0; i < rounds; ++i) {
      const auto start = Clock::now();
      // One dd stands for the store file and one for the backup, in sequence, with the start of
      // both processes inside the time.
      const bool ok = run_dd(source, data_dir / "dd-store") && run_dd(source, data_dir / "dd-backup");
      dd.push_back(ms_since(start));
      if (!ok) {
        std::fprintf(stderr, "dd failed\n");
        status = 1;
        break;
      }
    }
    const double a = median_ms(ours);
    const double b = median_ms(dd);
    std::printf("%10s %13.2f ms %13.2f ms %8.2f\n", label, a, b, a / b);
  }
  stdfs::remove_all(root);
  return status;
}
