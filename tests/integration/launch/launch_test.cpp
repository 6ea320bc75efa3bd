// The launch command and the orchestrator: the command's refusals, the refusals before any start, and real
// starts of a scripted game on vanilla, Fabric, Forge and NeoForge installs.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "commands/dispatcher.hpp"
#include "fixtures/download_fixture.hpp"
#include "fixtures/https_stand_in.hpp"
#include "fixtures/game/version_pairs.hpp"
#include "fixtures/java/fake_jdk.hpp"
#include "fixtures/manifest/manifest_fixtures.hpp"
#include "launch/game_session.hpp"
#include "launch/game_start.hpp"
#include "launch/launch_command.hpp"
#include "launch/library_resolver.hpp"
#include "launch/orchestrator.hpp"
#include "launch/placeholders.hpp"
#include "platform/json/from_nlohmann.hpp"
#include "platform/json/record_reader.hpp"
#include "platform/log/log.hpp"
#include "platform/process/spawn.hpp"
#include "platform/sysinfo/process_info.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/zip_builder.hpp"

namespace ov::launch {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using std::chrono::milliseconds;

// A missing or unreadable file gives an empty text, the same as an empty file. Callers compare or
// search the result, so a missing file shows up as a failed expectation.
std::string read_text(const stdfs::path& path) {
  return test::read_regular_file(path).value_or("");
}

// Creates the parent folders and replaces the file's content. Errors are not reported, so a write
// that fails shows only in what the test checks afterwards. Binary mode keeps the bytes equal to
// those hashed for the manifest.
void write_text(const stdfs::path& path, std::string_view bytes) {
  std::error_code ec;
  stdfs::create_directories(path.parent_path(), ec);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The file names on the started game's -cp that begin with the prefix, in class path order.
std::vector<std::string> class_path_jars(const std::vector<std::string>& lines, std::string_view prefix) {
  // With the prefix "asm", the line "arg=/i/asm-9.8.jar:/i/guava.jar" after "arg=-cp" gives
  // {"asm-9.8.jar"}. An empty result means either that no jar matched or that there was no class
  // path at all.
  std::vector<std::string> jars;
  const auto cp = std::find(lines.begin(), lines.end(), "arg=-cp");
  if (cp == lines.end() || cp + 1 == lines.end()) return jars;
  // The report puts each argument on a line of its own, so the class path is the line after
  // "arg=-cp"; the four characters cut off are its "arg=".
  std::istringstream entries(cp[1].substr(4));
  for (std::string entry; std::getline(entries, entry, ':');) {
    std::string name = stdfs::path(entry).filename().string();
    if (name.starts_with(prefix)) jars.push_back(std::move(name));
  }
  return jars;
}

// Has the length and the single dot that the token request demands. The game must find it in its
// environment, and no log record may contain it.
const std::string kLaunchToken = std::string(40, 'a') + "." + std::string(39, 'B');  // 80 bytes

// Polls a condition every 20 ms; false when it still fails after the limit.
template <class F>
bool eventually(F condition, milliseconds limit = milliseconds(20000)) {
  // The condition is tried before the clock is read, so one that already holds succeeds without a
  // wait, and it is tried once more after the last sleep before the limit counts.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// bin/java answering the probe as Java 21 and running the machine's JDK 17 for the collector probe; any other
// run is the game: it lists its descriptors and prints a line on each stream (no redirection of its own yet),
// writes its report into its working folder, then waits for
// a "release" file there (at most 30 s) and exits 0.
stdfs::path write_game_java(const stdfs::path& home) {
  const stdfs::path java = home / "bin" / "java";
  // The order of the branches matters: the settings probe is recognised by its first argument,
  // then any run holding -version goes to the real JDK, and what is left is the game. The quoted
  // heredoc mark keeps the shell from expanding the probe text. The report is written under
  // another name and then renamed, so a test that sees report.txt sees all of it.
  write_text(java, "#!/bin/sh\n"
                         "if [ \"$1\" = -XshowSettings:properties ]; then /bin/cat >&2 <<'OV_EOF'\n" +
                             test::fake21_probe_output() +
                             "OV_EOF\nexit 0; fi\n"
                             "for a in \"$@\"; do [ \"$a\" = -version ] && exec " +
                             (test::kOpenJdk17Home / "bin/java").string() +
                             " \"$@\"; done\n"
                             "ls -l /proc/$$/fd/\n"
                             "echo 'game out line'\necho 'game err line' >&2\n"
                             "{ echo \"cwd=$PWD\"; env | sed 's/^/env=/'; for a in \"$@\"; do echo \"arg=$a\"; done\n"
                             "} > report.tmp && mv report.tmp report.txt\n"
                             "i=0; while [ ! -e release ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                             "exit 0\n");
  ::chmod(java.c_str(), 0755);
  return java;
}

// The version JSONs of the three loaders, with one native jar, over a 1.21.1 game.
void write_versions(const stdfs::path& install) {
  // Follows the layout versions/<id>/<id>.json, so the id inside the text and the one passed here
  // must be the same.
  auto version = [&](const std::string& id, const std::string& text) {
    write_text(install / "versions" / id / (id + ".json"), text);
  };
  // The access token appears as an argument of its own, inside a longer session string and in a
  // JVM property, so the masking of the logged command line is tried on each form. "--demo" is
  // there to be removed.
  version("1.21.1", R"({"id": "1.21.1", "mainClass": "net.minecraft.client.main.Main", "assetIndex": {"id": "17"},
    "libraries": [{"name": "com.mojang:brigadier:1.2.9"},
                  {"name": "org.old:jinput:2.0", "natives": {"linux": "natives-linux"}}],
    "arguments": {"game": ["--username", "${auth_player_name}", "--accessToken", "${auth_access_token}", "--demo",
                           "--session", "token:${auth_access_token}:${auth_uuid}", "${auth_access_token}"],
                  "jvm": ["-Dnatives=${natives_directory}", "-Dlegacy.auth=${auth_access_token}"]}})");
  // Inherits the game's libraries and arguments from 1.21.1. The "-p" module path and
  // "--fml.neoForgeVersion" occur in this JSON alone, which lets the start test tell from the
  // command line that NeoForge's arguments were used.
  version("neoforge-21.1.1", R"({"id": "neoforge-21.1.1", "inheritsFrom": "1.21.1",
    "mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher",
    "libraries": [{"name": "cpw.mods:bootstraplauncher:2.0.2"}, {"name": "net.neoforged:loader:4.0"}],
    "arguments": {"game": ["--fml.neoForgeVersion", "21.1.1"],
      "jvm": ["-p", "${library_directory}/cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar",
              "--add-modules", "ALL-MODULE-PATH"]}})");
  // Names 1.21.1 as its jar; only that version gets a jar file below.
  version("forge-47", R"({"id": "forge-47", "inheritsFrom": "1.21.1", "jar": "1.21.1",
    "mainClass": "net.minecraftforge.bootstrap.ForgeBootstrap",
    "libraries": [{"name": "net.minecraftforge:forge:47.0"}],
    "arguments": {"game": ["--launchTarget", "forgeclient"]}})");
  // The libraries named in the JSONs have to exist, since a missing one stops the launch while its
  // plan is built. The content is a stub because the scripted game loads no classes.
  for (const char* jar : {"com/mojang/brigadier/1.2.9/brigadier-1.2.9.jar",
                          "cpw/mods/bootstraplauncher/2.0.2/bootstraplauncher-2.0.2.jar",
                          "net/neoforged/loader/4.0/loader-4.0.jar", "net/minecraftforge/forge/47.0/forge-47.0.jar"}) {
    write_text(install / "libraries" / jar, "jar");
  }
  // This one has to be a real zip, because the launch unpacks it: the start test looks for
  // libjinput64.so in the version's natives folder.
  test::write_zip(install / "libraries/org/old/jinput/2.0/jinput-2.0-natives-linux.jar",
                  {{"META-INF/MANIFEST.MF", "x"}, {"libjinput64.so", "elf"}});
  write_text(install / "versions/1.21.1/1.21.1.jar", "game");
  write_text(install / "assets/indexes/17.json", R"({"objects": {}})");
}

// Holds borrowed pointers, so the texts must outlive the value; callers pass literals or a string
// that lives through the call. The version id must name a version JSON that has been written to
// the install, unless a refusal is wanted.
struct Loader {
  const char* type;
  const char* version_id;
};

// A signed manifest for the loader, listing one mod jar.
std::string signed_manifest(const Loader& loader, const std::string& mod_bytes, const std::string& extra_launch = "") {
  // Hash and size describe exactly the given bytes, so the jar in the game's mods folder must be
  // written from the same text or the launch stops with an integrity error.
  const json files = json::array(
      {{{"path", "mods/pack-mod.jar"}, {"sha256", test::sha256_hex(mod_bytes)}, {"size", mod_bytes.size()},
        {"url", "mods/pack-mod.jar"}}});
  // extra_launch is inserted right after jvmArgs inside the launch object, so a text that is not
  // empty must begin with a comma. "-Dpack=1" marks what came from the manifest, and the start
  // test looks for it.
  return test::with_signature(std::string(R"({"id": "main", "slug": "ombrel", "name": "Ombrel", "version": "1.0.0",
 "channel": "stable", "baseUrl": "https://cdn.ombrel-vale.test/p",
 "minecraft": {"version": "1.21.1", "versionId": "1.21.1"},
 "modLoader": {"type": ")") + loader.type + R"(", "version": "1", "versionId": ")" + loader.version_id + R"("},
 "java": {"major": 21}, "server": {"host": "play.test", "port": 25565, "dynamic": false},
 "launch": {"minMemoryMb": 512, "maxMemoryMb": 768, "versionId": ")" + loader.version_id + R"(",
            "gameArgs": ["--demo"], "jvmArgs": ["-Dpack=1"])" + extra_launch + R"(},
 "pack": {"label": "Main", "expectedModsCount": 1, "sourceAvailable": true},
 "files": )" + files.dump() + R"(,
 "generatedAt": "2026-01-01T00:00:00.000Z", "updatedAt": "2026-01-02T00:00:00.000Z", "signature": "@SIG@"})");
}

