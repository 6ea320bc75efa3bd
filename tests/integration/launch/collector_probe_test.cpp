// The collector probe on the machine's JDK 17: accepted, refused with Java's own words, and a stand-in killed
// with its group.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "fixtures/java/fake_jdk.hpp"
#include "launch/collector_probe.hpp"
#include "launch/jvm_args.hpp"
#include "test_support/fake_program.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ov::launch;

// Checks how a Java is tried out with the chosen collector options before a launch, and how its
// failure becomes a text for the player. Shell scripts and fake JDKs play the Javas that fail,
// stay silent, flood or hang, while real answers come from a JDK 17 that must be installed at this
// path. Some tests go through the full verification, which picks the message, others through the
// bare probe, and one through the function that shortens and cleans Java's output.
const fs::path kJava17 = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";

// Builds a launch's argument list with fixed filler values, so that only the player's arguments
// vary between cases.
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
  // Signal 0 delivers nothing and only asks whether the process can be signalled.
  if (::kill(pid, 0) != 0) return true;
  std::string stat = ov::test::read_text("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the command name in parentheses. The name may itself contain ")", so
  // the last one counts: in "123 (sleep) Z 1" it is at index 10 and the state at 12. An empty read
  // gives false, and the caller's loop asks again.
  std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

const std::string kPlayerCollectorText =
    "Java 21 refuse le collecteur UseZGC ou ses options. Retirez les arguments personnalisés de collecteur "
    "dans les paramètres Java et le profil pour revenir au choix automatique, ou sélectionnez un Java "
    "compatible. Minecraft n'a pas été démarré.";
const std::string kTimeoutText =
    "Java ne répond pas au contrôle mémoire (5 secondes). Sélectionnez ou réinstallez Java 21 dans les "
    "paramètres.";
const std::string kDefaultsText =
    "Java 21 n'a pas pu démarrer avec les réglages par défaut du launcher (collecteur UseG1GC). "
    "Sélectionnez ou réinstallez Java 21 dans les paramètres. Minecraft n'a pas été démarré.";

