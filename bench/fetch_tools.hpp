// What the download benchmarks share: served files with their digests, curl (one process per processor) and
// aria2c fetching them by 127.0.0.1 URLs, and what the tools' side checks them with.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_servers.hpp"
#include "digest_checks.hpp"
#include "figures.hpp"
#include "files/file_hash.hpp"
#include "plan_files.hpp"
#include "transfer/hash_parallel.hpp"

namespace ov::bench {

// A file under the server root; fetched, it has the same name under the tool's folder.
using Served = DigestFile;

inline std::vector<Served> make_files(const stdfs::path& root, const std::string& folder,
                               const std::vector<uint64_t>& sizes) {
  const std::string block = random_block();
  std::vector<Served> files;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    Served f{folder + "/f" + std::to_string(i) + ".bin", sizes[i], {}};
    write_file(root / f.name, f.size, block, i);
    f.sha256 = *sha256_file_hex(root / f.name);
    files.push_back(std::move(f));
  }
  return files;
}

inline void fresh_dir(const stdfs::path& dir) {
  stdfs::remove_all(dir);
  stdfs::create_directories(dir);
}

// Runs the commands at once; the wall time until the last has ended, or negative when one failed.
inline double run_all_timed(const std::vector<std::vector<std::string>>& commands) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (const auto& c : commands) pids.push_back(spawn_to(c, {}));
  bool ok = true;
  for (pid_t pid : pids) ok = exited_well(pid) && ok;
  return ok ? seconds_since(start) : -1;
}

// curl --parallel over the files: `processes` curls at once, each over an even share of the bytes with up to
// `connections` connections of its own. One connection and one process fetch a single file as one stream.
inline double run_curl(const std::vector<Served>& files, const stdfs::path& out, uint16_t port,
                       const std::string& ca, unsigned processes = available_processors(),
                       unsigned connections = 32) {
  fresh_dir(out);
  std::vector<std::vector<std::string>> commands;
  const auto shares = shares_by_bytes(files, processes);
  for (std::size_t i = 0; i < shares.size(); ++i) {
    const stdfs::path config = out.string() + ".curlrc." + std::to_string(i);
    std::ofstream cfg(config);
    for (const Served* f : shares[i]) {
      cfg << "url = \"https://127.0.0.1:" << port << "/" << f->name << "\"\noutput = \""
          << (out / f->name).string() << "\"\n";
    }
    std::vector<std::string> args = {"curl", "-sS", "--no-progress-meter", "--fail", "--cacert", ca,
                                     "--create-dirs", "-K", config.string()};
    if (connections > 1) {
      args.insert(args.end() - 2, {"--parallel", "--parallel-max", std::to_string(connections)});
    }
    commands.push_back(std::move(args));
  }
  const double took = run_all_timed(commands);
  for (std::size_t i = 0; i < shares.size(); ++i) stdfs::remove(out.string() + ".curlrc." + std::to_string(i));
  return took;
}

// `split` > 1 fetches each file over that many connections and ranges, as the engine does with a large file.
inline double run_aria2c(const std::vector<Served>& files, const stdfs::path& out, uint16_t port,
                  const std::string& ca, int split = 1) {
  fresh_dir(out);
  const stdfs::path list = out.string() + ".aria2";
  {
    std::ofstream in(list);
    for (const auto& f : files)
      in << "https://127.0.0.1:" << port << "/" << f.name << "\n  out=" << f.name << "\n";
  }
  std::vector<std::string> args = {"aria2c", "-q", "-j", "32", "--ca-certificate=" + ca, "-d", out.string(),
                                   "-i", list.string(), "--file-allocation=none", "--allow-overwrite=true",
                                   "--auto-file-renaming=false"};
  if (split > 1) {
    args.push_back("-x" + std::to_string(split));
    args.push_back("-s" + std::to_string(split));
  }
  return run_timed(std::move(args));
}

inline uint64_t total_of(const std::vector<Served>& files) {
  uint64_t s = 0;
  for (const auto& f : files) s += f.size;
  return s;
}

}  // namespace ov::bench
