// The collector probe on the machine's JDK 17: accepted, refused, and a stand-in killed with its group.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "launch/collector_probe.hpp"
#include "launch/jvm_args.hpp"
#include "test_support/fake_program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ov::launch;

const fs::path kJava17 = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";

std::vector<std::string> optimized_list(std::vector<std::string> user) {
  JvmArgsInput in;
  in.base_args = {"-cp", "/nothing.jar"};
  in.user_args = std::move(user);
  in.natives_dir = "/tmp";
  in.min_memory_mb = 512;
  in.max_memory_mb = 1024;
  return build_jvm_args(in);
}

// Gone, or a zombie waiting for its reaper.
bool process_ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::string stat = ov::test::read_text("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST(CollectorProbe, RealJavaAcceptsG1AndRefusesAnUnknownOption) {
  ASSERT_TRUE(fs::exists(kJava17));
  ov::test::ScopedEnv tool_options("JAVA_TOOL_OPTIONS", "-XX:+UseBogusOptionThatFails");
  EXPECT_TRUE(verify_collector(kJava17, optimized_list({})));

  auto refused = verify_collector(kJava17, optimized_list({"-XX:+UseZGC", "-XX:+ZGenerational"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Java 21 refuse le collecteur UseZGC ou ses options. Retirez les arguments personnalisés de collecteur "
            "dans les paramètres Java et le profil pour revenir au choix automatique, ou sélectionnez un Java "
            "compatible. Minecraft n'a pas été démarré.");
}

TEST(CollectorProbe, ChildSeesNoJavaOptionsNoStreamsAndItsOwnGroup) {
  ov::test::TempDir dir;
  const fs::path report = dir.path() / "report";
  ov::test::write_script(dir.path() / "java",
                         "fds=$(ls -l /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                         "{ env; echo \"args $*\"; echo \"$fds\";"
                         " echo \"pgid $(cut -d' ' -f5 /proc/$$/stat) pid $$\"; } > '" + report.string() + "'\nexit 3");
  ov::test::ScopedEnv a("JAVA_TOOL_OPTIONS", "-Da=1");
  ov::test::ScopedEnv b("_JAVA_OPTIONS", "-Db=1");
  ov::test::ScopedEnv c("JDK_JAVA_OPTIONS", "-Dc=1");
  auto accepted = probe_gc_support(dir.path() / "java", {"-XX:+UseG1GC"});
  ASSERT_TRUE(accepted);
  EXPECT_FALSE(*accepted);
  const std::string seen = ov::test::read_text(report);
  for (const char* value : {"=-Da=1", "=-Db=1", "=-Dc=1"}) EXPECT_EQ(seen.find(value), std::string::npos) << seen;
  EXPECT_NE(seen.find("args -XX:+UseG1GC -Xms16M -Xmx64M -version\n"), std::string::npos) << seen;
  std::size_t nulls = 0;
  for (std::size_t at = seen.find("-> /dev/null"); at != std::string::npos; at = seen.find("-> /dev/null", at + 1))
    ++nulls;
  EXPECT_EQ(nulls, 3u) << seen;
  std::size_t pg = seen.find("pgid ");
  ASSERT_NE(pg, std::string::npos);
  std::string pgid = seen.substr(pg + 5, seen.find(' ', pg + 5) - pg - 5);
  EXPECT_NE(seen.find("pid " + pgid + "\n"), std::string::npos) << seen;
}

TEST(CollectorProbe, StartFailureAndTimeLimit) {
  ov::test::TempDir dir;
  auto missing = probe_gc_support(dir.path() / "absent-java", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "Impossible de vérifier le collecteur mémoire de Java. Sélectionnez ou réinstallez Java 21 dans les "
            "paramètres.");

  const fs::path grandchild = dir.path() / "grandchild.pid";
  ov::test::write_script(dir.path() / "java", "sleep 60 &\necho $! > '" + grandchild.string() + "'\nexec sleep 60");
  auto hung = probe_gc_support(dir.path() / "java", {"-XX:+UseG1GC"});
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text(),
            "Java ne répond pas au contrôle mémoire (5 secondes). Sélectionnez ou réinstallez Java 21 dans les "
            "paramètres.");
  const pid_t pid = std::stoi(ov::test::read_text(grandchild));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!process_ended(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(process_ended(pid)) << "grandchild " << pid << " outlived the probe";
}

}  // namespace
