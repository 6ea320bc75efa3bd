// The support report: logs, crash reports, the machine summary, the modpack state and the settings, redacted
// and packed into one zip archive in the app data directory.
#include "support/report.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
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
#include "platform/time/format.hpp"
#include "support/modpack_state.hpp"
#include "support/report_collect.hpp"
#include "support/system_summary.hpp"

namespace ov::support {

namespace {

// Names taken within one second get "-2", "-3"... after the stamp.
constexpr int kNameAttempts = 1000;

// Held for a whole report build and while the test hook is replaced. It is not recursive, so code
// running inside a build must not lock it again.
std::mutex& report_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string target() {
  return log::module_target("support");
}

// Zero padding keeps the width fixed, so names sort by time: 7 March 2024, 09:05:02 UTC gives
// 20240307-090502. The stamp is only precise to the second, so callers pass it on to `numbered`.
std::string utc_stamp(std::chrono::system_clock::time_point tp) {
  const time::UtcTime t = time::utc_time(tp);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Attempt 1 gives the bare base and attempt 2 gives "base-2"; there is no "-1".
std::string numbered(const std::string& base, int attempt) {
  return attempt == 1 ? base : base + "-" + std::to_string(attempt);
}

// Creates the missing folders above `path` with mode 0700.
Status create_parents(const std::filesystem::path& path) {
  std::filesystem::path current;
  const std::vector<std::string> parts = fs::path_components(path);
  // The last component is left out, so for a/b/c only a and a/b are made. Writing i + 1 < size,
  // not i < size - 1, also keeps an empty list from wrapping around.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    current /= parts[i];
    // EEXIST is the normal case for folders already there. It also comes back for a plain file of
    // that name, and then the mkdir below it fails.
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return fail(last_os_error_text());
  }
  return {};
}

// A staging folder of this report alone, mode 0700.
Result<std::filesystem::path> create_staging(const std::filesystem::path& app_dir, const std::string& base) {
  // The base name only serves as the last component that `create_parents` drops; what gets created
  // is `app_dir` and whatever is missing above it.
  OV_TRY_VOID(create_parents(app_dir / base));
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    std::filesystem::path path = app_dir / numbered(base, attempt);
    // mkdir both tests and claims the name in one call, so an existing folder is never reused.
    // Only EEXIST moves on to the next number; another error would just repeat.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return fail(last_os_error_text());
  }
  return fail(os_error_text(EEXIST));
}

// The archive file, created exclusively and private from the start.
Result<std::filesystem::path> create_archive_file(const std::filesystem::path& app_dir, const std::string& base) {
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    std::filesystem::path path = app_dir / (numbered(base, attempt) + ".zip");
    // O_EXCL makes open fail on an existing name, even a symbolic link, so no earlier archive is
    // overwritten. The umask can only take bits away from 0600, and the fchmod below sets the mode
    // exactly.
    fs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd) {
      (void)::fchmod(fd.get(), 0600);
      return path;
    }
    if (errno != EEXIST) return fail(last_os_error_text());
  }
  return fail(os_error_text(EEXIST));
}

// Ties the staging folder to the scope of `build_locked`, so it goes on success and on each early
// return. Copying is deleted because a copy would remove the folder when it ended, while the
// original still needed it.
class StagingRemoval {
 public:
  explicit StagingRemoval(std::filesystem::path path) : path_(std::move(path)) {}
  ~StagingRemoval() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which matters in a
    // destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  StagingRemoval(const StagingRemoval&) = delete;
  StagingRemoval& operator=(const StagingRemoval&) = delete;

 private:
  std::filesystem::path path_;
};

// Accepts latest.log and minecraft-1.log but not latest.log.gz. launcher.log doesn't match either;
// it is copied on its own.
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

// This list and `kJvmCrashLogs` read the same folder, but no name can pass both filters, so a file
// is not taken twice.
const Listing kGameLogs{{std::string(kLogsFolder)}, "Lecture dossier logs: ", "", "log ", is_game_log};
const Listing kCrashReports{
    {"game", "crash-reports"}, "Lecture dossier crash: ", "crash_", "crash report ", is_crash_report};
const Listing kJvmCrashLogs{
    {std::string(kLogsFolder)}, "Lecture dossier logs: ", "", "crash report ", is_jvm_crash_log};

