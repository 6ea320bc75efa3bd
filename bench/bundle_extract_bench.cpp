// Strict extraction of a 500 MiB bundle beside `pigz -dc | tar -x` of the same archive, whose inflate is
// zlib's as ours is, and beside `tar -xzf`, bound by GNU gzip's slower inflate; prints the times and both
// ratios. Arguments: MiB (500), rounds (3), percent of files that are compressible text (20).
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

#include "figures.hpp"
#include "files/file_hash.hpp"
#include "platform/log/log.hpp"
#include "transfer/bundle.hpp"

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Mostly incompressible bytes (jars are zips already), with a share of text that compresses well.
void make_tree(const stdfs::path& root, std::uint64_t total, int text_percent,
               ov::transfer::WantedMap& wanted) {
  // The fixed seed gives the same arguments the same sizes, names and contents on each run, so
  // timings from different runs compare like with like.
  std::mt19937_64 gen(7);
  std::uint64_t made = 0;
  std::vector<std::uint64_t> block;
  // Sizes are capped at what is left, so the last file is cut short and the loop stops with `made`
  // exactly equal to `total`.
  for (int i = 0; made < total; ++i) {
    // The percentage counts files, not bytes: text files average about 2 MiB and the others about
    // 8 MiB, so at 20 percent text is only some 6 percent of the bytes.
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
      // The random 0 to 2 picks one of three neighbouring characters, so the text is not an exact
      // repeat; the -1 leaves out the literal's closing NUL.
      for (std::uint64_t k = 0; k < size; ++k) data[k] = kWords[(k + gen() % 3) % (sizeof kWords - 1)];
    } else {
      // Fills whole 8-byte words; a tail of up to 7 bytes keeps its zeros.
      for (std::uint64_t k = 0; k + 8 <= size; k += 8) {
        const std::uint64_t v = gen();
        std::memcpy(&data[k], &v, 8);
      }
    }
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the stream first, so the digest below covers the whole file.
    out.close();
    wanted[rel] = {*ov::sha256_file_hex(root / rel), size};
    made += size;
  }
}

// std::system returns a wait status rather than an exit code; a shell that could not start or was
// killed by a signal counts as 1.
int run_shell(const std::string& command) {
  const int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 1;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // MiB to bytes: 500 << 20 is 524,288,000.
  const std::uint64_t total = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500) << 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const int text_percent = argc > 3 ? std::atoi(argv[3]) : 20;
  const stdfs::path work = stdfs::temp_directory_path() / ("ov-bundle-bench-" + std::to_string(::getpid()));
  const stdfs::path src = work / "src", archive = work / "bundle.tar.gz";
  stdfs::create_directories(src);

  ov::transfer::WantedMap wanted;
  make_tree(src, total, text_percent, wanted);
  // Run from inside `src`, so member names such as mods/m0.jar equal the keys of `wanted`.
  if (run_shell("tar -czf '" + archive.string() + "' -C '" + src.string() + "' mods config") != 0) return 1;
  std::printf("bundle: %zu files, %.1f MiB, archive %.1f MiB\n", wanted.size(), total / 1048576.0,
              stdfs::file_size(archive) / 1048576.0);

  std::vector<double> ours, tars, zlib_tars, ratios, zlib_ratios;
  for (int r = 0; r < rounds; ++r) {
    const stdfs::path out_tar = work / "tar", out_zlib = work / "zlib-tar", out_ov = work / "ov";
    // Each extraction starts from an empty folder, prepared before its clock starts.
    for (const auto& dir : {out_tar, out_zlib, out_ov}) {
      stdfs::remove_all(dir);
      stdfs::create_directories(dir);
    }

    auto start = Clock::now();
    if (run_shell("tar -xzf '" + archive.string() + "' -C '" + out_tar.string() + "'") != 0) return 1;
    tars.push_back(seconds_since(start));

    start = Clock::now();
    if (run_shell("pigz -dc '" + archive.string() + "' | tar -x -C '" + out_zlib.string() + "'") != 0)
      return 1;
    zlib_tars.push_back(seconds_since(start));

    auto [sender, receiver] = ov::transfer::make_progress_channel();
    // Empties the progress channel while the extraction runs. The loop ends once recv() gives a
    // false value, so the join below counts on the moved sender being gone by then.
    std::thread drain([&receiver = receiver] {
      while (receiver.recv()) {
      }
    });
    start = Clock::now();
    const auto staged = ov::transfer::extract_bundle_blocking(archive, out_ov, wanted, std::move(sender));
    // Taken before the join, so the drain thread's ending is not timed.
    ours.push_back(seconds_since(start));
    drain.join();
    // A time counts only when as many files were staged as were wanted.
    if (staged.paths.size() != wanted.size()) {
      std::fprintf(stderr, "staged %zu of %zu files\n", staged.paths.size(), wanted.size());
      return 1;
    }
    // Below 1 means ours was faster: 2 s against 4 s gives 0.50.
    ratios.push_back(ours.back() / tars.back());
    zlib_ratios.push_back(ours.back() / zlib_tars.back());
    std::printf("round %d: tar -xzf %.3f s, pigz -dc | tar -x %.3f s, extract_bundle_blocking %.3f s\n",
                r + 1, tars.back(), zlib_tars.back(), ours.back());
  }
  const double ov_median = ov::bench::median(ours);
  std::printf("median: tar -xzf %.3f s, pigz -dc | tar -x %.3f s, extract_bundle_blocking %.3f s; %s\n",
              ov::bench::median(tars), ov::bench::median(zlib_tars), ov_median,
              ov::bench::load_text().c_str());
  // The first ratio divides medians, while the spread sorts per-round ratios, so the two can
  // differ: ours 2, 3, 4 against 4, 2, 3 gives 1.00 but a per-round median of 1.33.
  std::printf("  beside pigz -dc | tar -x (zlib's inflate): ratio %.2f, per round %s (target <= 1.0)\n",
              ov_median / ov::bench::median(zlib_tars), ov::bench::spread(zlib_ratios).c_str());
  std::printf("  beside tar -xzf (GNU gzip's inflate): ratio %.2f, per round %s (target <= 0.5)\n",
              ov_median / ov::bench::median(tars), ov::bench::spread(ratios).c_str());
  stdfs::remove_all(work);
  // The targets are only printed; missing one does not change the exit code.
  return 0;
}
