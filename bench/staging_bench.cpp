// The reuse scan and the staged verification over 2,000 staged files of about 1 GiB (the engine benchmark's
// sizes) beside find | xargs -P<processors> openssl dgst -sha256 over the same files split evenly by count,
// warm cache, median of 5 alternating rounds each. Usage: staging_bench [files = 2000] [MiB = 1024]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "files/file_hash.hpp"
#include "plan_files.hpp"
#include "sync/staging.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Builds a temporary staging tree with matching plans, then times a scan, a verification and a
// shell pipeline over it. jobs and plan describe the same files in the two forms that the scan and
// the verification take, with digests read back from the written files. Each round runs the three
// in turn through seconds_of, and a scan or verification that does not accept the files ends the
// process. The medians, their rates and their ratios to the pipeline are printed before the tree
// is removed.
double seconds_of(const auto& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's samples in order. The list must not be empty; an
// even count averages the middle two.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::stoul(argv[1]) : 2000;
  // Shifting by 20 turns MiB into bytes: 1024 becomes 1,073,741,824.
  const std::uint64_t total = (argc > 2 ? std::stoull(argv[2]) : 1024) << 20;
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/ov-staging-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const stdfs::path pending = stdfs::path(tmpl) / ".ombrel-staging" / "pending";

  const std::vector<std::uint64_t> sizes = ov::bench::plan_sizes(files, total);
  const std::string block = ov::bench::random_block();
  std::vector<ov::transfer::PlanEntry> jobs;
  std::vector<ov::ManifestFile> plan;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Spreads the files over 17 folders: i = 20 gives mods/d3/f20.bin.
    const std::string rel = "mods/d" + std::to_string(i % 17) + "/f" + std::to_string(i) + ".bin";
    ov::bench::write_file(pending / rel, sizes[i], block, i);
    const std::string digest = ov::sha256_file_hex(pending / rel).value();
    jobs.push_back({"https://x/" + rel, rel, digest, sizes[i]});
    ov::ManifestFile f;
    f.path = rel;
    f.sha256 = digest;
    f.size = sizes[i];
    plan.push_back(std::move(f));
    bytes += sizes[i];
  }
  // hardware_concurrency may return 0, which would divide by zero in the batch size below.
  const unsigned procs = std::max(1u, std::thread::hardware_concurrency());
  // The batch size rounds up so that one batch per processor is enough: 2000 files on 12
  // processors give 167 each, the last batch taking 163.
  const std::string pipeline = "find '" + pending.string() + "' -type f -print0 | xargs -0 -P" +
                               std::to_string(procs) + " -n " + std::to_string((files + procs - 1) / procs) +
                               " openssl dgst -sha256 >/dev/null";

  std::vector<double> scan, verify, tool;
  for (int round = 0; round < 6; ++round) {
    const double s = seconds_of([&] {
      if (ov::scan_reusable_staged_files(pending, jobs).size() != jobs.size()) std::exit(1);
    });
    const double v = seconds_of([&] {
      if (!ov::verify_staged_files(pending, plan)) std::exit(1);
    });
    const double t = seconds_of([&] { (void)std::system(pipeline.c_str()); });
    // Dropping the first of six rounds leaves five samples.
    if (round == 0) continue;  // warm-up
    scan.push_back(s);
    verify.push_back(v);
    tool.push_back(t);
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%zu files, %.0f MB, %u processors, medians of %zu rounds\n", files, mb, procs, scan.size());
  std::printf("reuse scan:          %.3f s (%.0f MB/s)\n", median(scan), mb / median(scan));
  std::printf("staged verification: %.3f s (%.0f MB/s)\n", median(verify), mb / median(verify));
  std::printf("find | xargs openssl: %.3f s (%.0f MB/s)\n", median(tool), mb / median(tool));
  std::printf("ratio scan / pipeline: %.2f, verification / pipeline: %.2f (target <= 1.2)\n",
              median(scan) / median(tool), median(verify) / median(tool));
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing after the results are out.
  stdfs::remove_all(tmpl, ec);
  return 0;
}
