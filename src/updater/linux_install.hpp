// Host facts of the Linux install that start-up needs: whether a tray library can be found.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// In the order they are tried within each folder.
inline constexpr std::array<std::string_view, 4> kTrayLibraryNames = {
    "libayatana-appindicator3.so.1", "libappindicator3.so.1", "libayatana-appindicator3.so",
    "libappindicator3.so"};

inline constexpr std::array<std::string_view, 7> kSystemLibraryDirs = {"/usr/lib/x86_64-linux-gnu",
                                                                       "/lib/x86_64-linux-gnu",
                                                                       "/usr/lib64",
                                                                       "/lib64",
                                                                       "/usr/lib",
                                                                       "/lib",
                                                                       "/usr/local/lib"};

// Where the tray library is looked for; host() reads the running executable and LD_LIBRARY_PATH.
struct TraySearch {
  std::optional<std::filesystem::path> exe;
  std::optional<std::string> ld_library_path;
  std::vector<std::filesystem::path> system_dirs;

  static TraySearch host();
};

// "<exe folder>/../lib", then each non-empty LD_LIBRARY_PATH entry, then the system folders.
std::vector<std::filesystem::path> tray_library_dirs(const TraySearch& search);

// The first candidate that exists (links followed); a path that cannot be examined counts as missing.
std::optional<std::filesystem::path> find_tray_library(const TraySearch& search = TraySearch::host());

// Loads nothing; the shell loads the library when it builds the tray.
bool appindicator_available(const TraySearch& search = TraySearch::host());

}  // namespace ov
