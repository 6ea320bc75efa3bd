/*
 * Starts child processes with posix_spawn and follows them to their end. spawn() checks the
 * options, resolves the program, wires the three standard streams and hands the pid, the pidfd and
 * the read ends of the pipes to a Child, which owns them from then on. wait() drains the pipes and
 * reaps in one poll loop, since a child blocked on a full pipe would never exit. reaped_ is the
 * state the methods share: once it is set, the pid is no longer signalled or waited for, and the
 * stored raw status answers instead.
 */
#include "platform/process/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/os_error.hpp"

extern char** environ;

namespace ov::process {

namespace {

using Clock = std::chrono::steady_clock;

// Without a pidfd the exit is noticed by polling; this is the longest pause between two looks.
constexpr int kMaxPollSliceMs = 20;
// One read of a captured stream: a default pipe's whole buffer.
constexpr std::size_t kReadChunk = 65536;

bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// The first matching entry wins. The test for '=' right after the name keeps "PATH" from matching
// "PATHS=/x", whose character at index 4 is 'S'. The view points into `env` and is valid only as
// long as that entry is.
std::optional<std::string_view> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const std::string& entry : env) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // A directory can pass the X_OK test too, hence the check for a regular file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The search of execvp: each PATH entry in order, an empty entry meaning the current directory. EACCES when a
// candidate exists but cannot be run, ENOENT when none exists.
Result<std::string> find_program(const std::string& name, const std::vector<std::string>& env) {
  if (name.empty()) return fail(os_error_text(ENOENT));
  // A name with a slash is taken as it is, unchecked; a bad path shows up later as the error of
  // posix_spawn.
  if (name.find('/') != std::string::npos) return name;
  std::string search;
  // The child's PATH comes first, even when it is set but empty. With "/a::/b" and the name "x"
  // the candidates are "/a/x", "./x" and "/b/x".
  if (auto from_env = env_value(env, "PATH")) {
    search = std::string(*from_env);
  } else if (const char* own = std::getenv("PATH")) {
    search = own;
  } else {
    search = "/bin:/usr/bin";
  }
  int err = ENOENT;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = search.find(':', begin);
    std::string dir = search.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (dir.empty()) dir.push_back('.');  // an empty entry means the current folder
    std::string candidate = std::move(dir);
    candidate += '/';
    candidate += name;
    if (is_executable_file(candidate)) return candidate;
    // The search goes on after a candidate that cannot be run, but the EACCES is remembered, so it
    // is reported only if no later folder has a usable program.
    if (::access(candidate.c_str(), F_OK) == 0) err = EACCES;
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return fail(os_error_text(err));
}

// Owns the list of file actions; destroy runs only after a successful init. Check ok() before
// using get().
class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&fa_) == 0; }
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&fa_);
  }
  posix_spawn_file_actions_t* get() { return &fa_; }
  bool ok() const { return ok_; }

 private:
  posix_spawn_file_actions_t fa_{};
  bool ok_ = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttr() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  posix_spawnattr_t* get() { return &attr_; }
  bool ok() const { return ok_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// Closes whichever ends it still holds. Whoever takes an end over must leave -1 in its place, or
// the descriptor would be closed under the new owner.
struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

// Adds the actions that connect one standard stream; `pipe` receives the pipe of a captured stream.
int connect_stream(posix_spawn_file_actions_t* fa, const Stdio& stdio, int target, Pipe& pipe) {
  switch (stdio.kind) {
    case Stdio::Kind::Inherit:
      return 0;
    case Stdio::Kind::Null:
      return ::posix_spawn_file_actions_addopen(fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                                0);
    case Stdio::Kind::Fd:
      return ::posix_spawn_file_actions_adddup2(fa, stdio.fd, target);
    case Stdio::Kind::Capture: {
      // Capture works for output only, as the parent keeps the read end; on standard input it is
      // refused with EINVAL.
      if (target == 0) return EINVAL;
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
      pipe.read = fds[0];
      pipe.write = fds[1];
      // Both pipe ends are close-on-exec; the copy that dup2 makes on `target` is not, so it alone
      // survives into the program.
      return ::posix_spawn_file_actions_adddup2(fa, pipe.write, target);
    }
  }
  return EINVAL;
}

// An exit with 3 gives code 3 and signal 0; a death by SIGKILL leaves code empty and sets signal
// to 9.
ExitStatus decode(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

// Storing -1 makes a second close harmless and tells wait() that the stream has ended.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

void unset_env(std::vector<std::string>& env, std::string_view name) {
  std::erase_if(env, [&](const std::string& entry) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  });
}

// The source is left with pid -1, so running() is false there and its destructor neither kills nor
// closes anything.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, false)),
      exit_raw_(std::exchange(other.exit_raw_, 0)),
      group_(std::exchange(other.group_, false)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // `old` takes over the previous child and, at the end of this block, kills and reaps it if it
    // is still running.
    Child old(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    exit_raw_ = std::exchange(other.exit_raw_, 0);
    group_ = std::exchange(other.group_, false);
    pidfd_ = std::exchange(other.pidfd_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
  }
  return *this;
}

Child::~Child() {
  if (running()) {
    // The kill has to come before the blocking waitpid, which would otherwise last as long as the
    // child does.
    kill();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  close_all();
}

// With pid_ at -1 the destructor leaves the process alone. The read ends are closed as well, so a
// child still writing to a captured stream gets SIGPIPE or EPIPE.
void Child::release() {
  close_all();
  pid_ = -1;
  reaped_ = false;
}

void Child::close_all() {
  close_fd(pidfd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

bool Child::kill() {
  // After reaping, the kernel may give the number to another process, so no signal is sent then.
  if (!running()) return false;
  // A negative pid addresses the group, whose id equals the child's pid because spawn() asks for
  // group 0.
  return ::kill(group_ ? -pid_ : pid_, SIGKILL) == 0;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (pid_ <= 0) return fail("no child to wait for");
  while (!reaped_) {
    const pid_t got = ::waitpid(pid_, &exit_raw_, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      close_fd(pidfd_);
      break;
    }
    // Zero from waitpid means the child is still running.
    if (got == 0) return std::optional<ExitStatus>();
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  return std::optional<ExitStatus>(decode(exit_raw_));
}

Result<Completed> Child::wait(std::optional<std::chrono::milliseconds> limit) {
  Completed done;
  if (pid_ <= 0) return fail("no child to wait for");
  const std::optional<Clock::time_point> deadline =
      limit ? std::optional<Clock::time_point>(Clock::now() + *limit) : std::nullopt;
  // The status goes into the member, so a later wait() or try_wait() can answer from it. A second
  // wait() skips the loop and returns empty output.
  int& exit_raw = exit_raw_;
  int slice = 1;

  // Success does not mean the child is gone: with WNOHANG it may still be running, so callers look
  // at reaped_. With flags 0 it blocks until the exit.
  auto try_reap = [&](int flags) -> Status {
    for (;;) {
      const pid_t got = ::waitpid(pid_, &exit_raw, flags);
      if (got == pid_) {
        reaped_ = true;
        close_fd(pidfd_);
        return {};
      }
      if (got == 0) return {};
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
  };

  // The exit alone does not end the loop: output may still sit in the pipes, and a grandchild can
  // hold them open.
  while (!reaped_ || out_fd_ >= 0 || err_fd_ >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    // Maps each poll slot back to the member it came from. The pidfd's slot stays null: its
    // readiness only wakes the poll, and try_reap does the rest.
    int* owners[3] = {nullptr, nullptr, nullptr};
    for (int* fd : {&out_fd_, &err_fd_}) {
      if (*fd >= 0) {
        owners[n] = fd;
        fds[n++] = {*fd, POLLIN, 0};
      }
    }
    const bool watch_pidfd = !reaped_ && pidfd_ >= 0;
    if (watch_pidfd) fds[n++] = {pidfd_, POLLIN, 0};

    int timeout = -1;
    if (!reaped_ && pidfd_ < 0) timeout = slice;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // Negative time becomes 0, so a limit that has already passed still gets one look at the
      // streams and the exit.
      const int left_ms = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
      timeout = timeout < 0 ? left_ms : std::min(timeout, left_ms);
    }
    const int rc = ::poll(n ? fds : nullptr, n, timeout);
    if (rc < 0 && errno != EINTR) return fail(os_error_text(errno));

    if (rc > 0) {
      for (nfds_t i = 0; i < n; ++i) {
        // POLLHUP counts as readable so that the read can return 0 and close the stream; ignoring
        // it would make poll return at once forever.
        if (!owners[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
        char buf[kReadChunk];
        // One read per wake-up: the pipe is in blocking mode, and a second read could hang beyond
        // the deadline.
        const ssize_t got = ::read(*owners[i], buf, sizeof buf);
        if (got > 0) {
          std::string& head = owners[i] == &out_fd_ ? done.out : done.err;
          // With 60000 bytes kept and 10000 read, 5536 are appended and 4464 dropped. A full head
          // appends nothing, yet the reading goes on.
          head.append(buf, std::min(static_cast<std::size_t>(got), kCaptureHeadBytes - head.size()));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          close_fd(*owners[i]);
        }
      }
    }
    if (!reaped_) {
      OV_TRY_VOID(try_reap(WNOHANG));
      // Without a pidfd the pauses grow from 1 ms to 2, 4, 8, 16 and then stay at 20.
      if (!reaped_ && pidfd_ < 0) slice = std::min(slice * 2, kMaxPollSliceMs);
    }
    // A child that has exited while its streams are still open keeps its real status; timed_out is
    // set only when the child had to be killed.
    if (deadline && Clock::now() >= *deadline && (!reaped_ || out_fd_ >= 0 || err_fd_ >= 0)) {
      if (!reaped_) {
        kill();
        OV_TRY_VOID(try_reap(0));
        done.status = decode(exit_raw);
        done.status.timed_out = true;
      } else {
        done.status = decode(exit_raw);
      }
      // Output still held open by a grandchild is given up once the time is over.
      close_all();
      return done;
    }
  }
  done.status = decode(exit_raw);
  close_all();
  return done;
}

Result<Child> spawn(const SpawnOptions& options) {
  if (options.argv.empty()) return fail("no program to start");
  // The strings are passed on as C strings, so an embedded NUL would silently cut them short.
  for (const std::string& arg : options.argv) {
    if (has_nul(arg)) return fail("nul byte found in a program argument");
  }
  for (const std::string& entry : options.env) {
    if (has_nul(entry)) return fail("nul byte found in an environment entry");
  }
  if (options.cwd && has_nul(options.cwd->native())) return fail("nul byte found in the working directory");
  const std::string program = OV_TRY(find_program(options.argv[0], options.env));

  FileActions fa;
  SpawnAttr attr;
  if (!fa.ok() || !attr.ok()) return fail(os_error_text(ENOMEM));

  // The child performs the actions in the order they are added. Closing everything from 3 up comes
  // last, because the dup2 actions still need the pipe ends and any caller's descriptor up there.
  Pipe out_pipe;
  Pipe err_pipe;
  Pipe unused;
  // The output streams first, so that opening the null device on 0 cannot close a pipe end that landed there.
  int rc = connect_stream(fa.get(), options.out, 1, out_pipe);
  if (rc == 0) rc = connect_stream(fa.get(), options.err, 2, err_pipe);
  if (rc == 0) rc = connect_stream(fa.get(), options.in, 0, unused);
  if (rc == 0 && options.cwd) rc = ::posix_spawn_file_actions_addchdir_np(fa.get(), options.cwd->c_str());
  // Descriptors that a library opened without close-on-exec must not reach the child.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(fa.get(), 3);
  if (rc != 0) return fail(os_error_text(rc));

  // The child starts with no signal blocked, whatever mask the calling thread has. SIGKILL and
  // SIGSTOP are left out of the reset because their action cannot be changed.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_process_group) flags |= POSIX_SPAWN_SETPGROUP;
  rc = ::posix_spawnattr_setflags(attr.get(), flags);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(attr.get(), &none);
  // An ignored SIGPIPE of this process must not become the child's.
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attr.get(), &all);
  if (rc == 0 && options.own_process_group) rc = ::posix_spawnattr_setpgroup(attr.get(), 0);
  if (rc != 0) return fail(os_error_text(rc));

  // The pointers borrow from `options`, which must stay unchanged until posix_spawn returns. Both
  // arrays end with a null pointer.
  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(options.env.size() + 1);
  for (const std::string& entry : options.env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The path is already resolved, so no second PATH search takes place; argv[0] keeps the name the
  // caller gave.
  rc = ::posix_spawn(&pid, program.c_str(), fa.get(), attr.get(), argv.data(), envp.data());
  if (rc != 0) return fail(os_error_text(rc));

  Child child;
  child.pid_ = pid;
  child.group_ = options.own_process_group;
  // Close-on-exec by itself; -1 on kernels without pidfds, where wait() polls instead.
  child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // Only the read ends move to the Child. The write ends close when this function returns; if one
  // stayed open here, the reader would never see the end of the stream.
  child.out_fd_ = std::exchange(out_pipe.read, -1);
  child.err_fd_ = std::exchange(err_pipe.read, -1);
  return child;
}

Result<Completed> run(const SpawnOptions& options, std::optional<std::chrono::milliseconds> limit) {
  Child child = OV_TRY(spawn(options));
  // If wait() fails before reaping, the destructor of `child` still kills and reaps the process.
  return child.wait(limit);
}

}  // namespace ov::process
