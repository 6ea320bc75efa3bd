/*
 * Works out per-user directories by building paths only, without creating or checking them; each
 * step rests on the one before, so a missing home gives nullopt unless XDG_DATA_HOME decides.
 */
#include "app/app_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace ov {

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it knows no limit, hence the fallback size.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 even without an entry for the user; only found tells.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> user_data_dir() {
  // An empty or relative value is ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local/share";
}

std::optional<std::filesystem::path> app_data_dir(std::string_view identifier) {
  auto base = user_data_dir();
  if (!base) return std::nullopt;
  return *base / std::string(identifier);
}

std::filesystem::path managed_java_dir(const std::filesystem::path& app_data_dir) {
  return app_data_dir / kJavaFolder / "21";
}

}  // namespace ov
