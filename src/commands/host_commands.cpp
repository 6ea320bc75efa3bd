#include "commands/host_commands.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "app/app_state.hpp"
#include "app/context.hpp"
#include "files/file_hash.hpp"
#include "files/path_confinement.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/process/spawn.hpp"
#include "platform/sysinfo/disk_space.hpp"
#include "platform/sysinfo/os_release.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace ov::commands {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kPickerTitle = "Choisir le dossier du modpack Ombrel Vale";

Result<stdfs::path> canonicalize(const stdfs::path& path) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return fail(last_os_error_text());
  return stdfs::path(real.get());
}

}  // namespace

std::string long_os_version(const ReleaseFiles& files) {
  return sysinfo::long_os_version(sysinfo::read_distribution(files));
}

PlatformInfo detect_platform_info(const ReleaseFiles& files) {
  PlatformInfo info;
  info.os = "linux";
#if defined(__x86_64__)
  info.arch = "x86_64";
#elif defined(__aarch64__)
  info.arch = "aarch64";
#else
  info.arch = "unknown";
#endif
  info.hardware_arch = info.arch;
  info.running_under_rosetta = false;
  info.platform = info.arch == "x86_64" ? "linux-x64" : "unknown";
  info.version = long_os_version(files);
  info.name = "Linux";
  info.supported = info.platform != "unknown";
  return info;
}

nlohmann::ordered_json platform_info_json(const PlatformInfo& info) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["os"] = info.os;
  doc["arch"] = info.arch;
  doc["hardwareArch"] = info.hardware_arch;
  doc["runningUnderRosetta"] = info.running_under_rosetta;
  doc["platform"] = info.platform;
  doc["version"] = info.version;
  doc["name"] = info.name;
  doc["supported"] = info.supported;
  return doc;
}

Result<std::uint64_t> check_disk_space_bytes(std::string_view path) {
  // The system would read the text only up to the NUL byte, and answer for another file.
  if (path.find('\0') != std::string_view::npos) return fail(os_error_text(EINVAL));
  stdfs::path absolute;
  if (!path.empty() && path.front() == '/') {
    absolute = stdfs::path(std::string(path));
  } else {
    std::unique_ptr<char, decltype(&::free)> cwd(::getcwd(nullptr, 0), &::free);
    if (!cwd) return fail(last_os_error_text());
    absolute = stdfs::path(cwd.get()) / std::string(path);
  }
  const stdfs::path existing = fs::nearest_existing_ancestor(absolute, fs::Follow::Links).value_or(absolute);
  const stdfs::path canonical = OV_TRY(canonicalize(existing));
  if (const std::optional<std::uint64_t> bytes = sysinfo::available_space_for_path(canonical)) return *bytes;
  return fail("Aucune information disque trouvee pour " + fs::path_to_lossy(canonical));
}

