// Helper programs that report to their test by lines on standard output: the child's writer, and the test's
// side that starts one, reads its lines and may kill it after any of them.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ov::test {

// Child side: one line, written at once, so the test can kill right after reading it.
inline void say_line(const std::string& line) {
  const std::string out = line + "\n";
  (void)!::write(1, out.data(), out.size());
}

struct LineChild {
  pid_t pid = -1;
  FILE* out = nullptr;
};

// Starts `args` (args[0] a path) with an empty environment and its standard output on a pipe.
inline LineChild spawn_line_child(std::vector<std::string> args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  LineChild child;
  const int rc = ::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("posix_spawn");
  }
  child.out = ::fdopen(fds[0], "r");
  return child;
}

struct LineRun {
  int lines = 0;     // lines read, up to the kill
  std::string last;  // the last line with its "\n", or "killed"
};

// Reads the child's lines until `kill_now(line)` answers true, then waits `delay` (where the kill lands, not
// a wait for anything) and kills it; or to its end. The child is reaped either way.
inline LineRun drive_line_child(LineChild child, const std::function<bool(const std::string&)>& kill_now = {},
                                std::chrono::microseconds delay = {}) {
  LineRun run;
  char line[8192];
  while (std::fgets(line, sizeof line, child.out)) {
    ++run.lines;
    run.last = line;
    if (kill_now && kill_now(run.last)) {
      std::this_thread::sleep_for(delay);
      ::kill(child.pid, SIGKILL);
      run.last = "killed";
      break;
    }
  }
  std::fclose(child.out);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  return run;
}

}  // namespace ov::test
