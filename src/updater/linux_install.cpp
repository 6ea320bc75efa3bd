/*
 * Finds a tray library by testing for files, without loading any. TraySearch::host gathers the
 * inputs, tray_library_dirs turns them into an ordered folder list, and find_tray_library tries
 * the names in each folder. Searching takes its inputs as a value, so it can run on made-up ones.
 */
#include "updater/linux_install.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "java_runtime/java_paths.hpp"

namespace ov {

TraySearch TraySearch::host() {
  TraySearch search;
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An unreadable link leaves exe unset, which only drops the "../lib" folder from the search.
  if (!ec) search.exe = std::move(exe);
  if (const char* value = std::getenv("LD_LIBRARY_PATH")) search.ld_library_path = value;
  for (std::string_view dir : kSystemLibraryDirs) search.system_dirs.emplace_back(dir);
  return search;
}

std::vector<std::filesystem::path> tray_library_dirs(const TraySearch& search) {
  std::vector<std::filesystem::path> dirs;
  if (search.exe && search.exe->has_parent_path()) dirs.push_back(search.exe->parent_path() / ".." / "lib");
  if (search.ld_library_path) {
    std::string_view rest = *search.ld_library_path;
    while (true) {
      const std::size_t colon =
          static_cast<std::size_t>(std::find_if(rest.begin(), rest.end(), java_runtime::is_colon) - rest.begin());
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) dirs.emplace_back(entry);
      // Leaving here, before the removal, keeps colon + 1 from running past the end. "/a::/b"
      // yields "/a" and "/b"; the empty entry between them is skipped.
      if (colon == rest.size()) break;
      rest.remove_prefix(colon + 1);
    }
  }
  dirs.insert(dirs.end(), search.system_dirs.begin(), search.system_dirs.end());
  return dirs;
}

std::optional<std::filesystem::path> find_tray_library(const TraySearch& search) {
  for (const std::filesystem::path& dir : tray_library_dirs(search)) {
    for (std::string_view name : kTrayLibraryNames) {
      std::filesystem::path candidate = dir / name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0) return candidate;
    }
  }
  return std::nullopt;
}

bool appindicator_available(const TraySearch& search) {
  return find_tray_library(search).has_value();
}

}  // namespace ov
