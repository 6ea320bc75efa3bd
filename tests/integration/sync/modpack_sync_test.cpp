// The modpack commands end to end against a modpack publisher on the loopback stand-in: install, update by
// delta, repair, the refusals, a disk that fills during the transfer, the waits on the operation lock and the
// verification.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "app/context.hpp"
#include "commands/dispatcher.hpp"
#include "fixtures/download_fixture.hpp"
#include "fixtures/https_stand_in.hpp"
#include "fixtures/modpack_publisher.hpp"
#include "launch/game_control.hpp"
#include "platform/json/from_nlohmann.hpp"
#include "sync/sync_run.hpp"
#include "sync/verify_command.hpp"
#include "test_support/event_capture.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/unprivileged.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;

using ov::test::Publisher;
using ov::test::Version;

// Gives each test its own server, publisher, data folder, context and event sink. A test publishes
// a version, passes the signed text to a command through invoke or run_sync, then checks the
// answer, the files under root(), the requests the server logged and the events the sink captured.
class ModpackSync : public ::testing::Test {
 protected:
  // The body runs after all members are initialized, so sink_ is ready here although it is
  // declared last.
  ModpackSync() { ctx_.set_event_sink(sink_); }

  stdfs::path app_dir() const { return data_ / ov::build_settings().identifier; }
  // The install folder sits inside the app's data folder because commands refuse an install path
  // outside the launcher's own roots.
  stdfs::path root() const { return app_dir() / "modpacks/current"; }

  // Carries the manifest twice, parsed and as raw text. The run works from the raw text, so a test
  // that changes the manifest has to change raw.
  json sync_request(const std::string& raw, bool delta_updates = true) const {
    return json{{"manifest", json::parse(raw)},
                {"manifestRaw", raw},
                {"installPath", root().string()},
                {"platform", "linux"},
                {"deltaUpdates", delta_updates}};
  }
  // Goes through the dispatcher with serialized arguments, so argument parsing and its error texts
  // are tested too. Errors come back as plain strings here, whereas run_sync gives an error object
  // with text().
  ov::commands::Answer invoke(const std::string& command, const json& request) {
    return ov::commands::invoke_in_process(ctx_, command, json{{"request", request}}.dump());
  }
  // A sync run given the game check as its command body gives it.
  ov::Result<ov::SyncResult> run_sync(const ov::SyncRequest& request, const ov::SyncSeams& seams = {}) {
    return ov::run_modpack_sync(
        ctx_, request, false, [this] { return ov::launch::is_minecraft_running(ctx_); }, seams);
  }
  // Takes a log size noted earlier and returns the paths requested from that point on, so a test
  // can look at one command's traffic alone.
  std::vector<std::string> fetched_since(std::size_t from) const {
    std::vector<std::string> out;
    const auto log = server_.requests();
    for (std::size_t i = from; i < log.size(); ++i) out.push_back(log[i]["path"]);
    return out;
  }
  // A jar the player dropped in: no manifest lists it.
  void write_player_jar() const {
    stdfs::create_directories(root() / "mods");
    std::ofstream(root() / "mods/player.jar") << "mine";
  }
  // Called after successes and refusals alike: a run that kept the flag or the lock would block
  // the syncs after it.
  void expect_free() const {
    EXPECT_FALSE(ctx_.app_state().sync_in_progress->load());
    EXPECT_FALSE(ctx_.app_state().operation_lock->is_locked());
  }

  // The declaration order matters: publisher_ is built on server_, and ctx_ on data_, so each must
  // come after what it uses.
  ov::test::HttpsStandIn server_;
  Publisher publisher_{server_};
  stdfs::path data_ = ov::test::make_scratch_dir("ov-modpack-sync");
  ov::Context ctx_{ov::build_settings(), {.data_dir = data_}};
  std::shared_ptr<ov::test::EventCapture> sink_ = std::make_shared<ov::test::EventCapture>();
};

// The base version for most tests here, 5009 bytes in four files. Tests needing another version
// copy it and edit the copy.
const Version kV1 = {{"mods/a.jar", std::string(3000, 'a')},
                     {"mods/b.jar", std::string(2000, 'b')},
                     {"config/c.toml", "c = 1\n"},
                     {"kubejs/old.js", "old"}};

