// The small host commands against stand-in desktop programs first on PATH and fixture folders.
#include "commands/host_commands.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "commands/dispatcher.hpp"
#include "files/path_confinement.hpp"
#include "test_support/fake_program.hpp"
#include "test_support/fifo.hpp"
#include "test_support/temp_dir.hpp"

namespace ov::commands {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kTitle = "Choisir le dossier du modpack Ombrel Vale";

class SmallCommands : public ::testing::Test {
 public:
  SmallCommands()
      : bin_(tmp_.path() / "bin"),
        ctx_(build_settings(), {.data_dir = tmp_.path() / "data"}),
        path_(std::make_unique<test::ScopedEnv>("PATH", (tmp_.path() / "bin").c_str())) {
    stdfs::create_directories(bin_);
    stdfs::create_directories(app_dir());
  }

  stdfs::path app_dir() const { return *ctx_.app_data_dir(); }
  stdfs::path log(const std::string& program) const { return tmp_.path() / (program + ".args"); }

  // A stand-in picker that records its arguments, then prints `out` and exits with `code`.
  void picker(const std::string& name, const std::string& out, int code) {
    test::write_recording_script(bin_ / name, log(name),
                                 "printf '%s' '" + out + "'\nexit " + std::to_string(code));
  }

  test::TempDir tmp_;
  stdfs::path bin_;
  Context ctx_;
  std::unique_ptr<test::ScopedEnv> path_;
};

TEST_F(SmallCommands, PickDirectoryFollowsTheTableAndTheCancelRule) {
  const std::string unavailable =
      "Selection de dossier native indisponible. Installez zenity/kdialog/yad ou utilisez le champ manuel. (";
  const std::string missing = "No such file or directory (os error 2)";
  struct Case {
    const char* name;
    std::function<void(SmallCommands&)> setup;
    std::optional<std::string> chosen;  // the answer, when not an error
    std::string error;
    std::vector<std::string> started;  // the pickers that ran, in order
  };
  const std::vector<Case> cases = {
      {"chosen folder trimmed",
       [](SmallCommands& t) { t.picker("zenity", "  /srv/Mes Jeux \n", 0); },
       "/srv/Mes Jeux",
       "",
       {"zenity"}},
      {"success without output",
       [](SmallCommands& t) { t.picker("zenity", "", 0); },
       std::nullopt,
       "",
       {"zenity"}},
      {"cancelled: later pickers not tried",
       [](SmallCommands& t) {
         t.picker("zenity", " \n", 1);
         t.picker("kdialog", "/wrong", 0);
       },
       std::nullopt,
       "",
       {"zenity"}},
      {"failure with output goes on",
       [](SmallCommands& t) {
         t.picker("zenity", "Gtk-WARNING: cannot open display", 1);
         t.picker("kdialog", "/srv/modpack\n", 0);
       },
       "/srv/modpack",
       "",
       {"zenity", "kdialog"}},
      {"missing pickers are skipped",
       [](SmallCommands& t) { t.picker("yad", "/srv/yad", 0); },
       "/srv/yad",
       "",
       {"yad"}},
      {"none available",
       [](SmallCommands&) {},
       std::nullopt,
       unavailable + "zenity: " + missing + "; kdialog: " + missing + "; yad: " + missing + ")",
       {}},
      {"all broken records nothing",
       [](SmallCommands& t) {
         t.picker("zenity", "broken", 1);
         t.picker("kdialog", "broken", 2);
         test::write_text(t.bin_ / "yad", "not a program");
       },
       std::nullopt,
       unavailable + "yad: Permission denied (os error 13))",
       {"zenity", "kdialog"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* p : {"zenity", "kdialog", "yad"}) {
      stdfs::remove(bin_ / p);
      stdfs::remove(log(p));
    }
    c.setup(*this);
    auto answer = pick_directory_choice();
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << answer.error().text();
      EXPECT_EQ(*answer, c.chosen);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().text(), c.error);
    }
    std::vector<std::string> started;
    for (const char* p : {"zenity", "kdialog", "yad"}) {
      if (stdfs::exists(log(p))) started.push_back(p);
    }
    EXPECT_EQ(started, c.started);
  }
}

