/*
 * Starts a Java executable with its settings printout, collects both output streams under time and
 * size limits and parses a version and architecture out of them. probe_java_with() resolves the
 * path, asks the cache, and on a miss lets run_child() start the process and drive an Output until
 * the child has exited and both streams are done. A missing file, a failed run or unparsable text
 * ends in an empty result that is not cached, so the next call tries again. The start time taken
 * on entry also bounds the run, so time spent before the spawn counts against it.
 */
#include "java_runtime/probe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/fs/unique_fd.hpp"
#include "platform/log/log.hpp"
#include "platform/process/spawn.hpp"
#include "platform/text/utf8.hpp"

namespace ov::java_runtime {

namespace {

namespace fsys = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kTarget = log::module_target("java_runtime");

// Without a pidfd the exit is asked for this often.
constexpr int kExitPollMs = 10;

long long elapsed_ms(SteadyClock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(SteadyClock::now() - start).count();
}

// One output stream of the child, read up to the cap; its message is the bytes or a read error.
struct Stream {
  fs::UniqueFd fd;
  std::string bytes;
  bool failed = false;
};

// The two streams, and the order in which their messages arrived.
class Output {
 public:
  Output(fs::UniqueFd out, fs::UniqueFd err) {
    streams_[0].fd = std::move(out);
    streams_[1].fd = std::move(err);
  }

  std::size_t arrived() const { return order_.size(); }
  // `i` must be below arrived(). Index 0 is the stream that finished first, which may be the error
  // stream.
  const Stream& message(std::size_t i) const { return streams_[order_[i]]; }

  // Waits at most `timeout_ms` for output or the exit (`exit_fd`, when not below 0) and reads what is ready.
  void pump(int exit_fd, int timeout_ms) {
    pollfd fds[3];
    int owners[3];
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i) {
      if (streams_[i].fd) {
        owners[n] = i;
        fds[n++] = {streams_[i].fd.get(), POLLIN, 0};
      }
    }
    if (exit_fd >= 0) {
      // The exit descriptor only wakes the poll; the owner -1 keeps it from being read below.
      owners[n] = -1;
      fds[n++] = {exit_fd, POLLIN, 0};
    }
    // A timeout and an interrupted poll both end here without a new message; the callers work out
    // the time left and call again.
    if (::poll(fds, n, std::max(timeout_ms, 0)) <= 0) return;
    for (nfds_t i = 0; i < n; ++i) {
      // A hang-up or an error counts as ready too, since only the read that follows finds the end
      // of the stream and closes it.
      if (owners[i] >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) read_some(owners[i]);
    }
  }

 private:
  void read_some(int index) {
    Stream& s = streams_[index];
    char buf[16384];
    // An open stream is below the cap, as one that reaches it is closed further down, so `want` is
    // not zero. A read of zero bytes would look like the end of the stream.
    const std::size_t want = std::min(sizeof buf, kProbeStreamCap - s.bytes.size());
    const ssize_t got = ::read(s.fd.get(), buf, want);
    if (got < 0 && errno == EINTR) return;
    if (got < 0) {
      s.failed = true;
    } else if (got > 0) {
      s.bytes.append(buf, static_cast<std::size_t>(got));
      if (s.bytes.size() < kProbeStreamCap) return;
    }
    // Reached on a read error, at the end of the stream or at the cap. Closing the descriptor
    // takes the stream out of later polls, so its index enters order_ only once.
    s.fd.reset();
    order_.push_back(index);
  }