TEST_F(ModpackSync, InstallUpdateByDeltaAndRepair) {
  const std::string v1 = publisher_.publish("1.0.0", kV1);
  write_player_jar();
  const auto first = invoke("sync_modpack", sync_request(v1));
  ASSERT_TRUE(first) << first.error();
  // Compared as dumped text from an ordered object, so the order of the answer's keys is checked
  // along with the values. The one removed file is the player's jar written above.
  const nlohmann::ordered_json want_first = {{"installedPath", root().string()},
                                              {"downloadedFiles", 4},
                                              {"skippedFiles", 0},
                                              {"removedFiles", 1},
                                              {"manifestPath", (root() / ".ombrel-manifest.json").string()}};
  EXPECT_EQ(first->dump(), want_first.dump());
  for (const auto& [path, content] : kV1)
    EXPECT_EQ(ov::test::read_regular_file(root() / path), content) << path;
  EXPECT_FALSE(stdfs::exists(root() / ".ombrel-staging"));
  EXPECT_FALSE(stdfs::exists(root() / "mods/player.jar"));  // an unlisted jar is quarantined
  const auto statuses = sink_->statuses();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "completed");
  double last = 0;
  for (const auto& e : sink_->named("download_progress")) {
    // The final check reports under "applying" again, starting from zero completed files, so that
    // report is left out of the rule that the percentage never falls.
    const bool final_check = e.payload["status"] == "applying" && e.payload["completedFiles"] == 0;
    if (!final_check) {
      EXPECT_GE(e.payload["percentage"].get<double>(), last);
      last = e.payload["percentage"];
    }
  }
  EXPECT_EQ(sink_->events().back().name, "download_complete");
  expect_free();

  // v2: b.jar changed, old.js removed; the delta names them, so only b.jar is fetched.
  Version files2 = kV1;
  // The size changes as well as the content, from 2000 to 2500 bytes.
  files2["mods/b.jar"] = std::string(2500, 'B');
  files2.erase("kubejs/old.js");
  const std::string v2 = publisher_.publish("2.0.0", files2);
  publisher_.delta("1.0.0", {"mods/b.jar"}, {"kubejs/old.js"});
  // A backup folder that is a link is removed, never followed.
  const stdfs::path canary = ov::test::make_scratch_dir("ov-backup-canary");
  std::ofstream(canary / "kept.txt") << "canary";
  // The link cannot be created while something already stands at that path, so whatever the first
  // install left there goes first.
  stdfs::remove_all(root() / ".ombrel-transaction-backup");
  stdfs::create_directory_symlink(canary, root() / ".ombrel-transaction-backup");
  // Noted just before the update so that the first install's downloads are not counted below.
  const std::size_t before = server_.requests().size();
  const auto second = invoke("sync_modpack", sync_request(v2));
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(stdfs::is_symlink(root() / ".ombrel-transaction-backup"));
  EXPECT_EQ(ov::test::read_regular_file(canary / "kept.txt"), "canary");
  // One entry means that kept.txt is still alone: the run wrote no backup through the link either.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(canary), stdfs::directory_iterator()), 1);
  // Version 2.0.0 has three files: b.jar is fetched, a.jar and c.toml are skipped, and old.js
  // counts as removed.
  EXPECT_EQ((*second)["downloadedFiles"], 1);
  EXPECT_EQ((*second)["skippedFiles"], 2);
  EXPECT_EQ((*second)["removedFiles"], 1);
  // The log also holds requests that are not file downloads, such as the one for the delta, so
  // only paths under /p/ are kept.
  std::vector<std::string> fetched;
  for (const auto& p : fetched_since(before))
    if (p.rfind("/p/", 0) == 0) fetched.push_back(p);
  EXPECT_THAT(fetched, ::testing::ElementsAre("/p/mods/b.jar"));
  EXPECT_EQ(ov::test::read_regular_file(root() / "mods/b.jar"), files2["mods/b.jar"]);
  EXPECT_FALSE(stdfs::exists(root() / "kubejs/old.js"));

  // An edit in place that keeps size and time: a sync trusts the record, a repair finds and mends it.
  const stdfs::path a = root() / "mods/a.jar";
  const auto mtime = stdfs::last_write_time(a);
  // Opening with both in and out keeps the existing content, where out alone would truncate it.
  // One byte changes and the size stays 3000.
  std::ofstream(a, std::ios::binary | std::ios::in | std::ios::out).write("Z", 1);
  // The time is restored after the temporary stream has closed at the end of the statement above;
  // a later flush would change it again.
  stdfs::last_write_time(a, mtime);
  const auto trusted = invoke("sync_modpack", sync_request(v2));
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ((*trusted)["downloadedFiles"], 0);
  const std::size_t before_repair = server_.requests().size();
  const auto repaired = invoke("repair_modpack", sync_request(v2));
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ((*repaired)["downloadedFiles"], 1);
  EXPECT_EQ((*repaired)["removedFiles"], 0);
  EXPECT_EQ(ov::test::read_regular_file(a), kV1.at("mods/a.jar"));
  // A repair must not ask for a delta, even though the request has deltaUpdates set: a delta
  // compares versions and cannot see a local edit.
  for (const auto& p : fetched_since(before_repair)) EXPECT_THAT(p, ::testing::Not(HasSubstr("/api/manifest")));
  expect_free();
}

