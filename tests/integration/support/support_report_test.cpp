// The support report built over a fixture app data folder, its archive read back by Python's zipfile and unzip.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "platform/log/log.hpp"
#include "platform/time/format.hpp"
#include "support/report.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;

std::string repeated(const std::string& part, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += part;
  return all;
}
using ov::test::ScopedEnv;
using ov::test::write_file;

std::string run_output(const std::string& cmd, int* status = nullptr) {
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

// Every entry as Python's zipfile reads it, in archive order, and every entry's text.
nlohmann::json read_archive(const stdfs::path& zip) {
  const std::string script = R"(
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
out = {"comment": z.comment.decode(), "entries": []}
for i in z.infolist():
    out["entries"].append({"name": i.filename, "flags": i.flag_bits, "method": i.compress_type,
        "attr": i.external_attr, "system": i.create_system, "time": list(i.date_time), "extra": i.extra.hex(),
        "text": z.read(i).decode("utf-8", "replace")})
print(json.dumps(out))
)";
  const stdfs::path py = zip.parent_path() / "read_zip.py";
  write_file(py, script);
  return nlohmann::json::parse(run_output("/usr/bin/python3 '" + py.string() + "' '" + zip.string() + "'"));
}

std::vector<std::string> names_with_prefix(const stdfs::path& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  return out;
}

// tmp/data/fr.falkrest.ombrel-vale/      the app data directory ({app})
//   logs/      launcher.log, launcher.log.1, game logs and look-alikes, a folder and a pipe under log names,
//              a JVM crash file
//   game/crash-reports/   crash-client.txt, crash-é.txt, notes.md
//   modpacks/alpha/1.0/manifest.json
//   settings.json
struct SupportReport : ::testing::Test {
  ov::test::TempDir dir;
  stdfs::path tmp = stdfs::canonical(dir.path());
  ov::Context ctx{ov::build_settings(), {.data_dir = tmp / "data"}};
  stdfs::path app = tmp / "data" / ov::build_settings().identifier;
  ScopedEnv profile{"USERPROFILE", nullptr};
  ScopedEnv home{"HOME", "/home/planted-user"};
  const std::string secret = "password=hunter2-planted";

  void SetUp() override { populate(); }
  void populate() {
    const std::string line = secret + " in /home/planted-user/x and " + app.string() + "/logs/y\n";
    write_file(app / "logs/launcher.log", "boot\n" + line);
    write_file(app / "logs/launcher.log.1", line);
    for (const char* name : {"latest.log", "latest-debug.log", "minecraft-20260314-091502.log",
                             "minecraft-20260314-091502.log.gz", "Latest.log", "debug.log"}) {
      write_file(app / "logs" / name, line);
    }
    write_file(app / "logs/hs_err_pid4242.log", line);
    stdfs::create_directories(app / "logs/latest-folder.log");
    ASSERT_EQ(::mkfifo((app / "logs/latest-pipe.log").c_str(), 0600), 0);
    write_file(app / "game/crash-reports/crash-client.txt", line);
    write_file(app / "game/crash-reports/crash-\xC3\xA9.txt", "accent\n");
    write_file(app / "game/crash-reports/notes.md", line);
    write_file(app / "modpacks/alpha/1.0/manifest.json", "{\"token\": \"abc\"}");
    write_file(app / "settings.json", "{\"secret\": \"s\"}");
  }
};

