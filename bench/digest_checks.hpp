// The outside ways of checking files against their SHA-256 digests: `openssl dgst -sha256` with one process
// per processor, each over an even share of the bytes, then a compare; and `sha256sum -c`, which hashes far
// slower.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "transfer/hash_parallel.hpp"

namespace ov::bench {

// One file to check: its name below the checked folder, its size and its expected digest.
struct DigestFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
};

// The files over `n` lists of near-equal bytes: largest first, each to the lightest list.
inline std::vector<std::vector<const DigestFile*>> shares_by_bytes(const std::vector<DigestFile>& files,
                                                                   unsigned n) {
  std::vector<const DigestFile*> order;
  for (const auto& f : files) order.push_back(&f);
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->size > b->size; });
  std::vector<std::vector<const DigestFile*>> shares(std::max(1u, n));
  std::vector<std::uint64_t> load(shares.size(), 0);
  for (const DigestFile* f : order) {
    const std::size_t lightest = std::min_element(load.begin(), load.end()) - load.begin();
    shares[lightest].push_back(f);
    load[lightest] += f->size;
  }
  std::erase_if(shares, [](const auto& s) { return s.empty(); });
  return shares;
}

// Starts `args` with its standard output into `out` (or /dev/null); the process id, or -1.
inline pid_t spawn_to(const std::vector<std::string>& args, const std::filesystem::path& out) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

inline bool exited_well(pid_t pid) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline double seconds_between(std::chrono::steady_clock::time_point a,
                              std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// `openssl dgst -sha256 -r` over the files of `dir`, one process per processor at once, each given an even
// share of the bytes; then every printed digest compared with the expected one. The seconds of the whole, or
// a negative value when a process failed or a digest differs or is missing.
inline double openssl_check(const std::filesystem::path& dir, const std::vector<DigestFile>& files,
                            const std::filesystem::path& scratch,
                            unsigned processes = available_processors()) {
  const auto shares = shares_by_bytes(files, processes);
  std::vector<std::vector<std::string>> commands;
  for (const auto& share : shares) {
    std::vector<std::string> args = {"openssl", "dgst", "-sha256", "-r"};
    for (const DigestFile* f : share) args.push_back((dir / f->name).string());
    commands.push_back(std::move(args));
  }
  std::filesystem::create_directories(scratch);
  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (std::size_t i = 0; i < commands.size(); ++i)
    pids.push_back(spawn_to(commands[i], scratch / ("digests." + std::to_string(i))));
  bool ok = true;
  for (pid_t pid : pids) ok = exited_well(pid) && ok;
  if (!ok) return -1;
  // Each line is the digest, " *" and the path.
  std::map<std::string, std::string> printed;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    std::ifstream in(scratch / ("digests." + std::to_string(i)));
    for (std::string line; std::getline(in, line);) {
      const auto mark = line.find(" *");
      if (mark != std::string::npos) printed[line.substr(mark + 2)] = line.substr(0, mark);
    }
  }
  for (const auto& f : files) {
    const auto it = printed.find((dir / f.name).string());
    if (it == printed.end() || it->second != f.sha256) return -1;
  }
  return seconds_between(start, std::chrono::steady_clock::now());
}

// `sha256sum --quiet -c` of a list of the files, run in `dir`; seconds, negative on failure.
inline double sha256sum_check(const std::filesystem::path& dir, const std::vector<DigestFile>& files,
                              const std::filesystem::path& list) {
  {
    std::ofstream out(list);
    for (const auto& f : files) out << f.sha256 << "  " << (dir / f.name).string() << "\n";
  }
  const auto start = std::chrono::steady_clock::now();
  if (!exited_well(spawn_to({"sha256sum", "--quiet", "-c", list.string()}, {}))) return -1;
  return seconds_between(start, std::chrono::steady_clock::now());
}

}  // namespace ov::bench
