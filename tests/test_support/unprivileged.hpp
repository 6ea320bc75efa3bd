// Runs one test of the current test binary again as the unprivileged account "nobody", for permission checks
// that root would bypass.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "test_support/child_process.hpp"

namespace ov::test {

struct RerunResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string output;  // standard output and error together
  // gtest exits 0 when the filter matches nothing, so a pass is only a pass when the test ran.
  bool passed() const { return exit_code == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos; }
};

inline std::optional<std::string> runuser_program() {
  for (const char* candidate : {"/usr/sbin/runuser", "/sbin/runuser", "/usr/bin/runuser"}) {
    if (::access(candidate, X_OK) == 0) return std::string(candidate);
  }
  return std::nullopt;
}

// A copy of this test binary in a fresh folder of the temporary directory that every account may enter: the
// checkout itself may lie where "nobody" cannot reach (a clone in root's home folder). Removed when dropped.
class ReachableCopy {
 public:
  ReachableCopy() {
    std::error_code ec;
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / "ov-nobody-XXXXXX").string();
    if (ec || ::mkdtemp(tmpl.data()) == nullptr) return;
    dir_ = tmpl;
    const std::filesystem::path copy = dir_ / "test-binary";
    if (!std::filesystem::copy_file("/proc/self/exe", copy, ec) || ::chmod(copy.c_str(), 0755) != 0 ||
        ::chmod(dir_.c_str(), 0755) != 0)
      return;
    program_ = copy.string();
  }
  ~ReachableCopy() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  ReachableCopy(const ReachableCopy&) = delete;
  ReachableCopy& operator=(const ReachableCopy&) = delete;
  const std::filesystem::path& dir() const { return dir_; }
  // Empty when the copy could not be made.
  const std::string& program() const { return program_; }

 private:
  std::filesystem::path dir_;
  std::string program_;
};

// True when `folder` lies in the temporary directory, which every account may enter, unlike the build tree
// wherever the checkout sits.
inline bool in_temporary_directory(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path tmp =
      std::filesystem::weakly_canonical(std::filesystem::temp_directory_path(ec), ec);
  if (ec) return false;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  auto t = tmp.begin(), f = canonical.begin();
  for (; t != tmp.end() && !t->empty(); ++t, ++f) {
    if (f == canonical.end() || *t != *f) return false;
  }
  return f != canonical.end();
}

// Nothing when this process is not root (permissions already hold for it) or when runuser or the account is
// missing. The child runs a reachable copy of this binary, `--gtest_filter=<test>`, with `env_name=folder`
// added, from the copy's folder. `folder` must lie in the temporary directory.
inline std::optional<RerunResult> rerun_as_nobody(const std::string& test, const std::string& env_name,
                                                  const std::string& folder) {
  if (::geteuid() != 0 || ::getpwnam("nobody") == nullptr) return std::nullopt;
  const std::optional<std::string> runuser = runuser_program();
  if (!runuser) return std::nullopt;
  RerunResult result;
  if (!in_temporary_directory(folder)) {
    result.output =
        folder +
        " is not in the temporary directory: nobody may be kept out of it, as from a build in root's home";
    return result;
  }
  const ReachableCopy copy;
  if (copy.program().empty()) {
    result.output = "cannot copy the test binary to a folder nobody can reach";
    return result;
  }

  std::vector<std::string> argv_text = {*runuser,       "-u",
                                        "nobody",       "--",
                                        "/usr/bin/env", env_name + "=" + folder,
                                        copy.program(), "--gtest_filter=" + test};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    // The build folder may be out of nobody's reach too.
    if (::chdir(copy.dir().c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  int status = 0;
  result.output = read_all_then_reap(fds[0], pid, status);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace ov::test