TEST_F(SmallCommands, PickersReceiveEachArgumentSeparately) {
  picker("zenity", "broken", 1);
  picker("kdialog", "broken", 1);
  picker("yad", "\xff/x", 0);
  auto answer = pick_directory_choice();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::optional<std::string>("\xEF\xBF\xBD/x"));
  const std::string title_option = std::string("--title=") + kTitle;
  EXPECT_EQ(test::read_lines(log("zenity")),
            (std::vector<std::string>{"--file-selection", "--directory", title_option}));
  EXPECT_EQ(test::read_lines(log("kdialog")),
            (std::vector<std::string>{"--getexistingdirectory", ".", "--title", kTitle}));
  EXPECT_EQ(test::read_lines(log("yad")),
            (std::vector<std::string>{"--file-selection", "--directory", title_option}));
}

TEST_F(SmallCommands, OpenDirectoryHandsOnlyConfinedFoldersToXdgOpen) {
  test::write_recording_script(bin_ / "xdg-open", log("xdg-open"), "exit 0");
  const stdfs::path folder = app_dir() / "modpacks" / "pack one";
  stdfs::create_directories(folder);
  ASSERT_TRUE(open_directory_path(ctx_, folder.string()));
  EXPECT_EQ(test::read_lines(log("xdg-open")), std::vector<std::string>{folder.string()});

  // Through a link inside the app data directory: the canonical folder is what is opened.
  stdfs::create_directory_symlink(folder, app_dir() / "shortcut");
  stdfs::remove(log("xdg-open"));
  ASSERT_TRUE(open_directory_path(ctx_, (app_dir() / "shortcut").string()));
  EXPECT_EQ(test::read_lines(log("xdg-open")), std::vector<std::string>{folder.string()});

  // A folder below the player's install root.
  const stdfs::path root = tmp_.path() / "Games" / "Ombrel";
  stdfs::create_directories(root / "mods");
  test::write_text(app_dir() / "ombrel-vale-launcher.json",
                   R"({"settings":{"general":{"installRoot":")" + root.string() + R"("}}})");
  stdfs::remove(log("xdg-open"));
  ASSERT_TRUE(open_directory_path(ctx_, (root / "mods").string()));
  EXPECT_EQ(test::read_lines(log("xdg-open")), std::vector<std::string>{(root / "mods").string()});
}