TEST_F(ModpackSync, DownloadEqualsSyncAndTheManifestRecordIsNotUsed) {
  const std::string v1 = publisher_.publish("1.0.0", kV1);
  json request = sync_request(v1);
  // If a command read this record instead of the raw text, the four files of version 1.0.0 would
  // not be downloaded.
  request["manifest"] = json::parse(ov::test::signed_manifest_text("", "9.9.9"));  // unlike manifestRaw
  const auto got = invoke("download_modpack", request);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["downloadedFiles"], 4);
  // A sync after download_modpack finds all four files already in place, which shows that both
  // commands leave the same install and record.
  const auto again = invoke("sync_modpack", request);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["downloadedFiles"], 0);
  EXPECT_EQ((*again)["skippedFiles"], 4);
  // Nothing left to fetch: "applying" at 99 right after the plan, no "downloading".
  sink_ = std::make_shared<ov::test::EventCapture>();
  ctx_.set_event_sink(sink_);
  ASSERT_TRUE(invoke("sync_modpack", request));
  const auto statuses = sink_->statuses();
  EXPECT_THAT(statuses, ::testing::Not(::testing::Contains("downloading")));
  EXPECT_EQ(sink_->named("download_progress").at(0).payload["percentage"], 99.0);
}

// Goes through unreadable requests, refused requests, readable edge values, then a live game and a
// busy flag. The state set for the last two is put back by hand, since all steps share one
// context.
TEST_F(ModpackSync, RequestsAndRefusals) {
  const std::string v1 = publisher_.publish("1.0.0", kV1);
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    std::string want;  // an error text it starts with; empty: readable
  };
  const std::string unreadable = "invalid args `request` for command `sync_modpack`: ";
  const std::string no_raw = "Manifest signé manquant: ";
  // The value 4294967296 is one more than a 32-bit unsigned integer can hold. A raw manifest of
  // blanks is treated like an absent one.
  const Case cases[] = {
      {"profile null", [](json& r) { r["performanceProfile"] = nullptr; }, unreadable},
      {"concurrency -1", [](json& r) { r["concurrency"] = -1; }, unreadable},
      {"concurrency 2.5", [](json& r) { r["concurrency"] = 2.5; }, unreadable},
      {"concurrency 2^32", [](json& r) { r["concurrency"] = 4294967296LL; }, unreadable},
      {"raw absent", [](json& r) { r.erase("manifestRaw"); }, no_raw},
      {"raw null", [](json& r) { r["manifestRaw"] = nullptr; }, no_raw},
      {"raw blank", [](json& r) { r["manifestRaw"] = "  \n"; }, no_raw},
      {"outside the roots", [](json& r) { r["installPath"] = "/tmp/elsewhere/current"; },
       "Chemin hors des dossiers autorisés du launcher: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own copy, so one case's damage does not carry over to the next.
    json request = sync_request(v1);
    c.change(request);
    const auto got = invoke("sync_modpack", request);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), ::testing::StartsWith(c.want));
    expect_free();
  }
  // A key given twice, at the top of the request or inside its manifest, in each command reading such a
  // record.
  const std::string text = json{{"request", sync_request(v1)}}.dump();
  // A JSON object cannot hold one key twice, so the text is spliced. The opening {"request":{ is
  // 12 characters; substr(12) drops it and the new prefix puts it back, leaving platform first as
  // "windows" and later as "linux".
  const std::string twice_top = "{\"request\":{\"platform\":\"windows\"," + text.substr(12);
  const std::string twice_inner = R"({"request":{"manifest":{"id":"a","id":"b"}}})";
  const std::string twice_path =
      R"({"request":{"preferredPath":"a","preferredPath":"b","manifestId":"m","version":"1"}})";
  const std::pair<const char*, std::string> twice[] = {
      {"sync_modpack", twice_top},
      {"repair_modpack", twice_top},
      {"download_modpack", twice_inner},
      {"verify_modpack", twice_top},
      {"installed_modpack_version", twice_path},
      {"resolve_modpack_install_path", twice_path},
  };
  for (const auto& [command, args] : twice) {
    const auto got = ov::commands::invoke_in_process(ctx_, command, args);
    ASSERT_FALSE(got) << command;
    // The text is pinned up to the field name, which differs between the cases.
    EXPECT_THAT(got.error(), ::testing::StartsWith("invalid args `request` for command `" +
                                                   std::string(command) + "`: duplicate field `"));
    expect_free();
  }

  // Readable: concurrency null and 0, profile absent.
  json readable = sync_request(v1);
  readable["concurrency"] = nullptr;
  ASSERT_TRUE(invoke("sync_modpack", readable));
  readable["concurrency"] = 0;
  ASSERT_TRUE(invoke("sync_modpack", readable));

  // A live game: refused before the root exists.
  stdfs::remove_all(root());
  *ctx_.app_state().game_pid->lock() = static_cast<std::uint32_t>(::getpid());
  const auto live = invoke("sync_modpack", sync_request(v1));
  ASSERT_FALSE(live);
  EXPECT_EQ(live.error(), ov::kSyncGameRunning);
  EXPECT_FALSE(stdfs::exists(root()));
  const auto verify_live = invoke("verify_modpack", sync_request(v1));
  ASSERT_FALSE(verify_live);
  EXPECT_EQ(verify_live.error(), ov::kVerifyGameRunning);
  expect_free();
  *ctx_.app_state().game_pid->lock() = std::nullopt;

  // A flag left set by another run: refused, the flag left alone, the lock free.
  ctx_.app_state().sync_in_progress->store(true);
  const auto busy = invoke("sync_modpack", sync_request(v1));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), ov::kSyncAlreadyRunning);
  // A refused run must not clear a flag it did not set; doing so would let a third run start
  // beside the one that owns it.
  EXPECT_TRUE(ctx_.app_state().sync_in_progress->load());
  EXPECT_FALSE(ctx_.app_state().operation_lock->is_locked());
  ctx_.app_state().sync_in_progress->store(false);
}

