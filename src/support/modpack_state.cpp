// The modpack installs found on the machine, summed up and copied redacted into a support report's folder.
#include "support/modpack_state.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app_dirs.hpp"
#include "app/build_settings.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/format.hpp"
#include "support/redaction.hpp"
#include "support/system_info.hpp"

namespace ov::support {

namespace {

constexpr std::string_view kLocalManifest = ".ombrel-manifest.json";

struct ScanRoot {
  std::filesystem::path path;
  std::string label;
  bool app_data = false;
};

struct Install {
  std::filesystem::path path;
  std::vector<std::string> names;  // raw components below the root
};

// Owns an open directory stream.
class DirStream {
 public:
  explicit DirStream(DIR* dir) : dir_(dir) {}
  ~DirStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  DIR* get() const { return dir_; }
  explicit operator bool() const { return dir_ != nullptr; }

 private:
  DIR* dir_;
};

DirStream open_dir(const std::filesystem::path& path, int extra_flags = 0) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
  if (fd < 0) return DirStream(nullptr);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) ::close(fd);
  return DirStream(dir);
}

enum class EntryType { Unknown, Directory, Regular, Other };

// The entry's type as the listing gives it, links not followed; an unknown one is asked of the folder.
EntryType entry_type(DIR* dir, const dirent* entry) {
  switch (entry->d_type) {
    case DT_DIR:
      return EntryType::Directory;
    case DT_REG:
      return EntryType::Regular;
    case DT_UNKNOWN:
      break;
    default:
      return EntryType::Other;
  }
  struct stat st {};
  if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::Unknown;
  if (S_ISDIR(st.st_mode)) return EntryType::Directory;
  if (S_ISREG(st.st_mode)) return EntryType::Regular;
  return EntryType::Other;
}

bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls fn(name, type) for each entry but "." and ".."; a read error ends the listing.
template <class Fn>
void list_dir(const std::filesystem::path& path, Fn&& fn, int extra_flags = 0) {
  DirStream dir = open_dir(path, extra_flags);
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (is_dot_entry(entry->d_name)) continue;
    fn(std::string_view(entry->d_name), entry_type(dir.get(), entry), dir.get());
  }
}