// Expects the caller to hold `report_mutex`. Everything is gathered in staging first, then the
// summary is written, and the archive is packed last.
Result<SupportReportResult> build_locked(const Context& ctx, const ReportSources& sources) {
  auto app_dir_result = ctx.app_data_dir();
  if (!app_dir_result) return fail("Dossier app_data inaccessible: " + app_dir_result.error().text());
  const std::filesystem::path app_dir = std::move(*app_dir_result);

  std::optional<std::filesystem::path> install_root;
  // An install root that can't be read is no error: the report goes on without it.
  if (auto root = read_install_root(ctx)) install_root = std::filesystem::path(*root);
  const std::vector<std::filesystem::path> paths = launcher_data_paths(app_dir, install_root);

  auto staging_result = create_staging(app_dir, "support-staging-" + utc_stamp(sources.now()));
  if (!staging_result) return fail("Creation dossier de staging: " + staging_result.error().text());
  const std::filesystem::path staging = std::move(*staging_result);
  StagingRemoval removal(staging);

  SupportReportResult result;
  Collection c{app_dir, staging, paths};
  // The outer test asks whether there is an outcome at all, the inner one whether the copy worked.
  // A failure is logged and clears the flag, but doesn't stop the report.
  if (auto copy = copy_single(c, {std::string(kLogsFolder)}, "launcher.log", "launcher.log")) {
    if (!*copy) log::warn(target(), "Rapport support: launcher.log ignoré ({})", copy->error().text());
    result.includes_launcher_logs = copy->has_value();
  }
  const std::size_t game_logs = OV_TRY(copy_listed(c, kGameLogs));
  const std::size_t crash_reports = OV_TRY(copy_listed(c, kCrashReports));
  const JvmCrashes jvm_crashes = OV_TRY(copy_jvm_crashes(c, kJvmCrashLogs));
  result.includes_minecraft_logs = game_logs > 0;
  result.includes_crash_reports = crash_reports > 0 || !jvm_crashes.empty();
  // Before the summary, which lists what was skipped; a failed copy is ignored.
  (void)copy_single(c, {}, "settings.json", "launcher-settings.json");

  // The installs' own crash reports are copied beside their state; a failed state file is ignored. Before the
  // summary too, which names the folders it did not follow.
  const ModpackStateOutcome state = collect_modpack_state(app_dir, install_root, staging, paths);
  // Only ever raises the flag, so a true value set from the crash folders above stays.
  if (state.crash_report_copies > 0) result.includes_crash_reports = true;
  for (const auto& folder : state.linked_folders) c.skipped.add(folder);

  const std::string summary = system_summary_text(sources.machine, ctx.settings().version, sources.now()) +
                              jvm_crashes.lines() + c.left_out_lines();
  auto written = write_redacted_text(staging / "system-info.txt", summary, paths);
  if (!written) return fail("Ecriture infos systeme: " + written.error().text());

  // The clock is read again, so this stamp may be later than the staging folder's. The archive
  // lies beside staging, not in it, so it isn't packed into itself and outlives the removal.
  auto archive_result = create_archive_file(app_dir, "ombrel-support-" + utc_stamp(sources.now()));
  if (!archive_result) return fail("Creation zip: " + archive_result.error().text());
  const std::filesystem::path archive = std::move(*archive_result);
  result.file_count = OV_TRY(write_report_archive(archive, staging, sources.now));
  (void)::chmod(archive.c_str(), 0600);

  struct stat st {};
  // The archive is already written here, so a failed stat gives size 0 instead of failing the
  // report.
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
  // `build_locked` doesn't assign this field; a failed write of system-info.txt ends the build
  // before any result is returned.
  out["includesSystemInfo"] = result.includes_system_info;
  return out;
}

// Gives four paths, or five with an install root, which comes last. Nothing checks that they
// exist.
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

// Waits for a running build to end, so the hook can't change midway. An empty function switches it
// off.
void set_report_source_hook(std::function<void(std::string_view)> hook) {
  std::lock_guard<std::mutex> lock(report_mutex());
  source_hook() = std::move(hook);
}

// Takes no lock, since a thread inside a build already holds `report_mutex`. The test matters
// because calling an empty std::function throws.
void report_source_hook(std::string_view label) {
  if (source_hook()) source_hook()(label);
}
#endif

}  // namespace ov::support
