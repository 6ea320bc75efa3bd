// The support report: logs, crash reports, the machine summary, the modpack state and the settings, redacted
// and packed into one zip archive in the app data directory.
#include "support/report.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "app/app_dirs.hpp"
#include "app/context.hpp"
#include "files/path_confinement.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/format.hpp"
#include "support/modpack_state.hpp"
#include "support/redaction.hpp"
#include "support/report_source.hpp"
#include "support/system_summary.hpp"

namespace ov::support {

namespace {

// Names taken within one second get "-2", "-3"... after the stamp.
constexpr int kNameAttempts = 1000;

// The JVM crash files a report takes, the newest: a JVM that fails at every start leaves one a start.
constexpr std::size_t kJvmCrashFiles = 5;

std::mutex& report_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string target() {
  return log::module_target("support");
}

std::string utc_stamp(std::chrono::system_clock::time_point tp) {
  const time::UtcTime t = time::utc_time(tp);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string numbered(const std::string& base, int attempt) {
  return attempt == 1 ? base : base + "-" + std::to_string(attempt);
}

// Creates the missing folders above `path` with mode 0700.
Status create_parents(const std::filesystem::path& path) {
  std::filesystem::path current;
  const std::vector<std::string> parts = fs::path_components(path);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    current /= parts[i];
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_os_error_text());
  }
  return {};
}

// A staging folder of this report alone, mode 0700.
Result<std::filesystem::path> create_staging(const std::filesystem::path& app_dir, const std::string& base) {
  OV_TRY_VOID(create_parents(app_dir / base));
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    std::filesystem::path path = app_dir / numbered(base, attempt);
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return fail(last_os_error_text());
  }
  return fail(os_error_text(EEXIST));
}

// The archive file, created exclusively and private from the start.
Result<std::filesystem::path> create_archive_file(const std::filesystem::path& app_dir, const std::string& base) {
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    std::filesystem::path path = app_dir / (numbered(base, attempt) + ".zip");
    fs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd) {
      (void)::fchmod(fd.get(), 0600);
      return path;
    }
    if (errno != EEXIST) return fail(last_os_error_text());
  }
  return fail(os_error_text(EEXIST));
}

class StagingRemoval {
 public:
  explicit StagingRemoval(std::filesystem::path path) : path_(std::move(path)) {}
  ~StagingRemoval() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  StagingRemoval(const StagingRemoval&) = delete;
  StagingRemoval& operator=(const StagingRemoval&) = delete;

 private:
  std::filesystem::path path_;
};

// Names of sources from the app data directory, for the lines of the summary; control characters shown as "?".
class NameList {
 public:
  void add(std::string_view label) {
    std::string line = text::to_lossy_utf8(label);
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    // A linked folder read by two steps is named once.
    if (std::find(names_.begin(), names_.end(), line) == names_.end()) names_.push_back(std::move(line));
  }
  bool empty() const { return names_.empty(); }
  std::size_t size() const { return names_.size(); }
  std::string lines(std::string_view heading) const {
    std::string out;
    for (const auto& name : names_) out += std::string(heading) + name + "\n";
    return out;
  }

 private:
  std::vector<std::string> names_;
};

// What the report leaves out because it is a link or not a regular file.
using Skipped = NameList;

// A folder below the app data directory; a missing app data directory is an absent folder.
Result<SourceFolder> open_folder_below(const std::filesystem::path& app_dir,
                                       const std::vector<std::string>& parts) {
  fs::UniqueFd app(::open(app_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!app) {
    if (errno == ENOENT) return SourceFolder{};
    return fail(last_os_error_text());
  }
  return open_source_folder(app.get(), parts);
}

// Copies the entry `raw` of an open folder: nothing when it is absent, a refusal without reading when it is a
// link. Anything but a regular file is listed as skipped; its copy then fails with the reason.
std::optional<Status> copy_entry(int dir_fd, const std::filesystem::path& app_dir,
                                 const std::vector<std::string>& parts, const std::string& raw,
                                 const std::filesystem::path& destination,
                                 const std::vector<std::filesystem::path>& paths, Skipped& skipped) {
  const std::string label = joined_name(parts, raw);
  SourceCopy copy = copy_source(dir_fd, raw, app_dir / label, destination, paths, label);
  if (copy.absent) return std::nullopt;
  if (copy.skipped) skipped.add(label);
  return std::move(copy.status);
}

// Entry names of an open folder whose text passes `wanted`, in listing order.
template <class Wanted>
Result<std::vector<std::string>> listed_names(int folder, std::string_view listing_error, Wanted&& wanted) {
  fs::UniqueFd listing = open_for_listing(folder);
  DIR* dir = listing ? ::fdopendir(listing.get()) : nullptr;
  if (dir == nullptr) return fail(std::string(listing_error) + last_os_error_text());
  listing.release();
  std::unique_ptr<DIR, int (*)(DIR*)> owned(dir, ::closedir);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return fail("Entree: " + last_os_error_text());
      break;
    }
    const std::string raw = entry->d_name;
    if (raw == "." || raw == ".." || !wanted(text::to_lossy_utf8(raw))) continue;
    names.push_back(raw);
  }
  return names;
}