TEST_F(SmallCommands, OpenDirectoryRefusals) {
  test::write_recording_script(bin_ / "xdg-open", log("xdg-open"), "exit 4");
  const stdfs::path outside = tmp_.path() / "elsewhere";
  stdfs::create_directories(outside);
  const stdfs::path jar = app_dir() / "cache" / "payload.jar";
  stdfs::create_directories(jar.parent_path());
  test::write_text(jar, "PK");
  const stdfs::path folder = app_dir() / "logs";
  stdfs::create_directories(folder);

  auto refused = open_directory_path(ctx_, outside.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text().rfind("Chemin hors des dossiers autorisés du launcher: ", 0), 0u);
  EXPECT_FALSE(stdfs::exists(log("xdg-open")));

  auto file = open_directory_path(ctx_, jar.string());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "Le dossier n'existe pas: " + jar.string());
  EXPECT_FALSE(stdfs::exists(log("xdg-open")));

  auto failed = open_directory_path(ctx_, folder.string() + "/");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Impossible d'ouvrir le dossier " + folder.string() + "/");

  stdfs::remove(bin_ / "xdg-open");
  auto missing = open_directory_path(ctx_, folder.string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

TEST_F(SmallCommands, CalculateSha256TestsTheCanonicalPathAndHashesIt) {
  const stdfs::path inside = app_dir() / "cache" / "file.bin";
  stdfs::create_directories(inside.parent_path());
  test::write_text(inside, "abc");
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const stdfs::path secret = tmp_.path() / "secret.txt";
  test::write_text(secret, "outside");
  stdfs::create_symlink(secret, app_dir() / "cache" / "link-out");
  stdfs::create_symlink(inside, app_dir() / "link-in");
  const std::string refused_tail = ". Le fichier doit être dans le répertoire du launcher.";

  EXPECT_EQ(calculate_sha256_hex(ctx_, inside.string()), abc);
  EXPECT_EQ(calculate_sha256_hex(ctx_, (app_dir() / "link-in").string()), abc);

  for (const stdfs::path& p : {app_dir() / "cache" / "link-out", secret, tmp_.path() / "missing" / "x"}) {
    auto r = calculate_sha256_hex(ctx_, p.string());
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().text(), "Chemin non autorisé pour le calcul SHA-256: " + p.string() + refused_tail);
  }
  // Missing inside the app data directory: the hashing's own error, not the refusal.
  auto missing = calculate_sha256_hex(ctx_, (app_dir() / "cache" / "gone.bin").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  auto dir = calculate_sha256_hex(ctx_, (app_dir() / "cache").string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text(), "Is a directory (os error 21)");

  // Without the app data directory there is nothing to compare with.
  Context fresh(build_settings(), {.data_dir = tmp_.path() / "nowhere"});
  auto no_app = calculate_sha256_hex(fresh, inside.string());
  ASSERT_FALSE(no_app);
  EXPECT_EQ(no_app.error().text(), "Chemin app_data inaccessible: No such file or directory (os error 2)");
}

TEST_F(SmallCommands, NulBytesAndSpecialFilesAreRefusedWithoutWaiting) {
  const stdfs::path store = app_dir() / "ombrel-vale-launcher.json";
  test::write_text(store, "{}");
  const std::string einval = "Invalid argument (os error 22)";
  // Cut at the NUL, these would name the store and the temporary folder.
  const std::string cut = store.string() + std::string(1, '\0') + "/../../../etc/passwd";
  auto digest = calculate_sha256_hex(ctx_, cut);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().text(), "Chemin inaccessible: " + einval);
  auto space = check_disk_space_bytes(tmp_.path().string() + std::string(1, '\0') + "x");
  ASSERT_FALSE(space);
  EXPECT_EQ(space.error().text(), einval);

  test::Fifo hashed(app_dir() / "cache" / "fifo");
  auto fifo_digest = calculate_sha256_hex(ctx_, hashed.path().string());
  ASSERT_FALSE(fifo_digest);
  EXPECT_EQ(fifo_digest.error().text(), einval);
  EXPECT_FALSE(hashed.rescued());

  // A FIFO at the store file holds no install root; confinement answers at once.
  stdfs::remove(store);
  test::Fifo at_store(store);
  EXPECT_EQ(resolve_allowed_path(ctx_, (app_dir() / "cache").string(), true), app_dir() / "cache");
  EXPECT_FALSE(at_store.rescued());
}