// Two entries naming one file under any spelling, or a file and a file inside it, are refused before anything
// is fetched.
TEST_F(ModpackSync, AFileNamedTwiceOrAlsoAsAFolderIsRefusedBeforeAnyDownload) {
  const std::string twice = "Le manifest nomme deux fois le fichier mods/a.jar — synchronisation refusée.";
  const std::string both =
      "Le manifest nomme mods/a.jar comme fichier et comme dossier (mods/a.jar/z) — synchronisation refusée.";
  const struct {
    const char* second;
    std::string want;
  } cases[] = {
      {"mods/./a.jar", twice},
      {"mods\\a.jar\\", twice},
      // One of them could only be staged or applied once the other is gone.
      {"mods/a.jar/z", both},
      {"mods\\a.jar\\z", both},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    // Written by hand: the stand-in's folder cannot hold a file and a folder of one name.
    json files = json::array();
    for (const char* path : {"mods/a.jar", c.second}) {
      // The hash, size and url are fillers: the refusal comes before they are used for a download.
      files.push_back({{"path", path}, {"sha256", ov::test::sha256_hex(path)}, {"size", 3}, {"url", "x"}});
    }
    const std::string raw = ov::test::signed_manifest_text(R"("files": )" + files.dump(), "1.0.0");
    const std::size_t before = server_.requests().size();
    const auto got = invoke("sync_modpack", sync_request(raw));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.want);
    // Only file downloads are ruled out here; other requests would not fail the test.
    EXPECT_THAT(fetched_since(before), ::testing::Not(::testing::Contains(::testing::StartsWith("/p/"))));
    EXPECT_FALSE(stdfs::exists(root() / "mods/a.jar"));
    expect_free();
  }
}