// A refusal says what Java said, and speaks of the player's collector arguments only when there are some.
TEST(CollectorProbe, RefusalsCarryJavasOwnWords) {
  ASSERT_TRUE(fs::exists(kJava17));
  // This option would stop any JVM that inherited it, so the acceptance below shows that the probe
  // removes the variable.
  ov::test::ScopedEnv tool_options("JAVA_TOOL_OPTIONS", "-XX:+UseBogusOptionThatFails");
  EXPECT_TRUE(verify_collector(kJava17, optimized_list({}), {}));

  ov::test::TempDir dir;
  // The machine's Java with too little address space to reserve what it needs: it fails on its own.
  const fs::path cramped = dir.path() / "cramped-java";
  // The limit is in KiB, about 293 MiB of address space. exec puts Java in the shell's place, and
  // "$@" passes its arguments on unchanged.
  ov::test::write_script(cramped, "ulimit -v 300000\nexec " + kJava17.string() + " \"$@\"");
  const fs::path silent = dir.path() / "silent-java";
  ov::test::write_script(silent, "exit 1");
  const fs::path escaped = ov::test::make_fake_jdk(
      dir.path() / "escaped", {.kind = ov::test::FakeJava::EscapedRefusal, .every_run = true});
  struct Case {
    const char* name;
    fs::path java;
    std::vector<std::string> player;
    std::string text;  // the whole text, or its start when it ends with "…"
  };
  // The player's arguments select the text: one that concerns a collector brings the advice to
  // remove it, while "-Dplayer=1" or none brings the text about the defaults. "-XX:-UseZGC" counts
  // as a collector argument, but the collector named is UseG1GC, which remains in use. A Java
  // without output adds no "(Java : …)" part.
  const Case cases[] = {
      {"the player's collector refused",
       kJava17,
       {"-XX:+UseZGC", "-XX:+ZGenerational"},
       kPlayerCollectorText +
           " (Java : Unrecognized VM option 'ZGenerational' / Error: Could not create the Java "
           "Virtual Machine. / Error: A fatal exception has occurred. Program will exit.)"},
      {"a Java that cannot start with the defaults",
       cramped,
       {"-Dplayer=1"},
       kDefaultsText +
           " (Java : Error occurred during initialization of VM / Could not reserve enough space for …"},
      {"a Java that says nothing", silent, {}, kDefaultsText},
      {"a Java whose words hold terminal sequences",
       escaped,
       {"-XX:+UseZGC"},
       kPlayerCollectorText +
           " (Java : Unrecognized VM option 'UseFloodGC' / Error: Could not create the Java Virtual "
           "Machine. / Error: A fatal exception has occurred. Program will exit.)"},
      {"a collector switched off by the player",
       silent,
       {"-XX:-UseZGC"},
       "Java 21 refuse le collecteur UseG1GC ou ses options. Retirez …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> list = optimized_list(c.player);
    auto refused = verify_collector(c.java, list, c.player);
    ASSERT_FALSE(refused);
    if (c.text.ends_with("…")) {
      // "…" takes three bytes in UTF-8, so cutting three characters of the string removes exactly
      // the mark.
      EXPECT_TRUE(refused.error().text().starts_with(c.text.substr(0, c.text.size() - 3)))
          << refused.error().text();
    } else {
      EXPECT_EQ(refused.error().text(), c.text);
    }
  }
}

// Java's lines as the player reads them: the first few non-blank ones, trimmed, each cut on a character,
// with secrets and the home folder masked.
TEST(CollectorProbe, JavasWordsAreBoundedAndRedacted) {
  // The home folder to be masked is taken from the environment, so it is fixed here to suit the
  // expected "<USER_HOME>".
  ov::test::ScopedEnv home("HOME", "/home/player");
  // The two bytes of "é" are the 240th and 241st. A cut after 240 would split it, so the whole
  // character goes and "…" follows the 239 letters.
  const std::string long_line = std::string(239, 'a') + "é" + "tail";  // é straddles the cut
  // At most four lines are kept, joined by " / ". A carriage return inside a line is dropped
  // without splitting it, so "50%\r100%" becomes "50%100%". A byte that is not valid UTF-8 turns
  // into U+FFFD. A sequence that never ends swallows the rest of its own line but not the next
  // one.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"\n  \r\n", ""},
      {"  Error occurred during initialization of VM\r\n\nCould not reserve enough space for object heap\n",
       "Error occurred during initialization of VM / Could not reserve enough space for object heap"},
      {"1\n2\n3\n4\n5\n6\n", "1 / 2 / 3 / 4"},
      {long_line + "\n", std::string(239, 'a') + "…"},
      {"Error opening /home/player/.jvm/options --accessToken abc\n",
       "Error opening <USER_HOME>/.jvm/options --accessToken <REDACTED>"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      // Terminal sequences and control characters are dropped; a tab stays.
      {"\x1b[1;31mError:\x1b[0m bad\tflag\x07\n", "Error: bad\tflag"},
      {"\x1b]0;owned\aA\x1b]2;t\x1b\\B\x1b(0C\0337D\n", "ABCD"},
      {"50%\r100%\r\n\x7f\001done\n", "50%100% / done"},
      {"\u009b31mred\u009d0;t\a \u0085next\n", "red next"},
      {"\x1b]0;never ended\nsecond line\n", "second line"},
      // Every string sequence goes with its payload: DCS, SOS, PM, APC, in both spellings.
      {"A\x1bP1$r0m\x1b\\B\x1bXsos\aC\x1b^pm\x1b\\D\x1b_Gi=1;AAAA\x1b\\E\n", "ABCDE"},
      {"A\u0090q\u009cB\u0098s\aC\u009ep\u009cD\u009fGa=T\u009cE\n", "ABCDE"},
      {"\x1b_Gi=1;never ended\nsecond line\n", "second line"},
      // A sequence cannot hide a secret from the redaction.
      {"--accessToken\x1b[0m abc\n", "--accessToken <REDACTED>"},
  };
  for (const auto& [output, excerpt] : cases) EXPECT_EQ(java_error_excerpt(output), excerpt) << output;
}

// A Java that never stops printing is answered at the limit.
TEST(CollectorProbe, AJavaThatNeverStopsPrintingIsAnsweredAtTheLimit) {
  ov::test::TempDir dir;
  const fs::path java =
      ov::test::make_fake_jdk(dir.path() / "jdk", {.kind = ov::test::FakeJava::Flood, .every_run = true});
  // Output must not extend the time limit: a Java that keeps printing gets the same text as one
  // that hangs.
  auto flooded = verify_collector(java, optimized_list({}), {});
  ASSERT_FALSE(flooded);
  EXPECT_EQ(flooded.error().text(), kTimeoutText);
}

// 30 MB of output and an exit: read to the end, and the refusal quotes its first lines.
TEST(CollectorProbe, AJavaThatPrints30MBIsAnsweredWithItsFirstLines) {
  ov::test::TempDir dir;
  const fs::path java = ov::test::make_fake_jdk(dir.path() / "jdk",
                                                {.kind = ov::test::FakeJava::Flood30MB, .every_run = true});
  // A pipe holds far less than 30 MB. If the output were not read on, the child would block while
  // writing and the answer would be the timeout text.
  auto refused = verify_collector(java, optimized_list({}), {});
  ASSERT_FALSE(refused);
  const std::string fatal = "Error: Could not create the Java Virtual Machine.";
  // The option line and three of the repeated error lines make up the four lines an excerpt may
  // hold.
  EXPECT_EQ(refused.error().text(), kDefaultsText + " (Java : Unrecognized VM option 'UseFloodGC' / " +
                                        fatal + " / " + fatal + " / " + fatal + ")");
}

TEST(CollectorProbe, ChildSeesNoJavaOptionsNoInputAndItsOwnGroup) {
  ov::test::TempDir dir;
  const fs::path report = dir.path() / "report";
  // The descriptors are listed through /proc/$$ because the command substitution runs in a
  // subshell with an output of its own; $$ still names the script's process. Field 5 of its stat
  // line is the process group.
  ov::test::write_script(dir.path() / "java",
                         "fds=$(ls -l /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                         "{ env; echo \"args $*\"; echo \"$fds\";"
                         " echo \"pgid $(cut -d' ' -f5 /proc/$$/stat) pid $$\"; } > '" + report.string() + "'\nexit 3");
  // Each variable has its own value, so the search below finds any that gets through, whatever its
  // name.
  ov::test::ScopedEnv a("JAVA_TOOL_OPTIONS", "-Da=1");
  ov::test::ScopedEnv b("_JAVA_OPTIONS", "-Db=1");
  ov::test::ScopedEnv c("JDK_JAVA_OPTIONS", "-Dc=1");
  auto accepted = probe_gc_support(dir.path() / "java", {"-XX:+UseG1GC"});
  ASSERT_TRUE(accepted);
  // The script ran and exited with 3. That is a valid answer, "not accepted", and not an error of
  // the probe.
  EXPECT_FALSE(accepted->accepted);
  const std::string seen = ov::test::read_text(report);
  for (const char* value : {"=-Da=1", "=-Db=1", "=-Dc=1"}) EXPECT_EQ(seen.find(value), std::string::npos) << seen;
  EXPECT_NE(seen.find("args -XX:+UseG1GC -Xms16M -Xmx64M -version\n"), std::string::npos) << seen;
  // Input from nothing; both output streams are read for what Java says.
  EXPECT_NE(seen.find("/fd/0 -> /dev/null"), std::string::npos) << seen;
  EXPECT_NE(seen.find("/fd/1 -> pipe:"), std::string::npos) << seen;
  EXPECT_NE(seen.find("/fd/2 -> pipe:"), std::string::npos) << seen;
  std::size_t pg = seen.find("pgid ");
  ASSERT_NE(pg, std::string::npos);
  // Takes the digits between "pgid " and the next space. The child's pid must be the same number,
  // which makes it the leader of its own group, so the group can be killed without touching the
  // test.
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
  // Leaves two sleepers: one in the background, whose pid is written down, and the script itself,
  // replaced by exec. Killing only the direct child would leave the first one running.
  ov::test::write_script(dir.path() / "java", "sleep 60 &\necho $! > '" + grandchild.string() + "'\nexec sleep 60");
  auto hung = probe_gc_support(dir.path() / "java", {"-XX:+UseG1GC"});
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text(), kTimeoutText);
  const pid_t pid = std::stoi(ov::test::read_text(grandchild));
  // The grandchild may take a moment to disappear, hence the polling. The 5 seconds of the probe
  // plus these 30 stay below its 60 seconds of sleep, so it cannot pass by simply finishing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!process_ended(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(process_ended(pid)) << "grandchild " << pid << " outlived the probe";
}

}  // namespace
