// The modpack installs found on the machine, summed up and copied redacted into a support report's folder.
#include "support/modpack_state.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "support/report_names.hpp"
#include "support/report_source.hpp"
#include "support/system_info.hpp"
#ifdef OV_TEST_PROFILE
#include "support/report.hpp"
#endif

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

// A folder's name in the summary and for the test hook: below the app data directory for the app-data root,
// else the path.
std::string folder_name(const ScanRoot& root, const std::vector<std::string>& names,
                        std::string_view entry = {}) {
  const std::string relative = joined_name(names, entry);
  if (root.app_data) return joined_name({std::string(kModpacksFolder)}, relative);
  return fs::path_to_lossy(root.path) + (relative.empty() ? "" : "/") + relative;
}

#ifdef OV_TEST_PROFILE
void before_open(const ScanRoot& root, const std::vector<std::string>& names) {
  if (root.app_data) report_source_hook(folder_name(root, names));
}
#else
void before_open(const ScanRoot&, const std::vector<std::string>&) {}
#endif

// The name the source hook is given for an entry: only the app-data root's entries have one.
std::string hook_label(const ScanRoot& root, const std::vector<std::string>& names, std::string_view entry) {
  return root.app_data ? folder_name(root, names, entry) : std::string();
}

// What a state collection met on its way: the folders it did not follow because each is a link.
struct Walk {
  const ScanRoot& root;
  std::vector<std::string>& linked;

  // The folder `parts` below the open folder `dir`, itself `names` below the root; none when it cannot be
  // opened, and a link on the way is named.
  fs::UniqueFd open(int dir, const std::vector<std::string>& names,
                    const std::vector<std::string>& parts = {}) {
    if (dir < 0) return {};
    auto opened = open_source_folder(dir, parts);
    if (!opened) return {};
    if (opened->linked) {
      std::vector<std::string> path = names;
      path.insert(path.end(), parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(opened->link_depth));
      linked.push_back(folder_name(root, path));
    }
    return std::move(opened->fd);
  }
};

// A folder reached as above, opened for listing.
DirStream open_listing(const fs::UniqueFd& folder) {
  if (!folder) return DirStream(nullptr);
  fs::UniqueFd listing = open_for_listing(folder.get());
  DIR* stream = listing ? ::fdopendir(listing.get()) : nullptr;
  if (stream != nullptr) listing.release();
  return DirStream(stream);
}

enum class EntryType { Unknown, Directory, Regular, Link, Other };

// The entry's type as the listing gives it, links not followed; an unknown one is asked of the folder.
EntryType entry_type(DIR* dir, const dirent* entry) {
  switch (entry->d_type) {
    case DT_DIR:
      return EntryType::Directory;
    case DT_REG:
      return EntryType::Regular;
    case DT_LNK:
      return EntryType::Link;
    case DT_UNKNOWN:
      break;
    default:
      return EntryType::Other;
  }
  struct stat st {};
  if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::Unknown;
  if (S_ISDIR(st.st_mode)) return EntryType::Directory;
  if (S_ISREG(st.st_mode)) return EntryType::Regular;
  if (S_ISLNK(st.st_mode)) return EntryType::Link;
  return EntryType::Other;
}