TEST_F(SupportReport, ArchiveHoldsTheRedactedFilesInZipFormOfTheReport) {
  ov::log::Capture capture;
  const auto before = std::chrono::system_clock::now();
  auto result = ov::support::build_support_report(ctx);
  ASSERT_TRUE(result) << result.error().text();
  const nlohmann::ordered_json answer = ov::support::to_json(*result);

  const stdfs::path zip = answer["zipPath"].get<std::string>();
  EXPECT_EQ(zip.parent_path(), app);
  EXPECT_EQ(zip.filename().string().rfind("ombrel-support-", 0), 0u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"zipPath", "fileCount", "totalSizeBytes", "includesLauncherLogs",
                                            "includesMinecraftLogs", "includesCrashReports", "includesSystemInfo"}));
  EXPECT_EQ(answer["totalSizeBytes"], stdfs::file_size(zip));
  EXPECT_TRUE(answer["includesLauncherLogs"]);
  EXPECT_TRUE(answer["includesMinecraftLogs"]);
  EXPECT_TRUE(answer["includesCrashReports"]);
  EXPECT_TRUE(answer["includesSystemInfo"]);

  struct stat st {};
  ASSERT_EQ(::stat(zip.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int status = 0;
  run_output("unzip -tq '" + zip.string() + "' >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);

  const nlohmann::json archive = read_archive(zip);
  EXPECT_EQ(archive["comment"], "");
  std::set<std::string> names;
  const auto started = ov::time::utc_time(before);
  for (const auto& e : archive["entries"]) {
    const std::string name = e["name"];
    names.insert(name);
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    EXPECT_EQ((e["flags"].get<int>() & 0x800) != 0, !ascii) << name;
    EXPECT_EQ(e["method"], 8) << name;
    EXPECT_EQ(e["attr"], 0100644u << 16) << name;
    EXPECT_EQ(e["system"], 3) << name;
    EXPECT_EQ(e["time"][0], started.year) << name;  // UTC fields, whatever the local zone
    const std::string text = e["text"];
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << name;
    EXPECT_EQ(text.find("planted-user"), std::string::npos) << name;
    EXPECT_EQ(text.find(app.string()), std::string::npos) << name;
  }
  EXPECT_EQ(answer["fileCount"], archive["entries"].size());
  const std::set<std::string> want = {
      "support/launcher.log",
      "support/latest.log",
      "support/latest-debug.log",
      "support/minecraft-20260314-091502.log",
      "support/hs_err_pid4242.log",
      "support/crash_crash-client.txt",
      "support/crash_crash-\xC3\xA9.txt",
      "support/system-info.txt",
      "support/modpack-state.json",
      "support/modpack-app-data-alpha-1.0-manifest.json",
      "support/launcher-settings.json",
  };
  EXPECT_EQ(names, want);
  for (const auto& e : archive["entries"]) {
    if (e["name"] == "support/launcher.log") {
      EXPECT_EQ(e["text"], "boot\npassword=<REDACTED> in <USER_HOME>/x and <OMBREL_PATH>/logs/y\n");
    }
  }

  EXPECT_TRUE(capture.contains(ov::log::Level::Warn, "Rapport support: log latest-folder.log ignoré ("));
  EXPECT_TRUE(capture.contains(ov::log::Level::Warn, "Rapport support: log latest-pipe.log ignoré ("));
  EXPECT_TRUE(names_with_prefix(app, "support-staging-").empty());
}

TEST_F(SupportReport, EmptyAppDataStillGivesTheSummary) {
  stdfs::remove_all(app);
  auto result = ov::support::build_support_report(ctx);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_FALSE(result->includes_launcher_logs);
  EXPECT_FALSE(result->includes_minecraft_logs);
  EXPECT_FALSE(result->includes_crash_reports);
  const nlohmann::json archive = read_archive(result->zip_path);
  std::set<std::string> names;
  for (const auto& e : archive["entries"]) names.insert(e["name"]);
  EXPECT_EQ(names, (std::set<std::string>{"support/system-info.txt", "support/modpack-state.json"}));
  EXPECT_EQ(result->file_count, 2u);
}

// An install's own crash reports count; names of its folders that hold "-crash-" do not.
TEST_F(SupportReport, AnInstallsOwnCrashReportCounts) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // below modpacks/
    std::vector<std::string> archived;
    bool crash_reports;
  } cases[] = {
      {"crash report",
       {{"current/crash-reports/crash-2026-01-15_client.txt", "---- Minecraft Crash Report ----\n"}},
       {"support/modpack-app-data-current-crash-crash-2026-01-15_client.txt"},
       true},
      {"pack named like a crash",
       {{"no-crash-pack/1.0/manifest.json", "{}"},
        {"no-crash-pack/1.0/hs_err_pid42.log", "# A fatal error\n"}},
       {"support/modpack-app-data-no-crash-pack-1.0-manifest.json",
        "support/modpack-app-data-no-crash-pack-1.0-hs_err_pid42.log"},
       false},
      {"that pack's crash log",
       {{"no-crash-pack/1.0/crash-reports/crash-2026.log", "crash\n"}},
       {"support/modpack-app-data-no-crash-pack-1.0-crash-crash-2026.log"},
       true},
      {"crash report named like a JVM log",
       {{"current/crash-reports/client-hs_err_pid7.log", "crash\n"}},
       {"support/modpack-app-data-current-crash-client-hs_err_pid7.log"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(app);
    for (const auto& [path, text] : c.files) write_file(app / "modpacks" / path, text);
    auto result = ov::support::build_support_report(ctx);
    ASSERT_TRUE(result) << result.error().text();
    const nlohmann::json archive = read_archive(result->zip_path);
    std::set<std::string> names;
    for (const auto& e : archive["entries"]) names.insert(e["name"]);
    for (const auto& name : c.archived) EXPECT_TRUE(names.count(name)) << name;
    EXPECT_EQ(result->includes_crash_reports, c.crash_reports);
  }
}

TEST_F(SupportReport, ReportsStartedTogetherGetTheirOwnArchives) {
  // A clock frozen on one second makes every name collide.
  ov::support::ReportSources frozen;
  const auto instant = std::chrono::system_clock::now();
  frozen.now = [instant] { return instant; };
  std::vector<ov::Result<ov::support::SupportReportResult>> results(3);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&] { r = ov::support::build_support_report(ctx, frozen); });
  for (auto& t : threads) t.join();
  std::set<std::string> paths;
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().text();
    paths.insert(r->zip_path);
    int status = 0;
    run_output("unzip -tq '" + r->zip_path + "' >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(paths.size(), 3u);
  EXPECT_TRUE(names_with_prefix(app, "support-staging-").empty());
}

TEST_F(SupportReport, FailuresRemoveTheStagingFolder) {
  // The logs folder cannot be listed: it is a file.
  stdfs::remove_all(app / "logs");
  write_file(app / "logs", "not a folder");
  auto result = ov::support::build_support_report(ctx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text().rfind("Lecture dossier logs: ", 0), 0u) << result.error().text();
  EXPECT_TRUE(names_with_prefix(app, "support-staging-").empty());
  EXPECT_TRUE(names_with_prefix(app, "ombrel-support-").empty());
}

// Every file below a folder with its content (a link as its target), to show the folder was left untouched.
std::map<std::string, std::string> snapshot(const stdfs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(folder)) {
    const std::string key = stdfs::relative(e.path(), folder).string();
    if (e.is_symlink()) {
      out[key] = "-> " + stdfs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      out[key] = ov::test::read_file(e.path());
    } else {
      out[key] = "dir";
    }
  }
  return out;
}

