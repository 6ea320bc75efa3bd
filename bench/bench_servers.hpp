// What the HTTP benchmarks share: the stand-in and the static C++ server on one folder, timing, and curl
// runs.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/build_settings.hpp"
#include "fixtures/https_stand_in.hpp"
#include "platform/http/test_routing.hpp"

namespace ov::bench {

// The Python stand-in (which also makes the certificates) and the static server, serving the same root.
struct Servers {
  test::HttpsStandIn stand_in{test::HttpsStandIn::Options{{}, false, std::nullopt}};
  test::ListeningProcess static_server{
      {OV_STATIC_SERVER, "--cert", (stand_in.cert_dir() / "server.pem").string(), "--key",
       (stand_in.cert_dir() / "server.key").string(), "--root", stand_in.root().string()},
      stand_in.root().parent_path() / "static-server.err"};

  // Routes the test host names to the given port.
  void route_to(uint16_t port) const {
    const auto& hosts = build_settings().trusted_hosts;
    http::testing::set_routing(
        {std::vector<std::string>(hosts.begin(), hosts.end()), port, stand_in.ca_file().string()});
  }
};

// A file of `size` bytes made of one random MiB repeated (nothing compresses on the way: no Accept-Encoding).
inline void write_big_file(const std::filesystem::path& path, uint64_t size) {
  std::string block(1 << 20, '\0');
  std::mt19937_64 gen(7);
  for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
    const uint64_t v = gen();
    std::memcpy(block.data() + i, &v, 8);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (uint64_t done = 0; done < size; done += block.size()) {
    out.write(block.data(), std::streamsize(std::min<uint64_t>(block.size(), size - done)));
  }
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a command to completion; answers its wall time in seconds, or a negative value when it failed.
inline double run_timed(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double took = seconds_since(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

}  // namespace ov::bench