bool is_dot_entry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls fn(name, type, dir) for each entry of an open folder but "." and ".."; a read error ends the listing.
template <class Fn>
void list_dir(const DirStream& dir, Fn&& fn) {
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

// `name` in an open folder exists, a link at that name followed.
bool exists_in(int dir, const char* name) {
  struct stat st {};
  return dir >= 0 && ::fstatat(dir, name, &st, 0) == 0;
}

bool holds_local_manifest(int dir) {
  struct stat st {};
  return dir >= 0 && ::fstatat(dir, kLocalManifest.data(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

bool named_current(const std::vector<std::string>& names) {
  return !names.empty() && names.back() == "current";
}

bool components_less(const Install& a, const Install& b) {
  return a.names < b.names;  // std::string compares bytes as unsigned
}

// Every folder is reached from the root's descriptor, so a folder swapped for a link leads nowhere; a link
// where an install could be is named.
std::vector<Install> discover_installs(Walk& walk, int root_fd) {
  const ScanRoot& root = walk.root;
  std::vector<Install> installs;
  std::vector<std::vector<std::string>> stack{{}};
  while (!stack.empty()) {
    std::vector<std::string> names = std::move(stack.back());
    stack.pop_back();
    const std::size_t depth = names.size();
    if (depth >= 1) before_open(root, names);
    fs::UniqueFd folder = walk.open(root_fd, {}, names);
    if (!folder) continue;
    if (depth >= 1) {
      const bool install = holds_local_manifest(folder.get()) || named_current(names) ||
                           (depth == 2 && root.app_data);
      if (install) {
        std::filesystem::path path = root.path;
        for (const auto& name : names) path /= name;
        installs.push_back({std::move(path), std::move(names)});
        continue;
      }
      if (depth == 2) continue;
    }
    list_dir(open_listing(folder), [&](std::string_view name, EntryType type, DIR*) {
      if (type != EntryType::Directory && type != EntryType::Link) return;
      std::vector<std::string> child = names;
      child.emplace_back(name);
      if (type == EntryType::Link) {
        walk.linked.push_back(folder_name(root, child));
      } else {
        stack.push_back(std::move(child));
      }
    });
  }
  std::sort(installs.begin(), installs.end(), components_less);
  return installs;
}

// The app data root is reached from the app data directory without following a link; the install root is
// the folder the player set.
fs::UniqueFd open_root(Walk& walk, const std::filesystem::path& app_data_dir) {
  if (!walk.root.app_data)
    return fs::UniqueFd(::open(walk.root.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  fs::UniqueFd app(::open(app_data_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  before_open(walk.root, {});
  if (!app) return {};
  auto opened = open_source_folder(app.get(), {std::string(kModpacksFolder)});
  if (!opened) return {};
  if (opened->linked) walk.linked.emplace_back(kModpacksFolder);
  return std::move(opened->fd);
}

// Regular files below an open folder; every subfolder reached from it without following a link.
FileStats tree_stats_at(int top) {
  FileStats stats;
  std::vector<std::vector<std::string>> stack{{}};
  while (!stack.empty()) {
    const std::vector<std::string> parts = std::move(stack.back());
    stack.pop_back();
    auto folder = open_source_folder(top, parts);
    if (!folder || !folder->fd) continue;
    list_dir(open_listing(folder->fd), [&](std::string_view name, EntryType type, DIR* dir) {
      if (type == EntryType::Directory) {
        std::vector<std::string> child = parts;
        child.emplace_back(name);
        stack.push_back(std::move(child));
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

// A copy's place in the staging folder: its name's report text, so that the archive can name it. Two copies
// of one text are one file, the later one's, as for installs that share a prefix.
std::filesystem::path staged_at(const std::filesystem::path& staging, const std::string& name) {
  return staging / report_name_text(name);
}

// Copies each entry of the open folder `dir` whose text name passes `wanted` to staging/<prefix><name>, as
// text; failures dropped. Linked entries are not copied. `folder` only names the sources in messages,
// `hook_folder` to the source hook (none when empty). Answers how many copies were made.
template <class Wanted>
std::size_t copy_matching(const DirStream& dir, const std::filesystem::path& folder,
                          std::string_view hook_folder, const std::filesystem::path& staging,
                          const std::string& prefix, Wanted&& wanted,
                          const std::vector<std::filesystem::path>& paths) {
  std::size_t copies = 0;
  list_dir(dir, [&](std::string_view raw_name, EntryType, DIR* stream) {
    const std::string name = text::to_lossy_utf8(raw_name);
    if (!wanted(name)) return;
    const std::string raw(raw_name);
    const std::string label = hook_folder.empty() ? std::string() : std::string(hook_folder) + "/" + raw;
    const std::filesystem::path destination = staged_at(staging, prefix + name);
    if (copy_source(::dirfd(stream), raw, folder / raw, destination, paths, label).status) ++copies;
  });
  return copies;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

nlohmann::json collect_install(Walk& walk, int root_fd, const Install& install,
                               const std::filesystem::path& staging,
                               const std::vector<std::filesystem::path>& paths,
                               std::size_t& crash_report_copies) {
  const ScanRoot& root = walk.root;
  const std::string prefix = "modpack-" + root.label + "-" + joined_text(install.names, "-", true);
  const std::string slug = install.names.size() >= 2 ? component_text(install.names.front()) : "global";
  const std::string version = install.names.empty() ? "" : component_text(install.names.back());

  // Everything below is read through this descriptor: a folder of the install turned into a link (mods/
  // included) counts and yields nothing, and is named.
  before_open(root, install.names);
  const fs::UniqueFd folder = walk.open(root_fd, {}, install.names);
  auto stats_below = [&](const std::vector<std::string>& parts) {
    const fs::UniqueFd at = walk.open(folder.get(), install.names, parts);
    return at ? tree_stats_at(at.get()) : FileStats{};
  };
  const FileStats total = stats_below({});
  const FileStats mods = stats_below({"mods"});
  const FileStats assets = stats_below({"assets", "objects"});

  const bool has_local = exists_in(folder.get(), kLocalManifest.data());
  const bool has_manifest = exists_in(folder.get(), "manifest.json");
  auto copy_named = [&](const std::string& name, const std::string& entry) {
    (void)copy_source(folder.get(), name, install.path / name, staged_at(staging, prefix + entry), paths,
                      hook_label(root, install.names, name));
  };
  if (has_local) copy_named(std::string(kLocalManifest), "-local-install.json");
  if (has_manifest) copy_named("manifest.json", "-manifest.json");
  copy_matching(
      open_listing(folder), install.path, hook_label(root, install.names, {}), staging, prefix + "-",
      [](std::string_view name) {
        return name.size() >= 10 && name.starts_with("hs_err_pid") && ends_with(name, ".log");
      },
      paths);
  const fs::UniqueFd reports = walk.open(folder.get(), install.names, {"crash-reports"});
  crash_report_copies += copy_matching(
      open_listing(reports), install.path / "crash-reports", hook_label(root, install.names, "crash-reports"),
      staging, prefix + "-crash-",
      [](std::string_view name) {
        return name.size() >= 4 && (ends_with(name, ".txt") || ends_with(name, ".log"));
      },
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
  const fs::UniqueFd top(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return top ? tree_stats_at(top.get()) : FileStats{};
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
    Walk walk{root, outcome.linked_folders};
    const fs::UniqueFd root_fd = open_root(walk, app_data_dir);
    for (const Install& install : discover_installs(walk, root_fd.get())) {
      packs.push_back(collect_install(walk, root_fd.get(), install, staging, redaction_paths,
                                      outcome.crash_report_copies));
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
