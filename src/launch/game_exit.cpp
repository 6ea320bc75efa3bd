// The exit analysis of a game: status, crash report, log excerpt and hint.
#include "launch/game_exit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>
#include <system_error>
#include <vector>

#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/utf8.hpp"
#include "support/redaction.hpp"

namespace ov::launch {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kCrashReportsDir = "crash-reports";
constexpr std::string_view kCrashReportExtension = "txt";
constexpr std::size_t kCrashHeadBytes = 32768;
constexpr std::size_t kLogTailBytes = 65536;
constexpr std::size_t kLogLinesKept = 60;

// Entries in both text lists must be lower case, because exit_hint lowers the text before
// searching; one capital letter would keep an entry from ever matching.
constexpr std::array<std::string_view, 5> kOutOfMemoryTexts = {
    "outofmemoryerror", "out of memory", "could not reserve enough space", "gc overhead limit exceeded",
    "insufficient memory for the java runtime"};
constexpr std::array<std::string_view, 8> kGraphicsTexts = {
    "glfw error",         "failed to create window",     "failed to create the context",
    "no opengl context",  "unsupported opengl",          "opengl 3.2 is not supported",
    "org.lwjgl.glfw.glfwexception", "could not initialize class org.lwjgl"};

// An absent value becomes an explicit null, so the key is still present in the JSON.
nlohmann::ordered_json or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// The text after the last "."; a name whose only "." is its first character has none.
std::string_view extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // "a.txt.gz" yields "gz" and ".txt" yields nothing, so neither passes as a crash report.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Reads from offset to the end; nothing on any failure.
std::optional<std::string> read_from(int fd, off_t offset, std::size_t limit) {
  std::string bytes;
  std::array<char, 16384> chunk{};
  while (bytes.size() < limit) {
    // A read may return less than asked, so the loop goes on from the new offset until the end of
    // the file or the limit. The minimum keeps the last chunk from overshooting: 32768 bytes take
    // two full chunks of 16384.
    const ssize_t n = ::pread(fd, chunk.data(), std::min(chunk.size(), limit - bytes.size()), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(n));
    offset += n;
  }
  return bytes;
}

std::string crash_head(const stdfs::path& report) {
  fs::UniqueFd fd(::open(report.c_str(), O_RDONLY | O_CLOEXEC));
  // A report that cannot be opened or read gives an empty text, so the hint then rests on the log
  // alone.
  if (!fd) return {};
  auto bytes = read_from(fd.get(), 0, kCrashHeadBytes);
  return bytes ? text::to_lossy_utf8(*bytes) : std::string();
}

}  // namespace

nlohmann::ordered_json to_json(const GameExitEvent& event) {
  // The ordered type keeps the keys in the order they are assigned here.
  nlohmann::ordered_json out;
  out["pid"] = event.pid;
  out["exitCode"] = event.exit_code ? nlohmann::ordered_json(*event.exit_code) : nlohmann::ordered_json(nullptr);
  out["success"] = event.success;
  out["durationSecs"] = event.duration_secs;
  out["logPath"] = event.log_path;
  out["crashReportPath"] = or_null(event.crash_report_path);
  out["logExcerpt"] = or_null(event.log_excerpt);
  out["hint"] = or_null(event.hint);
  return out;
}

std::optional<stdfs::path> choose_crash_report(const stdfs::path& game_dir, std::int64_t launch_time_ms) {
  // A negative time is raised to 0, since its remainder would give a negative nanosecond field.
  const std::int64_t ms = std::max<std::int64_t>(launch_time_ms, 0);
  // 1700000000123 ms becomes 1700000000 s and 123000000 ns, the form in which file times are
  // compared.
  const timespec launch{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000 * 1000000)};
  std::error_code ec;
  stdfs::directory_iterator it(game_dir / kCrashReportsDir, ec);
  if (ec) return std::nullopt;
  std::optional<stdfs::path> kept;
  timespec kept_time{};
  // A failed increment turns the iterator into the end iterator, so the loop stops and the best
  // report found so far is returned.
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    const stdfs::path path = it->path();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (extension_of(path.filename().native()) != kCrashReportExtension) continue;
    // Reports from earlier runs are passed over; one stamped exactly at the launch time is kept.
    if (earlier(st.st_mtim, launch)) continue;
    // The strict comparison means that of two reports with equal times the first one listed stays.
    if (!kept || earlier(kept_time, st.st_mtim)) {
      kept = path;
      kept_time = st.st_mtim;
    }
  }
  return kept;
}