// Two failures in a row on one install folder: too little space before the transfer, then a file
// damaged after it. The second run starts from the staging folder that the first one left.
TEST_F(ModpackSync, DiskRefusalAndDamagedFinalCheck) {
  const std::string v1 = publisher_.publish("1.0.0", kV1);
  const auto request = ov::deserialize_sync_request(ov::json::from_nlohmann(sync_request(v1)));
  ASSERT_TRUE(request) << request.error().text();

  ov::SyncSeams seams;
  // Reports 1024 free bytes, while the four files of the version need 5009.
  seams.free_space = [](const stdfs::path&) { return std::optional<std::uint64_t>(1024); };
  const auto refused = run_sync(*request, seams);
  ASSERT_FALSE(refused);
  const auto errors = sink_->named("launcher_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["message"], refused.error().text());
  EXPECT_TRUE(stdfs::exists(root() / ".ombrel-staging/pending"));  // kept for the next run
  expect_free();

  // The sink damages a file at the final check's first report: the counts, no record, nothing removed.
  bool damaged = false;
  sink_->on_event = [&](const ov::test::CapturedEvent& e) {
    // The flag limits the damage to one report. The object test comes first because value() throws
    // on other JSON types, and the default of 1 keeps out reports without completedFiles.
    if (!damaged && e.payload.is_object() && e.payload.value("status", "") == "applying" &&
        e.payload.value("completedFiles", 1) == 0) {
      damaged = true;
      std::ofstream(root() / "mods/a.jar", std::ios::binary | std::ios::in | std::ios::out).write("Z", 1);
    }
  };
  const auto invalid = run_sync(*request);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(damaged);
  EXPECT_EQ(invalid.error().text(),
            "Synchronisation terminée mais l’installation reste invalide: 0 manquant(s), 1 corrompu(s).");
  // Without a record, a later sync has nothing that vouches for the damaged file.
  EXPECT_FALSE(stdfs::exists(root() / ".ombrel-manifest.json"));
  // Still the single event from the space refusal: a failed final check is returned as an error
  // without a launcher_error event.
  EXPECT_TRUE(sink_->named("launcher_error").size() == 1u);
  expect_free();
}

// A disk that fills during the transfer, at a write or at the temporary file's creation: the file that found
// no room ends the sync at once, and the command's answer is the space text.
TEST_F(ModpackSync, ADiskThatFillsDuringTheTransferAnswersTheSpaceText) {
  const std::string v1 = publisher_.publish("1.0.0", kV1);
  const auto no_room = [](const stdfs::path& tmp) { return tmp.filename() == "a.jar.tmp"; };
  struct Case {
    const char* step;
    // How often a.jar is requested. A failing write needs a response first, hence 1; the temporary
    // file is opened before the request is sent, hence 0 when that fails.
    std::size_t requests;
  };
  for (const Case& c : {Case{"write", 1}, Case{"open", 0}}) {
    SCOPED_TRACE(c.step);
    const bool at_write = std::string(c.step) == "write";
    // The two hooks report failure differently: this one returns a negative errno or the number of
    // bytes accepted, the open hook below a positive errno or 0. Both are installed in each pass
    // and at_write picks the one that fails.
    ov::test::ScopedWriteHook write([&](const stdfs::path& tmp, std::uint64_t, std::size_t length) -> long {
      return at_write && no_room(tmp) ? -ENOSPC : static_cast<long>(length);
    });
    ov::test::ScopedOpenHook open(
        [&](const stdfs::path& tmp) { return !at_write && no_room(tmp) ? ENOSPC : 0; });
    const auto before = server_.requests().size();
    // The sink is shared by both passes, so errors are counted from here.
    const auto errors_before = sink_->named("launcher_error").size();
    const auto got = invoke("sync_modpack", sync_request(v1));
    ASSERT_FALSE(got);
    // The message contains the resolved path, which differs from root() if the scratch folder is
    // reached through a link. canonical needs an existing path, so this comes after the run has
    // created the folder.
    const stdfs::path pending = stdfs::canonical(root()) / ".ombrel-staging/pending";
    EXPECT_EQ(got.error(), "Espace disque insuffisant : impossible d'écrire mods/a.jar (" +
                               std::string(c.step) + " " + (pending / "mods/a.jar.tmp").string() +
                               ": No space left on device (os error 28))");
    const auto errors = sink_->named("launcher_error");
    ASSERT_EQ(errors.size(), errors_before + 1);
    EXPECT_EQ(errors.back().payload["message"], got.error());
    const auto requests = server_.requests();
    // A count of 1 in the write case also shows that a full disk is not retried like a network
    // failure.
    EXPECT_EQ(ov::test::ranges_asked({requests.begin() + before, requests.end()}, "/p/mods/a.jar").size(),
              c.requests);
    // Neither the partial file nor a finished one may stay in staging, so the second pass has to
    // fetch a.jar again.
    EXPECT_FALSE(stdfs::exists(pending / "mods/a.jar.tmp"));
    EXPECT_FALSE(stdfs::exists(pending / "mods/a.jar"));
    EXPECT_FALSE(stdfs::exists(root() / "mods/a.jar"));
    expect_free();
  }
}

// Holds the first sync inside its transfer, queues a second sync and a verification behind it,
// then lets it go and checks that all three succeed.
TEST_F(ModpackSync, SecondSyncAndVerificationWaitBehindTheFirst) {
  const std::string v1 = publisher_.publish("1.0.0", kV1);
  const auto request = ov::deserialize_sync_request(ov::json::from_nlohmann(sync_request(v1)));
  ASSERT_TRUE(request);
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  ov::SyncSeams seams;
  // Stands in for the transfer: it signals that the run has got this far, waits, then calls the
  // real download. Only the first run receives it, as a second set_value on the same promise would
  // throw.
  seams.engine = [&](ov::transfer::PlanDownload plan) {
    started.set_value();
    released.wait();
    return ov::transfer::download_plan_files(std::move(plan), ctx_.blocking());
  };
  auto first = std::async(std::launch::async, [&] { return run_sync(*request, seams); });
  // Without this wait, one of the later commands could take the lock before the first sync.
  started.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return invoke("sync_modpack", sync_request(v1)); });
  auto verify = std::async(std::launch::async, [&] { return invoke("verify_modpack", sync_request(v1)); });
  while (ctx_.app_state().operation_lock->waiters() < 2) std::this_thread::yield();
  // Must not be an ASSERT: returning before the release would leave the futures' destructors
  // waiting for runs that cannot finish.
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
  release.set_value();
  const auto one = first.get();
  ASSERT_TRUE(one) << one.error().text();
  const auto two = second.get();
  ASSERT_TRUE(two) << two.error();
  // The second sync plans only after it gets the lock, so it finds the first one's files and
  // downloads nothing.
  EXPECT_EQ((*two)["downloadedFiles"], 0);
  const auto report = verify.get();
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["valid"], true);
  expect_free();
}

