// How the running launcher was installed, the install marker, and the install location answer.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace ov {

class Context;

inline constexpr std::string_view kPackageName = "ombrel-vale-launcher";
inline constexpr std::string_view kInstallMarkerFileName = ".ombrel-install.json";
inline constexpr std::string_view kDefaultVersion = "0.0.0";

// Where the probes look. The defaults are the host's; tests point them at fixtures.
struct InstallHost {
  std::filesystem::path self_exe = "/proc/self/exe";
  std::filesystem::path dpkg_info_dir = "/var/lib/dpkg/info";
  std::filesystem::path rpm_db_dir = "/var/lib/rpm";
  // A hung package database must not hold up its caller: past this the query is killed and counts as no.
  std::chrono::milliseconds rpm_limit{10'000};
};

struct InstallProbe {
  std::filesystem::path executable;  // empty when it cannot be read
  std::optional<std::filesystem::path> appimage;
  bool appimage_is_type2 = false;
  bool dpkg_listed = false;
  bool rpm_installed = false;
};

struct AppImageInstall {
  std::filesystem::path path;
};
struct DebInstall {};
struct RpmInstall {};
struct PortableInstall {};
using InstallKind = std::variant<AppImageInstall, DebInstall, RpmInstall, PortableInstall>;

enum class PackageKind { Deb, Rpm };
struct AutomaticUpdate {
  std::filesystem::path appimage;
};
struct PackageHandoff {
  PackageKind kind;
};
struct ManualUpdate {};
using UpdateMode = std::variant<AutomaticUpdate, PackageHandoff, ManualUpdate>;

struct InstallMetadata {
  std::string install_type;
  std::string install_date;
  std::string version;
};

struct InstallLocation {
  std::string install_type;
  std::string install_dir;
  std::string binary_path;
  bool is_standard_location = false;
  std::string version;
  std::string install_date;
};

// The running executable as the system reports it; the system's error text when it cannot be read.
Result<std::filesystem::path> current_executable(const InstallHost& host = {});

// ELF magic in bytes 0-3 and the type-2 AppImage magic in bytes 8-10.
bool is_appimage_type2(const std::filesystem::path& path);

// Every probe, in order: executable, APPIMAGE, dpkg list file, RPM query (only when the RPM database exists).
InstallProbe detect_package_manager_install(const InstallHost& host = {});
InstallKind classify_install_kind(const InstallProbe& probe);

// "appimage", "deb", "rpm", "portable"
std::string_view kind_type_name(const InstallKind& kind);
// "linux-x64", "linux-deb", "linux-rpm", "linux-x64"
std::string_view kind_platform_value(const InstallKind& kind);
UpdateMode kind_update_mode(const InstallKind& kind);

// The type name the host probes give for an executable at this path.
std::string install_type_name(const std::filesystem::path& executable, const InstallHost& host = {});
// The platform value and the update mode of the running launcher, probed afresh. An AppImage counts as
// Manual unless the executable lies inside APPDIR: a program started from an AppImage inherits APPIMAGE.
std::string update_platform_name(const InstallHost& host = {});
UpdateMode update_mode_for_install(const InstallHost& host = {});

// The marker in the app data directory; nothing without a per-user data directory.
std::optional<std::filesystem::path> install_metadata_path(const Context& ctx);

// Pretty-printed with two spaces, the three members in order, no final line break.
std::string install_metadata_text(const InstallMetadata& metadata);
// An object with the three string members (others ignored, none twice) or an array of exactly three strings.
std::optional<InstallMetadata> parse_install_metadata(std::string_view text);

// Writes the marker for an executable in `dir`, in place; every failure is ignored.
void write_install_metadata(const Context& ctx, const std::filesystem::path& dir, std::string_view version,
                            const InstallHost& host = {});

// The start-up steps: moves a marker left beside the executable into the app data directory, then rewrites
// the marker for the running executable and the configured version. It probes the package databases, so
// start-up runs it off the main thread.
void refresh_install_marker(const Context& ctx, const InstallHost& host = {});
// refresh_install_marker on the blocking pool, for the setup hook: a hung rpm cannot hold up start-up.
void start_install_marker_refresh(Context& ctx);

// The version, or kDefaultVersion when it is empty.
std::string version_or_default(std::string_view version);

InstallLocation describe_install_location(const Context& ctx, std::string_view version,
                                          const InstallHost& host = {});
// Keys in the record's order.
nlohmann::ordered_json install_location_json(const InstallLocation& location);

}  // namespace ov