// Shared by the manifest and the files on disk. A test that wants a damaged mod writes other bytes
// over the jar and leaves the manifest alone.
const std::string kModBytes = "pack mod";

// Fixture with a complete install under the app data and a scripted Java. Tests call run_launch
// with inputs() to reach the orchestrator directly, or invoke() with request() to go through the
// command. A test that starts a game adds its folder to game_dirs_ and its pid to pid_, so that
// TearDown can end it.
class Launch : public ::testing::Test {
 protected:
  test::HttpsStandIn server_;
  void SetUp() override {
    // Some tests call SetUp again for each of their cases. It rewrites the files it knows but
    // removes nothing, so whatever else a case created must be deleted by the test itself.
    app_ = *ctx_.app_data_dir();
    install_ = app_ / "modpacks" / "current";
    write_versions(install_);
    write_text(install_ / "mods/pack-mod.jar", kModBytes);
    // The path is resolved because the descriptor listing shows resolved targets, and one of them
    // is compared with java_.
    java_ = write_game_java(stdfs::canonical(tmp_.path()) / "jdk");
    ctx_.launch_gate().pending.lock()->checked = true;
  }
  void TearDown() override {
    // The game is told to end before the wait; in the other order the wait would run until its own
    // limit or the script's. The temporary folder is removed only after this, when the game no
    // longer works in it. A pid of -1 means nothing was started.
    release_game();
    if (pid_ > 0) eventually([&] { return !sysinfo::process_info(pid_); });
  }

  // Arguments for a launch that succeeds as they stand; tests change one thing each. The "custom"
  // login is neither offline nor Microsoft, so it is not refused and needs no session token.
  LaunchInputs inputs(const Loader& loader = {"vanilla", "1.21.1"}) const {
    LaunchInputs in;
    in.install_dir = install_.string();
    in.profile.id = "p";
    in.profile.name = "Main";
    in.auth.mode = "custom";
    in.auth.username = "Steve";
    in.auth.uuid = "uuid-1";
    in.java_path = java_.string();
    in.min_memory_mb = 512;
    in.max_memory_mb = 768;
    in.manifest_raw = signed_manifest(loader, kModBytes);
    in.manifest_public_key = ctx_.settings().manifest_public_key_hex;
    in.logs_dir = app_ / "logs";
    return in;
  }
  // The parsed manifest is the general fixture, while the raw text is the signed one for the given
  // loader. The starts of the three loaders work with this pair, so the loader is taken from the
  // raw text.
  json request(const Loader& loader = {"vanilla", "1.21.1"}) const {
    return {{"installPath", install_.string()},
            {"profile", {{"id", "p"}, {"name", "Main"}, {"gameDir", ""}, {"createdAt", "2026-01-01T00:00:00Z"}}},
            {"manifest", json::parse(test::manifest_text())},
            {"manifestRaw", signed_manifest(loader, kModBytes)},
            {"auth", {{"mode", "custom"}, {"username", "Steve"}, {"uuid", "uuid-1"}}},
            {"javaPath", java_.string()},
            {"minMemoryMb", 512},
            {"maxMemoryMb", 768}};
  }
  // Goes through the dispatcher, so the reading of the arguments and the turning of errors into
  // texts are tested along with the launch.
  commands::Answer invoke(const json& req) {
    return commands::invoke_in_process(ctx_, "launch_minecraft", json{{"request", req}}.dump());
  }