Status open_directory_path(const Context& ctx, std::string_view path) {
  const stdfs::path confined = OV_TRY(resolve_allowed_path(ctx, path, true));
  // Only folders: handing a file to xdg-open would run whatever its handler does with it.
  struct stat st {};
  if (::stat(confined.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail("Le dossier n'existe pas: " + std::string(path));
  }
  process::SpawnOptions options;
  options.argv = {"xdg-open", confined.native()};
  options.env = process::current_environment();
  options.out = process::Stdio::inherit();
  options.err = process::Stdio::inherit();
  const process::Completed done = OV_TRY(process::run(options));
  if (!done.status.success()) return fail("Impossible d'ouvrir le dossier " + std::string(path));
  return {};
}

Result<std::optional<std::string>> pick_directory_choice() {
  const std::string title_option = "--title=" + std::string(kPickerTitle);
  const std::vector<std::vector<std::string>> pickers = {
      {"zenity", "--file-selection", "--directory", title_option},
      {"kdialog", "--getexistingdirectory", ".", "--title", std::string(kPickerTitle)},
      {"yad", "--file-selection", "--directory", title_option},
  };
  const std::vector<std::string> env = process::current_environment();
  std::string failures;
  for (const std::vector<std::string>& argv : pickers) {
    process::SpawnOptions options;
    options.argv = argv;
    options.env = env;
    options.out = process::Stdio::capture();
    options.err = process::Stdio::capture();
    Result<process::Completed> done = process::run(options);
    if (!done) {
      if (!failures.empty()) failures += "; ";
      failures += argv[0] + ": " + done.error().text();
      continue;
    }
    const std::string out = text::to_lossy_utf8(done->out);
    const std::string_view chosen = text::trim(out);
    if (done->status.success()) {
      if (chosen.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::string(chosen));
    }
    // A picker that fails silently was cancelled by the player; one that says something is broken.
    if (chosen.empty()) return std::optional<std::string>();
  }
  return fail(
      "Selection de dossier native indisponible. Installez zenity/kdialog/yad ou utilisez le champ manuel. "
      "(" +
      failures + ")");
}

Result<std::string> calculate_sha256_hex(const Context& ctx, std::string_view path) {
  const Result<stdfs::path> app_dir = ctx.app_data_dir();
  if (!app_dir) return fail("app_data_dir unavailable: " + app_dir.error().text());
  const Result<stdfs::path> app_canonical = canonicalize(*app_dir);
  if (!app_canonical) return fail("Chemin app_data inaccessible: " + app_canonical.error().text());

  if (path.find('\0') != std::string_view::npos) return fail("Chemin inaccessible: " + os_error_text(EINVAL));
  const stdfs::path received{std::string(path)};
  std::optional<stdfs::path> to_hash;
  int missing_errno = 0;
  stdfs::path tested;
  struct stat st {};
  if (::stat(received.c_str(), &st) == 0) {
    const Result<stdfs::path> canonical = canonicalize(received);
    if (!canonical) return fail("Chemin inaccessible: " + canonical.error().text());
    tested = *canonical;
    to_hash = *canonical;
  } else {
    missing_errno = errno;
    const std::optional<stdfs::path> ancestor = fs::nearest_existing_ancestor(received, fs::Follow::Links);
    tested = ancestor ? canonicalize(*ancestor).value_or(*app_canonical) : *app_canonical;
  }
  if (!fs::starts_with_components(tested, *app_canonical)) {
    return fail("Chemin non autorisé pour le calcul SHA-256: " + std::string(path) +
                ". Le fichier doit être dans le répertoire du launcher.");
  }
  // A path that could not be examined is not opened later: a file or link put there since could lie outside.
  if (!to_hash) return fail(os_error_text(missing_errno));
  return sha256_regular_file_hex(*to_hash);
}

Result<nlohmann::ordered_json> app_paths(Context& ctx, const Args&) {
  return app_paths_json(OV_TRY(resolve_app_dirs(ctx)));
}

Result<nlohmann::ordered_json> detect_platform(Context&, const Args&) {
  return platform_info_json(detect_platform_info());
}

Result<nlohmann::ordered_json> check_disk_space(Context&, const Args& args) {
  const std::uint64_t bytes = OV_TRY(check_disk_space_bytes(args.path_request("request").path));
  return nlohmann::ordered_json(bytes);
}

Result<nlohmann::ordered_json> open_directory(Context& ctx, const Args& args) {
  OV_TRY_VOID(open_directory_path(ctx, args.path_request("request").path));
  return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> pick_directory(Context&, const Args&) {
  const std::optional<std::string> chosen = OV_TRY(pick_directory_choice());
  if (!chosen) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(*chosen);
}

Result<nlohmann::ordered_json> calculate_sha256(Context& ctx, const Args& args) {
  std::string hex = OV_TRY(calculate_sha256_hex(ctx, args.string("path")));
  return nlohmann::ordered_json(std::move(hex));
}

}  // namespace ov::commands
