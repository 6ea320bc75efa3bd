// The engine over a whole plan against the loopback stand-in: the bundle and the per-file phase, the file
// slots, the first failure in plan order, and a run killed mid-plan.
#include "transfer/engine.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "fixtures/download_fixture.hpp"
#include "fixtures/https_stand_in.hpp"
#include "fixtures/tar_builder.hpp"
#include "platform/log/log.hpp"
#include "test_support/line_child.hpp"

namespace ov::transfer {
namespace {

namespace stdfs = std::filesystem;
using test::HttpsStandIn;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Plan entries and the bundle address are all built on this one host, so the trusted list must not
// be empty: index 0 is read without a check.
const std::string& host0() {
  return build_settings().trusted_hosts[0];
}

// The path is relative. It is appended to "files/" on the server and to the staging folder on
// disk, while the digest and size of the plan entry are computed from the content.
struct PlannedFile {
  std::string path;
  std::string content;
};

// The fixture is built anew for each test, so the server's request log starts empty and counts
// hold nothing from another test.
class EngineTest : public ::testing::Test {
 protected:
  // Serves each file as /files/<path> and answers its plan entry.
  std::vector<PlanEntry> serve(const std::vector<PlannedFile>& files) {
    std::vector<PlanEntry> plan;
    for (const auto& f : files) {
      server_.write_file("files/" + f.path, f.content);
      plan.push_back(entry(f.path, f.content));
    }
    return plan;
  }
  // Digest and size come from the true content, so an entry made here verifies unless a test
  // alters it or makes the server answer other bytes.
  static PlanEntry entry(const std::string& path, const std::string& content) {
    return PlanEntry{HttpsStandIn::url(host0(), "/files/" + path), path, test::sha256_hex(content),
                     content.size()};
  }

  // Moves the sender out of `progress` into the plan, so each run needs a fresh ProgressDrain. The
  // bundle address is set on every run, yet with `from` unset no request goes to it, which the
  // first test checks.
  Status run(std::vector<PlanEntry> entries, const stdfs::path& staging, test::ProgressDrain& progress,
             std::optional<std::string> from = std::nullopt, std::optional<std::uint32_t> concurrency = {}) {
    PlanDownload plan{std::move(entries),
                      HttpsStandIn::url(host0(), "/pack"),
                      "linux",
                      staging,
                      std::move(from),
                      concurrency,
                      progress.take_sender()};
    return download_plan_files(std::move(plan), *blocking_, clock_);
  }

  // Counts from the start of the test, not of the run: with several runs on one server, take the
  // count before a run and subtract it. `path` includes the query string when the request has one.
  std::size_t requests_for(const std::string& path) const {
    return test::ranges_asked(server_.requests(), path).size();
  }