// Orders entries of an open folder newest first by their own modification time (a link's, not its target's),
// equal times by name; an entry that cannot be looked at goes last.
void sort_newest_first(int folder, std::vector<std::string>& names) {
  struct Dated {
    timespec mtime;
    std::string name;
  };
  std::vector<Dated> dated;
  dated.reserve(names.size());
  for (auto& name : names) {
    struct stat st {};
    const bool seen = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    dated.push_back({seen ? st.st_mtim : timespec{}, std::move(name)});
  }
  std::sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec > b.mtime.tv_nsec;
    return a.name < b.name;
  });
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::move(dated[i].name);
}

// The sources one listing step copied, and how many more it left out for its bound.
struct Taken {
  NameList copied;
  std::size_t left_out = 0;
};

constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// Copies each entry of app_dir/<parts> whose text name passes `wanted` to staging/<prefix><name>. With a
// limit, the newest first until `limit` copies are made; the others are counted. A failed copy is a WARN
// line. A linked folder is listed as skipped, not read.
template <class Wanted>
Result<Taken> copy_listed(const std::filesystem::path& app_dir, const std::vector<std::string>& parts,
                          std::string_view listing_error, const std::filesystem::path& staging,
                          std::string_view prefix, std::string_view what, Wanted&& wanted,
                          const std::vector<std::filesystem::path>& paths, Skipped& skipped,
                          std::size_t limit = kUnbounded) {
  auto opened = open_folder_below(app_dir, parts);
  if (!opened) return fail(std::string(listing_error) + opened.error().text());
  if (opened->linked) {
    skipped.add(
        joined_name({parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(opened->link_depth)}));
    return Taken{};
  }
  if (!opened->fd) return Taken{};
  const int folder = opened->fd.get();
  std::vector<std::string> names = OV_TRY(listed_names(folder, listing_error, wanted));
  if (limit != kUnbounded) sort_newest_first(folder, names);
  Taken taken;
  for (const auto& raw : names) {
    if (taken.copied.size() == limit) {
      ++taken.left_out;
      continue;
    }
    auto result =
        copy_entry(folder, app_dir, parts, raw, staging / (std::string(prefix) + raw), paths, skipped);
    if (!result) continue;  // gone since the listing
    if (*result) {
      taken.copied.add(joined_name(parts, raw));
    } else {
      log::warn(target(), "Rapport support: {}{} ignoré ({})", what, text::to_lossy_utf8(raw),
                result->error().text());
    }
  }
  return taken;
}

// Copies app_dir/<parts>/<name> when it is there and no link stands on the way.
std::optional<Status> copy_single(const std::filesystem::path& app_dir, const std::vector<std::string>& parts,
                                  const std::string& name, const std::filesystem::path& destination,
                                  const std::vector<std::filesystem::path>& paths, Skipped& skipped) {
  auto opened = open_folder_below(app_dir, parts);
  // An unreadable folder is the listing step's to report, a linked one its to list.
  if (!opened || !opened->fd) return std::nullopt;
  return copy_entry(opened->fd.get(), app_dir, parts, name, destination, paths, skipped);
}

bool is_game_log(std::string_view name) {
  return (name.starts_with("minecraft-") || name.starts_with("latest")) && name.ends_with(".log");
}

bool is_crash_report(std::string_view name) {
  return name.ends_with(".txt") || name.ends_with(".log");
}

// The JVM's fatal-error file, which the launch sends to the logs folder.
bool is_jvm_crash_log(std::string_view name) {
  return name.starts_with("hs_err_") && name.ends_with(".log");
}