  Stream streams_[2];
  std::vector<int> order_;
};

fs::UniqueFd pipe_pair(fs::UniqueFd& write_end) {
  int fds[2];
  // Close-on-exec keeps these ends out of programs that other threads start meanwhile; a stray
  // copy of the write end would hold back the end of the stream.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  write_end.reset(fds[1]);
  return fs::UniqueFd(fds[0]);
}

// Kills the child's whole group, then the child itself while its exit is unknown, and reaps it.
void kill_group(process::Child& child) {
  const pid_t pid = child.pid();
  ::kill(-pid, SIGKILL);
  if (child.running()) ::kill(pid, SIGKILL);
  (void)child.wait();
}

// The child's joined output once it exited successfully; nothing on a hang, a bad exit or missing output.
std::optional<std::string> run_child(const fsys::path& program, SteadyClock::time_point start,
                                     const ProbeLimits& limits) {
  std::vector<std::string> env = process::current_environment();
  // These variables let the surrounding environment add JVM options, which could alter the
  // printout or keep the program from starting.
  for (const char* name : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS"}) process::unset_env(env, name);
  fs::UniqueFd out_write;
  fs::UniqueFd err_write;
  fs::UniqueFd out_read = pipe_pair(out_write);
  fs::UniqueFd err_read = pipe_pair(err_write);
  if (!out_read || !err_read) return std::nullopt;

  process::SpawnOptions options;
  options.argv = {program.native(), "-XshowSettings:properties", "-version"};
  options.env = std::move(env);
  options.out = process::Stdio::to_fd(out_write.get());
  options.err = process::Stdio::to_fd(err_write.get());
  options.own_process_group = true;
  Result<process::Child> spawned = process::spawn(options);
  // The parent's copies of the write ends must go, or the reads would not see the end of the
  // streams after the child has exited.
  out_write.reset();
  err_write.reset();
  if (!spawned) return std::nullopt;
  process::Child& child = *spawned;
  Output output(std::move(out_read), std::move(err_read));

  // Output is read while the child still runs, because a child that fills a pipe nobody empties
  // would block and not exit.
  for (;;) {
    Result<std::optional<process::ExitStatus>> exit = child.try_wait();
    if (!exit) {
      kill_group(child);
      return std::nullopt;
    }
    if (*exit) {
      if (!(*exit)->success()) return std::nullopt;
      break;
    }
    const long long left = limits.run.count() - elapsed_ms(start);
    if (left <= 0) {
      kill_group(child);
      return std::nullopt;
    }
    const int exit_fd = child.exit_fd();
    // With an exit descriptor the poll may sleep for all the time left. Without one it is cut to
    // 10 ms so that try_wait() is asked again soon: 3000 ms left gives 10, 4 ms left gives 4.
    output.pump(exit_fd, static_cast<int>(exit_fd < 0 ? std::min<long long>(left, kExitPollMs) : left));
  }

  // Each message is awaited in turn, the second wait counted from the first message.
  for (std::size_t wanted = 1; wanted <= 2; ++wanted) {
    const SteadyClock::time_point deadline = SteadyClock::now() + limits.output_wait;
    while (output.arrived() < wanted) {
      const long long left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now()).count();
      if (left <= 0) return std::nullopt;
      // The exit descriptor is left out, since after the exit it would be ready at once and the
      // loop would spin. The deadline is still needed: a process started by the child may hold a
      // write end open.
      output.pump(-1, static_cast<int>(left));
    }
    if (output.message(wanted - 1).failed) return std::nullopt;
  }
  // Joined in order of arrival, so the text of the error stream may stand before that of the
  // standard output.
  return text::to_lossy_utf8(output.message(0).bytes) + "\n" + text::to_lossy_utf8(output.message(1).bytes);
}

}  // namespace

std::optional<JavaProbeResult> probe_java_with(const fsys::path& executable, JavaProbeCache* cache,
                                               const ProbeLimits& limits) {
  const SteadyClock::time_point start = SteadyClock::now();
  std::error_code ec;
  const fsys::path canonical = fsys::canonical(executable, ec);
  if (ec) return std::nullopt;

  std::optional<JavaProbeFingerprint> before;
  // Without a cache no fingerprint is taken, and the empty `before` also switches off the store
  // after the run.
  if (cache) before = java_probe_fingerprint(canonical);
  if (before) {
    std::optional<JavaProbeResult> hit = cache->lookup(
        canonical, *before, [&] { log::debug(kTarget, "Java probe cache hit ({} ms)", elapsed_ms(start)); });
    if (hit) return hit;
  }

  const std::optional<std::string> text = run_child(canonical, start, limits);
  if (!text) return std::nullopt;
  std::optional<JavaProbeResult> result = parse_java_properties(*text);
  if (!result) return std::nullopt;

  if (before) {
    // The fingerprint is taken again after the run: if the file changed meanwhile, the result may
    // describe either state, so it is returned but not stored.
    std::optional<JavaProbeFingerprint> after = java_probe_fingerprint(canonical);
    if (after && probe_cache_key_equal(*before, *after)) cache->store(canonical, std::move(*after), *result);
  }
  log::debug(kTarget, "Java probe completed ({} ms, architecture {})", elapsed_ms(start),
             result->architecture ? "Some(\"" + *result->architecture + "\")" : std::string("None"));
  return result;
}

std::optional<JavaProbeResult> probe_java(const fsys::path& executable, bool use_cache) {
  return probe_java_with(executable, use_cache ? &JavaProbeCache::process_wide() : nullptr);
}

std::optional<JavaRuntimeVersion> probe_java_runtime(const fsys::path& executable) {
  // The cache is bypassed, so the install's check of a runtime on disk rests on a fresh start of
  // the executable.
  std::optional<JavaProbeResult> result = probe_java(executable, false);
  if (!result) return std::nullopt;
  return JavaRuntimeVersion{std::move(result->version), result->major};
}

}  // namespace ov::java_runtime