  // The started game's report, once written.
  std::vector<std::string> report(const stdfs::path& game_dir) const {
    const stdfs::path file = game_dir / "report.txt";
    // Waits up to the default 20 s. An empty list means the report never came, so callers check
    // for that before they expect an argument to be absent: on an empty list such a check would
    // pass by itself.
    if (!eventually([&] { return stdfs::exists(file); })) return {};
    std::vector<std::string> lines;
    std::istringstream in(read_text(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Covers every folder recorded so far. A file left for a game that has already ended does
  // nothing, but one that stays in a reused folder would end the next game at once.
  void release_game() {
    for (const auto& dir : game_dirs_) write_text(dir / "release", "");
  }
  // Compares whole lines, so "arg=-p" does not match "arg=-plugin".
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // For lines whose value does not matter, such as a variable that must be absent whatever it
  // holds.
  static bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }
  // Two signs together: no pid in the state, and a logs folder that is missing or empty. A launch
  // that got as far as creating its log fails this even if no pid was recorded.
  bool nothing_started() {
    std::error_code ec;
    return !*ctx_.app_state().game_pid->lock() && (!stdfs::exists(app_ / "logs") || stdfs::is_empty(app_ / "logs", ec));
  }

  test::TempDir tmp_;
  // Must stay below tmp_, whose path its initializer uses. The path is resolved here so that
  // everything derived from it, app_ and install_ included, compares equal to what the game
  // reports.
  Context ctx_{build_settings(), {.data_dir = stdfs::canonical(tmp_.path()) / "data"}};
  stdfs::path app_, install_, java_;
  std::vector<stdfs::path> game_dirs_;
  pid_t pid_ = -1;
};

TEST(LaunchGameDir, RefusalsByComponents) {
  const std::string absolute = "Le dossier de jeu personnalisé doit être un chemin absolu : ";
  const std::string dots = "Le dossier de jeu personnalisé ne doit pas contenir de '..' : ";
  const std::string root = "Le dossier de jeu personnalisé ne peut pas être la racine du système de fichiers.";
  // The path is judged by its components: "/games/./main/" is an ordinary folder, while "//", "/."
  // and "/./" all come down to the root. "/.." is refused for its dots rather than as the root,
  // which fixes the order of the two rules.
  const std::pair<const char*, std::string> cases[] = {
      {"", ""},           {"/games/main", ""},        {"/games/./main/", ""},
      {"games/main", absolute + "games/main"},        {"./x", absolute + "./x"},
      {"/games/../etc", dots + "/games/../etc"},      {"/..", dots + "/.."},
      {"/", root},        {"//", root},               {"/.", root},
      {"/./", root},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(game_dir_refusal(text).value_or(""), want) << text;
}

TEST(LaunchStart, LogNameListNotationAndEnvironment) {
  // Quotes and backslashes inside an entry are escaped and an empty entry stays visible as "", so
  // each entry can be told from its neighbours in the log.
  EXPECT_EQ(list_notation({"a", R"(b "c" \d)", ""}), R"(["a", "b \"c\" \\d", ""])");
  EXPECT_EQ(list_notation({}), "[]");
  const std::string name = game_log_file_name(std::chrono::system_clock::now());
  // "minecraft-" is 10 characters and ".log" 4, so 29 leaves exactly 15 for the part made from the
  // time.
  EXPECT_TRUE(name.starts_with("minecraft-") && name.ends_with(".log") && name.size() == 29) << name;
  // The names are matched whole: OMBREL_X shares a prefix with two of the hidden variables and
  // stays. The remaining entries keep their order.
  EXPECT_EQ(game_environment({"PATH=/bin", "JAVA_TOOL_OPTIONS=x", "_JAVA_OPTIONS=x", "JDK_JAVA_OPTIONS=x",
                              "OMBREL_MANIFEST_SIGNING_KEY=k", "OMBREL_LAUNCHER_SESSION=old", "OMBREL_X=1"}),
            (std::vector<std::string>{"PATH=/bin", "OMBREL_X=1"}));
  // A hundred characters do not fit the string's internal buffer, so the secret has storage of its
  // own. Pointer and capacity are taken before the wipe; the same pointer afterwards shows that
  // the bytes read back are the wiped ones and not those of a new buffer.
  std::string secret(100, 's');
  const char* storage = secret.data();
  const std::size_t capacity = secret.capacity();
  wipe_secret(secret);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(secret.data(), storage);
  EXPECT_EQ(std::string(storage, capacity), std::string(capacity, '\0'));
}

// The bounds are the kernel's own, counted its way: a program started at exactly each bound starts, one byte
// more and the kernel refuses it. The total is a quarter of the stack limit, so the test holds it at 8 MiB.
TEST(LaunchStart, CommandLineBoundsAreTheKernels) {
  // Restores the limit in its destructor, so a failed ASSERT that leaves the test early does not
  // change it for the tests that follow. Programs started meanwhile inherit it, which gives a
  // quarter of 8 MiB, 2 097 152 bytes, as their total.
  struct StackLimit {
    rlimit before{};
    StackLimit() {
      ::getrlimit(RLIMIT_STACK, &before);
      // Starts from the current values so that the hard limit is unchanged; lowering or raising
      // the soft limit beneath it needs no privilege.
      rlimit eight = before;
      eight.rlim_cur = rlim_t{8} << 20;
      EXPECT_EQ(::setrlimit(RLIMIT_STACK, &eight), 0);
    }
    ~StackLimit() { ::setrlimit(RLIMIT_STACK, &before); }
  } held;
  const std::string program = "/bin/true";
  const std::size_t pointer = sizeof(char*);
  // Filled up to `total` bytes the kernel's way: the path once more, each string with its NUL and pointer.
  const auto filled = [&](std::size_t total) {
    // What each string costs beyond its characters: one NUL and one pointer.
    const std::size_t entry = 1 + pointer;
    std::vector<std::string> argv = {program};
    // "/bin/true" with its NUL is 10 bytes and is counted twice, as the path and as argv[0]. With
    // 8-byte pointers that takes 20 + 8 = 28 bytes off the total before the filling starts.
    std::size_t left = total - 2 * (program.size() + 1) - pointer;
    // Stops while there is still room for two strings. At most 2 * (kMaxArgumentBytes + entry) is
    // then left, so each of the last two stays within the bound for one argument, and the
    // subtraction below cannot go under zero.
    for (; left > 2 * (kMaxArgumentBytes + entry); left -= kMaxArgumentBytes + entry)
      argv.emplace_back(kMaxArgumentBytes, 'a');
    const std::size_t rest = left - 2 * entry;  // in two strings, each within the bound
    argv.emplace_back(rest / 2, 'b');
    // Takes the odd byte: a rest of 7 is split into 3 and 4, so the total is met exactly.
    argv.emplace_back(rest - rest / 2, 'c');
    return argv;
  };
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string refusal;
  };
  const std::string one_too_long(kArgumentTooLongText);
  const std::string all_too_long(kCommandLineTooLongText);
  const std::vector<std::string> env = {"A=" + std::string(100000, 'e'), "B=b"};
  // The entries are 100 002 and 3 characters, plus two NULs and two pointers: 100 023 bytes when a
  // pointer has 8. The arguments are filled to the total less this amount.
  const std::size_t env_bytes = env[0].size() + env[1].size() + 2 + 2 * pointer;
  // An entry of the environment is held to the same bound as an argument, name included: "V=" is 2
  // characters, so kMaxArgumentBytes - 1 more make it one byte too long.
  const Case cases[] = {
      {"an argument at the bound", {program, std::string(kMaxArgumentBytes, 'a')}, {}, ""},
      {"an argument a byte over", {program, std::string(kMaxArgumentBytes + 1, 'a')}, {}, one_too_long},
      {"an entry a byte over", {program}, {"V=" + std::string(kMaxArgumentBytes - 1, 'v')}, one_too_long},
      {"arguments at the total", filled(kMaxCommandLineBytes), {}, ""},
      {"arguments a byte over", filled(kMaxCommandLineBytes + 1), {}, all_too_long},
      {"with the environment at the total", filled(kMaxCommandLineBytes - env_bytes), env, ""},
      {"with the environment a byte over", filled(kMaxCommandLineBytes - env_bytes + 1), env, all_too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The launcher's own calculation is asked first and the same vectors are then really started,
    // so the two have to agree on each case.
    EXPECT_EQ(exec_bounds_refusal(c.argv, c.env).value_or(""), c.refusal);
    process::SpawnOptions options;
    options.argv = c.argv;
    options.env = c.env;
    auto ran = process::run(options, std::chrono::seconds(30));
    if (c.refusal.empty()) {
      ASSERT_TRUE(ran) << ran.error().text();
      EXPECT_TRUE(ran->status.success());
    } else {
      ASSERT_FALSE(ran);
      // Error 7 is E2BIG, so the start failed because of the size and not for some other reason.
      EXPECT_EQ(ran.error().text(), "Argument list too long (os error 7)");
    }
  }
}

// The game inherits the launcher's environment, which counts toward the total: a small command with 2.2 MB
// of variables would not start.
TEST(LaunchStart, TheInheritedEnvironmentCountsTowardTheTotal) {
  const test::TempDir logs;
  // The command itself is a few dozen bytes plus the token, far below either bound, so the
  // variables set below decide the outcome.
  const GameCommand command{"/usr/lib/jvm/bin/java",
                            {"-Xmx2G"},
                            "net.minecraft.client.main.Main",
                            {"--version", "1.21.1"},
                            logs.path(),
                            kLaunchToken,
                            "vanilla",
                            "1.21.1",
                            {}};
  const std::string value(100'000, 'v');
  struct Case {
    int variables;
    std::string refusal;
  };
  // Ten variables of 100 000 characters are about 1 MB and pass. Twenty-two are about 2.2 MB,
  // above 2 097 152, and are refused, although each one alone is short enough.
  for (const Case& c : {Case{10, ""}, Case{22, std::string(kCommandLineTooLongText)}}) {
    SCOPED_TRACE(c.variables);
    // The settings are kept in the vector so that all of them are still in force when the refusal
    // is asked for; they go away with it at the end of the round.
    std::vector<std::unique_ptr<test::ScopedEnv>> set;
    for (int i = 0; i < c.variables; ++i)
      set.push_back(
          std::make_unique<test::ScopedEnv>(("OV_LARGE_" + std::to_string(i)).c_str(), value.c_str()));
    EXPECT_EQ(command_line_refusal(command, logs.path()).value_or(""), c.refusal);
  }
}

// The command's own steps, with a stub orchestrator that records what it was handed.
class LaunchCommand : public Launch {
 protected:
  // handed stays empty when the command stopped before the orchestrator, so a case can tell a
  // refusal by the command from a failure after it.
  struct Outcome {
    std::string answer;  // the error text, or the JSON answer
    std::optional<LaunchInputs> handed;
  };
  Outcome run(const json& req, tl::expected<LaunchResult, LaunchError> result = LaunchResult{42, "/l.log", false}) {
    Outcome out;
    // Takes the orchestrator's place: it keeps the inputs for the test and returns the given
    // result, so no game is started and no install is checked.
    LaunchRunner stub = [&](Context&, LaunchInputs in) {
      out.handed = std::move(in);
      return result;
    };
    // The request is read by the same record reader type as a real one, so defaults for absent
    // fields are filled in before the command sees it. A reading failure gets the "unread: "
    // prefix and cannot pass for a refusal.
    auto read = ov::json::read_value<LaunchRequest>(ov::json::from_nlohmann(req));
    if (!read) return {"unread: " + read.error().text(), {}};
    auto answer = launch_minecraft(ctx_, std::move(*read), stub);
    out.answer = answer ? to_json(*answer).dump() : answer.error().text();
    // Checked after every outcome, success and refusal alike: a path that kept the lock would
    // block every later launch. The lock taken by this check is released at the end of the
    // statement.
    EXPECT_TRUE(ctx_.app_state().operation_lock->try_lock()) << "lock kept after: " << out.answer;
    return out;
  }
};

TEST_F(LaunchCommand, StepsInTheirOrder) {
  const std::string missing_manifest(kSignedManifestMissingText);
  // Starts from a fresh request each time, so a change made for one case does not reach the next.
  auto with = [&](auto change) {
    json r = request();
    change(r);
    return r;
  };
  struct Case {
    const char* name;
    json request;
    std::string answer;  // the answer's start
    bool handed;
  };
  // The mode is compared with its exact spelling: "offline" is refused, "Offline" goes on to the
  // orchestrator. The two folder cases end in the path concerned, which is why only the start of
  // the answer is compared.
  const Case cases[] = {
      {"offline", with([](json& r) { r["auth"]["mode"] = "offline"; }), std::string(kOfflineRefusedText), false},
      {"Offline is not offline", with([](json& r) { r["auth"]["mode"] = "Offline"; }), "{\"pid\":42", true},
      {"blank raw manifest", with([](json& r) { r["manifestRaw"] = " \n\t "; }), missing_manifest, false},
      {"absent raw manifest", with([](json& r) { r.erase("manifestRaw"); }), missing_manifest, false},
      {"missing install folder", with([&](json& r) { r["installPath"] = (app_ / "modpacks/none").string(); }),
       "Le chemin n'existe pas: ", false},
      {"install folder outside the roots", with([&](json& r) { r["installPath"] = tmp_.path().string(); }),
       "Chemin hors des dossiers autorisés du launcher: ", false},
      {"success", request(), R"({"pid":42,"logPath":"/l.log","gameLanguageApplied":false})", true},
  };
  for (const auto& c : cases) {
    const Outcome out = run(c.request);
    EXPECT_TRUE(out.answer.starts_with(c.answer)) << c.name << ": " << out.answer;
    EXPECT_EQ(out.handed.has_value(), c.handed) << c.name;
  }
  // None of these logins is a Microsoft one, so the token API must not have been asked.
  EXPECT_TRUE(server_.requests().empty());

  // Offline wins over a gate that would refuse too; the gate comes before the manifest check.
  ctx_.launch_gate().pending.lock()->critical = true;
  // Each request now has two reasons to be refused, and the one named in the answer shows which
  // step runs first.
  EXPECT_EQ(run(with([](json& r) { r["auth"]["mode"] = "offline"; })).answer, kOfflineRefusedText);
  EXPECT_TRUE(run(with([](json& r) { r["manifestRaw"] = "  "; })).answer.starts_with(
      "[LAUNCHER_GATE_UPDATE_REQUIRED] Mise à jour critique requise"));
}

TEST_F(LaunchCommand, WhatTheOrchestratorIsHanded) {
  // A Java outside the launcher's folders goes on raw; one inside in its confined form.
  json r = request();
  // Keeps its ".." on the way to the orchestrator, so the test can see that the text was passed on
  // untouched.
  r["javaPath"] = "/usr/bin/../bin/java-system";
  r["gameLanguage"] = "fr_fr";
  Outcome out = run(r);
  ASSERT_TRUE(out.handed) << out.answer;
  const LaunchInputs& in = *out.handed;
  EXPECT_EQ(in.java_path, "/usr/bin/../bin/java-system");
  EXPECT_EQ(in.install_dir, install_.string());
  // The "custom" login gets no session token. The optimisation flag, the profile and the empty
  // argument list below are the defaults, as the request leaves those fields out.
  EXPECT_FALSE(in.session_token);
  EXPECT_TRUE(in.jvm_optimized);
  EXPECT_EQ(in.performance_profile, PerformanceProfile::Standard);
  EXPECT_TRUE(in.extra_jvm_args.empty());
  EXPECT_EQ(in.manifest_raw, r["manifestRaw"]);
  EXPECT_EQ(in.manifest_public_key, ctx_.settings().manifest_public_key_hex);
  EXPECT_TRUE(in.signature_required);
  EXPECT_EQ(in.logs_dir, app_ / "logs");
  EXPECT_EQ(in.game_language, "fr_fr");
  EXPECT_EQ(out.answer, R"({"pid":42,"logPath":"/l.log","gameLanguageApplied":false})");

  // The file is created first so that the path can be resolved; the request then spells it with an
  // extra "./", which must be gone in what is handed on.
  write_text(app_ / "java/21/bin/java", "");
  r["javaPath"] = (app_ / "java/21/./bin/java").string();
  EXPECT_EQ(run(r).handed->java_path, (app_ / "java/21/bin/java").string());

  // A Microsoft login asks for the session token and hands it on.
  server_.set_routes(
      json::array({{{"path", "/api/auth/launcher-token"},
                    {"action", "respond"},
                    {"status", 200},
                    {"body", json({{"data", {{"token", kLaunchToken}, {"expiresAt", "z"}}}}).dump()}}}));
  r["auth"] = {{"mode", "microsoft"}, {"username", "Steve"}, {"uuid", "u"}, {"accessToken", "mc"}};
  EXPECT_EQ(run(r).handed->session_token, kLaunchToken);
  // Without an access token the command stops at the token step, and the answer is the token
  // request's own text.
  r["auth"].erase("accessToken");
  EXPECT_EQ(run(r).answer, "Autorisation launcher impossible : session Microsoft absente. Reconnectez-vous.");
}

TEST_F(LaunchCommand, OrchestratorFailuresBecomeTheirTexts) {
  // The Java error gets a prefix. An error with a context shows just the outermost text: "No such
  // file (os error 2)" is the cause underneath and does not appear.
  const std::pair<LaunchError, std::string> cases[] = {
      {LaunchError::already_running(), std::string(kAlreadyRunningText)},
      {LaunchError::java_not_found("Java introuvable: /x."), "Chemin Java introuvable: Java introuvable: /x."},
      {LaunchError::text_of("Index des assets manquant."), "Index des assets manquant."},
      {LaunchError::other(Error("No such file (os error 2)").context("Création log: /l")), "Création log: /l"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(run(request(), tl::unexpected(error)).answer, text);
}

TEST_F(LaunchCommand, OfflineIsRefusedOnlyOnceTheLockIsFree) {
  // Holds the lock that a launch needs, as another operation in progress would.
  auto held = ctx_.app_state().operation_lock->lock();
  json r = request();
  r["auth"]["mode"] = "offline";
  auto answer = std::async(std::launch::async, [&] { return invoke(r); });
  // Still waiting after 300 ms: even a request that will be refused in the end takes its turn at
  // the lock first.
  EXPECT_EQ(answer.wait_for(milliseconds(300)), std::future_status::timeout);
  // Must come before get(), which would otherwise wait for a launch that waits for this lock.
  held.release();
  const commands::Answer got = answer.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kOfflineRefusedText);
}

TEST_F(LaunchCommand, ArgumentReading) {
  json r = request();
  // With this mode a request that was read successfully ends in the offline refusal, so that text
  // serves as proof of a good reading without any launch.
  r["auth"]["mode"] = "offline";
  // The array form: five fields at least, twelve at most; the rest take their defaults.
  const json five = json::array({r["installPath"], r["profile"], r["manifest"], r["manifestRaw"], r["auth"]});
  // Five fields and eight more make thirteen, one above the limit. The added values have types
  // their fields accept, so the length is the thing refused.
  json thirteen = five;
  for (const json& v : {json(nullptr), json(nullptr), json(nullptr), json::array(), json(true), json("standard"),
                        json(nullptr), json(nullptr)})
    thirteen.push_back(v);
  // Five fields are enough and reach the offline refusal; four are too few and the message names
  // that number. A text or a number instead of a record is answered with the record's name.
  const std::pair<json, std::string> cases[] = {
      {five, std::string(kOfflineRefusedText)},
      {json::array({r["installPath"], r["profile"], r["manifest"], r["manifestRaw"]}), "invalid length 4"},
      {thirteen, "invalid length"},
      {json::object(), "missing field `installPath`"},
      {"text", "struct LaunchRequest"},
      {42, "struct LaunchRequest"},
  };
  for (const auto& [req, want] : cases) {
    const commands::Answer got = invoke(req);
    ASSERT_FALSE(got) << req.dump();
    EXPECT_NE(got.error().find(want), std::string::npos) << req.dump() << ": " << got.error();
  }
  // A key given twice, in the request or in a record inside it, is refused.
  const std::string text = json{{"request", r}}.dump();
  // The first 12 characters of the text are {"request":{ so the rest continues inside the request
  // and brings a second installPath. Raw text is needed because a json object cannot hold the same
  // key twice.
  const std::string twice_texts[] = {"{\"request\":{\"installPath\":\"a\"," + text.substr(12),
                                     R"({"request":{"auth":{"mode":"a","mode":"b"}}})"};
  for (const std::string& twice : twice_texts) {
    const commands::Answer got = commands::invoke_in_process(ctx_, "launch_minecraft", twice);
    ASSERT_FALSE(got) << twice;
    EXPECT_NE(got.error().find("invalid args `request` for command `launch_minecraft`: duplicate field"),
              std::string::npos)
        << got.error();
  }
}


TEST_F(Launch, RefusalsBeforeAnyStart) {
  struct Case {
    const char* name;
    // Changes the inputs or the files of a fresh install so that one condition of the launch no
    // longer holds.
    std::function<void(LaunchInputs&)> setup;
    std::string answer;  // the answer's start
  };
  // The first case records this test's own pid, a process certain to be running. The second
  // changes the version after signing, "1.0.0" to "1.0.1", so the signature no longer fits the
  // text.
  const Case cases[] = {
      {"a game recorded as running",
       [&](LaunchInputs&) { *ctx_.app_state().game_pid->lock() = static_cast<std::uint32_t>(::getpid()); },
       std::string(kAlreadyRunningText)},
      {"a manifest signed by another key",
       [](LaunchInputs& in) { in.manifest_raw.replace(in.manifest_raw.find("\"1.0.0\""), 7, "\"1.0.1\""); },
       "Manifest non vérifié: Signature du manifest invalide."},
      {"no Java configured", [](LaunchInputs& in) { in.java_path.reset(); },
       "Chemin Java introuvable: Aucun chemin Java configuré."},
      {"a missing install folder", [&](LaunchInputs& in) { in.install_dir = (app_ / "none").string(); },
       "Le dossier du modpack n'existe pas."},
      {"a relative game folder", [](LaunchInputs& in) { in.profile.game_dir = " games/main "; },
       "Le dossier de jeu personnalisé doit être un chemin absolu : games/main"},
      {"the root as game folder", [](LaunchInputs& in) { in.profile.game_dir = "//"; },
       "Le dossier de jeu personnalisé ne peut pas être la racine"},
      {"a changed mod", [&](LaunchInputs&) { write_text(install_ / "mods/pack-mod.jar", "other"); },
       "Intégrité compromise: le jar « mods/pack-mod.jar »"},
      {"no version JSON", [&](LaunchInputs&) { stdfs::remove(install_ / "versions/1.21.1/1.21.1.json"); },
       "Version Minecraft 1.21.1 non installée. Synchronisez le modpack."},
      {"a missing library",
       [&](LaunchInputs&) {
         stdfs::remove(install_ / "libraries/com/mojang/brigadier/1.2.9/brigadier-1.2.9.jar");
       },
       "Construction du plan vanilla échouée"},
      {"no asset index after a failed fetch",
       [&](LaunchInputs&) {
         // With the index gone and a url in the JSON, the launch tries to fetch it. That failure
         // is only a warning, checked after the launch; the launch then stops because there is
         // still no index.
         stdfs::remove(install_ / "assets/indexes/17.json");
         auto v = json::parse(read_text(install_ / "versions/1.21.1/1.21.1.json"));
         v["assetIndex"]["url"] = "https://evil.example/17.json";
         write_text(install_ / "versions/1.21.1/1.21.1.json", v.dump());
       },
       "Index des assets manquant. Synchronisez le modpack."},
      {"an unlisted mod that cannot be moved",
       [&](LaunchInputs&) {
         // The stray jar would be moved into that folder, but a file occupies its name, so the
         // move cannot succeed. SetUp does not remove the file, which is why the loop deletes it
         // before each case.
         write_text(install_ / "mods/stray.jar", "x");
         write_text(install_ / "mods-disabled-by-ombrel", "a file in the folder's place");
       },
       "Fichier non reconnu impossible à écarter : stray.jar ("},
      {"a collector Java refuses",
       [](LaunchInputs& in) {
         // The collector probe runs on the real JDK 17, which does not know ZGenerational, an
         // option that came with Java 21. The answer still says Java 21, as that is what the
         // settings probe reported.
         in.extra_jvm_args = {"-XX:+UseZGC", "-XX:+ZGenerational"};
       },
       "Java 21 refuse le collecteur UseZGC ou ses options. Retirez les arguments personnalisés de "
       "collecteur dans les paramètres Java et le profil pour revenir au choix automatique, ou sélectionnez "
       "un Java compatible. Minecraft n'a pas été démarré. (Java : Unrecognized VM option "
       "'ZGenerational' / "},
      // Java answers its version but cannot start a VM (which says why on its output): no collector argument
      // of the player's is to blame.
      {"a Java that cannot start with the defaults",
       [&](LaunchInputs& in) {
         // Answers the settings probe as Java 21 and fails every other run with exit code 1. The
         // expected text joins the lines of both streams with " / ", standard output first.
         const stdfs::path java = stdfs::canonical(tmp_.path()) / "cramped-jdk/bin/java";
         write_text(java,
                    "#!/bin/sh\n"
                    "if [ \"$1\" = -XshowSettings:properties ]; then /bin/cat >&2 <<'OV_EOF'\n" +
                        test::fake21_probe_output() +
                        "OV_EOF\nexit 0; fi\n"
                        "echo 'Error occurred during initialization of VM'\n"
                        "echo 'Could not reserve enough space for object heap'\n"
                        "echo 'Error: Could not create the Java Virtual Machine.' >&2\nexit 1\n");
         ::chmod(java.c_str(), 0755);
         in.java_path = java.string();
       },
       "Java 21 n'a pas pu démarrer avec les réglages par défaut du launcher (collecteur UseG1GC). "
       "Sélectionnez ou réinstallez Java 21 dans les paramètres. Minecraft n'a pas été démarré. (Java : "
       "Error occurred during initialization of VM / Could not reserve enough space for object heap / "
       "Error: Could not create the Java Virtual Machine.)"},
      // Past the kernel's bounds the start would fail and send the player to check Java.
      {"a player argument over the kernel's bound",
       [](LaunchInputs& in) { in.extra_jvm_args = {"-Dbig=" + std::string(kMaxArgumentBytes + 1 - 6, 'x')}; },
       std::string(kArgumentTooLongText)},
      {"a command line over the kernel's total",
       [](LaunchInputs& in) {
         // Each argument of a little over 127 KiB stays under the 128 KiB the kernel allows for
         // one, but seventeen of them are 17 * 130 048 = 2 210 816 bytes, above the 2 MiB total.
         // Sixteen would be just below it.
         for (int i = 0; i < 17; ++i)
           in.extra_jvm_args.push_back("-Dp" + std::to_string(i) + "=" + std::string(127 << 10, 'x'));
       },
       std::string(kCommandLineTooLongText)},
      {"a game folder repeating its own placeholder",
       [&](LaunchInputs& in) {
         // The folder's name holds its own placeholder ten times, so putting the value into itself
         // over and over would make the text grow about tenfold with each pass. The launch has to
         // end in the length refusal instead of growing without end.
         std::string dir = (stdfs::canonical(tmp_.path()) / "g").string();
         for (int i = 0; i < 10; ++i) dir += "${game_directory}";
         in.profile.game_dir = dir;
         // The braces are part of the real folder name here. The mod is needed in this folder, as
         // it is the game folder, so that the launch gets past the check of the mods.
         write_text(stdfs::path(dir) / "mods/pack-mod.jar", kModBytes);
         auto v = json::parse(read_text(install_ / "versions/1.21.1/1.21.1.json"));
         // The inherited arguments do not mention the game folder, so the placeholder is added to
         // the JSON to bring the value into the command line.
         v["arguments"]["game"].push_back("--gameDir");
         v["arguments"]["game"].push_back("${game_directory}");
         write_text(install_ / "versions/1.21.1/1.21.1.json", v.dump());
       },
       std::string(kArgumentTooLongText)},
  };
  for (const auto& c : cases) {
    // Puts back the jars, JSONs and index that an earlier case removed or changed, so each case
    // differs from a good install in its own point.
    SetUp();
    *ctx_.app_state().game_pid->lock() = std::nullopt;
    stdfs::remove_all(install_ / "mods-disabled-by-ombrel");
    LaunchInputs in = inputs();
    c.setup(in);
    log::Capture capture;
    auto launched = run_launch(ctx_, std::move(in));
    ASSERT_FALSE(launched) << c.name;
    EXPECT_TRUE(launched.error().answer_text().starts_with(c.answer)) << c.name << ": " << launched.error().answer_text();
    // This case recorded a pid itself, so nothing_started would be false although no game was
    // started.
    if (std::string(c.name) == "a game recorded as running") continue;
    EXPECT_TRUE(nothing_started()) << c.name;
    if (std::string(c.name).starts_with("no asset index")) {
      EXPECT_TRUE(capture.contains(log::Level::Warn, "Téléchargement index assets impossible: ")) << c.name;
    }
  }
  // Looked at once after all the cases: none of the refusals may leave a session lock behind,
  // since that would tell of a game that does not exist.
  EXPECT_FALSE(stdfs::exists(app_ / std::string(kSessionLockFileName)));
}

// Names taken from the version JSONs and the manifest never lead out of the install: a folder beside it stays
// as it was, whatever the name.
TEST_F(Launch, GameFilesStayInsideTheInstall) {
  const stdfs::path outside = stdfs::canonical(tmp_.path()) / "outside";
  // From the asset indexes' folder to the outside folder: where the old code wrote OUTSIDE.json.
  const std::string climb = stdfs::path(stdfs::relative(outside, install_ / "assets/indexes")).string();
  // Counted from another starting folder: libraries lies one level less deep than assets/indexes,
  // so the text needs one ".." fewer to arrive at the same place.
  const std::string library_climb = stdfs::path(stdfs::relative(outside, install_ / "libraries")).string();
  // Lists the paths of files and folders at every depth, so comparing two listings shows anything
  // added or removed. A change of content alone would not show, hence the separate look at
  // keep.txt.
  auto listing = [&] {
    std::set<std::string> names;
    for (const auto& e : stdfs::recursive_directory_iterator(outside)) names.insert(e.path().string());
    return names;
  };
  auto edit_version = [&](const std::function<void(json&)>& change) {
    auto v = json::parse(read_text(install_ / "versions/1.21.1/1.21.1.json"));
    change(v);
    write_text(install_ / "versions/1.21.1/1.21.1.json", v.dump());
  };
  // The manifest is signed again with the id in it, so the signature is good and the refusal has
  // to come from the check of the id itself. The pointer into id is used only during this call.
  auto launch_version = [&](LaunchInputs& in, const std::string& id) {
    in.manifest_raw = signed_manifest({"vanilla", id.c_str()}, kModBytes);
  };
  const std::string index_refused = "Identifiant d'index des assets invalide dans le version JSON: ";
  const std::string version_refused = "Identifiant de version invalide dans le manifest: ";
  const std::string parent_refused = "Version parente invalide dans le version JSON: ";
  struct Case {
    const char* name;
    std::function<void(LaunchInputs&)> setup;
    std::string answer;  // the answer's start
    // Some answers show just the outer step, such as reading the version's metadata; the reason
    // then sits at the end of the chain and is compared separately. Empty where the answer itself
    // gives the reason.
    std::string cause;   // the chain's innermost cause, when the answer is a context
  };
  const Case cases[] = {
      {"asset index id climbing out",
       [&](LaunchInputs&) {
         edit_version([&](json& v) {
           v["assetIndex"] = {{"id", climb + "/OUTSIDE"}, {"url", "https://cdn.ombrel-vale.test/i.json"}};
         });
       },
       index_refused + climb + "/OUTSIDE", ""},
      {"absolute asset index id",
       [&](LaunchInputs&) {
         edit_version([&](json& v) { v["assetIndex"]["id"] = (outside / "OUTSIDE").string(); });
       },
       index_refused + (outside / "OUTSIDE").string(), ""},
      {"asset index id holding NUL",
       [&](LaunchInputs&) {
         // The length is passed so that the string keeps all four bytes: '1', '7', NUL and 'x'.
         // Read as a C string it would look like "17", the index that does exist.
         edit_version([&](json& v) { v["assetIndex"]["id"] = std::string("17\0x", 4); });
       },
       index_refused + std::string("17\0x", 4), ""},
      {"launch version id climbing out", [&](LaunchInputs& in) { launch_version(in, climb + "/v"); },
       version_refused + climb + "/v", ""},
      {"absolute launch version id", [&](LaunchInputs& in) { launch_version(in, (outside / "v").string()); },
       version_refused + (outside / "v").string(), ""},
      {"absolute parent",
       [&](LaunchInputs&) { edit_version([&](json& v) { v["inheritsFrom"] = (outside / "v").string(); }); },
       "Lecture des métadonnées de version", parent_refused + (outside / "v").string()},
      {"parent climbing out",
       [&](LaunchInputs&) { edit_version([&](json& v) { v["inheritsFrom"] = climb + "/v"; }); },
       "Lecture des métadonnées de version", parent_refused + climb + "/v"},
      // A jar stands at each place: read, it would go on the class path.
      {"library path climbing out",
       [&](LaunchInputs&) {
         edit_version([&](json& v) {
           // downloads.artifact.path states where the jar lies, in place of the path made from the
           // library's name, so the JSON can put any text there.
           v["libraries"][0]["downloads"]["artifact"]["path"] = library_climb + "/lib.jar";
         });
       },
       "Construction du plan vanilla échouée",
       "Chemin de bibliothèque invalide dans le version JSON: " + library_climb + "/lib.jar"},
      {"absolute library path",
       [&](LaunchInputs&) {
         edit_version([&](json& v) {
           v["libraries"][0]["downloads"]["artifact"]["path"] = (outside / "lib.jar").string();
         });
       },
       "Construction du plan vanilla échouée",
       "Chemin de bibliothèque invalide dans le version JSON: " + (outside / "lib.jar").string()},
      // The natives are written flat into their own folder; the collector check then stops the launch.
      {"natives entries climbing out",
       [&](LaunchInputs& in) {
         // One entry climbs with ".." and one is absolute. Only their last component may count, so
         // the files end up as evil.so and rooted.so in the natives folder, which is checked after
         // the loop.
         test::write_zip(install_ / "libraries/org/old/jinput/2.0/jinput-2.0-natives-linux.jar",
                         {{climb + "/evil.so", "up"}, {(outside / "rooted.so").string(), "abs"}});
         // Stops this launch after the natives have been unpacked, so that it ends in a refusal
         // like the other cases and no game has to be ended.
         in.extra_jvm_args = {"-XX:+UseZGC", "-XX:+ZGenerational"};
       },
       "Java 21 refuse le collecteur UseZGC", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Cleared and filled again for each case, so a file one case left there cannot hide in the
    // listing taken for the next.
    stdfs::remove_all(outside);
    // What each hostile name would reach: a version JSON, its natives and an asset index.
    write_text(outside / "v.json", read_text(install_ / "versions/1.21.1/1.21.1.json"));
    // The targets really exist, so a name that was followed would find something to read. A
    // refusal can then not be mistaken for a plain missing file.
    write_text(outside / "v/v.json", read_text(install_ / "versions/1.21.1/1.21.1.json"));
    write_text(outside / "keep.txt", "keep");
    write_text(outside / "lib.jar", "jar");
    const std::set<std::string> before = listing();
    LaunchInputs in = inputs();
    c.setup(in);
    auto launched = run_launch(ctx_, std::move(in));
    ASSERT_FALSE(launched);
    EXPECT_TRUE(launched.error().answer_text().starts_with(c.answer)) << launched.error().answer_text();
    if (!c.cause.empty()) {
      const Error* innermost = launched.error().chain.cause.get();
      // Without a cause there is nothing to walk, and the loop below would start from null.
      ASSERT_TRUE(innermost);
      while (innermost->cause) innermost = innermost->cause.get();
      EXPECT_EQ(innermost->text(), c.cause);
    }
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(read_text(outside / "keep.txt"), "keep");
    EXPECT_TRUE(nothing_started());
  }
  // Left by the last case, the one with the natives; the cases before it unpack the ordinary jar.
  EXPECT_TRUE(stdfs::exists(install_ / "versions/1.21.1/natives/evil.so"));
  EXPECT_TRUE(stdfs::exists(install_ / "versions/1.21.1/natives/rooted.so"));
}

// The game's report holds every argument, the environment, the working folder and the extra descriptors.
TEST_F(Launch, StartsEachLoaderWithItsLogLockAndEnvironment) {
  ::setenv("JAVA_TOOL_OPTIONS", "-Dtool=1", 1);
  ::setenv("_JAVA_OPTIONS", "-Dunder=1", 1);
  ::setenv("JDK_JAVA_OPTIONS", "-Djdk=1", 1);
  ::setenv("OMBREL_MANIFEST_SIGNING_KEY", "launcher-key", 1);
  ::setenv("OMBREL_LAUNCHER_SESSION", "launcher-session", 1);
  struct Case {
    Loader loader;
    const char* main_class;
    const char* loader_arg;  // a game argument only this loader gives
    bool module_path;
  };
  // Only NeoForge's JSON brings "-p", so the flag is expected to be absent for the other two. Each
  // loader_arg comes from the version JSON that the launch has to use.
  const Case cases[] = {
      {{"vanilla", "1.21.1"}, "net.minecraft.client.main.Main", "--username", false},
      {{"forge", "forge-47"}, "net.minecraftforge.bootstrap.ForgeBootstrap", "forgeclient", false},
      {{"neoforge", "neoforge-21.1.1"}, "cpw.mods.bootstraplauncher.BootstrapLauncher", "--fml.neoForgeVersion", true},
  };
  server_.set_routes(
      json::array({{{"path", "/api/auth/launcher-token"},
                    {"action", "respond"},
                    {"status", 200},
                    {"body", json({{"data", {{"token", kLaunchToken}, {"expiresAt", "z"}}}}).dump()}}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loader.type);
    // Each loader gets a folder of its own, so the report or the release file of an earlier game
    // cannot be taken for this one's.
    const stdfs::path game_dir = stdfs::canonical(tmp_.path()) / (std::string("game-") + c.loader.type);
    game_dirs_.push_back(game_dir);
    write_text(game_dir / "mods/pack-mod.jar", kModBytes);
    json r = request(c.loader);
    // The blanks around the folder must be trimmed: the game's report has to name the folder
    // without them.
    r["profile"]["gameDir"] = " " + game_dir.string() + " ";
    // The player's arguments ask for the demo too, which makes three sources with the version JSON
    // and the manifest.
    r["profile"]["minecraftArgs"] = {"--demo", "--width", "800"};
    r["auth"] = {{"mode", "microsoft"}, {"username", "Steve"}, {"uuid", "u-1"}, {"accessToken", "mc-secret"},
                 {"xuid", "x-1"}, {"userType", "msa"}};
    log::Capture capture;
    const commands::Answer answer = invoke(r);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ(answer->size(), 3u);
    const auto pid = (*answer)["pid"].get<std::uint32_t>();
    // Recorded before the checks that may leave the test early, so TearDown can still wait for the
    // game.
    pid_ = static_cast<pid_t>(pid);
    const stdfs::path log_path = (*answer)["logPath"].get<std::string>();
    // The ordered variant keeps the keys as written, so this compares their order in the answer
    // and not just their values.
    EXPECT_EQ(answer->dump(), nlohmann::ordered_json({{"pid", pid}, {"logPath", log_path.string()}, {"gameLanguageApplied", false}}).dump());
    EXPECT_EQ(log_path.parent_path(), app_ / "logs");

    // The script prints its descriptors and both lines before it writes the report, so once the
    // report is there the log can be read without a further wait.
    const std::vector<std::string> lines = report(game_dir);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(has(lines, "cwd=" + game_dir.string()));
    EXPECT_TRUE(has(lines, "arg=" + std::string(c.main_class)));
    EXPECT_TRUE(has(lines, "arg=" + std::string(c.loader_arg)));
    EXPECT_TRUE(has(lines, "arg=-Dpack=1"));
    EXPECT_TRUE(has(lines, "arg=-Xmx768M"));
    EXPECT_TRUE(has(lines, "arg=--quickPlayMultiplayer") && has(lines, "arg=play.test:25565"));
    EXPECT_FALSE(has(lines, "arg=--demo"));
    // The JVM itself replaces %p with its pid, so the launcher must pass it on unchanged.
    EXPECT_TRUE(has(lines, "arg=-XX:ErrorFile=" + (app_ / "logs/hs_err_%p.log").string()));
    EXPECT_TRUE(has(lines, "arg=-Djava.library.path=" + (install_ / "versions" / c.loader.version_id / "natives").string()));
    EXPECT_EQ(has(lines, "arg=-p"), c.module_path);
    // The launcher's own variable of this name held "launcher-session"; the game must see the
    // token of its login in that place.
    EXPECT_TRUE(has(lines, "env=OMBREL_LAUNCHER_SESSION=" + kLaunchToken));
    for (const char* hidden : {"JAVA_TOOL_OPTIONS=", "_JAVA_OPTIONS=", "JDK_JAVA_OPTIONS=", "OMBREL_MANIFEST_SIGNING_KEY="})
      EXPECT_FALSE(has_prefix(lines, std::string("env=") + hidden)) << hidden;
    // Besides the three streams, only the shell's own descriptor on its script.
    const std::string log_text = read_text(log_path);
    std::istringstream fds(log_text);
    int listed = 0;
    for (std::string line; std::getline(fds, line);) {
      const std::size_t arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      ++listed;
      // Takes the number in front of the arrow in a line of ls -l: for "... 12:00 1 -> /x.log" the
      // last space before the arrow precedes the 1. Lines without an arrow, such as the total, are
      // skipped above.
      const std::size_t space = line.rfind(' ', arrow - 1);
      if (std::stoi(line.substr(space + 1, arrow - space - 1)) > 2) {
        EXPECT_EQ(line.substr(arrow + 4), java_.string()) << "an inherited descriptor: " << line;
      }
    }
    // Guards the loop itself: if the listing were missing or not understood, no descriptor would
    // be examined and the check above would pass without meaning.
    EXPECT_GE(listed, 3);
    EXPECT_TRUE(stdfs::exists(install_ / "versions" / c.loader.version_id / "natives/libjinput64.so"));

    // Both streams in one 0600 log; the game recorded in the state and in the session lock.
    struct stat st{};
    ASSERT_EQ(::stat(log_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(log_text.find("game out line"), std::string::npos);
    EXPECT_NE(log_text.find("game err line"), std::string::npos);
    EXPECT_EQ(*ctx_.app_state().game_log_path->lock(), log_path.string());
    auto lock = read_minecraft_session_lock(ctx_);
    // Two layers: the reading must have succeeded, and there must have been a lock to read.
    ASSERT_TRUE(lock && *lock);
    EXPECT_EQ((*lock)->pid, pid);

    // The command line is logged with its credentials masked; the token never.
    EXPECT_TRUE(capture.contains(log::Level::Info, std::string("Lancement Minecraft (loader=") + c.loader.type +
                                                       ", version=" + c.loader.version_id + ", main=" + c.main_class + ")"));
    // The argument's name stays readable and only its value is replaced. The loop below covers the
    // other places where the access token occurs.
    EXPECT_TRUE(capture.contains(log::Level::Debug, R"("--accessToken", "<REDACTED>")"));
    EXPECT_TRUE(capture.contains(log::Level::Info, "QuickPlay: connexion automatique vers play.test:25565"));
    for (const auto& record : capture.records()) {
      EXPECT_EQ(record.message.find("mc-secret"), std::string::npos) << record.message;
      EXPECT_EQ(record.message.find(kLaunchToken), std::string::npos) << record.message;
    }

    // A second launch while this game runs is refused.
    const commands::Answer again = invoke(r);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kAlreadyRunningText);

    write_text(game_dir / "release", "");
    // A finished child keeps its pid until its parent collects it, so the disappearance shows that
    // the launcher did so.
    ASSERT_TRUE(eventually([&] { return !sysinfo::process_info(pid); })) << "the game was not reaped";
    *ctx_.app_state().game_pid->lock() = std::nullopt;
  }
  for (const char* name : {"JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "OMBREL_MANIFEST_SIGNING_KEY",
                           "OMBREL_LAUNCHER_SESSION"})
    ::unsetenv(name);
}

// Fabric 0.16.10 over the game's 1.21.4, as published: the game's asm 9.6 leaves the class path, the loader's
// 9.7.1 set stays, so the loader finds one copy of each class.
TEST_F(Launch, FabricOverTheGamesAsmStartsWithTheLoadersOnly) {
  const Loader fabric = {"fabric", "fabric-loader-0.16.10-1.21.4"};
  // Writes both JSONs and a stub for each library either one names, the older asm included. If
  // that asm stays off the class path, it is therefore by choice and not because its file is
  // absent.
  for (std::string_view text : {test::kGame1214Version, test::kFabric01610Version}) {
    const json version = json::parse(text);
    const std::string id = version["id"];
    write_text(install_ / "versions" / id / (id + ".json"), text);
    write_text(install_ / "versions" / id / (id + ".jar"), "jar");
    for (const auto& library : version["libraries"])
      write_text(install_ / "libraries" / maven_coordinate_to_path(library["name"].get<std::string>()).value(), "jar");
  }
  write_text(install_ / "assets/indexes/19.json", R"({"objects": {}})");
  // The inputs name no game folder, so the game runs in the install and both its report and its
  // release file belong there.
  game_dirs_.push_back(install_);
  auto launched = run_launch(ctx_, inputs(fabric));
  ASSERT_TRUE(launched) << launched.error().answer_text();
  pid_ = static_cast<pid_t>(launched->pid);

  const std::vector<std::string> lines = report(install_);
  // The list is compared whole and in order, so an asm 9.6 jar left on the class path would appear
  // as an extra entry and fail.
  EXPECT_EQ(class_path_jars(lines, "asm"),
            (std::vector<std::string>{"asm-9.7.1.jar", "asm-analysis-9.7.1.jar", "asm-commons-9.7.1.jar",
                                      "asm-tree-9.7.1.jar", "asm-util-9.7.1.jar"}));
}

// The game's 1.21.8 and Fabric 0.17.2 merged into one file by another tool: the game's asm 9.6 leaves, the
// loader's 9.8 set stays, so the loader starts with one asm.
TEST_F(Launch, MergedFabricJsonStartsWithOneAsm) {
  const json version = json::parse(test::kMerged1218Fabric0172Version);
  write_text(install_ / "versions/1.21.8/1.21.8.json", test::kMerged1218Fabric0172Version);
  write_text(install_ / "versions/1.21.8/1.21.8.jar", "jar");
  // A library either states its path under downloads or has it worked out from its name, as
  // com.mojang:brigadier:1.2.9 gives com/mojang/brigadier/1.2.9/brigadier-1.2.9.jar. Writing a
  // stub for each keeps the launch from stopping at a missing library.
  for (const json& library : version["libraries"]) {
    const auto artifact = library.find("downloads");
    write_text(install_ / "libraries" /
                   (artifact != library.end()
                        ? artifact->at("artifact").at("path").get<std::string>()
                        : maven_coordinate_to_path(library["name"].get<std::string>()).value()),
               "jar");
  }
  write_text(install_ / "assets/indexes/26.json", R"({"objects": {}})");
  game_dirs_.push_back(install_);
  auto launched = run_launch(ctx_, inputs({"fabric", "1.21.8"}));
  ASSERT_TRUE(launched) << launched.error().answer_text();
  pid_ = static_cast<pid_t>(launched->pid);

  const std::vector<std::string> lines = report(install_);
  EXPECT_EQ(class_path_jars(lines, "asm"),
            (std::vector<std::string>{"asm-9.8.jar", "asm-analysis-9.8.jar", "asm-commons-9.8.jar",
                                      "asm-tree-9.8.jar", "asm-util-9.8.jar"}));
  EXPECT_TRUE(has(lines, "arg=net.fabricmc.loader.impl.launch.knot.KnotClient"));
}

// The newest game versions ask for a Java this launcher does not provide: the launch stops before Java runs
// or the game folder is touched, with the manifest's own text. A JSON asking 21, or nothing, starts as
// before.
TEST_F(Launch, AGameAskingForANewerJavaIsRefusedBeforeAnything) {
  const stdfs::path runs = stdfs::canonical(tmp_.path()) / "java-runs.txt";
  const stdfs::path counted = stdfs::canonical(tmp_.path()) / "counted-jdk/bin/java";
  // Adds a line to the file for each run and then passes everything on to the scripted Java. If
  // the file does not exist afterwards, Java was not run at all, not even for a probe.
  write_text(counted,
             "#!/bin/sh\necho run >> '" + runs.string() + "'\nexec '" + java_.string() + "' \"$@\"\n");
  ::chmod(counted.c_str(), 0755);
  struct Row {
    const char* name;
    json java_version;  // the game's javaVersion; null: none
    std::string refusal;
  };
  // The requirement is written into the 1.21.1 JSON while the launch names forge-47, so it has to
  // be found through inheritance.
  const Row rows[] = {
      {"25 in the game's JSON under the loader's",
       {{"component", "java-runtime-epsilon"}, {"majorVersion", 25}},
       "Ce modpack demande Java 25, incompatible avec cette version du launcher qui prend uniquement en "
       "charge "
       "Java 21."},
      {"21", {{"component", "java-runtime-delta"}, {"majorVersion", 21}}, ""},
      {"none", nullptr, ""},
  };
  game_dirs_.push_back(install_);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    stdfs::remove(runs);
    // A release file from the round before would let the next game end at once, and an old report
    // would be read as the new one. SetUp removes neither.
    stdfs::remove(install_ / "release");
    stdfs::remove(install_ / "report.txt");
    *ctx_.app_state().game_pid->lock() = std::nullopt;
    auto game = json::parse(read_text(install_ / "versions/1.21.1/1.21.1.json"));
    // For null the key is left out altogether, which is not the same as a JSON null in its place.
    if (!row.java_version.is_null()) game["javaVersion"] = row.java_version;
    write_text(install_ / "versions/1.21.1/1.21.1.json", game.dump());
    // A launch that gets further deals with mods the manifest does not list. In the refused row
    // the jar must still be in place, which shows that the mods folder was not touched.
    write_text(install_ / "mods/stray.jar", "stray");
    LaunchInputs in = inputs({"forge", "forge-47"});
    in.java_path = counted.string();
    auto launched = run_launch(ctx_, std::move(in));
    if (!row.refusal.empty()) {
      ASSERT_FALSE(launched);
      EXPECT_EQ(launched.error().answer_text(), row.refusal);
      EXPECT_FALSE(stdfs::exists(runs)) << "Java was run";
      EXPECT_TRUE(nothing_started());
      EXPECT_EQ(read_text(install_ / "mods/stray.jar"), "stray");
      EXPECT_FALSE(stdfs::exists(install_ / "options.txt"));
      continue;
    }
    ASSERT_TRUE(launched) << launched.error().answer_text();
    pid_ = static_cast<pid_t>(launched->pid);
    EXPECT_TRUE(has(report(install_), "arg=net.minecraftforge.bootstrap.ForgeBootstrap"));
    release_game();
    // The next round uses the same folder, so this game has to be gone before its files are
    // removed.
    ASSERT_TRUE(eventually([&] { return !sysinfo::process_info(launched->pid); }))
        << "the game was not reaped";
  }
}

// Without a session token the game gets none, even when the launcher's own environment has one.
TEST_F(Launch, NoTokenWithoutAMicrosoftLogin) {
  ::setenv("OMBREL_LAUNCHER_SESSION", "launcher-session", 1);
  const stdfs::path game_dir = stdfs::canonical(tmp_.path()) / "custom/not/yet";
  game_dirs_.push_back(game_dir);
  // Creates the nested game folder along the way and puts the listed mod where the launch looks
  // for it.
  write_text(game_dir / "mods/pack-mod.jar", kModBytes);
  LaunchInputs in = inputs();
  in.profile.game_dir = game_dir.string();
  // The player already chose a world to enter, so the launcher must not add its own connection to
  // the manifest's server.
  in.profile.minecraft_args = {"--quickPlaySingleplayer", "World"};
  // The player's own error file wins: the report must hold this argument and none that points to
  // the launcher's logs folder.
  in.profile.jvm_args = {"-XX:ErrorFile=/tmp/own-%p.log"};
  auto launched = run_launch(ctx_, std::move(in));
  ::unsetenv("OMBREL_LAUNCHER_SESSION");
  ASSERT_TRUE(launched) << launched.error().answer_text();
  pid_ = static_cast<pid_t>(launched->pid);
  const auto lines = report(game_dir);
  ASSERT_FALSE(lines.empty());
  EXPECT_FALSE(has_prefix(lines, "env=OMBREL_LAUNCHER_SESSION="));
  EXPECT_FALSE(has(lines, "arg=--quickPlayMultiplayer"));
  EXPECT_TRUE(has(lines, "arg=-XX:ErrorFile=/tmp/own-%p.log"));
  EXPECT_FALSE(has_prefix(lines, "arg=-XX:ErrorFile=" + (app_ / "logs").string()));
}

// A folder in the session lock's place: the launch fails, the game runs on and is reaped when it ends, and
// the state forgets it then, unless a newer game took its slot meanwhile.
TEST_F(Launch, SessionLockFailureLeavesNoZombie) {
  // The lock is a file, so a folder of the same name makes writing it fail. That step comes after
  // the game has been started, which is the situation under test.
  stdfs::create_directories(app_ / std::string(kSessionLockFileName));
  game_dirs_.push_back(install_);
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "slot taken by a newer game" : "slot still its own");
    stdfs::remove(install_ / "release");
    stdfs::remove(install_ / "report.txt");
    *ctx_.app_state().game_pid->lock() = std::nullopt;
    auto launched = run_launch(ctx_, inputs());
    ASSERT_FALSE(launched);
    EXPECT_TRUE(launched.error().answer_text().starts_with("Verrou Minecraft impossible: "))
        << launched.error().answer_text();
    // The failed launch returns no pid, so it is taken from the state, where the game was recorded
    // before the lock was tried. It is copied out because the state may change once the game ends.
    const std::optional<std::uint32_t> pid = *ctx_.app_state().game_pid->lock();
    ASSERT_TRUE(pid);
    ASSERT_TRUE(*ctx_.app_state().game_log_path->lock());
    pid_ = static_cast<pid_t>(*pid);
    // The report and the living process together show that the failure did not take the game down
    // with it.
    EXPECT_FALSE(report(install_).empty());
    EXPECT_TRUE(sysinfo::process_info(*pid));
    // Any value other than the game's pid would do; nothing is started under this number.
    const std::uint32_t newer = *pid + 1;
    if (replaced) {
      *ctx_.app_state().game_pid->lock() = newer;
      *ctx_.app_state().game_log_path->lock() = "/newer.log";
    }
    write_text(install_ / "release", "");
    EXPECT_TRUE(eventually([&] { return !sysinfo::process_info(*pid); })) << "a zombie keeps the pid";
    if (replaced) {
      // Nothing to wait for: the reaper's release comes after the reap, so give it the same bounded time.
      eventually([&] { return *ctx_.app_state().game_pid->lock() != newer; }, milliseconds(300));
      // The reaper may clear the slot only while it still holds the pid it waited for. Clearing it
      // regardless would make the launcher forget the newer game and its log.
      EXPECT_EQ(*ctx_.app_state().game_pid->lock(), newer);
      EXPECT_EQ(*ctx_.app_state().game_log_path->lock(), "/newer.log");
    } else {
      // The state is cleared shortly after the process has gone, so this is waited for as well
      // instead of being checked once.
      EXPECT_TRUE(eventually([&] { return !*ctx_.app_state().game_pid->lock(); }))
          << "the pid stays recorded";
      EXPECT_FALSE(*ctx_.app_state().game_log_path->lock());
    }
  }
}

}  // namespace
}  // namespace ov::launch