// Links planted among the report's sources point at a private key and a folder outside the app data folder:
// none is followed, the key never reaches the archive, the summary lists what was skipped, and the outside
// folder is as it was.
TEST_F(SupportReport, LinkedSourcesAreSkippedListedAndNeverRead) {
  const stdfs::path outside = tmp / "outside";
  const std::string key_text = "-----BEGIN OPENSSH PRIVATE KEY-----\nOUTSIDE-SECRET-b3BlbnNzaC1rZXk\n";
  write_file(outside / "id_ed25519", key_text);
  write_file(outside / "folder/crash-outside.txt", "OUTSIDE-SECRET in a crash\n");
  write_file(outside / "folder/latest.log", "OUTSIDE-SECRET in a log\n");
  write_file(outside / "folder/crash-reports/crash-deep.txt", "OUTSIDE-SECRET deeper\n");
  const auto before = snapshot(outside);
  const stdfs::path key = outside / "id_ed25519";
  auto relink = [](const stdfs::path& at, const stdfs::path& target) {
    stdfs::remove_all(at);
    if (stdfs::is_directory(target)) {
      stdfs::create_directory_symlink(target, at);
    } else {
      stdfs::create_symlink(target, at);
    }
  };
  const struct {
    const char* name;
    std::function<void()> plant;
    std::vector<std::string> listed;
    bool launcher_log, game_logs, crash_reports;
    const char* warned;  // the log line a skipped link gives, if any
  } cases[] = {
      {"game log", [&] { relink(app / "logs/latest.log", key); }, {"logs/latest.log"}, true, true, true,
       "Rapport support: log latest.log ignoré (lien symbolique non suivi)"},
      {"launcher log", [&] { relink(app / "logs/launcher.log", key); }, {"logs/launcher.log"}, false, true,
       true, "Rapport support: launcher.log ignoré (lien symbolique non suivi)"},
      {"settings", [&] { relink(app / "settings.json", key); }, {"settings.json"}, true, true, true, nullptr},
      {"crash report", [&] { relink(app / "game/crash-reports/crash-client.txt", key); },
       {"game/crash-reports/crash-client.txt"}, true, true, true,
       "Rapport support: crash report crash-client.txt ignoré (lien symbolique non suivi)"},
      // Without the JVM crash file, so that nothing else counts as crash material.
      {"crash folder",
       [&] {
         stdfs::remove(app / "logs/hs_err_pid4242.log");
         relink(app / "game/crash-reports", outside / "folder");
       },
       {"game/crash-reports"}, true, true, false, nullptr},
      {"game folder",
       [&] {
         stdfs::remove(app / "logs/hs_err_pid4242.log");
         relink(app / "game", outside / "folder");
       },
       {"game"}, true, true, false, nullptr},
      {"logs folder", [&] { relink(app / "logs", outside / "folder"); }, {"logs"}, false, false, true,
       nullptr},
      {"JVM crash file", [&] { relink(app / "logs/hs_err_pid4242.log", key); }, {"logs/hs_err_pid4242.log"},
       true, true, true, "Rapport support: crash report hs_err_pid4242.log ignoré (lien symbolique non suivi)"},
      {"dangling link", [&] { relink(app / "logs/latest-debug.log", tmp / "nowhere"); }, {"logs/latest-debug.log"},
       true, true, true, "Rapport support: log latest-debug.log ignoré (lien symbolique non suivi)"},
      // The modpack state neither counts nor copies what is behind them, and names them.
      {"modpacks folder", [&] { relink(app / "modpacks", outside / "folder"); }, {"modpacks"}, true, true,
       true, nullptr},
      {"install folder", [&] { relink(app / "modpacks/alpha/1.0", outside / "folder"); },
       {"modpacks/alpha/1.0"}, true, true, true, nullptr},
      {"mods folder", [&] { relink(app / "modpacks/alpha/1.0/mods", outside / "folder"); },
       {"modpacks/alpha/1.0/mods"}, true, true, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(app);
    populate();
    c.plant();
    ov::log::Capture capture;
    auto result = ov::support::build_support_report(ctx);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->includes_launcher_logs, c.launcher_log);
    EXPECT_EQ(result->includes_minecraft_logs, c.game_logs);
    EXPECT_EQ(result->includes_crash_reports, c.crash_reports);
    std::string summary;
    const nlohmann::json archive = read_archive(result->zip_path);
    for (const auto& e : archive["entries"]) {
      const std::string text = e["text"];
      EXPECT_EQ(text.find("OUTSIDE-SECRET"), std::string::npos) << e["name"];
      EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << e["name"];
      if (e["name"] == "support/system-info.txt") summary = text;
    }
    // The look-alike folder and pipe of the fixture are skipped too, when their folder is read.
    std::vector<std::string> want;
    if (std::string(c.name) != "logs folder") want = {"logs/latest-folder.log", "logs/latest-pipe.log"};
    want.insert(want.end(), c.listed.begin(), c.listed.end());
    std::vector<std::string> got;
    const std::string prefix = "Ignoré (lien ou fichier non régulier) : ";
    for (std::size_t at = summary.find(prefix); at != std::string::npos; at = summary.find(prefix, at + 1)) {
      got.push_back(summary.substr(at + prefix.size(), summary.find('\n', at) - at - prefix.size()));
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << summary;
    // The link is refused as a link, before any open.
    if (c.warned) {
      EXPECT_TRUE(capture.contains(ov::log::Level::Warn, c.warned));
    }
    EXPECT_EQ(snapshot(outside), before);
    stdfs::remove(result->zip_path);
  }
}

// A source that becomes a link between the look at it and its opening is not read either.
TEST_F(SupportReport, ASourceTurnedIntoALinkAfterTheLookIsNotRead) {
  const stdfs::path outside = tmp / "outside/private.txt";
  write_file(outside, "OUTSIDE-SECRET of the player\n");
  std::vector<std::string> swapped;
  ov::support::set_report_source_hook([&](std::string_view label) {
    const stdfs::path at = app / std::string(label);
    if (stdfs::is_directory(stdfs::symlink_status(at))) return;  // folders, swapped by the test below
    stdfs::remove(at);
    stdfs::create_symlink(outside, at);
    swapped.emplace_back(label);
  });
  auto result = ov::support::build_support_report(ctx);
  ov::support::set_report_source_hook({});
  ASSERT_TRUE(result) << result.error().text();
  for (const char* label : {"logs/launcher.log", "logs/latest.log", "logs/hs_err_pid4242.log",
                            "game/crash-reports/crash-client.txt", "settings.json",
                            "modpacks/alpha/1.0/manifest.json"}) {
    EXPECT_NE(std::find(swapped.begin(), swapped.end(), label), swapped.end()) << label;
  }
  const nlohmann::json archive = read_archive(result->zip_path);
  for (const auto& e : archive["entries"]) {
    EXPECT_EQ(e["text"].get<std::string>().find("OUTSIDE-SECRET"), std::string::npos) << e["name"];
  }
}

// A fixture of tests/fixtures/support with its {APP} and {HOME} marks filled in.
std::string support_fixture(const std::string& name, const stdfs::path& app, const std::string& home) {
  std::string text = ov::test::read_file(stdfs::path(OV_TEST_SOURCE_DIR) / "tests/fixtures/support" / name);
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{APP}", app.string()}, {"{HOME}", home}}) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

std::map<std::string, std::string> entry_texts(const nlohmann::json& archive) {
  std::map<std::string, std::string> out;
  for (const auto& e : archive["entries"]) out[e["name"]] = e["text"];
  return out;
}

// A GPU driver crash: the JVM's fatal-error file beside the game log that points at it, under the name the
// launch's -XX:ErrorFile=<logs>/hs_err_%p.log gives it. The file alone makes the report hold crash material;
// it is redacted like the log and listed in the summary.
TEST_F(SupportReport, TheJvmCrashFileOfTheLogsFolderIsTakenRedacted) {
  stdfs::remove_all(app);
  const std::string crash = "hs_err_48213.log";
  const std::string game_log = "minecraft-20241029-171529.log";
  for (const auto& name : {crash, game_log}) {
    write_file(app / "logs" / name, support_fixture(name, app, "/home/planted-user"));
  }
  for (const char* name : {"hs_err_pid7.txt", "HS_ERR_PID8.log", "hs_err_pid9.log.gz", "replay_pid48213.log"}) {
    write_file(app / "logs" / name, "not a JVM crash file\n");
  }
  auto result = ov::support::build_support_report(ctx);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_TRUE(result->includes_crash_reports);
  EXPECT_TRUE(result->includes_minecraft_logs);

  const auto texts = entry_texts(read_archive(result->zip_path));
  std::set<std::string> names;
  for (const auto& [name, text] : texts) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"support/" + crash, "support/" + game_log, "support/system-info.txt",
                                          "support/modpack-state.json"}));
  const std::string& copy = texts.at("support/" + crash);
  for (const char* kept : {"# A fatal error has been detected by the Java Runtime Environment:\n",
                           "#  SIGSEGV (0xb) at pc=0x00007f3a8c2d4e10, pid=48213, tid=48247\n",
                           "# JRE version: OpenJDK Runtime Environment Temurin-17.0.10+7",
                           "# Problematic frame:\n# C  [libnvidia-glcore.so.535.154.05+0xe2de10]\n",
                           "\nDynamic libraries:\n",
                           "r-xp 0015a000 103:02 1837261                   "
                           "/usr/lib/x86_64-linux-gnu/libnvidia-glcore.so.535.154.05\n",
                           "PATH=/usr/local/bin:/usr/bin:/bin:<USER_HOME>/.local/bin\n"}) {
    EXPECT_NE(copy.find(kept), std::string::npos) << kept;
  }
  // The player's ids, in the crash file's command lines and in the loader's argument list of the game log.
  for (const auto& [name, text] : texts) {
    for (const char* gone : {"eyJraWQi", "3f2a9c1e7b4d4e0f9a8b6c5d4e3f2a1b", "O26eVFdC6lq5qn0VMvBDp85H2yWGgx",
                             "2535428761902214", "planted-user"}) {
      EXPECT_EQ(text.find(gone), std::string::npos) << name << ": " << gone;
    }
    EXPECT_EQ(text.find(app.string()), std::string::npos) << name;
  }
  const std::string& log = texts.at("support/" + game_log);
  EXPECT_NE(log.find("ModLauncher running: args [--username, Steve, "), std::string::npos);
  EXPECT_NE(log.find("--uuid, <REDACTED>, --accessToken, <REDACTED>, --clientId, <REDACTED>, --xuid, <REDACTED>, "
                     "--userType, msa"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("# An error report file with more information is saved as:\n"), std::string::npos);
  const std::string& summary = texts.at("support/system-info.txt");
  std::vector<std::string> listed;
  std::istringstream lines(summary);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Plantage JVM")) listed.push_back(line);
  }
  EXPECT_EQ(listed, std::vector<std::string>{"Plantage JVM inclus : logs/" + crash}) << summary;
  EXPECT_EQ(summary.find("Ignoré"), std::string::npos) << summary;
}

