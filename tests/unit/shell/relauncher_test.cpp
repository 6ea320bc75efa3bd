// The relauncher: detached in a session of its own, holding none of our descriptors, it starts the new
// program only once the old process has ended, an unreaped one included.
#include "shell/relauncher.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process/spawn.hpp"
#include "test_support/fake_program.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace ov::shell {
namespace {

namespace stdfs = std::filesystem;

bool wait_for_file(const stdfs::path& p) {
  for (int i = 0; i < 2000; ++i) {
    if (test::entry_exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Relauncher, StartsTheNewProgramOnceTheOldProcessHasEnded) {
  test::TempDir tmp;
  test::ScopedEnv appimage("APPIMAGE", "/old/Launcher.AppImage");
  process::SpawnOptions options;
  options.argv = {"sleep", "600"};
  options.env = process::current_environment();
  auto old = process::spawn(options);
  ASSERT_TRUE(old) << old.error().text();

  // A descriptor of ours that a careless child would inherit.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::dup2(fds[1], 57), 57);
  const stdfs::path report = tmp.path() / "report";
  const stdfs::path program = tmp.path() / "new build" / "Launcher.AppImage";
  stdfs::create_directories(program.parent_path());
  const std::string old_stat = "/proc/" + std::to_string(old->pid()) + "/stat";
  test::write_script(program, "s=$(cat " + old_stat + " 2>/dev/null); s=${s##*\\)}\n"
                     "case $s in ' Z'*|'') state=ended ;; *) state=running ;; esac\n"
                     "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
                     "[ -e /proc/$$/fd/57 ] && fd=leaked || fd=closed\n"
                     "printf '%s %s %s %s %s\\n' \"$state\" \"$sid\" \"$fd\" \"${APPIMAGE:-unset}\" \"$(pwd)\" > '" +
                     report.string() + ".tmp'\nmv '" + report.string() + ".tmp' '" + report.string() + "'");

  ASSERT_TRUE(start_relauncher(program, old->pid(), std::chrono::seconds(30)));
  ::close(57);
  ::close(fds[0]);
  ::close(fds[1]);
  // Killed but not reaped: a zombie, which has ended all the same.
  ASSERT_EQ(::kill(old->pid(), SIGKILL), 0);
  ASSERT_TRUE(wait_for_file(report));
  std::istringstream words(test::read_text(report));
  std::string state, sid, fd, env, cwd;
  words >> state >> sid >> fd >> env >> cwd;
  EXPECT_EQ(state, "ended");
  EXPECT_NE(sid, std::to_string(::getsid(0)));
  EXPECT_EQ(fd, "closed");
  EXPECT_EQ(env, "unset");
  EXPECT_EQ(cwd, "/");
  (void)old->wait();
}

}  // namespace
}  // namespace ov::shell