std::optional<std::string> read_log_excerpt(const stdfs::path& log_path, const stdfs::path& game_dir,
                                            const stdfs::path& logs_dir) {
  fs::UniqueFd fd(::open(log_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A log of 100000 bytes is read from offset 34464, a log shorter than 65536 from its start. The
  // read is limited to the size seen by fstat, so lines appended meanwhile are not taken.
  const off_t start = size >= kLogTailBytes ? static_cast<off_t>(size - kLogTailBytes) : 0;
  auto bytes = read_from(fd.get(), start, static_cast<std::size_t>(size - static_cast<std::uint64_t>(start)));
  if (!bytes) return std::nullopt;
  // The tail can begin in the middle of a character or a line, so it is converted to valid UTF-8
  // before it is split. The queued lines are views into this string.
  const std::string text = text::to_lossy_utf8(*bytes);

  std::deque<std::string_view> lines;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The carriage return goes only when a newline followed it; an unfinished last line keeps its
    // bytes.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Dropping from the front leaves the last 60 lines, and with them the end of the log, where a
    // failure usually shows.
    if (lines.size() > kLogLinesKept) lines.pop_front();
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::string excerpt;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) excerpt += '\n';
    excerpt += lines[i];
  }
  // An empty log gives an empty excerpt, whereas nullopt means that the log could not be read.
  return support::redact_secrets(excerpt, {game_dir, logs_dir});
}

std::optional<std::string> exit_hint(std::string_view excerpt, std::string_view crash_head) {
  std::string text(excerpt);
  // The newline keeps a phrase from matching across the joint of the two texts, as no listed
  // phrase contains one.
  text += '\n';
  text += crash_head;
  text = text::ascii_lower(text);
  const auto any_of = [&](const auto& list) {
    for (std::string_view needle : list) {
      if (text.find(needle) != std::string::npos) return true;
    }
    return false;
  };
  // Memory is tested first, so a text with both an OutOfMemoryError and a GLFW error yields
  // "out_of_memory".
  if (any_of(kOutOfMemoryTexts)) return "out_of_memory";
  if (any_of(kGraphicsTexts)) return "graphics";
  return std::nullopt;
}

GameExitEvent analyze_game_exit(const std::optional<process::ExitStatus>& status,
                                std::chrono::steady_clock::time_point watch_start, std::uint32_t pid,
                                const stdfs::path& game_dir, const stdfs::path& log_path, const stdfs::path& logs_dir,
                                std::int64_t launch_time_ms) {
  GameExitEvent event;
  event.pid = pid;
  if (status && status->code) event.exit_code = *status->code;
  // A missing status counts as a failure, so a hint is still looked for, while the exit code stays
  // unset.
  event.success = status && status->success();
  event.log_path = fs::path_to_lossy(log_path);
  const std::optional<stdfs::path> report = choose_crash_report(game_dir, launch_time_ms);
  if (report) event.crash_report_path = fs::path_to_lossy(*report);
  event.log_excerpt = read_log_excerpt(log_path, game_dir, logs_dir);
  // The report path and the excerpt are filled in for every exit; only the hint is reserved for
  // failures, so a harmless log line does not label a normal exit.
  if (!event.success) {
    event.hint = exit_hint(event.log_excerpt.value_or(std::string()), report ? crash_head(*report) : std::string());
  }
  const auto elapsed = std::chrono::steady_clock::now() - watch_start;
  // Whole seconds, rounded down: 59.9 s gives 59. A start later than now gives 0, because a
  // negative count cast to unsigned would become huge.
  event.duration_secs =
      elapsed.count() > 0 ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count())
                          : 0;
  return event;
}

}  // namespace ov::launch
