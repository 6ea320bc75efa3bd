// Child processes: posix_spawn with an explicit environment and closed descriptors, and a wait with a time
// limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace ov::process {

// Bytes kept of each captured stream: far more than any caller reads (a version banner, a few lines of Java's
// words, a picked folder), and little enough that a child printing without end costs nothing.
inline constexpr std::size_t kCaptureHeadBytes = 64 * 1024;

// Where one of the child's standard streams goes.
struct Stdio {
  enum class Kind { Null, Inherit, Capture, Fd };
  Kind kind = Kind::Null;
  int fd = -1;  // for Kind::Fd; the caller keeps ownership

  static Stdio null() { return {Kind::Null, -1}; }
  static Stdio inherit() { return {Kind::Inherit, -1}; }
  // Output streams only: Child::wait keeps the first kCaptureHeadBytes and reads and drops the rest, so the
  // child never blocks on a full pipe.
  static Stdio capture() { return {Kind::Capture, -1}; }
  static Stdio to_fd(int fd) { return {Kind::Fd, fd}; }
};

struct SpawnOptions {
  // argv[0] is the program: a name without "/" is looked up in the PATH of `env` (else of this process).
  std::vector<std::string> argv;
  // "NAME=value" entries: the child's whole environment.
  std::vector<std::string> env;
  Stdio in = Stdio::null();
  Stdio out = Stdio::null();
  Stdio err = Stdio::null();
  std::optional<std::filesystem::path> cwd;
  // The child leads a process group of its own; a kill then reaches the whole group.
  bool own_process_group = false;
};

// This process's environment as "NAME=value" entries, read at the call.
std::vector<std::string> current_environment();
// The entries with every NAME entry removed.
void unset_env(std::vector<std::string>& env, std::string_view name);

struct ExitStatus {
  std::optional<int> code;  // set when the child exited by itself
  int signal = 0;           // the signal that ended it, else 0
  bool timed_out = false;   // the time limit expired and the child was killed

  bool success() const { return code && *code == 0; }
};

struct Completed {
  ExitStatus status;
  std::string out;  // the head of the captured standard output, at most kCaptureHeadBytes
  std::string err;  // the head of the captured standard error, at most kCaptureHeadBytes
};

class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child that was never waited for is killed and reaped, so no zombie stays behind.
  ~Child();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !reaped_; }

  // Reads the captured streams until they close and waits for the exit. When `limit` runs out first, the
  // child (its group when it has one) gets SIGKILL and is reaped; the status then says timed_out. Once
  // reaped, a later call answers the same exit at once.
  Result<Completed> wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);

  // Lets the process go without killing or reaping it; the handle is empty afterwards.
  void release();

  // SIGKILL to the child (or its group); false when it has been reaped already or the signal failed.
  bool kill();

  // Reaps the child when it has exited, without blocking: its status, or nothing while it runs. Once reaped,
  // a later call answers the same exit at once.
  Result<std::optional<ExitStatus>> try_wait();
  // Readable once the child has exited; -1 on kernels without pidfds (poll try_wait instead).
  int exit_fd() const { return reaped_ ? -1 : pidfd_; }

 private:
  friend Result<Child> spawn(const SpawnOptions& options);
  void close_all();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_raw_ = 0;  // the wait status once reaped
  bool group_ = false;
  int pidfd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

// Starts the child. Failures: a NUL byte in an argument or an environment entry, an empty argv, a program
// that cannot be found or started (the system's error text, e.g. "No such file or directory (os error 2)").
Result<Child> spawn(const SpawnOptions& options);

// spawn() then wait().
Result<Completed> run(const SpawnOptions& options,
                      std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace ov::process