TEST_F(SmallCommands, CheckDiskSpaceMeasuresTheNearestExistingFolder) {
  auto statvfs_bytes = [](const stdfs::path& p) {
    struct statvfs st {};
    EXPECT_EQ(::statvfs(p.c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  };
  // A future install folder: the disk of the temporary folder, give or take what others write meanwhile.
  const std::uint64_t before = statvfs_bytes(tmp_.path());
  auto future = check_disk_space_bytes((tmp_.path() / "not" / "yet").string());
  const std::uint64_t after = statvfs_bytes(tmp_.path());
  ASSERT_TRUE(future) << future.error().text();
  const std::uint64_t slack = 256ull << 20;
  EXPECT_GE(*future + slack, std::min(before, after));
  EXPECT_LE(*future, std::max(before, after) + slack);

  // Below another mount the answer is that file system's own: /proc offers nothing.
  EXPECT_EQ(check_disk_space_bytes("/proc/ov-not-there/deeper"), 0u);

  // A relative path resolves against the current directory.
  const stdfs::path cwd = stdfs::current_path();
  stdfs::current_path("/proc");
  auto relative = check_disk_space_bytes("self/ov-missing");
  stdfs::current_path(cwd);
  EXPECT_EQ(relative, 0u);
}

TEST_F(SmallCommands, DetectPlatformReadsTheReleaseFilesInOrder) {
  const stdfs::path os = tmp_.path() / "os-release";
  const stdfs::path lsb = tmp_.path() / "lsb-release";
  const ReleaseFiles files{os, lsb};
  struct Case {
    const char* os_release;  // nullptr: no file
    const char* lsb_release;
    const char* expected;
  };
  const Case cases[] = {
      {"PRETTY_NAME=\"Ubuntu 24.04 LTS\"\nNAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\n", nullptr,
       "Linux (Ubuntu 24.04)"},
      {"NAME=Debian GNU/Linux\n", "DISTRIB_ID=Ignored\nDISTRIB_RELEASE=12\n", "Linux (Debian GNU/Linux 12)"},
      {nullptr, "DISTRIB_ID=\"Mint\"\nDISTRIB_RELEASE=\"21.3\"\n", "Linux (Mint 21.3)"},
      {"VERSION_ID=40\n", nullptr, "Linux (unknown 40)"},
      {"NAME=Arch Linux\n", nullptr, "Linux (Arch Linux)"},
      {"NAME=First\nNAME=Second\n", nullptr, "Linux (First)"},
      {nullptr, nullptr, "Linux"},
  };
  for (const Case& c : cases) {
    stdfs::remove(os);
    stdfs::remove(lsb);
    if (c.os_release) test::write_text(os, c.os_release);
    if (c.lsb_release) test::write_text(lsb, c.lsb_release);
    EXPECT_EQ(long_os_version(files), c.expected);
  }
  const PlatformInfo info = detect_platform_info(files);
  EXPECT_EQ(platform_info_json(info).dump(),
            R"({"os":"linux","arch":"x86_64","hardwareArch":"x86_64","runningUnderRosetta":false,)"
            R"("platform":"linux-x64","version":"Linux","name":"Linux","supported":true})");
}

TEST_F(SmallCommands, BodiesAnswerThroughTheDispatcher) {
  static constexpr ArgSpec kPathRequest[] = {{"request", ArgType::PathRequest}};
  static constexpr ArgSpec kPath[] = {{"path", ArgType::String}};
  const Command table[] = {
      {"app_paths", Runs::Task, {}, app_paths},
      {"check_disk_space", Runs::Task, kPathRequest, check_disk_space},
      {"calculate_sha256", Runs::Task, kPath, calculate_sha256},
      {"pick_directory", Runs::Inline, {}, pick_directory},
  };
  auto paths = invoke_in_process(ctx_, "app_paths", "", table);
  ASSERT_TRUE(paths) << paths.error();
  const stdfs::path base = app_dir();
  for (const char* folder : {"cache", "modpacks", "profiles", "logs", "java"}) {
    EXPECT_TRUE(stdfs::is_directory(base / folder)) << folder;
  }
  // Member order is the record's, as the page receives it.
  EXPECT_EQ(paths->dump(), (nlohmann::ordered_json{{"appDataDir", base.string()},
                                                   {"cacheDir", (base / "cache").string()},
                                                   {"modpacksDir", (base / "modpacks").string()},
                                                   {"profilesDir", (base / "profiles").string()},
                                                   {"logsDir", (base / "logs").string()},
                                                   {"javaDir", (base / "java").string()}})
                               .dump());
  EXPECT_EQ(invoke_in_process(ctx_, "app_paths", "", table), paths);

  EXPECT_EQ(invoke_in_process(ctx_, "check_disk_space", R"({"request":{"path":"/proc/x"}})", table),
            nlohmann::ordered_json(0));
  test::write_text(base / "cache" / "f", "abc");
  EXPECT_EQ(invoke_in_process(ctx_, "calculate_sha256",
                              R"({"path":")" + (base / "cache" / "f").string() + R"("})", table),
            nlohmann::ordered_json("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  picker("zenity", "", 1);
  EXPECT_EQ(invoke_in_process(ctx_, "pick_directory", "", table), nlohmann::ordered_json(nullptr));
}

}  // namespace
}  // namespace ov::commands