// The summary's lines that start with one of `starts`, in order.
std::vector<std::string> summary_lines(const std::string& summary,
                                       std::initializer_list<std::string_view> starts) {
  std::vector<std::string> out;
  std::istringstream lines(summary);
  for (std::string line; std::getline(lines, line);) {
    if (std::any_of(starts.begin(), starts.end(), [&](std::string_view s) { return line.starts_with(s); })) {
      out.push_back(line);
    }
  }
  return out;
}

std::vector<std::string> included_lines(std::initializer_list<const char*> names) {
  std::vector<std::string> out;
  for (const char* name : names) out.push_back(std::string("Plantage JVM inclus : logs/") + name);
  return out;
}

template <class T>
std::vector<T> joined(std::vector<T> items, const std::vector<T>& more) {
  items.insert(items.end(), more.begin(), more.end());
  return items;
}

// The entries the summary's "inclus" lines name, as archive names.
std::set<std::string> included_entries(const std::vector<std::string>& lines) {
  std::set<std::string> out;
  for (const auto& line : lines) {
    const std::size_t at = line.find(" : logs/");
    if (line.starts_with("Plantage JVM inclus") && at != std::string::npos)
      out.insert("support/" + line.substr(at + 8));
  }
  return out;
}

// A JVM that fails at every start leaves one crash file a start: the newest five are taken, by modification
// time (not by name: the pids do not grow with time), equal times in name order, and the summary names the
// others. A link or a folder, refused, takes no place among the five, and is not named among the others.
TEST_F(SupportReport, TheNewestJvmCrashFilesAreTakenAndTheOthersNamed) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  // A name ending in "/" is a folder's.
  using Files = std::vector<std::pair<std::string, std::chrono::nanoseconds>>;
  // Newest first; the fifth and sixth share their second and differ in nanoseconds.
  const Files eight = {
      {"hs_err_31337.log", hours(-1)},
      {"hs_err_4242.log", hours(-2)},
      {"hs_err_pid90001.log", hours(-3)},
      {"hs_err_512.log", hours(-4)},
      {"hs_err_77777.log", hours(-5) + milliseconds(600)},
      {"hs_err_1203.log", hours(-5) + milliseconds(200)},
      {"hs_err_60606.log", hours(-6)},
      {"hs_err_2048.log", hours(-7)},
  };
  Files same_time;
  for (const char* name : {"hs_err_77777.log", "hs_err_512.log", "hs_err_31337.log", "hs_err_2048.log",
                           "hs_err_1203.log", "hs_err_60606.log", "hs_err_4242.log"}) {
    same_time.emplace_back(name, hours(-1) + milliseconds(300));
  }
  const auto five = included_lines(
      {"hs_err_31337.log", "hs_err_4242.log", "hs_err_pid90001.log", "hs_err_512.log", "hs_err_77777.log"});
  const auto now = stdfs::file_time_type::clock::now();
  const struct {
    const char* name;
    Files files;
    bool newest_is_link;
    std::vector<std::string> lines;  // the summary's crash and skipped lines
  } cases[] = {
      {"five", Files(eight.begin(), eight.begin() + 5), false, five},
      {"six, one left out", Files(eight.begin(), eight.begin() + 6), false,
       joined(five, {"Plantages JVM plus anciens non inclus : 1 (logs/hs_err_1203.log)"})},
      {"eight", eight, false,
       joined(five, {"Plantages JVM plus anciens non inclus : 3 (logs/hs_err_1203.log, "
                     "logs/hs_err_60606.log, logs/hs_err_2048.log)"})},
      {"equal times", same_time, false,
       joined(included_lines({"hs_err_1203.log", "hs_err_2048.log", "hs_err_31337.log", "hs_err_4242.log",
                              "hs_err_512.log"}),
              {"Plantages JVM plus anciens non inclus : 2 (logs/hs_err_60606.log, logs/hs_err_77777.log)"})},
      {"newest is a link", Files(eight.begin(), eight.begin() + 5), true,
       joined(five, {"Ignoré (lien ou fichier non régulier) : logs/hs_err_0.log"})},
      {"an older folder",
       joined(Files(eight.begin(), eight.begin() + 6), {{"hs_err_folder.log/", hours(-8)}}), false,
       joined(five, {"Plantages JVM plus anciens non inclus : 1 (logs/hs_err_1203.log)",
                     "Ignoré (lien ou fichier non régulier) : logs/hs_err_folder.log"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(app);
    for (const auto& [name, age] : c.files) {
      const stdfs::path path = app / "logs" / name;
      if (name.ends_with("/")) {
        stdfs::create_directories(path);
      } else {
        write_file(path, "# A fatal error has been detected by the Java Runtime Environment:\n");
      }
      stdfs::last_write_time(path, std::chrono::floor<std::chrono::seconds>(now) + age);
    }
    if (c.newest_is_link) stdfs::create_symlink(tmp / "nowhere", app / "logs/hs_err_0.log");
    auto result = ov::support::build_support_report(ctx);
    ASSERT_TRUE(result) << result.error().text();
    const auto texts = entry_texts(read_archive(result->zip_path));
    std::set<std::string> crash_entries;
    for (const auto& [name, text] : texts) {
      if (name.starts_with("support/hs_err_")) crash_entries.insert(name);
    }
    EXPECT_EQ(crash_entries, included_entries(c.lines));
    const std::string& summary = texts.at("support/system-info.txt");
    EXPECT_EQ(summary_lines(summary, {"Plantage", "Ignoré"}), c.lines) << summary;
    stdfs::remove(result->zip_path);
  }
}

// Each entry's name and uncompressed size, without reading the entries.
std::map<std::string, std::uint64_t> entry_sizes(const stdfs::path& zip) {
  const std::string script =
      "import json, sys, zipfile\n"
      "print(json.dumps({i.filename: i.file_size for i in zipfile.ZipFile(sys.argv[1]).infolist()}))\n";
  const stdfs::path py = zip.parent_path() / "entry_sizes.py";
  write_file(py, script);
  return nlohmann::json::parse(run_output("/usr/bin/python3 '" + py.string() + "' '" + zip.string() + "'"))
      .get<std::map<std::string, std::uint64_t>>();
}

// The JVM crash files share one budget of 20 MiB, newest first: the file that meets its end is cut there and
// said so, and the older ones are named as left out for it. Large files are sparse, so they cost no disk.
TEST_F(SupportReport, JvmCrashFilesShareOneBudgetOfBytes) {
  constexpr std::uint64_t MiB = 1u << 20;
  const std::string frame = "# C  [libnvidia-glcore.so.535.154.05+0xe2de10]\n";  // 48 bytes
  std::string text_mib;
  while (text_mib.size() < MiB) text_mib += frame;
  text_mib.resize(MiB - 1);
  text_mib += "\n";
  std::string lengthened;  // redaction makes each line 20 bytes
  while (lengthened.size() < 700 * 1024) lengthened += "password=a\n";
  struct File {
    std::string name;
    std::string text;        // written first,
    std::uint64_t size = 0;  // then the file made this long, sparse
  };
  const std::string cut = "Plantage JVM inclus en partie (limite de 20 Mio atteinte) : logs/";
  const std::string left = "Plantages JVM plus anciens non inclus (limite de 20 Mio atteinte) : ";
  const struct {
    const char* name;
    std::vector<File> files;  // newest first
    std::map<std::string, std::uint64_t> sizes;
    std::vector<std::string> lines;
  } cases[] = {
      {"one cut where the budget ends",
       {{"hs_err_4.log", text_mib},
        {"hs_err_3.log", "", 2ull << 30},
        {"hs_err_2.log", "", 2ull << 30},
        {"hs_err_1.log", "", 2ull << 30}},
       {{"support/hs_err_4.log", MiB}, {"support/hs_err_3.log", 19 * MiB}},
       {"Plantage JVM inclus : logs/hs_err_4.log", cut + "hs_err_3.log",
        left + "2 (logs/hs_err_2.log, logs/hs_err_1.log)"}},
      {"one of the whole budget is whole",
       {{"hs_err_2.log", "", 20 * MiB}, {"hs_err_1.log", "# small\n"}},
       {{"support/hs_err_2.log", 20 * MiB}},
       {"Plantage JVM inclus : logs/hs_err_2.log", left + "1 (logs/hs_err_1.log)"}},
      {"a copy lengthened by redaction is cut",
       {{"hs_err_2.log", "", 19 * MiB}, {"hs_err_1.log", lengthened}},
       {{"support/hs_err_2.log", 19 * MiB}, {"support/hs_err_1.log", MiB}},
       {"Plantage JVM inclus : logs/hs_err_2.log", cut + "hs_err_1.log"}},
  };
  const auto now = std::chrono::floor<std::chrono::seconds>(stdfs::file_time_type::clock::now());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(app);
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const stdfs::path path = app / "logs" / c.files[i].name;
      write_file(path, c.files[i].text);
      if (c.files[i].size > 0) {
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.files[i].size)), 0);
      }
      stdfs::last_write_time(path, now - std::chrono::minutes(i));
    }
    auto result = ov::support::build_support_report(ctx);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_TRUE(result->includes_crash_reports);
    std::map<std::string, std::uint64_t> crash_sizes;
    for (const auto& [name, size] : entry_sizes(result->zip_path)) {
      if (name.starts_with("support/hs_err_")) crash_sizes[name] = size;
    }
    EXPECT_EQ(crash_sizes, c.sizes);
    const std::string summary = run_output("unzip -p '" + result->zip_path + "' support/system-info.txt");
    EXPECT_EQ(summary_lines(summary, {"Plantage"}), c.lines) << summary;
    stdfs::remove(result->zip_path);
  }
}

