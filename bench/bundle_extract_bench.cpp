// Strict extraction of a 500 MiB bundle beside `tar -xzf` of the same archive; prints both times and the
// ratio. Arguments: MiB (500), rounds (3), percent of files that are compressible text (20).
#include <sys/wait.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/file_hash.hpp"
#include "platform/log/log.hpp"
#include "transfer/bundle.hpp"

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Mostly incompressible bytes (jars are zips already), with a share of text that compresses well.
void make_tree(const stdfs::path& root, std::uint64_t total, int text_percent,
               ov::transfer::WantedMap& wanted) {
  std::mt19937_64 gen(7);
  std::uint64_t made = 0;
  std::vector<std::uint64_t> block;
  for (int i = 0; made < total; ++i) {
    const bool text = static_cast<int>(gen() % 100) < text_percent;
    const std::uint64_t size = std::min<std::uint64_t>(
        total - made, text ? 4096 + gen() % (4 << 20) : 64 * 1024 + gen() % (16 << 20));
    const std::string rel =
        text ? "config/c" + std::to_string(i) + ".toml" : "mods/m" + std::to_string(i) + ".jar";
    stdfs::create_directories((root / rel).parent_path());
    std::ofstream out(root / rel, std::ios::binary);
    std::string data(size, '\0');
    if (text) {
      static const char kWords[] = "enabled = true\nrange = 64\n# tuned for the server\nname = \"value\"\n";
      for (std::uint64_t k = 0; k < size; ++k) data[k] = kWords[(k + gen() % 3) % (sizeof kWords - 1)];
    } else {
      for (std::uint64_t k = 0; k + 8 <= size; k += 8) {
        const std::uint64_t v = gen();
        std::memcpy(&data[k], &v, 8);
      }
    }
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    wanted[rel] = {*ov::sha256_file_hex(root / rel), size};
    made += size;
  }
}

int run_shell(const std::string& command) {
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 1;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t total = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500) << 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const int text_percent = argc > 3 ? std::atoi(argv[3]) : 20;
  const stdfs::path work = stdfs::temp_directory_path() / ("ov-bundle-bench-" + std::to_string(::getpid()));
  const stdfs::path src = work / "src", archive = work / "bundle.tar.gz";
  stdfs::create_directories(src);

  ov::transfer::WantedMap wanted;
  make_tree(src, total, text_percent, wanted);
  if (run_shell("tar -czf '" + archive.string() + "' -C '" + src.string() + "' mods config") != 0) return 1;
  std::printf("bundle: %zu files, %.1f MiB, archive %.1f MiB\n", wanted.size(), total / 1048576.0,
              stdfs::file_size(archive) / 1048576.0);

  std::vector<double> ours, tars;
  for (int r = 0; r < rounds; ++r) {
    const stdfs::path out_tar = work / "tar", out_ov = work / "ov";
    stdfs::remove_all(out_tar);
    stdfs::remove_all(out_ov);
    stdfs::create_directories(out_tar);
    stdfs::create_directories(out_ov);

    auto start = Clock::now();
    if (run_shell("tar -xzf '" + archive.string() + "' -C '" + out_tar.string() + "'") != 0) return 1;
    tars.push_back(seconds_since(start));

    auto [sender, receiver] = ov::transfer::make_progress_channel();
    std::thread drain([&receiver = receiver] {
      while (receiver.recv()) {
      }
    });
    start = Clock::now();
    const auto staged = ov::transfer::extract_bundle_blocking(archive, out_ov, wanted, std::move(sender));
    ours.push_back(seconds_since(start));
    drain.join();
    if (staged.paths.size() != wanted.size()) {
      std::fprintf(stderr, "staged %zu of %zu files\n", staged.paths.size(), wanted.size());
      return 1;
    }
    std::printf("round %d: tar -xzf %.3f s, extract_bundle_blocking %.3f s\n", r + 1, tars.back(),
                ours.back());
  }
  std::sort(ours.begin(), ours.end());
  std::sort(tars.begin(), tars.end());
  const double ov_median = ours[ours.size() / 2], tar_median = tars[tars.size() / 2];
  std::printf("median: tar -xzf %.3f s, extract_bundle_blocking %.3f s, ratio %.2f (target <= 1.20)\n",
              tar_median, ov_median, ov_median / tar_median);
  stdfs::remove_all(work);
  return 0;
}
