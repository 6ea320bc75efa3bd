/*
 * Works out how the running launcher was installed, which update that allows, and keeps a small
 * JSON marker of the result in the app data directory. A probe gathers the facts from the
 * environment, the file system and the package databases; a classification that touches nothing
 * outside turns them into a kind, and the kind is mapped to names, a download platform and an
 * update mode. The marker refresh deals with a marker left beside the executable before writing
 * the current one, and the location report reads the marker back. Most failures end as a fallback,
 * such as "portable", "unknown" or an unwritten marker, not as an error.
 */
#include "updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/context.hpp"
#include "files/settings_file.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/json/json_util.hpp"
#include "platform/json/unique_keys.hpp"
#include "platform/os_error.hpp"
#include "platform/process/spawn.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/format.hpp"

namespace ov {

namespace {

// Meant to match whole path components: /opt/launcher lies under /opt, /optional/launcher does
// not.
bool lies_under(const std::filesystem::path& path, std::string_view prefix) {
  return fs::starts_with_components(path, std::filesystem::path(std::string(prefix)));
}

bool in_system_prefix(const std::filesystem::path& path) {
  return lies_under(path, "/usr/bin") || lies_under(path, "/usr/local/bin") || lies_under(path, "/opt");
}

// A failed lookup becomes the empty path, which callers test for and which lies under no system
// prefix.
std::filesystem::path read_executable(const InstallHost& host) {
  return current_executable(host).value_or(std::filesystem::path());
}

// The AppImage runtime sets APPDIR, the mounted image, for the program it starts; any later child inherits
// APPIMAGE too, but runs from elsewhere.
bool runs_inside_appdir(const std::filesystem::path& executable) {
  const char* appdir = std::getenv("APPDIR");
  if (appdir == nullptr || *appdir == '\0' || executable.empty()) return false;
  const std::filesystem::path dir(appdir);
  // The executable's path comes from the system with links resolved, while APPDIR may reach the
  // mount through one. The plain comparison is tried first, then the canonical directory.
  if (lies_under(executable, dir.string())) return true;
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(dir, ec);
  return !ec && lies_under(executable, canonical.string());
}

// stat follows links, so a link to a regular file counts; a path that cannot be examined counts as
// absent.
bool is_regular_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// True only if rpm ran, ended within the limit and exited with success. A missing rpm or one that
// hangs thus reads as "not installed".
bool rpm_query(const InstallHost& host) {
  process::SpawnOptions options;
  options.argv = {"rpm", "-q", std::string(kPackageName)};
  options.env = process::current_environment();
  const Result<process::Completed> done = process::run(options, host.rpm_limit);
  return done && !done->status.timed_out && done->status.success();
}

// Invalid UTF-8 gives the same answer as an unreadable file, so callers have one case to handle.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = fs::read_file(path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Through a temporary sibling and a rename: "get_install_location" may read the marker while it is refreshed.
void write_marker(const std::filesystem::path& path, std::string_view bytes) {
  (void)write_file_if_changed_atomic(path, bytes);
}

}  // namespace

Result<std::filesystem::path> current_executable(const InstallHost& host) {
  std::string target(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink(host.self_exe.c_str(), target.data(), target.size());
    if (n < 0) return fail(last_os_error_text());
    // readlink cuts a long target silently and adds no terminator. A result that fills the buffer
    // may have been cut, so it is read again at twice the size: 4096, then 8192.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(target);
    }
    target.resize(target.size() * 2);
  }
}

bool is_appimage_type2(const std::filesystem::path& path) {
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  unsigned char head[11];
  std::size_t got = 0;
  // A read may return fewer bytes than asked or be interrupted. The loop ends only with all 11
  // bytes filled, so the comparison never sees unset ones; a shorter file is simply no match.
  while (got < sizeof head) {
    const ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return head[0] == 0x7F && head[1] == 0x45 && head[2] == 0x4C && head[3] == 0x46 && head[8] == 0x41 &&
         head[9] == 0x49 && head[10] == 0x02;
}

// May start a process and wait for it up to the host's rpm limit, and nothing is cached: each call
// probes anew.
InstallProbe detect_package_manager_install(const InstallHost& host) {
  InstallProbe probe;
  probe.executable = read_executable(host);
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) {
    probe.appimage = std::filesystem::path(appimage);
    probe.appimage_is_type2 = is_appimage_type2(*probe.appimage);
  }
  probe.dpkg_listed = is_regular_at(host.dpkg_info_dir / (std::string(kPackageName) + ".list"));
  // The directory test comes first so that systems without an rpm database never start rpm.
  probe.rpm_installed = is_dir_at(host.rpm_db_dir) && rpm_query(host);
  return probe;
}

