// Crash tests: a forked child works in a loop and is killed with SIGKILL at a chosen moment.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace ov::test {

struct KilledChild {
  bool ready = false;  // the child signalled that its first unit of work was done
  int status = 0;      // from waitpid
  bool killed() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
};

// Forks; the child runs `work(ready_fd)`, which writes one byte to ready_fd once it is under way and loops until
// killed (returning ends the child with status 1). The parent waits for that byte, sleeps `delay`, kills it.
inline KilledChild kill_child_after(const std::function<void(int ready_fd)>& work, std::chrono::microseconds delay) {
  KilledChild out;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return out;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return out;
  }
  if (pid == 0) {
    ::close(fds[0]);
    work(fds[1]);
    ::_exit(1);
  }
  ::close(fds[1]);
  char byte = 0;
  out.ready = ::read(fds[0], &byte, 1) == 1;
  ::close(fds[0]);
  if (out.ready) ::usleep(static_cast<useconds_t>(delay.count()));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &out.status, 0);
  return out;
}

}  // namespace ov::test
