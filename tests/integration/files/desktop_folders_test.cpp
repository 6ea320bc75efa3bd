// Opening and picking folders against stand-in desktop programs first on PATH and fixture folders.
#include "files/desktop_folders.hpp"

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "test_support/fake_program.hpp"
#include "test_support/temp_dir.hpp"

namespace ov {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kTitle = "Choisir le dossier du modpack Ombrel Vale";

class DesktopFolders : public ::testing::Test {
 public:
  DesktopFolders()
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

TEST_F(DesktopFolders, PickDirectoryFollowsTheTableAndTheCancelRule) {
  const std::string unavailable =
      "Selection de dossier native indisponible. Installez zenity/kdialog/yad ou utilisez le champ manuel. (";
  const std::string missing = "No such file or directory (os error 2)";
  struct Case {
    const char* name;
    std::function<void(DesktopFolders&)> setup;
    std::optional<std::string> chosen;  // the answer, when not an error
    std::string error;
    std::vector<std::string> started;  // the pickers that ran, in order
  };
  const std::vector<Case> cases = {
      {"chosen folder trimmed",
       [](DesktopFolders& t) { t.picker("zenity", "  /srv/Mes Jeux \n", 0); },
       "/srv/Mes Jeux",
       "",
       {"zenity"}},
      {"success without output",
       [](DesktopFolders& t) { t.picker("zenity", "", 0); },
       std::nullopt,
       "",
       {"zenity"}},
      {"cancelled: later pickers not tried",
       [](DesktopFolders& t) {
         t.picker("zenity", " \n", 1);
         t.picker("kdialog", "/wrong", 0);
       },
       std::nullopt,
       "",
       {"zenity"}},
      {"failure with output goes on",
       [](DesktopFolders& t) {
         t.picker("zenity", "Gtk-WARNING: cannot open display", 1);
         t.picker("kdialog", "/srv/modpack\n", 0);
       },
       "/srv/modpack",
       "",
       {"zenity", "kdialog"}},
      {"missing pickers are skipped",
       [](DesktopFolders& t) { t.picker("yad", "/srv/yad", 0); },
       "/srv/yad",
       "",
       {"yad"}},
      {"none available",
       [](DesktopFolders&) {},
       std::nullopt,
       unavailable + "zenity: " + missing + "; kdialog: " + missing + "; yad: " + missing + ")",
       {}},
      {"all broken records nothing",
       [](DesktopFolders& t) {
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

TEST_F(DesktopFolders, PickersReceiveEachArgumentSeparately) {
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

TEST_F(DesktopFolders, OpenDirectoryHandsOnlyConfinedFoldersToXdgOpen) {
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

TEST_F(DesktopFolders, OpenDirectoryRefusals) {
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

}  // namespace
}  // namespace ov
