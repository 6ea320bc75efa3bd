// Throughput of sha256_file_hex on one file: prints the digest and MB/s (10^6 bytes per second).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "files/file_hash.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  struct stat st {};
  if (::stat(argv[1], &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  auto digest = ov::sha256_file_hex(argv[1]);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!digest) {
    std::fprintf(stderr, "%s\n", digest.error().text().c_str());
    return 1;
  }
  std::printf("%s %.1f MB/s (%.3f s)\n", digest->c_str(), static_cast<double>(st.st_size) / 1e6 / took.count(),
              took.count());
  return 0;
}
