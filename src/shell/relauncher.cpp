// Starting the launcher again once this process has ended: a detached waiter in the host's sh.
#include "shell/relauncher.hpp"

#include <string>

#include "platform/process/spawn.hpp"

namespace ov::shell {

namespace {

// $1 the pid to outlive, $2 the program, $3 the number of 0.1 s waits allowed. Only the host's programs run:
// the old executable's mount may be gone by then.
constexpr const char* kWaitThenExec = R"sh(n=0
while [ -e "/proc/$1" ]; do
  { read -r s < "/proc/$1/stat"; } 2>/dev/null || break
  t=${s##*\)}
  case $t in " Z"*|" X"*) break ;; esac
  n=$((n + 1))
  [ "$n" -gt "$3" ] && exit 1
  sleep 0.1
done
exec "$2"
)sh";

}  // namespace

Status start_relauncher(const std::filesystem::path& executable, pid_t old_pid, std::chrono::seconds limit) {
  process::SpawnOptions options;
  // setsid -f forks: the waiter belongs to no process of ours and outlives us.
  options.argv = {"setsid", "-f", "/bin/sh", "-c", kWaitThenExec, "ombrel-relaunch", std::to_string(old_pid),
                  executable.string(), std::to_string(limit.count() * 10)};
  options.env = process::current_environment();
  // The new image's runtime sets these afresh for the program it starts.
  for (const char* name : {"APPIMAGE", "APPDIR", "ARGV0", "OWD"}) process::unset_env(options.env, name);
  options.cwd = "/";
  const process::Completed started = OV_TRY(process::run(options, std::chrono::seconds(10)));
  if (!started.status.success()) return fail("setsid could not start the relauncher");
  return {};
}

}  // namespace ov::shell