  HttpsStandIn server_;
  // No test moves this clock, so a run, its retries included, has to reach its end without being
  // helped along from here.
  runtime::ManualClock clock_;
  std::unique_ptr<runtime::WorkerPool> blocking_ = runtime::make_blocking_pool(2);
};

// The order and sizes are relied on by the callers: index 3 is b.toml, and the first two files add
// up to the 2,300,000 bytes named in the bundle test's log line. Different seeds give different
// contents, so a swap of two files shows.
std::vector<PlannedFile> small_plan() {
  return {{"mods/a.jar", test::random_bytes(300'000, 1)},
          {"mods/c.jar", test::random_bytes(2'000'000, 2)},
          {"empty.txt", ""},
          {"config/b.toml", test::random_bytes(2'000, 3)}};
}

TEST_F(EngineTest, FetchesEveryEntryOnceAndKeepsTheLastOfARepeatedPath) {
  const auto files = small_plan();
  const std::vector<PlanEntry> served = serve(files);
  // Earlier entries for b.toml (one spelled with a backslash) whose digest cannot match: fetching them would
  // fail the run, or race the real entry on one ".tmp".
  PlanEntry stale = served[3];
  // Still 64 hex digits, so this entry can fail only on a mismatch and not on its shape.
  stale.sha256 = std::string(64, 'f');
  PlanEntry alias = stale;
  alias.path = "config\\b.toml";
  // b.toml stands at positions 0, 3 and 5, and only position 5 has the right digest. Keeping the
  // first or the middle one would therefore fail the run.
  const std::vector<PlanEntry> plan = {stale, served[0], served[1], alias, served[2], served[3]};

  // Unset and 0 both mean that the player sets no limit; 1 and 3 are real limits.
  for (std::optional<std::uint32_t> concurrency :
       {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0}, std::optional<std::uint32_t>{1},
        std::optional<std::uint32_t>{3}}) {
    SCOPED_TRACE(concurrency ? std::to_string(*concurrency) : "none");
    log::Capture capture;
    const stdfs::path staging = test::make_scratch_dir("ov-engine");
    // The four turns share one server, so the log already holds the requests of the turns before.
    const auto before = requests_for("/files/config/b.toml");
    test::ProgressDrain progress;
    const Status got = run(plan, staging, progress, std::nullopt, concurrency);
    ASSERT_TRUE(got) << got.error().text();

    for (const auto& f : files) EXPECT_EQ(test::read_regular_file(staging / f.path), f.content) << f.path;
    EXPECT_THAT(test::leftover_tmp_files(staging), IsEmpty());
    EXPECT_EQ(requests_for("/files/config/b.toml") - before, 1u);
    EXPECT_FALSE(capture.contains(log::Level::Info, "Bundle"));
    EXPECT_FALSE(capture.contains(log::Level::Warn, "Bundle"));
    // With 0 or no value, the text looked for ends up naming 0 and must be absent; with 1 or 3 it
    // must be there with that number.
    const bool bounded = concurrency && *concurrency > 0;
    EXPECT_EQ(capture.contains(log::Level::Info, log::kTransfer,
                               "Téléchargements parallèles bornés à " +
                                   std::to_string(concurrency.value_or(0)) + " par le réglage joueur."),
              bounded);

    const auto messages = progress.finish();
    // Later messages overwrite earlier ones, so `last` ends with the final count of each path.
    // `order` drops only neighbouring repeats: messages a, a, c, a give a, c, a, so interleaved
    // files show up as a repeated name.
    std::map<std::string, std::uint64_t> last;
    std::vector<std::string> order;  // each path when its messages begin
    for (const auto& m : messages) {
      last[m.path] = m.downloaded;
      if (order.empty() || order.back() != m.path) order.push_back(m.path);
    }
    EXPECT_EQ(last.size(), 3u);  // nothing for the empty file
    for (const auto& f : files) {
      if (!f.content.empty()) {
        EXPECT_EQ(last[f.path], f.content.size()) << f.path;
      }
    }
    // One file at a time: the messages of each file come together, in plan order.
    if (concurrency == 1u) {
      EXPECT_THAT(order, ElementsAre("mods/a.jar", "mods/c.jar", "config/b.toml"));
    }
  }
  // Covers the four runs together: without a `from` version, the bundle address is never asked.
  for (const auto& r : server_.requests())
    EXPECT_THAT(r["path"].get<std::string>(), ::testing::StartsWith("/files/"));
}

// Spellings of one file, and a link inside the staging folder leading to its folder: only the last entry is
// fetched, so no two transfers share the file or its ".tmp".
TEST_F(EngineTest, EveryNameOfOneFileCountsAsOneDestination) {
  const stdfs::path staging = test::make_scratch_dir("ov-engine");
  stdfs::create_directory(staging / "mods");
  // The link's target is relative and so resolves from the staging folder: "alias/c.jar" leads to
  // staging/mods/c.jar.
  stdfs::create_directory_symlink("mods", staging / "alias");
  const std::vector<std::string> names = {"mods/c.jar", "mods/c.jar/", "mods/./c.jar/.", "alias/c.jar"};
  // Each spelling takes a turn as the last entry. The file is removed at the start of a turn, so a
  // result left by the turn before cannot pass for this one's.
  for (std::size_t last = 0; last < names.size(); ++last) {
    SCOPED_TRACE(names[last]);
    ::unlink((staging / "mods" / "c.jar").c_str());
    std::vector<PlanEntry> plan;
    std::vector<std::string> bodies;
    std::string last_served;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Rotates the list: with `last` = 1, n runs through 2, 3, 0, 1.
      const std::size_t n = (last + 1 + i) % names.size();  // names[last] comes last
      // n stays below 4, so 10 * last + n is a different seed for each of the 16 bodies (last 1
      // and n 2 give 12), and the bytes on disk tell which entry was written.
      bodies.push_back(test::random_bytes(1'500'000, static_cast<std::uint32_t>(10 * last + n)));
      // The entries name one file but have an address each, so the request log shows which of them
      // was fetched.
      const std::string served = "files/alias-" + std::to_string(last) + "-" + std::to_string(n);
      server_.write_file(served, bodies.back());
      last_served = "/" + served;
      plan.push_back(PlanEntry{HttpsStandIn::url(host0(), "/" + served), names[n],
                               test::sha256_hex(bodies.back()), bodies.back().size()});
    }
    // Requests from this index on belong to this turn's run.
    const auto before = server_.requests().size();
    test::ProgressDrain progress;
    const Status got = run(plan, staging, progress);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(test::read_regular_file(staging / "mods" / "c.jar"), bodies.back());
    EXPECT_THAT(test::leftover_tmp_files(staging), IsEmpty());
    const auto requests = server_.requests();
    // Without this, the loop below would pass for a run that sent nothing. More than one request
    // is allowed, provided each asks for the last entry's address.
    ASSERT_GT(requests.size(), before);
    for (std::size_t r = before; r < requests.size(); ++r) EXPECT_EQ(requests[r]["path"], last_served);
  }
}

// Two entries fail: slow-bad.bin at index 1, whose bytes do not match its digest, and gone.bin at
// index 2, answered with 404. The error must be chosen by place in the plan and not by which
// failure came first in time, and neither failure may keep ok1.bin or ok2.bin from landing.
TEST_F(EngineTest, TheFirstFailureInPlanOrderIsReportedOnceEveryFileHasEnded) {
  const stdfs::path staging = test::make_scratch_dir("ov-engine");
  const auto files = std::vector<PlannedFile>{{"ok1.bin", test::random_bytes(5'000, 1)},
                                              {"slow-bad.bin", test::random_bytes(20'000, 2)},
                                              {"gone.bin", test::random_bytes(3'000, 3)},
                                              {"ok2.bin", test::random_bytes(1'200'000, 4)}};
  auto plan = serve(files);
  // The earlier failure ends last: its every attempt is slow.
  server_.set_routes(
      nlohmann::json::array({{{"path", "/files/slow-bad.bin"},
                              {"action", "file"},
                              {"corrupt", {0}},
                              {"chunk", 2000},
                              {"delay_ms", 10}},
                             {{"path", "/files/gone.bin"}, {"action", "respond"}, {"status", 404}}}));
  test::ProgressDrain progress;
  const Status got = run(plan, staging, progress);
  ASSERT_FALSE(got);
  // Only the start of the text is compared. The temporary's path is expected with the links of the
  // staging path resolved, hence canonical().
  EXPECT_THAT(got.error().text(),
              ::testing::StartsWith("SHA-256 invalide après 4 tentative(s): SHA256 non conforme pour " +
                                    (stdfs::canonical(staging) / "slow-bad.bin.tmp").string()));
  EXPECT_EQ(test::read_regular_file(staging / "ok1.bin"), files[0].content);
  EXPECT_EQ(test::read_regular_file(staging / "ok2.bin"), files[3].content);
  EXPECT_FALSE(stdfs::exists(staging / "slow-bad.bin"));
  EXPECT_FALSE(stdfs::exists(staging / "gone.bin"));
  // One first attempt and three more: a 404 is retried as often as the digest mismatch above,
  // which reports 4 attempts.
  EXPECT_EQ(requests_for("/files/gone.bin"), 4u);
  EXPECT_THAT(test::leftover_tmp_files(staging), IsEmpty());
}

// With nothing to fetch, a run succeeds without a message or a request, even when a `from` version
// would allow the bundle. The staging folder is checked all the same.
TEST_F(EngineTest, AnEmptyPlanStillNeedsItsStagingFolder) {
  const stdfs::path staging = test::make_scratch_dir("ov-engine");
  for (std::optional<std::string> from :
       {std::optional<std::string>{}, std::optional<std::string>{"1.0.0"}}) {
    test::ProgressDrain progress;
    EXPECT_TRUE(run({}, staging, progress, from));
    EXPECT_THAT(progress.finish(), IsEmpty());
  }
  test::ProgressDrain progress;
  // "pending" is never created here: the run has to answer an error for it and not make the folder
  // itself.
  const Status missing = run({}, staging / "pending", progress);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Dossier racine inaccessible: " + (staging / "pending").string() +
                                        " (No such file or directory (os error 2))");
  EXPECT_THAT(server_.requests(), IsEmpty());
}

// In these plans a file's final name is also the name under which other data is written before it
// is verified. Fetching them would let two writers share one path, so the whole plan is refused.
TEST_F(EngineTest, AFileNamedAfterAnotherFilesTemporaryIsRefusedBeforeAnyRequest) {
  const stdfs::path staging = test::make_scratch_dir("ov-engine");
  const auto served = serve({{"cfg/x.tmp", test::random_bytes(1'000, 4)}, {"cfg/x", test::random_bytes(1'000, 5)}});
  PlanEntry archive = served[1];
  // This is the temporary of the bundle archive itself, in the staging root. It clashes with no
  // other entry, so the plan is refused even with this file alone.
  archive.path = ".ombrel-bundle.tar.gz.tmp";
  PlanEntry bundletmp = served[1];
  // The backslash shows that names are compared after the spelling is normalised: this is the
  // bundle phase's temporary for cfg/x.
  bundletmp.path = "cfg\\x.bundletmp";
  for (const std::vector<PlanEntry>& plan : {std::vector<PlanEntry>{served[0], served[1]},
                                             std::vector<PlanEntry>{bundletmp, served[1]},
                                             std::vector<PlanEntry>{archive}}) {
    test::ProgressDrain progress;
    // A `from` version is given so that the bundle phase would be due: the empty request log at
    // the end then proves that the refusal comes before that phase as well.
    const Status refused = run(plan, staging, progress, std::string("1.0.0"));
    ASSERT_FALSE(refused) << plan.front().path;
    EXPECT_THAT(refused.error().text(), HasSubstr("Plan de téléchargement refusé"));
  }
  EXPECT_THAT(server_.requests(), IsEmpty());
}

// The archive's b.toml has the planned length of 2,000 bytes, so only its digest can give it away.
// It stands between the two good files: c.jar must still be taken from the archive after b.toml is
// rejected.
TEST_F(EngineTest, TheBundleServesPartOfThePlanAndTheRestIsFetchedPerFile) {
  log::Capture capture;
  const stdfs::path staging = test::make_scratch_dir("ov-engine");
  const auto files = small_plan();
  const auto plan = serve(files);
  // a.jar and c.jar verify; b.toml carries other bytes and goes per file.
  const std::string archive = test::gzip_bytes(test::TarBuilder()
                                                   .file("mods/a.jar", files[0].content)
                                                   .file("config/b.toml", std::string(2'000, 'x'))
                                                   .file("mods/c.jar", files[1].content)
                                                   .finish());
  server_.write_file("bundle.tar.gz", archive);
  // The version's "+" has to be sent as %2B, since a bare "+" in a query is commonly read as a
  // space. The route matches this exact query, so another encoding would not get the archive.
  server_.set_routes(nlohmann::json::array({{{"path", "/api/manifest/bundle"},
                                             {"query", "from=1.2%2B3&platform=linux"},
                                             {"action", "file"},
                                             {"file", "bundle.tar.gz"}}}));
  test::ProgressDrain progress;
  const Status got = run(plan, staging, progress, "1.2+3");
  ASSERT_TRUE(got) << got.error().text();

  for (const auto& f : files) EXPECT_EQ(test::read_regular_file(staging / f.path), f.content) << f.path;
  // The request log keeps the query as part of the path. One request means that the rejected file
  // does not cause the archive to be asked for again.
  EXPECT_EQ(requests_for("/api/manifest/bundle?from=1.2%2B3&platform=linux"), 1u);
  EXPECT_EQ(requests_for("/files/mods/a.jar"), 0u);
  EXPECT_EQ(requests_for("/files/mods/c.jar"), 0u);
  EXPECT_EQ(requests_for("/files/config/b.toml"), 1u);
  // a.jar and c.jar make 300,000 + 2,000,000 bytes. The two files left are b.toml, which was
  // rejected, and empty.txt, which the archive does not hold.
  EXPECT_TRUE(
      capture.contains(log::Level::Info, log::kCommands,
                       "Bundle: 2 fichier(s)/2300000 octets servis, 2 fichier(s) restants en per-file."));
  EXPECT_THAT(test::leftover_tmp_files(staging), IsEmpty());
  EXPECT_FALSE(stdfs::exists(staging / ".ombrel-bundle.tar.gz.tmp"));
  const auto messages = progress.finish();
  // A file taken from the archive is reported too, at its full size and with speed 0.0. Where this
  // message stands among the others is left open.
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const TransferProgress& m) {
    return m.path == "mods/c.jar" && m.downloaded == 2'000'000 && m.total == 2'000'000 && m.speed == 0.0;
  }));
}

// A disk with room for `room` bytes of downloads: the write that crosses it takes what fits, every later one
// finds no room.
class DiskWithRoom {
 public:
  explicit DiskWithRoom(std::uint64_t room) : left_(room) {}
  // Answers the number of bytes to write, or a negative errno. With 100 bytes left, a write of 150
  // takes 100 and the next one gets -ENOSPC. The lock is needed because transfers running side by
  // side draw on the same room.
  long operator()(std::size_t length) {
    std::lock_guard lock(mutex_);
    if (left_ == 0) return -ENOSPC;
    const std::uint64_t taken = std::min<std::uint64_t>(left_, length);
    left_ -= taken;
    return static_cast<long>(taken);
  }

 private:
  std::mutex mutex_;
  std::uint64_t left_;
};

// The plan needs 200 * 150,000 = 30,000,000 bytes and the disk takes about one million, so the run
// meets the full disk early and most of the plan should never be asked for.
TEST_F(EngineTest, AFullDiskStartsNoFurtherFileAndAnswersTheSpaceText) {
  constexpr std::size_t kFiles = 200;
  constexpr std::size_t kSize = 150'000;  // fetched whole before its first write
  std::vector<PlannedFile> files;
  for (std::size_t i = 0; i < kFiles; ++i)
    files.push_back({"mods/new" + std::to_string(i) + ".jar", test::random_bytes(kSize, 7 + i)});
  const auto plan = serve(files);
  // A network fault on the first file is still asked again, and is not the run's answer.
  server_.set_routes(
      nlohmann::json::array({{{"path", "/files/" + files[0].path}, {"action", "respond"}, {"status", 404}}}));
  // Resolved here because the expected text below is built from this path, and the engine names
  // files by the resolved staging path.
  const stdfs::path staging = stdfs::canonical(test::make_scratch_dir("ov-engine-full"));
  // Room is never given back, not even for a temporary that is removed, so once the disk is full
  // it stays full for the rest of the run.
  DiskWithRoom disk(1 << 20);
  // The hook refers to `disk`. Declared after it, the hook is destroyed first and cannot outlive
  // it.
  test::ScopedWriteHook hook(
      [&](const stdfs::path&, std::uint64_t, std::size_t length) { return disk(length); });

  test::ProgressDrain progress;
  const Status got = run(plan, staging, progress);
  ASSERT_FALSE(got);
  // The file answered with 404 stands first in the plan, yet the full disk is the answer: this
  // kind of error goes before the plan order that decides between other failures.
  EXPECT_EQ(got.error().kind, ErrorKind::DiskFull);
  std::smatch named;
  const std::string text = got.error().text();
  // Which file meets the full disk depends on timing, so its name is read from the text first and
  // the whole text is then compared with one built on that name.
  ASSERT_TRUE(std::regex_search(text, named, std::regex("d'écrire (mods/new[0-9]+\\.jar) "))) << text;
  EXPECT_EQ(text, "Espace disque insuffisant : impossible d'écrire " + named[1].str() + " (write " +
                      (staging / named[1].str()).string() + ".tmp: No space left on device (os error 28))");

  std::size_t landed = 0;
  for (const auto& f : files) {
    // A file that is absent is fine here; one that is present under its final name must be whole.
    if (auto bytes = test::read_regular_file(staging / f.path)) {
      EXPECT_EQ(*bytes, f.content) << f.path;
      ++landed;
    }
  }
  // 1,048,576 / 150,000 gives 6 in whole numbers, so no more than six files can have been written
  // in full.
  EXPECT_LE(landed, (1u << 20) / kSize);
  // Only the slots' first files, and one more for each file that ended otherwise than on the full disk.
  std::set<std::string> asked;
  const auto requests = server_.requests();
  for (const auto& r : requests) asked.insert(r["path"].get<std::string>());
  EXPECT_LE(asked.size(), kSmallFileSlots + landed + 1);
  EXPECT_EQ(requests_for("/files/" + files[0].path), 4u);
  // The first file's four requests count once in `asked`, which leaves three over. A file that met
  // the full disk is not tried again.
  EXPECT_EQ(requests.size(), asked.size() + 3);  // nothing else asked twice
  EXPECT_THAT(test::leftover_tmp_files(staging), IsEmpty());
}

// A job that notes what runs beside it.
struct SlotProbe {
  std::mutex mutex;
  std::condition_variable changed;
  // In these arrays index 0 stands for small files and 1 for large ones: the plan's bool,
  // converted to int.
  std::size_t running[2] = {0, 0};
  std::size_t most[2] = {0, 0};
  std::size_t most_total = 0;
  std::vector<std::size_t> started[2];
  std::vector<std::size_t> all_started;

  // Everything is updated under one lock, so the peaks are true counts of jobs between enter and
  // leave. The notification wakes jobs that wait to see another one start.
  void enter(std::size_t i, int kind) {
    std::lock_guard lock(mutex);
    started[kind].push_back(i);
    all_started.push_back(i);
    ++running[kind];
    most[kind] = std::max(most[kind], running[kind]);
    most_total = std::max(most_total, running[0] + running[1]);
    changed.notify_all();
  }
  void leave(int kind) {
    std::lock_guard lock(mutex);
    --running[kind];
    changed.notify_all();
  }
};

TEST(FileSlots, EachKindInPlanOrderWithinItsLimits) {
  std::vector<bool> mixed;
  // Every third file is large: 50 of 150, which leaves the 100 small ones expected below.
  for (std::size_t i = 0; i < 150; ++i) mixed.push_back(i % 3 == 0);
  struct Case {
    FileSlots slots;
    // Without a player limit this is the sum of both kinds, 24 + 8 = 32 or 1 + 1 = 2; with one it
    // is the player's number.
    std::size_t most_total;
  };
  // With one slot per kind, or one player slot, the order in which jobs start is the order they were taken.
  for (const Case& c : {Case{{24, 8, std::nullopt}, 32}, Case{{24, 8, 5}, 5}, Case{{24, 8, 1}, 1},
                        Case{{1, 1, std::nullopt}, 2}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.slots.small << "/" << c.slots.large << "/" << c.slots.player.value_or(0));
    SlotProbe probe;
    run_in_file_slots(mixed, c.slots, [&](std::size_t i) {
      probe.enter(i, mixed[i]);
      std::this_thread::sleep_for(1ms);  // only widens the overlap; the checks hold whatever the timing
      probe.leave(mixed[i]);
      // Answering true lets the plan go on.
      return true;
    });
    EXPECT_LE(probe.most[0], c.slots.small);
    EXPECT_LE(probe.most[1], c.slots.large);
    EXPECT_LE(probe.most_total, c.most_total);
    for (int kind : {0, 1}) {
      EXPECT_EQ(probe.started[kind].size(), kind ? 50u : 100u);
      if (c.slots.small == 1 || c.slots.player == 1u) {
        EXPECT_TRUE(std::is_sorted(probe.started[kind].begin(), probe.started[kind].end()));
      }
    }
    // Only a single player slot orders the two kinds against each other. With one slot for each
    // kind, a small and a large job run side by side and may start in either order.
    if (c.slots.player == 1u) {
      EXPECT_TRUE(std::is_sorted(probe.all_started.begin(), probe.all_started.end()));
    }
  }
}

// A job that answers false ends the plan. Jobs already admitted may still run, so the number that
// start depends on how many workers had taken one by then.
TEST(FileSlots, AJobThatEndsThePlanLetsNoOtherStart) {
  std::vector<bool> mixed;
  for (std::size_t i = 0; i < 150; ++i) mixed.push_back(i % 3 == 0);
  struct Case {
    const char* what;
    std::vector<bool> plan;
    FileSlots slots;
    std::optional<std::size_t> ends_at;  // none: every job ends the plan
    std::vector<std::size_t> started;    // exactly these, when given
    std::size_t most;
  };
  // In the first case jobs 0 to 5 run and job 5 answers false, which makes six. In the last, each
  // of the 24 + 8 = 32 workers may have taken a job before the first false is seen.
  const Case cases[] = {
      {"one at a time", mixed, {24, 8, 1}, 5, {0, 1, 2, 3, 4, 5}, 6},
      // The second worker waits for the large slot that the first job holds; it leaves when that job ends
      // the plan, and the small file behind them is never admitted.
      {"a waiting worker", {true, true, false}, {1, 1, 2}, 0, {0}, 1},
      {"every job", mixed, {24, 8, std::nullopt}, std::nullopt, {}, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SlotProbe probe;
    run_in_file_slots(c.plan, c.slots, [&](std::size_t i) {
      probe.enter(i, c.plan[i]);
      probe.leave(c.plan[i]);
      // With `ends_at` 5 this is false for job 5 alone; with none it is false for every job.
      return c.ends_at && i != *c.ends_at;
    });
    if (!c.started.empty()) {
      EXPECT_EQ(probe.all_started, c.started);
    }
    EXPECT_GE(probe.all_started.size(), 1u);
    EXPECT_LE(probe.all_started.size(), c.most);  // one job a worker at most when each ends the plan
  }
}

TEST(FileSlots, SmallFilesAreNotHeldUpByLargeOnes) {
  // Twelve large files, then one small: the large ones wait for the small one, which has slots of its own.
  std::vector<bool> plan(12, true);
  plan.push_back(false);
  SlotProbe probe;
  std::atomic<int> timed_out{0};
  run_in_file_slots(plan, FileSlots{}, [&](std::size_t i) {
    probe.enter(i, plan[i]);
    if (plan[i]) {
      // The wait gives the mutex up, so the small job can enter meanwhile. The lock must also be
      // gone before leave(), which takes the same mutex: hence the inner block.
      std::unique_lock lock(probe.mutex);
      // The time limit turns a hold-up into a failed check and not a test that hangs. Large jobs
      // that start after the small one find the condition already true and do not wait.
      if (!probe.changed.wait_for(lock, 30s, [&] { return !probe.started[0].empty(); })) ++timed_out;
    }
    probe.leave(plan[i]);
    return true;
  });
  EXPECT_EQ(timed_out.load(), 0);
  EXPECT_LE(probe.most[1], 8u);
}

// ---------------------------------------------------------------- a run killed mid-plan

ov::test::LineChild start_child(const stdfs::path& plan, const stdfs::path& staging, const HttpsStandIn& server) {
  // The arguments follow the order in which the child reads them. Port and certificate lead its
  // requests to this test's server.
  return ov::test::spawn_line_child({OV_ENGINE_CHILD, plan.string(), staging.string(), std::to_string(server.port()),
                                     server.ca_file().string()});
}

// Reads the child's lines until `kill_after` progress messages (then kills it) or its end; answers its last
// line.
std::string drive(ov::test::LineChild child, std::optional<int> kill_after) {
  // Answering true asks for the kill. Without `kill_after` it is always false and the child runs
  // to its end. A child that ends before that many messages is not killed, and its last line is
  // answered as usual, newline included.
  int seen = 0;
  return ov::test::drive_line_child(child, [&](const std::string& line) {
           return line == "P\n" && kill_after && ++seen >= *kill_after;
         }).last;
}

// The same staging folder serves all the runs, so the later ones start on what the killed ones
// left behind: finished files and partial temporaries.
TEST_F(EngineTest, AKilledRunNeverLeavesAnUnverifiedFileUnderItsNameAndASecondRunFinishes) {
  std::vector<PlannedFile> files;
  // The three groups run from 3,000 to 108,000 bytes, from 400,000 to 1,000,000 and from 1,500,000
  // to 2,900,000. The seeds do not overlap, so each of the 24 files has contents of its own.
  for (int i = 0; i < 16; ++i)
    files.push_back({"small/s" + std::to_string(i) + ".cfg", test::random_bytes(3'000 + 7'000 * i, i)});
  for (int i = 0; i < 5; ++i)
    files.push_back(
        {"mods/m" + std::to_string(i) + ".jar", test::random_bytes(400'000 + 150'000 * i, 50 + i)});
  for (int i = 0; i < 3; ++i)
    files.push_back(
        {"big/b" + std::to_string(i) + ".pak", test::random_bytes(1'500'000 + 700'000 * i, 90 + i)});
  const auto plan = serve(files);
  std::map<std::string, std::string> expected;
  nlohmann::json plan_json = nlohmann::json::array();
  for (std::size_t i = 0; i < plan.size(); ++i) {
    expected[plan[i].path] = files[i].content;
    // These four keys are the ones the child reads. It gets no bundle address and no `from`
    // version, so its runs are per file only.
    plan_json.push_back(
        {{"url", plan[i].url}, {"path", plan[i].path}, {"sha256", plan[i].sha256}, {"size", plan[i].size}});
    // Slow bodies, so a kill lands while many files are under way.
    server_.add_route(
        {{"path", "/files/" + plan[i].path}, {"action", "file"}, {"chunk", 16384}, {"delay_ms", 3}});
  }
  const stdfs::path dir = test::make_scratch_dir("ov-engine-kill");
  const stdfs::path plan_file = dir / "plan.json";
  // The unnamed stream is closed at the end of this statement, so the plan is fully on disk before
  // a child opens it.
  std::ofstream(plan_file) << plan_json.dump();
  const stdfs::path staging = dir / "pending";
  stdfs::create_directories(staging);

  // Every file under its final name is a planned file with its planned bytes; anything else is a ".tmp".
  auto check_staging = [&] {
    for (const auto& e : stdfs::recursive_directory_iterator(staging)) {
      if (!e.is_regular_file()) continue;
      const std::string rel = e.path().lexically_relative(staging).string();
      if (rel.ends_with(".tmp")) continue;
      // Checked before expected[rel] is read, since that would add an empty entry for an unknown
      // name. A failed ASSERT leaves only this lambda, and the rounds after it still run.
      ASSERT_TRUE(expected.count(rel)) << rel;
      EXPECT_EQ(test::read_regular_file(e.path()), expected[rel]) << rel;
    }
  };
  for (int kill_after : {1, 15, 60, 150, 300, 500}) {
    SCOPED_TRACE(kill_after);
    // The last line is not looked at: a run may end before it has sent that many messages, and the
    // staging folder must be right either way.
    drive(start_child(plan_file, staging, server_), kill_after);
    check_staging();
  }
  // No kill this time: the run has to finish from whatever the six before it left, and to clear
  // their temporaries as well.
  EXPECT_EQ(drive(start_child(plan_file, staging, server_), std::nullopt), "OK\n");
  check_staging();
  for (const auto& [path, content] : expected)
    EXPECT_EQ(test::read_regular_file(staging / path), content) << path;
  EXPECT_THAT(test::leftover_tmp_files(staging), IsEmpty());
}

}  // namespace
}  // namespace ov::transfer