// A collected file whose name holds a control byte or invalid UTF-8 (a mod or a script can write one) takes
// the summary's text as its entry's name; of two names with one text, the later one is left out and named.
TEST_F(SupportReport, FilesWithOddNamesAreTakenUnderTheSummarysText) {
  const std::string mods = "modpacks/alpha/1.0/";
  const std::string replacement = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::vector<std::string> files;  // below the app data folder; a name ending in " ->" is a dangling link
    std::set<std::string> entries;   // besides the summary and the modpack state
    std::vector<std::string> lines;  // the summary's crash and skipped lines
  } cases[] = {
      {"game log with ESC", {"logs/latest\x1b.log"}, {"support/latest?.log"}, {}},
      {"game log with BEL", {"logs/minecraft-\x07.log"}, {"support/minecraft-?.log"}, {}},
      {"JVM crash file with 0x01",
       {"logs/hs_err_\x01.log"},
       {"support/hs_err_?.log"},
       {"Plantage JVM inclus : logs/hs_err_?.log"}},
      {"crash report with ESC", {"game/crash-reports/crash\x1b.txt"}, {"support/crash_crash?.txt"}, {}},
      {"install crash file with BEL",
       {mods + "hs_err_pid\x07.log"},
       {"support/modpack-app-data-alpha-1.0-hs_err_pid?.log"},
       {}},
      {"install crash report with 0x01",
       {mods + "crash-reports/c\x01.txt"},
       {"support/modpack-app-data-alpha-1.0-crash-c?.txt"},
       {}},
      {"install folder with ESC",
       {"modpacks/al\x1bpha/1.0/manifest.json"},
       {"support/modpack-app-data-al?pha-1.0-manifest.json"},
       {}},
      {"link with BEL",
       {"logs/latest\x07.log ->"},
       {},
       {"Ignoré (lien ou fichier non régulier) : logs/latest?.log"}},
      {"two names, one text",
       {"logs/latest\x1b.log", "logs/latest\x07.log"},
       {"support/latest?.log"},
       {"Ignoré (nom en double dans le rapport) : logs/latest?.log"}},
      {"two invalid names, one text",
       {"logs/latest\xff.log", "logs/latest\xfe.log"},
       {"support/latest" + replacement + ".log"},
       {"Ignoré (nom en double dans le rapport) : logs/latest" + replacement + ".log"}},
      {"a name whose text is too long for a file name",
       {"logs/latest" + std::string(100, '\xff') + ".log", "logs/latest" + std::string(70, '\xff') + ".log"},
       {"support/latest" + repeated(replacement, 70) + ".log"},
       {"Ignoré (nom trop long pour le rapport) : logs/latest" + repeated(replacement, 100) + ".log"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(app);
    for (const auto& file : c.files) {
      if (file.ends_with(" ->")) {
        stdfs::create_directories((app / file).parent_path());
        stdfs::create_symlink(tmp / "nowhere", app / file.substr(0, file.size() - 3));
      } else {
        write_file(app / file, "line of " + file + "\n");
      }
    }
    auto result = ov::support::build_support_report(ctx);
    if (!result) {
      ADD_FAILURE() << result.error().text();
      continue;
    }
    const auto texts = entry_texts(read_archive(result->zip_path));
    std::set<std::string> entries;
    for (const auto& [name, text] : texts) entries.insert(name);
    std::set<std::string> want = c.entries;
    want.insert({"support/system-info.txt", "support/modpack-state.json"});
    EXPECT_EQ(entries, want);
    const std::string& summary = texts.at("support/system-info.txt");
    EXPECT_EQ(summary_lines(summary, {"Plantage", "Ignoré", "Autres"}), c.lines) << summary;
    stdfs::remove(result->zip_path);
  }
}

// A thousand links, pipes and folders named like collected files: the summary names the first ones and counts
// the rest, and the older JVM crash files, which none of them displaces, are named the same way.
TEST_F(SupportReport, ManyEntriesLeftOutAreNamedThenCounted) {
  stdfs::remove_all(app);
  stdfs::create_directories(app / "logs");
  stdfs::create_directories(app / "game/crash-reports");
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(::mkfifo((app / "logs" / ("latest-pipe-" + std::to_string(i) + ".log")).c_str(), 0600), 0);
    stdfs::create_directory(app / "logs" / ("hs_err_folder" + std::to_string(i) + ".log"));
  }
  for (int i = 0; i < 200; ++i) {
    stdfs::create_symlink(tmp / "nowhere",
                          app / "game/crash-reports" / ("crash-" + std::to_string(i) + ".txt"));
  }
  const auto now = std::chrono::floor<std::chrono::seconds>(stdfs::file_time_type::clock::now());
  std::vector<std::string> crash_files;
  for (int i = 0; i < 20; ++i) {
    crash_files.push_back("logs/hs_err_" + std::to_string(100 + i) + ".log");
    write_file(app / crash_files.back(), "# A fatal error\n");
    stdfs::last_write_time(app / crash_files.back(), now - std::chrono::hours(1 + i));
  }
  auto result = ov::support::build_support_report(ctx);
  ASSERT_TRUE(result) << result.error().text();
  const std::string summary = entry_texts(read_archive(result->zip_path)).at("support/system-info.txt");
  EXPECT_EQ(summary_lines(summary, {"Ignoré"}).size(), 10u) << summary;
  EXPECT_EQ(summary_lines(summary, {"Autres"}),
            std::vector<std::string>{"Autres ignorés (lien ou fichier non régulier) : 990"});
  std::string left_out = "Plantages JVM plus anciens non inclus : 15 (";
  for (int i = 5; i < 15; ++i) left_out += crash_files[i] + (i < 14 ? ", " : " et 5 autres)");
  const auto crash_lines = summary_lines(summary, {"Plantage"});
  ASSERT_EQ(crash_lines.size(), 6u) << summary;
  EXPECT_EQ(crash_lines[0], "Plantage JVM inclus : " + crash_files[0]);
  EXPECT_EQ(crash_lines[5], left_out);
}