TEST_F(ModpackSync, VerifyCommand) {
  const std::string v1 = publisher_.publish("1.0.0", kV1);
  // A folder that does not exist: every file missing, no confinement, no event.
  json request = sync_request(v1);
  request["installPath"] = "/nonexistent/ov/current";
  const auto missing = invoke("verify_modpack", request);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ((*missing)["valid"], false);
  EXPECT_EQ((*missing)["missing"].size(), 3u);  // config/c.toml is the player's
  // An existing folder outside the roots: the confinement's text.
  request["installPath"] = data_.string();
  const auto outside = invoke("verify_modpack", request);
  ASSERT_FALSE(outside);
  EXPECT_THAT(outside.error(), ::testing::StartsWith("Chemin hors des dossiers autorisés du launcher: "));
  EXPECT_TRUE(sink_->events().empty());
}

// Installs a version with one extra jar and no profile, then verifies twice with the lowEnd
// profile, first with applyModSet false and then without the field.
TEST_F(ModpackSync, VerifyThatOnlyReadsLeavesTheModSet) {
  Version files = kV1;
  files["mods/DistantHorizons-2.1.jar"] = "dh";
  const std::string v1 = publisher_.publish("1.0.0", files);
  ASSERT_TRUE(invoke("sync_modpack", sync_request(v1)));
  const stdfs::path jar = root() / "mods/DistantHorizons-2.1.jar";
  json request = sync_request(v1);
  request["performanceProfile"] = "lowEnd";
  request["applyModSet"] = false;
  const auto read_only = invoke("verify_modpack", request);
  ASSERT_TRUE(read_only) << read_only.error();
  EXPECT_TRUE(stdfs::exists(jar));
  // The profile's own check parks the jar.
  request.erase("applyModSet");
  const auto applied = invoke("verify_modpack", request);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_FALSE(stdfs::exists(jar));
  expect_free();
}

