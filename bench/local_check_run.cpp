// The no-op local install check as a process of its own, spawned by local_check_bench the way find is.
// Usage: local_check_run <install root> <file list>, the list holding "path\tsha256\tsize" lines: the
// manifest's fields the check reads (the launcher holds its manifest already). Exits 0 when the install is
// valid and no file was hashed.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "files/file_hash.hpp"
#include "sync/local_install_check.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // The list mapped, not read: the launcher holds its manifest without reading one.
  const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return 2;
  const auto length = static_cast<std::size_t>(st.st_size);
  void* mapped = length == 0 ? nullptr : ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (mapped == MAP_FAILED) return 2;
  ov::ModpackManifest manifest;
  manifest.id = "bench";
  manifest.version = "1.0.0";
  std::string_view rest(static_cast<const char*>(mapped), length);
  manifest.files.reserve(static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n')));
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string_view::npos || b == std::string_view::npos) return 2;
    ov::ManifestFile& f = manifest.files.emplace_back();
    f.path = line.substr(0, a);
    f.sha256 = line.substr(a + 1, b - a - 1);
    if (std::from_chars(line.data() + b + 1, line.data() + line.size(), f.size).ec != std::errc()) return 2;
  }
  std::atomic<std::uint64_t> hashed{0};
  ov::HashParallelSeams seams;
  seams.hash_file = [&](const std::filesystem::path& p, std::atomic<std::uint64_t>* counter) {
    hashed += 1;
    return ov::sha256_file_hex(p, counter);
  };
  auto report =
      ov::check_local_install(argv[1], manifest, "linux-x64", ov::PerformanceProfile::Standard, true, {}, seams);
  // The launcher holds its manifest on after a check: freeing it here would be no part of the check.
  std::_Exit(report && report->valid && hashed.load() == 0 ? 0 : 1);
}