// The order matters. An AppImage wins over any package, and the package facts count only for an
// executable in a system prefix: a copy in a home folder stays portable even where the deb is
// installed as well.
InstallKind classify_install_kind(const InstallProbe& probe) {
  if (probe.appimage && probe.appimage_is_type2) return AppImageInstall{*probe.appimage};
  if (in_system_prefix(probe.executable)) {
    if (probe.dpkg_listed) return DebInstall{};
    if (probe.rpm_installed) return RpmInstall{};
  }
  return PortableInstall{};
}

// Indexed by the variant's position, so this table and the one below must follow the order of
// InstallKind's alternatives.
std::string_view kind_type_name(const InstallKind& kind) {
  static constexpr std::string_view kNames[] = {"appimage", "deb", "rpm", "portable"};
  return kNames[kind.index()];
}

// AppImage and portable installs share one download, hence the repeated value.
std::string_view kind_platform_value(const InstallKind& kind) {
  static constexpr std::string_view kValues[] = {"linux-x64", "linux-deb", "linux-rpm", "linux-x64"};
  return kValues[kind.index()];
}

UpdateMode kind_update_mode(const InstallKind& kind) {
  // Carries the path APPIMAGE gave, the image file itself, since the running executable lies
  // inside the mount.
  if (const auto* appimage = std::get_if<AppImageInstall>(&kind)) return AutomaticUpdate{appimage->path};
  if (std::holds_alternative<DebInstall>(kind)) return PackageHandoff{PackageKind::Deb};
  if (std::holds_alternative<RpmInstall>(kind)) return PackageHandoff{PackageKind::Rpm};
  return ManualUpdate{};
}

// Classifies a path other than the running one by swapping it into the probe. The APPIMAGE and
// package facts remain those of this process and machine.
std::string install_type_name(const std::filesystem::path& executable, const InstallHost& host) {
  InstallProbe probe = detect_package_manager_install(host);
  probe.executable = executable;
  return std::string(kind_type_name(classify_install_kind(probe)));
}

std::string update_platform_name(const InstallHost& host) {
  return std::string(kind_platform_value(classify_install_kind(detect_package_manager_install(host))));
}

UpdateMode update_mode_for_install(const InstallHost& host) {
  const InstallProbe probe = detect_package_manager_install(host);
  UpdateMode mode = kind_update_mode(classify_install_kind(probe));
  // APPIMAGE may be inherited from another AppImage, for instance a terminal that started this
  // program. Without this test the update would be aimed at that other program's file.
  if (std::holds_alternative<AutomaticUpdate>(mode) && !runs_inside_appdir(probe.executable)) return ManualUpdate{};
  return mode;
}

std::optional<std::filesystem::path> install_metadata_path(const Context& ctx) {
  const Result<std::filesystem::path> dir = ctx.app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / std::string(kInstallMarkerFileName);
}

// The keys must match those parse_install_metadata looks up; the ordered object writes them in
// this order.
std::string install_metadata_text(const InstallMetadata& metadata) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["install_type"] = metadata.install_type;
  doc["install_date"] = metadata.install_date;
  doc["version"] = metadata.version;
  return json::dump_pretty(doc);
}

// Reads two shapes: an object with the three keys, or an array of exactly three strings in the
// order type, date, version. One missing or non-string value rejects the whole marker; further
// object keys are ignored.
std::optional<InstallMetadata> parse_install_metadata(std::string_view text) {
  const Result<nlohmann::json> doc = json::parse_unique_keys(text);
  if (!doc) return std::nullopt;
  InstallMetadata out;
  // Array positions and kKeys both index this table, so the three orders must agree.
  std::string* fields[] = {&out.install_type, &out.install_date, &out.version};
  if (doc->is_array()) {
    if (doc->size() != 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
      if (!(*doc)[i].is_string()) return std::nullopt;
      *fields[i] = (*doc)[i].get<std::string>();
    }
    return out;
  }
  if (!doc->is_object()) return std::nullopt;
  static constexpr const char* kKeys[] = {"install_type", "install_date", "version"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto it = doc->find(kKeys[i]);
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    *fields[i] = it->get<std::string>();
  }
  return out;
}