// Set only for the rerun under another account. Its value is the data folder, and its presence
// tells the test which role it plays.
constexpr const char* kUnprivilegedDataEnv = "OV_TEST_UNPRIVILEGED_DATA";
constexpr const char* kSignedManifestFile = "signed-manifest.json";

// Run by an account whose writes root would not be refused, on a data folder holding the signed manifest (the
// signing key and the stand-in may be out of this account's reach): the install folder cannot be made in its
// parent, or it exists and refuses writes, or its staging folder does. The sync names that folder with the
// install folder's advice; nothing is fetched before.
void refused_install_folder_body(const stdfs::path& data) {
  // A missing or unreadable file becomes an empty string and fails the next check, before it could
  // be parsed as JSON.
  const std::string v1 = ov::test::read_regular_file(data / kSignedManifestFile).value_or("");
  ASSERT_FALSE(v1.empty());
  const stdfs::path modpacks = data / ov::build_settings().identifier / "modpacks";
  const stdfs::path root = modpacks / "current";
  const stdfs::path staging = root / ".ombrel-staging";
  struct Case {
    const char* name;
    stdfs::path refusing;  // made and left read-only
    stdfs::path named;
  };
  // In the first case the install folder does not exist and its parent refuses to hold it, yet the
  // message names the install folder. In the other two the refusing folder is itself the one
  // named.
  const Case cases[] = {{"a first install", modpacks, root},
                        {"the install folder", root, root},
                        {"its staging", staging, staging}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new context for each case, so no state from the previous refusal is carried over.
    ov::Context ctx{ov::build_settings(), {.data_dir = data}};
    stdfs::create_directories(c.refusing);
    // Mode 0555 allows listing and entering but no new entries. Root would pass regardless, which
    // is why the caller switches accounts.
    ASSERT_EQ(::chmod(c.refusing.c_str(), 0555), 0);
    const json request{{"manifest", json::parse(v1)},
                       {"manifestRaw", v1},
                       {"installPath", root.string()},
                       {"platform", "linux"},
                       {"deltaUpdates", false}};
    const auto got = ov::commands::invoke_in_process(ctx, "sync_modpack", json{{"request", request}}.dump());
    // Write access is restored before the answer is checked, so a failed check does not leave a
    // folder that cannot be emptied.
    ASSERT_EQ(::chmod(c.refusing.c_str(), 0755), 0);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Accès refusé au dossier « " + c.named.string() +
                               " » : le launcher ne peut pas y écrire. Vérifiez les droits de ce dossier, ou "
                               "choisissez un autre dossier d'installation dans Paramètres. "
                               "(Permission denied (os error 13))");
    // Clears the install folder so that the next case creates only the folders it needs, with
    // normal rights above the read-only one.
    stdfs::remove_all(root);
  }
}

// Plays two roles. Run normally it publishes a signed manifest into a data folder; an ordinary
// account then runs the cases directly, while root runs this same test again as nobody.
TEST(ModpackSyncFolder, AFolderTheSyncCannotWriteGetsTheInstallFolderAdvice) {
  if (const char* dir = std::getenv(kUnprivilegedDataEnv)) {
    refused_install_folder_body(dir);
    return;
  }
  ov::test::HttpsStandIn server;
  Publisher publisher{server};
  const ov::test::TempDir tmp;
  const stdfs::path data = tmp.path() / "data";
  ov::test::write_file(data / kSignedManifestFile, publisher.publish("1.0.0", kV1));
  if (::geteuid() != 0) {
    refused_install_folder_body(data);
    return;
  }
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no account nobody";
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);  // root's: nobody may enter
  // nobody must own the data folder to create the launcher's folders in it; the manifest inside
  // only has to be readable.
  ASSERT_EQ(::chown(data.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  // The name has to match this test's suite and name exactly, so renaming the test means changing
  // this string too.
  const auto run =
      ov::test::rerun_as_nobody("ModpackSyncFolder.AFolderTheSyncCannotWriteGetsTheInstallFolderAdvice",
                                kUnprivilegedDataEnv, data.string());
  if (!run) GTEST_SKIP() << "runuser is not available";
  // The checks ran in the other process, so its output is attached to show which one failed.
  EXPECT_TRUE(run->passed()) << run->output;
}

}  // namespace