bool exists_following_links(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool holds_local_manifest(const std::filesystem::path& folder) {
  struct stat st {};
  return ::stat((folder / kLocalManifest).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool named_current(const std::vector<std::string>& names) {
  return !names.empty() && names.back() == "current";
}

bool components_less(const Install& a, const Install& b) {
  return a.names < b.names;  // std::string compares bytes as unsigned
}

std::vector<Install> discover_installs(const ScanRoot& root) {
  struct Pending {
    std::filesystem::path path;
    std::vector<std::string> names;
  };
  std::vector<Install> installs;
  std::vector<Pending> stack{{root.path, {}}};
  while (!stack.empty()) {
    Pending item = std::move(stack.back());
    stack.pop_back();
    const std::size_t depth = item.names.size();
    if (depth >= 1) {
      const bool install = holds_local_manifest(item.path) || named_current(item.names) ||
                           (depth == 2 && root.app_data);
      if (install) {
        installs.push_back({std::move(item.path), std::move(item.names)});
        continue;
      }
      if (depth == 2) continue;
    }
    list_dir(item.path, [&](std::string_view name, EntryType type, DIR*) {
      if (type != EntryType::Directory) return;
      Pending child{item.path / std::string(name), item.names};
      child.names.emplace_back(name);
      stack.push_back(std::move(child));
    });
  }
  std::sort(installs.begin(), installs.end(), components_less);
  return installs;
}

std::vector<ScanRoot> scan_roots(const std::filesystem::path& app_data_dir,
                                 const std::optional<std::filesystem::path>& install_root) {
  std::vector<ScanRoot> roots{{app_data_dir / kModpacksFolder, "app-data", true}};
  if (install_root && fs::parent_of(*install_root) &&
      fs::path_components(*install_root) != fs::path_components(roots.front().path)) {
    roots.push_back({*install_root, "custom", false});
  }
  return roots;
}

nlohmann::json stats_json(const FileStats& stats) {
  return {{"bytes", stats.bytes}, {"files", stats.files}};
}

std::string joined_text(const std::vector<std::string>& names, std::string_view separator, bool as_components) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += separator;
    out += as_components ? component_text(names[i]) : text::to_lossy_utf8(names[i]);
  }
  return out;
}

// Copies each entry of `folder` whose text name passes `wanted` to staging/<prefix><name>; failures dropped.
// A folder that is a link is not listed, and linked entries are not copied. Each entry is opened in the
// folder that was listed, so a folder swapped for a link meanwhile yields nothing of where the link leads.
// Answers how many copies were made.
template <class Wanted>
std::size_t copy_matching(const std::filesystem::path& folder, const std::filesystem::path& staging,
                          const std::string& prefix, Wanted&& wanted,
                          const std::vector<std::filesystem::path>& paths) {
  std::size_t copies = 0;
  list_dir(
      folder,
      [&](std::string_view raw_name, EntryType, DIR* dir) {
        const std::string name = text::to_lossy_utf8(raw_name);
        if (!wanted(name)) return;
        const std::string raw(raw_name);
        fs::UniqueFd in(::openat(::dirfd(dir), raw.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (!in) return;
        if (copy_fd_redacted(in.get(), folder / raw, staging / (prefix + name), paths)) ++copies;
      },
      O_NOFOLLOW);
  return copies;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

nlohmann::json collect_install(const ScanRoot& root, const Install& install, const std::filesystem::path& staging,
                               const std::vector<std::filesystem::path>& paths, std::size_t& crash_report_copies) {
  const std::string prefix = "modpack-" + root.label + "-" + joined_text(install.names, "-", true);
  const std::string slug = install.names.size() >= 2 ? component_text(install.names.front()) : "global";
  const std::string version = install.names.empty() ? "" : component_text(install.names.back());

  const FileStats total = tree_file_stats(install.path);
  const FileStats mods = tree_file_stats(install.path / "mods");
  const FileStats assets = tree_file_stats(install.path / "assets" / "objects");

  const bool has_local = exists_following_links(install.path / kLocalManifest);
  const bool has_manifest = exists_following_links(install.path / "manifest.json");
  if (has_local) {
    (void)copy_file_redacted(install.path / kLocalManifest, staging / (prefix + "-local-install.json"), paths);
  }
  if (has_manifest) {
    (void)copy_file_redacted(install.path / "manifest.json", staging / (prefix + "-manifest.json"), paths);
  }
  copy_matching(
      install.path, staging, prefix + "-",
      [](std::string_view name) { return name.size() >= 10 && name.starts_with("hs_err_pid") && ends_with(name, ".log"); },
      paths);
  crash_report_copies += copy_matching(
      install.path / "crash-reports", staging, prefix + "-crash-",
      [](std::string_view name) { return name.size() >= 4 && (ends_with(name, ".txt") || ends_with(name, ".log")); },
      paths);

  return {{"assetObjects", stats_json(assets)},
          {"hasLocalInstallManifest", has_local},
          {"hasManifestJson", has_manifest},
          {"mods", stats_json(mods)},
          {"path", fs::path_to_lossy(install.path)},
          {"relativePath", joined_text(install.names, "/", false)},
          {"slug", slug},
          {"source", root.label},
          {"total", stats_json(total)},
          {"version", version}};
}

}  // namespace

FileStats tree_file_stats(const std::filesystem::path& folder) {
  FileStats stats;
  std::vector<std::filesystem::path> stack{folder};
  while (!stack.empty()) {
    const std::filesystem::path current = std::move(stack.back());
    stack.pop_back();
    list_dir(current, [&](std::string_view name, EntryType type, DIR* dir) {
      if (type == EntryType::Directory) {
        stack.push_back(current / std::string(name));
      } else if (type == EntryType::Regular) {
        struct stat st {};
        ++stats.files;
        if (::fstatat(::dirfd(dir), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
          stats.bytes += static_cast<std::uint64_t>(st.st_size);
        }
      }
    });
  }
  return stats;
}

std::string component_text(std::string_view component) {
  std::string out = text::to_lossy_utf8(component);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == ' ' || c == '/' || c == '\\'; }, '_');
  return out;
}

Status write_redacted_text(const std::filesystem::path& destination, std::string_view text,
                           const std::vector<std::filesystem::path>& redaction_paths) {
  auto write_error = [&] { return fail("Ecriture " + fs::path_to_lossy(destination) + ": " + last_os_error_text()); };
  const std::string redacted = redact_secrets(text, redaction_paths);
  fs::UniqueFd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out) return write_error();
  std::string_view rest(redacted);
  while (!rest.empty()) {
    ssize_t n = ::write(out.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return write_error();
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(out.release()) != 0) return write_error();
  return {};
}

ModpackStateOutcome collect_modpack_state(const std::filesystem::path& app_data_dir,
                                          const std::optional<std::filesystem::path>& install_root,
                                          const std::filesystem::path& staging,
                                          const std::vector<std::filesystem::path>& redaction_paths) {
  ModpackStateOutcome outcome;
  const std::vector<ScanRoot> roots = scan_roots(app_data_dir, install_root);
  nlohmann::json packs = nlohmann::json::array();
  nlohmann::json root_list = nlohmann::json::array();
  for (const ScanRoot& root : roots) {
    for (const Install& install : discover_installs(root)) {
      packs.push_back(collect_install(root, install, staging, redaction_paths, outcome.crash_report_copies));
    }
    root_list.push_back({{"exists", exists_following_links(root.path)},
                         {"path", fs::path_to_lossy(root.path)},
                         {"source", root.label}});
  }
  const nlohmann::json summary = {{"arch", kBuildArch},
                                  {"generatedAt", time::rfc3339_utc(std::chrono::system_clock::now())},
                                  {"launcherVersion", build_settings().version},
                                  {"packs", std::move(packs)},
                                  {"platform", "linux"},
                                  {"roots", std::move(root_list)}};
  const std::string text = summary.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  outcome.summary = write_redacted_text(staging / "modpack-state.json", text, redaction_paths);
  return outcome;
}

}  // namespace ov::support