// A plain file stands where a folder above a collected one should be: that folder is absent, and the report
// is built from the rest.
TEST_F(SupportReport, APlainFileAboveACollectedFolderLeavesTheReportBuilt) {
  for (const char* folder : {"game", "modpacks", "modpacks/alpha"}) {
    SCOPED_TRACE(folder);
    stdfs::remove_all(app);
    populate();
    stdfs::remove_all(app / folder);
    write_file(app / folder, "a plain file\n");
    auto result = ov::support::build_support_report(ctx);
    if (!result) {
      ADD_FAILURE() << result.error().text();
      continue;
    }
    EXPECT_TRUE(result->includes_minecraft_logs);
    stdfs::remove(result->zip_path);
  }
}

// The install folders are swapped for links to an outside tree while the report runs, at the moment the
// report is about to reach them: nothing of the outside tree is copied or counted.
TEST_F(SupportReport, InstallFoldersSwappedForLinksMidReportYieldNothingOutside) {
  const stdfs::path outside = tmp / "outside";
  auto plant = [](const stdfs::path& install, const std::string& mark, int jars) {
    write_file(install / "manifest.json", "{\"pack\": \"" + mark + "\"}\n");
    write_file(install / ".ombrel-manifest.json", "{\"pack\": \"" + mark + "\"}\n");
    write_file(install / "hs_err_pid31.log", "# A fatal error " + mark + "\n");
    write_file(install / "crash-reports/crash-2026-01-15_client.txt", "---- Minecraft Crash Report " + mark + "\n");
    for (int i = 0; i < jars; ++i) write_file(install / "mods" / ("m" + std::to_string(i) + ".jar"), mark);
  };
  auto swap_for_link = [](const stdfs::path& at, const stdfs::path& target) {
    stdfs::rename(at, at.parent_path() / (at.filename().string() + "-moved"));
    stdfs::create_directory_symlink(target, at);
  };
  auto current = [&] { swap_for_link(app / "modpacks/current", outside / "current"); };
  auto modpacks = [&] { swap_for_link(app / "modpacks", outside); };
  // An install folder is reached twice: when the scan looks for installs, then when it is collected.
  const struct {
    const char* name;
    const char* label;  // the source the hook swaps, at its nth call
    int nth;
    std::function<void()> swap;
  } cases[] = {
      {"install folder while scanning", "modpacks/current", 1, current},
      {"install folder while collecting", "modpacks/current", 2, current},
      {"modpacks folder before the scan", "modpacks", 1, modpacks},
      {"modpacks folder while scanning", "modpacks/alpha", 1, modpacks},
      {"modpacks folder while collecting", "modpacks/current", 2, modpacks},
      {"folder to be listed", "modpacks/alpha", 1, [&] { swap_for_link(app / "modpacks/alpha", outside / "alpha"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(app);
    stdfs::remove_all(outside);
    populate();
    plant(app / "modpacks/current", "inside", 1);
    plant(outside / "current", "OUTSIDE-SECRET", 5);
    plant(outside / "alpha/1.0", "OUTSIDE-SECRET", 5);
    const auto before = snapshot(outside);
    int calls = 0;
    ov::support::set_report_source_hook([&](std::string_view label) {
      if (label == c.label && ++calls == c.nth) c.swap();
    });
    auto result = ov::support::build_support_report(ctx);
    ov::support::set_report_source_hook({});
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_GE(calls, c.nth);
    const auto texts = entry_texts(read_archive(result->zip_path));
    for (const auto& [name, text] : texts) EXPECT_EQ(text.find("OUTSIDE-SECRET"), std::string::npos) << name;
    const nlohmann::json state = nlohmann::json::parse(texts.at("support/modpack-state.json"));
    for (const auto& pack : state["packs"]) {
      EXPECT_LE(pack["mods"]["files"].get<int>(), 1) << pack["relativePath"];
      EXPECT_LE(pack["total"]["files"].get<int>(), 5) << pack["relativePath"];
    }
    EXPECT_EQ(snapshot(outside), before);
    stdfs::remove(result->zip_path);
  }
}

TEST(SupportReportPaths, LauncherDataPathsInOrder) {
  using ov::support::launcher_data_paths;
  EXPECT_EQ(launcher_data_paths("/a", std::nullopt),
            (std::vector<stdfs::path>{"/a", "/a/logs", "/a/game", "/a/modpacks"}));
  EXPECT_EQ(launcher_data_paths("/a", stdfs::path("/g")),
            (std::vector<stdfs::path>{"/a", "/a/logs", "/a/game", "/a/modpacks", "/g"}));
}

}  // namespace