Result<SupportReportResult> build_locked(const Context& ctx, const ReportSources& sources) {
  auto app_dir_result = ctx.app_data_dir();
  if (!app_dir_result) return fail("Dossier app_data inaccessible: " + app_dir_result.error().text());
  const std::filesystem::path app_dir = std::move(*app_dir_result);

  std::optional<std::filesystem::path> install_root;
  if (auto root = read_install_root(ctx)) install_root = std::filesystem::path(*root);
  const std::vector<std::filesystem::path> paths = launcher_data_paths(app_dir, install_root);

  auto staging_result = create_staging(app_dir, "support-staging-" + utc_stamp(sources.now()));
  if (!staging_result) return fail("Creation dossier de staging: " + staging_result.error().text());
  const std::filesystem::path staging = std::move(*staging_result);
  StagingRemoval removal(staging);

  SupportReportResult result;
  Skipped skipped;
  if (auto copy = copy_single(app_dir, {std::string(kLogsFolder)}, "launcher.log", staging / "launcher.log",
                              paths, skipped)) {
    if (!*copy) log::warn(target(), "Rapport support: launcher.log ignoré ({})", copy->error().text());
    result.includes_launcher_logs = copy->has_value();
  }
  const Taken game_logs =
      OV_TRY(copy_listed(app_dir, {std::string(kLogsFolder)}, "Lecture dossier logs: ", staging, "", "log ",
                         is_game_log, paths, skipped));
  const Taken crash_reports =
      OV_TRY(copy_listed(app_dir, {"game", "crash-reports"}, "Lecture dossier crash: ", staging, "crash_",
                         "crash report ", is_crash_report, paths, skipped));
  const Taken jvm_crashes =
      OV_TRY(copy_listed(app_dir, {std::string(kLogsFolder)}, "Lecture dossier logs: ", staging, "",
                         "crash report ", is_jvm_crash_log, paths, skipped, kJvmCrashFiles));
  result.includes_minecraft_logs = !game_logs.copied.empty();
  result.includes_crash_reports = !crash_reports.copied.empty() || !jvm_crashes.copied.empty();
  // Before the summary, which lists what was skipped; a failed copy is ignored.
  (void)copy_single(app_dir, {}, "settings.json", staging / "launcher-settings.json", paths, skipped);

  // The installs' own crash reports are copied beside their state; a failed state file is ignored. Before the
  // summary too, which names the folders it did not follow.
  const ModpackStateOutcome state = collect_modpack_state(app_dir, install_root, staging, paths);
  if (state.crash_report_copies > 0) result.includes_crash_reports = true;
  for (const auto& folder : state.linked_folders) skipped.add(folder);

  std::string summary = system_summary_text(sources.machine, ctx.settings().version, sources.now()) +
                        jvm_crashes.copied.lines("Plantage JVM inclus : ");
  if (jvm_crashes.left_out > 0) {
    summary += fmt::format("Plantages JVM plus anciens non inclus : {}\n", jvm_crashes.left_out);
  }
  summary += skipped.lines("Ignoré (lien ou fichier non régulier) : ");
  auto written = write_redacted_text(staging / "system-info.txt", summary, paths);
  if (!written) return fail("Ecriture infos systeme: " + written.error().text());

  auto archive_result = create_archive_file(app_dir, "ombrel-support-" + utc_stamp(sources.now()));
  if (!archive_result) return fail("Creation zip: " + archive_result.error().text());
  const std::filesystem::path archive = std::move(*archive_result);
  result.file_count = OV_TRY(write_report_archive(archive, staging, sources.now));
  (void)::chmod(archive.c_str(), 0600);

  struct stat st {};
  result.total_size_bytes = ::stat(archive.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  result.zip_path = fs::path_to_lossy(archive);
  return result;
}

}  // namespace

nlohmann::ordered_json to_json(const SupportReportResult& result) {
  nlohmann::ordered_json out;
  out["zipPath"] = result.zip_path;
  out["fileCount"] = result.file_count;
  out["totalSizeBytes"] = result.total_size_bytes;
  out["includesLauncherLogs"] = result.includes_launcher_logs;
  out["includesMinecraftLogs"] = result.includes_minecraft_logs;
  out["includesCrashReports"] = result.includes_crash_reports;
  out["includesSystemInfo"] = result.includes_system_info;
  return out;
}

std::vector<std::filesystem::path> launcher_data_paths(const std::filesystem::path& app_data_dir,
                                                       const std::optional<std::filesystem::path>& install_root) {
  std::vector<std::filesystem::path> paths{app_data_dir, app_data_dir / kLogsFolder, app_data_dir / "game",
                                           app_data_dir / kModpacksFolder};
  if (install_root) paths.push_back(*install_root);
  return paths;
}

Result<SupportReportResult> build_support_report(const Context& ctx, const ReportSources& sources) {
  std::lock_guard<std::mutex> lock(report_mutex());
  return build_locked(ctx, sources);
}

#ifdef OV_TEST_PROFILE
namespace {
std::function<void(std::string_view)>& source_hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}
}  // namespace

void set_report_source_hook(std::function<void(std::string_view)> hook) {
  std::lock_guard<std::mutex> lock(report_mutex());
  source_hook() = std::move(hook);
}

void report_source_hook(std::string_view label) {
  if (source_hook()) source_hook()(label);
}
#endif

}  // namespace ov::support
