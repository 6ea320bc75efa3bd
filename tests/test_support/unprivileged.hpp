// Runs one test of the current test binary again as the unprivileged account "nobody", for permission checks
// that root would bypass.
#pragma once

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>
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

// Nothing when this process is not root (permissions already hold for it) or when runuser or the account is
// missing. The child runs `<this binary> --gtest_filter=<test>` with `env_name=env_value` added.
inline std::optional<RerunResult> rerun_as_nobody(const std::string& test, const std::string& env_name,
                                                  const std::string& env_value) {
  if (::geteuid() != 0 || ::getpwnam("nobody") == nullptr) return std::nullopt;
  const std::optional<std::string> runuser = runuser_program();
  if (!runuser) return std::nullopt;
  char self[PATH_MAX];
  const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return std::nullopt;
  self[len] = '\0';

  std::vector<std::string> argv_text = {*runuser,       "-u",
                                        "nobody",       "--",
                                        "/usr/bin/env", env_name + "=" + env_value,
                                        self,           "--gtest_filter=" + test};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  RerunResult result;
  int status = 0;
  result.output = read_all_then_reap(fds[0], pid, status);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace ov::test