void write_install_metadata(const Context& ctx, const std::filesystem::path& dir, std::string_view version,
                            const InstallHost& host) {
  InstallMetadata metadata;
  // Only the path's prefix is examined, so "placeholder" need not exist; it stands for a program
  // in `dir`.
  metadata.install_type = install_type_name(dir / "placeholder", host);
  metadata.install_date = time::rfc3339_utc(std::chrono::system_clock::now());
  metadata.version = std::string(version);
  const std::string bytes = install_metadata_text(metadata);
  const std::optional<std::filesystem::path> path = install_metadata_path(ctx);
  // Without a data directory nothing is written and the caller is not told.
  if (!path) return;
  (void)fs::create_dir_all(path->parent_path());
  write_marker(*path, bytes);
}

// Looks beside the executable first, then writes the marker with the present type, time and
// version. With no known executable folder, neither step happens.
void refresh_install_marker(const Context& ctx, const InstallHost& host) {
  const std::filesystem::path executable = read_executable(host);
  const std::optional<std::filesystem::path> exe_dir =
      executable.empty() ? std::nullopt : fs::parent_of(executable);
  if (exe_dir && !exe_dir->empty()) {
    const std::filesystem::path former = *exe_dir / std::string(kInstallMarkerFileName);
    if (exists_at(former)) {
      // A marker already in the data directory wins; the one beside the executable is copied only
      // when none is there.
      if (const auto path = install_metadata_path(ctx); path && !exists_at(*path)) {
        (void)fs::create_dir_all(path->parent_path());
        if (const auto text = read_utf8_file(former)) write_marker(*path, *text);
      }
      ::unlink(former.c_str());
    }
  }
  const std::string version = version_or_default(ctx.settings().version);
  if (exe_dir && !exe_dir->empty()) write_install_metadata(ctx, *exe_dir, version, host);
}

// Runs in the background because the refresh may wait for rpm and writes files.
void start_install_marker_refresh(Context& ctx) {
  // The pool belongs to the context and finishes its jobs before the context's other members go.
  ctx.blocking().spawn([&ctx] { refresh_install_marker(ctx); });
}

std::string version_or_default(std::string_view version) {
  return version.empty() ? std::string(kDefaultVersion) : std::string(version);
}

// Without an executable path the answer stops at the version and an "unknown" type.
InstallLocation describe_install_location(const Context& ctx, std::string_view version,
                                          const InstallHost& host) {
  InstallLocation out;
  out.version = std::string(version);
  const std::filesystem::path executable = read_executable(host);
  if (executable.empty()) {
    out.install_type = "unknown";
    return out;
  }
  out.binary_path = fs::path_to_lossy(executable);
  const std::optional<std::filesystem::path> parent = fs::parent_of(executable);
  const bool has_parent = parent && !parent->empty();
  if (has_parent) out.install_dir = fs::path_to_lossy(*parent);

  bool standard = lies_under(executable, "/usr/bin/") || lies_under(executable, "/usr/local/bin/") ||
                  lies_under(executable, "/opt/");
  // Tried only when no system folder matched. With HOME=/home/u, /home/u/.local/bin/launcher is
  // standard.
  if (const char* home = std::getenv("HOME"); !standard && home && text::is_valid_utf8(home)) {
    standard = fs::starts_with_components(executable, std::filesystem::path(home) / ".local/bin");
  }
  out.is_standard_location = standard;
  // Independent of the flag above: a program in ~/.local/bin is in a standard place and can still
  // be "portable".
  out.install_type = install_type_name(executable, host);

  std::optional<std::string> text;
  if (const auto path = install_metadata_path(ctx)) text = read_utf8_file(*path);
  // The marker beside the executable is a fallback for one that cannot be read, not for one that
  // does not parse: the latter gives an "unknown" date.
  if (!text && has_parent) text = read_utf8_file(*parent / std::string(kInstallMarkerFileName));
  const std::optional<InstallMetadata> metadata = text ? parse_install_metadata(*text) : std::nullopt;
  out.install_date = metadata ? metadata->install_date : "unknown";
  return out;
}

// These keys are camelCase, unlike the marker's, so parse_install_metadata cannot read this
// object.
nlohmann::ordered_json install_location_json(const InstallLocation& location) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["installType"] = location.install_type;
  doc["installDir"] = location.install_dir;
  doc["binaryPath"] = location.binary_path;
  doc["isStandardLocation"] = location.is_standard_location;
  doc["version"] = location.version;
  doc["installDate"] = location.install_date;
  return doc;
}

}  // namespace ov
