// One planned file against the loopback stand-in: the ranges asked for, resuming after a cut or a write that
// failed partway, the checks on what the server answers, retries with their back-off, a full disk that ends
// the file at once, and what is left on disk.
#include "transfer/download_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "fixtures/download_fixture.hpp"
#include "fixtures/https_stand_in.hpp"
#include "platform/http/clients.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"

namespace ov::transfer {
namespace {

namespace stdfs = std::filesystem;
using test::HttpsStandIn;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using namespace std::chrono_literals;

// Each test gets its own loopback server, manual clock, worker pool and scratch directory. A test
// serves content, fetches its plan entry through the code under test, then compares disk,
// requests, sleeps and progress messages.
class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    auto built = http::build_http_client();
    // A throw is used here because gtest's fatal assertions return from the enclosing function,
    // which a constructor does not allow.
    if (!built) throw std::runtime_error(built.error().text());
    // The context keeps the addresses of chunks_ and clock_, so both must live as long as it is
    // used. A test that wants another clock swaps the pointer before it fetches.
    context_ = TransferContext{*built, std::make_shared<runtime::FifoSemaphore>(32), &chunks_, &clock_};
    // Hooks compare whole paths and expected errors quote them, so links in the scratch path are
    // resolved once, here.
    root_ = stdfs::canonical(test::make_scratch_dir("ov-download"));
  }

  // Serves `content` as /files/<name> and answers the plan entry for it.
  PlanEntry serve(const std::string& name, const std::string& content) {
    // Size and digest both come from the content itself, so an entry made here is right unless the
    // test alters it or adds a route that spoils the answer.
    server_.write_file("files/" + name, content);
    return entry(name, content.size(), test::sha256_hex(content));
  }
  // Builds an entry without putting anything on the server, for files that must be refused or
  // created without a request, or whose answers come from a route.
  static PlanEntry entry(const std::string& name, std::uint64_t size, std::string sha256) {
    return PlanEntry{HttpsStandIn::url(build_settings().trusted_hosts[0], "/files/" + name), name,
                     std::move(sha256), size};
  }

  // With no concurrency given, the number of ranges follows from the file's size alone.
  Status fetch(const PlanEntry& e, std::optional<std::uint32_t> concurrency = std::nullopt) {
    return download_file_task(root_, e, concurrency, progress_.sender(), context_);
  }
  // The server's log covers the whole test, so cases that count requests need a file name of their
  // own.
  std::vector<std::string> ranges(const std::string& name) const {
    return test::ranges_asked(server_.requests(), "/files/" + name);
  }

  // Members are destroyed in reverse order: the worker pool goes before the clock and the server,
  // and context_ goes before the pool and clock it points to.
  HttpsStandIn server_;
  runtime::ManualClock clock_;
  runtime::WorkerPool chunks_{"chunks", runtime::WorkerPool::kUnbounded, 1s};
  TransferContext context_;
  stdfs::path root_;
  test::ProgressDrain progress_;
};

// The pairs have inclusive ends, as the Range header does: {0, 19} becomes "bytes=0-19".
std::vector<std::string> range_texts(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& inclusive) {
  std::vector<std::string> out;
  for (auto [a, b] : inclusive) out.push_back("bytes=" + std::to_string(a) + "-" + std::to_string(b));
  return out;
}

// Gives n adjoining ranges of len bytes from offset 0, with inclusive ends: even(4, 262'144) runs
// from 0-262143 to 786432-1048575.
std::vector<std::pair<std::uint64_t, std::uint64_t>> even(std::uint64_t n, std::uint64_t len) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::uint64_t i = 0; i < n; ++i) out.emplace_back(i * len, i * len + len - 1);
  return out;
}

TEST_F(DownloadTest, AsksForTheRangesOfTheChunkPlan) {
  struct Case {
    std::uint64_t size;
    std::optional<std::uint32_t> concurrency;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
  };
  // Takes the vector by value, so it returns a longer copy and can extend the temporary that
  // even() yields.
  auto plus = [](std::vector<std::pair<std::uint64_t, std::uint64_t>> v, std::uint64_t a, std::uint64_t b) {
    v.emplace_back(a, b);
    return v;
  };
  // Sizes sit on both sides of each step in the plan. 1,048,576 bytes go in one request; one byte
  // more gives four ranges of 262,144 and a fifth of a single byte. Likewise 16,777,216 gives four
  // ranges of 4 MiB, and one byte more gives eight of 2 MiB plus the last byte. For 5 MiB, a
  // setting of 2 gives two halves of 2,621,440 bytes.
  const std::vector<Case> cases = {
      {1'048'576, std::nullopt, {{0, 1'048'575}}},
      {1'048'577, std::nullopt, plus(even(4, 262'144), 1'048'576, 1'048'576)},
      {16'777'216, std::nullopt, even(4, 4'194'304)},
      {16'777'217, std::nullopt, plus(even(8, 2'097'152), 16'777'216, 16'777'216)},
      {5 << 20, 1u, {{0, (5 << 20) - 1}}},
      {5 << 20, 2u, even(2, 5 << 19)},
      {5 << 20, 0u, even(4, 5 << 18)},  // 0 counts as no setting
  };
  int n = 0;
  for (const auto& c : cases) {
    // 99 stands for "no setting" in the trace, since 0 is itself one of the cases.
    SCOPED_TRACE(::testing::Message() << c.size << " bytes, concurrency " << c.concurrency.value_or(99));
    const std::string name = "f" + std::to_string(n++) + ".bin";
    const std::string content = test::random_bytes(c.size, n);
    ASSERT_TRUE(fetch(serve(name, content), c.concurrency));
    EXPECT_EQ(test::read_regular_file(root_ / name), content);
    // Chunks run side by side, so their requests may reach the server in any order.
    EXPECT_THAT(ranges(name), UnorderedElementsAreArray(range_texts(c.expected)));
  }
  EXPECT_THAT(test::leftover_tmp_files(root_), IsEmpty());
  // An untouched clock shows that no range needed a back-off.
  EXPECT_THAT(clock_.sleeps(), IsEmpty());

  // Progress: absolute per file, never past the size, reaching it.
  std::map<std::string, std::uint64_t> top;
  // Messages from different chunks can arrive out of order, so the highest count per file is kept
  // rather than the last one.
  for (const auto& m : progress_.finish()) {
    ASSERT_LE(m.downloaded, m.total) << m.path;
    EXPECT_GT(m.speed, 0.0);
    top[m.path] = std::max(top[m.path], m.downloaded);
  }
  // A file that sent no message would read as 0 here and fail the comparison.
  EXPECT_EQ(top["f0.bin"], 1'048'576u);
  EXPECT_EQ(top["f3.bin"], 16'777'217u);
}

TEST_F(DownloadTest, EmptyFilesNeedNoRequestButADigest) {
  const PlanEntry good = entry("e/empty.bin", 0, test::sha256_hex(""));
  ASSERT_TRUE(fetch(good));
  EXPECT_EQ(test::read_regular_file(root_ / "e/empty.bin"), "");

  const auto refused = fetch(entry("e/nodigest.bin", 0, ""));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "SHA-256 manquant pour e/nodigest.bin — téléchargement refusé (intégrité non vérifiable).");
  // symlink_status does not follow links, so even a dangling link left at the name would be
  // noticed.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(root_ / "e/nodigest.bin.tmp")));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(root_ / "e/nodigest.bin")));

  // Covers both entries above: neither the created file nor the refused one reached the server or
  // sent a progress message.
  EXPECT_THAT(server_.requests(), IsEmpty());
  EXPECT_THAT(progress_.finish(), IsEmpty());
}

TEST_F(DownloadTest, ACutChunkResumesAtItsFirstMissingByte) {
  log::Capture capture;
  const std::string content = test::random_bytes(1'048'577, 3);
  const PlanEntry e = serve("cut.bin", content);
  // Only the second chunk is cut, and only once: 1000 bytes arrive, so the next request must start
  // at 262144 + 1000 = 263144 and keep the same end.
  server_.add_route({{"path", "/files/cut.bin"},
                     {"range", "bytes=262144-524287"},
                     {"action", "file"},
                     {"cut_after", 1000},
                     {"times", 1}});
  ASSERT_TRUE(fetch(e));
  EXPECT_EQ(test::read_regular_file(root_ / "cut.bin"), content);

  const auto asked = ranges("cut.bin");
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "bytes=263144-524287"), 1);
  EXPECT_EQ(asked.size(), 6u);  // five chunks and one resumed request
  // The log gives the chunk with an exclusive end (524288) and the request with an inclusive one
  // (524287). The expected text stops before the transport's own error message.
  EXPECT_TRUE(
      capture.contains(log::Level::Info, log::kTransfer,
                       "cut.bin [262144-524288]: coupure après 1000 octet(s), reprise à l'octet 263144: "
                       "stream cut.bin [bytes=262144-524287]: "));
  // Checked before the second download, which is cut as well and uses the same clock.
  EXPECT_THAT(clock_.sleeps(), ElementsAre(500ms));

  // A file fetched in one request starts again from byte 0.
  const std::string small = test::random_bytes(100'000, 4);
  const PlanEntry s = serve("small.bin", small);
  server_.add_route({{"path", "/files/small.bin"}, {"action", "file"}, {"cut_after", 1000}, {"times", 1}});
  ASSERT_TRUE(fetch(s));
  EXPECT_EQ(test::read_regular_file(root_ / "small.bin"), small);
  // The 1000 bytes already received are not built upon: the second request repeats the full range.
  // With a single range the requests come one after another, so their order can be checked.
  EXPECT_THAT(ranges("small.bin"), ElementsAre("bytes=0-99999", "bytes=0-99999"));
}

// Each range has four attempts of its own, and the file fails once they are used up. The error
// text says "4 retries" although the number counts attempts, the first one included.
TEST_F(DownloadTest, FailedRequestsEndTheFileAfterFourAttempts) {
  struct Case {
    const char* name;
    std::uint64_t size;
    nlohmann::json route;
    std::string error;
    std::size_t requests;
  };
  // For whole.bin, 1,048,577 bytes make five ranges: one request for the first and four for each
  // of the other four, 17 in all. The reported error names bytes=1048576-1048576 because that
  // range is last in order, not because it failed last in time.
  const std::vector<Case> cases = {
      // Whole-file answers: every later chunk refuses them four times; the first chunk finds one too long
      // once, and its next attempt finds its range complete. The last failure in range order is the file's.
      {"whole.bin",
       1'048'577,
       {{"action", "stream"}, {"file", "files/whole.bin"}},
       "whole.bin failed after 4 retries: le serveur ignore l'en-tête Range pour whole.bin "
       "[bytes=1048576-1048576]",
       1 + 4 * 4},
      {"gone.bin",
       5000,
       {{"action", "respond"}, {"status", 404}},
       "gone.bin failed after 4 retries: HTTP 404 for gone.bin [bytes=0-4999]",
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlanEntry e = serve(c.name, test::random_bytes(c.size, 5));
    auto route = c.route;
    route["path"] = std::string("/files/") + c.name;
    server_.add_route(route);
    const auto got = fetch(e);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
    EXPECT_EQ(ranges(c.name).size(), c.requests) << ::testing::PrintToString(ranges(c.name));
    EXPECT_FALSE(stdfs::exists(root_ / c.name));
  }
  EXPECT_THAT(test::leftover_tmp_files(root_), IsEmpty());

  // A whole-file answer is accepted when the single range asked for covers the file from byte 0,
  // because the body then is exactly that range.
  const std::string content = test::random_bytes(70'000, 6);
  const PlanEntry whole = serve("whole-small.bin", content);
  server_.add_route(
      {{"path", "/files/whole-small.bin"}, {"action", "stream"}, {"file", "files/whole-small.bin"}});
  ASSERT_TRUE(fetch(whole));
  EXPECT_EQ(test::read_regular_file(root_ / "whole-small.bin"), content);
}

// A lack of space, whether ENOSPC or EDQUOT, is not retried: asking again cannot make room. The
// test therefore expects one request per range, no sleep, the DiskFull kind and neither the
// temporary nor the final file on disk.
TEST_F(DownloadTest, AFullDiskEndsTheFileAtItsFirstFailedWrite) {
  struct Case {
    const char* name;
    std::uint64_t size;
    int error;
    std::pair<std::uint64_t, std::uint64_t> refused;  // offsets whose writes fail, end exclusive
    std::optional<nlohmann::json> route;
  };
  constexpr std::uint64_t kAll = ~0ull;
  const std::vector<Case> cases = {
      {"one.bin", 100'000, ENOSPC, {0, kAll}, std::nullopt},
      {"quota.bin", 1'048'577, EDQUOT, {0, kAll}, std::nullopt},
      // The other chunks land; the file still ends, reported by the chunk that found no room.
      {"third.bin", 1'048'577, ENOSPC, {524'288, 786'432}, std::nullopt},
      // The write that follows a cut finds no room: no resumed request.
      {"cut.bin", 100'000, ENOSPC, {0, kAll}, nlohmann::json{{"action", "file"}, {"cut_after", 1000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlanEntry e = serve(c.name, test::random_bytes(c.size, 12));
    if (c.route) {
      auto route = *c.route;
      route["path"] = std::string("/files/") + c.name;
      server_.set_routes(nlohmann::json::array({route}));
    }
    const stdfs::path tmp = root_ / (std::string(c.name) + ".tmp");
    // The hook sees each write before it lands. A negative errno refuses it, and a byte count lets
    // that many bytes through.
    test::ScopedWriteHook hook(
        [&](const stdfs::path& file, std::uint64_t offset, std::size_t length) -> long {
          // Refuses a write that overlaps the half-open range. For third.bin, a write of 262,144
          // bytes at 262,144 ends at 524,288 and passes, as does one starting at 786,432; only the
          // third chunk's writes fail.
          const bool refused = file == tmp && offset < c.refused.second && offset + length > c.refused.first;
          return refused ? -c.error : static_cast<long>(length);
        });
    const auto got = fetch(e);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "Espace disque insuffisant : impossible d'écrire " + std::string(c.name) +
                                      " (write " + tmp.string() + ": " + os_error_text(c.error) + ")");
    EXPECT_EQ(got.error().kind, ErrorKind::DiskFull);
    // Each range of the file's plan asked once.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> once = {{0, c.size - 1}};
    // Above kSingleRequestMax the file is split by chunk_ranges, whose ends are exclusive, hence
    // the minus one for the inclusive header form.
    if (c.size > kSingleRequestMax) {
      once.clear();
      for (const ByteRange& r : chunk_ranges(c.size, std::nullopt)) once.emplace_back(r.start, r.end - 1);
    }
    EXPECT_THAT(ranges(c.name), UnorderedElementsAreArray(range_texts(once)));
    EXPECT_FALSE(stdfs::exists(tmp));
    EXPECT_FALSE(stdfs::exists(root_ / c.name));
  }
  EXPECT_THAT(clock_.sleeps(), IsEmpty());
  // The errors expected above are built with os_error_text itself, so these literals pin down what
  // it returns, with Linux error numbers.
  EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
  EXPECT_EQ(os_error_text(EDQUOT), "Disk quota exceeded (os error 122)");
}

// A range that finds no room ends the file with the space text, whatever a later range met meanwhile.
TEST_F(DownloadTest, AFullDiskOnOneRangeOutranksALaterRangesOtherFailure) {
  // The first range finds no room while the last one, a single byte, gets 404 on each attempt.
  // Among ordinary failures the last in range order would be reported; a full disk must win over
  // that rule.
  const PlanEntry e = serve("first.bin", test::random_bytes(1'048'577, 14));
  server_.set_routes(nlohmann::json::array({{{"path", "/files/first.bin"},
                                             {"range", "bytes=1048576-1048576"},
                                             {"action", "respond"},
                                             {"status", 404}}}));
  const stdfs::path tmp = root_ / "first.bin.tmp";
  test::ScopedWriteHook hook([&](const stdfs::path& file, std::uint64_t offset, std::size_t length) -> long {
    // Only writes that start inside the first range are refused, so the ranges between land
    // normally.
    return file == tmp && offset < kMinChunk ? -ENOSPC : static_cast<long>(length);
  });
  const auto got = fetch(e);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "Espace disque insuffisant : impossible d'écrire first.bin (write " +
                                    tmp.string() + ": No space left on device (os error 28))");
  EXPECT_EQ(got.error().kind, ErrorKind::DiskFull);
  const auto asked = ranges("first.bin");
  // The full range is not asked again, yet the last range still goes through its four attempts:
  // one chunk's full disk does not stop the others' retries.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "bytes=0-262143"), 1);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "bytes=1048576-1048576"), 4);
  EXPECT_FALSE(stdfs::exists(tmp));
}

// No room for the temporary file (no block or no inode left) ends the file as a full disk does, at the first
// refusal; an older file at the name stays. Other refusals are asked again.
TEST_F(DownloadTest, ATemporaryFileWithoutRoomEndsTheFileAtOnce) {
  struct Case {
    const char* name;
    std::uint64_t size;
    int error;
    int opens_allowed;  // before the refusals begin
    std::string step;   // the refused step's text, less its error
    std::size_t requests;
    bool disk_full;
  };
  // The number of allowed opens picks the step that fails. With 0 the first open is refused before
  // any request goes out, even for big.jar with its five ranges. With 1 that open passes, one
  // request is sent, and the open made for its answer is refused.
  const std::vector<Case> cases = {
      {"new.jar", 100'000, ENOSPC, 0, "open", 0, true},
      {"big.jar", 1'048'577, EDQUOT, 0, "open", 0, true},
      {"asked.jar", 100'000, ENOSPC, 1, "open", 1, true},  // the request's own open
      {"empty.jar", 0, ENOSPC, 0, "creation fichier vide", 0, true},
      {"io.jar", 100'000, EIO, 0, "open", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh clock per case keeps the sleeps of one case out of the next. The context holds only
    // its address, so it is set before each fetch.
    runtime::ManualClock clock;
    context_.clock = &clock;
    const std::string content = test::random_bytes(c.size, 15);
    const PlanEntry e = serve(c.name, content);
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the fetch starts.
    std::ofstream(root_ / c.name) << "old version";
    const stdfs::path tmp = root_ / (std::string(c.name) + ".tmp");
    std::atomic<int> opens{0};
    // Only opens of this temporary file are counted, since the path is compared first and && stops
    // there otherwise. Zero lets the open go on; an errno refuses it.
    test::ScopedOpenHook hook(
        [&](const stdfs::path& file) { return file == tmp && opens++ >= c.opens_allowed ? c.error : 0; });
    const auto got = fetch(e);
    ASSERT_FALSE(got);
    const std::string refused = c.step + " " + tmp.string() + ": " + os_error_text(c.error);
    if (c.disk_full) {
      EXPECT_EQ(got.error().text(), "Espace disque insuffisant : impossible d'écrire " + std::string(c.name) +
                                        " (" + refused + ")");
      EXPECT_EQ(got.error().kind, ErrorKind::DiskFull);
      EXPECT_THAT(clock.sleeps(), IsEmpty());
    } else {
      EXPECT_EQ(got.error().text(), std::string(c.name) + " failed after 4 retries: " + refused);
      EXPECT_EQ(got.error().kind, ErrorKind::Other);
      // Four attempts have three pauses between them, each twice the one before.
      EXPECT_THAT(clock.sleeps(), ElementsAre(500ms, 1s, 2s));
    }
    EXPECT_EQ(ranges(c.name).size(), c.requests);
    // The final name is taken only when a download succeeds, so a failure at any step leaves the
    // older file as it was.
    EXPECT_EQ(test::read_regular_file(root_ / c.name), "old version");
    EXPECT_FALSE(stdfs::exists(tmp));
  }
}

// As a file-size limit does, once: the write that would cross `limit` stops there, and the next one fails.
class FileSizeLimitOnce {
 public:
  explicit FileSizeLimitOnce(std::uint64_t limit) : limit_(limit) {}
  // Traced with limit 362,144: a write of 262,144 bytes at 262,144 would end at 524,288, so
  // 100,000 are let through. The rest is then tried at 362,144, which fails with EFBIG and trips
  // the limit; later writes pass whole.
  long operator()(std::uint64_t offset, std::size_t length) {
    if (tripped_) return static_cast<long>(length);
    // The comparison is strict, so a write that ends exactly at the limit goes through in full.
    if (offset < limit_ && offset + length > limit_) return static_cast<long>(limit_ - offset);
    if (offset != limit_) return static_cast<long>(length);
    tripped_ = true;
    return -EFBIG;
  }

 private:
  const std::uint64_t limit_;
  // Atomic because chunks writing on several threads share this object. Only a write starting
  // exactly at the limit sets it.
  std::atomic<bool> tripped_{false};
};

// The resume point must come from what reached the disk, not from what was received. Counting
// received bytes would skip those still in the buffer when the write failed and leave a hole in
// the file.
TEST_F(DownloadTest, AWriteThatFailsPartwayAsksAgainFromTheFirstByteNotOnDisk) {
  struct Case {
    const char* name;
    std::uint64_t size;
    std::uint64_t limit;
    std::string resumed;  // the one range asked again
  };
  const std::vector<Case> cases = {
      // The chunk's one write, at its end, stops 100,000 bytes in: all of the range had been received.
      {"last-write.bin", 1'048'577, 262'144 + 100'000, "bytes=362144-524287"},
      // A write amid a 1 MiB range stops 300,000 bytes in, pieces received after it still in the buffer.
      {"amid.bin", 4 << 20, (1 << 20) + 300'000, "bytes=1348576-2097151"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::ManualClock clock;
    context_.clock = &clock;
    const std::string content = test::random_bytes(c.size, 13);
    const PlanEntry e = serve(c.name, content);
    const stdfs::path tmp = root_ / (std::string(c.name) + ".tmp");
    FileSizeLimitOnce limit(c.limit);
    test::ScopedWriteHook hook(
        [&](const stdfs::path& file, std::uint64_t offset, std::size_t length) -> long {
          return file == tmp ? limit(offset, length) : static_cast<long>(length);
        });
    const auto got = fetch(e);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(test::read_regular_file(root_ / c.name), content);
    const auto asked = ranges(c.name);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), c.resumed), 1) << ::testing::PrintToString(asked);
    // One request beyond the plan: six for the five ranges of last-write.bin, five for the four of
    // amid.bin.
    EXPECT_EQ(asked.size(), chunk_ranges(c.size, std::nullopt).size() + 1);
    EXPECT_THAT(clock.sleeps(), ElementsAre(500ms));
  }
  EXPECT_THAT(test::leftover_tmp_files(root_), IsEmpty());
}

// A wrong digest does not say which bytes are bad, so each attempt fetches the whole file again: 4
// requests for a single range, 5 x 4 = 20 for bad-big.bin.
TEST_F(DownloadTest, ADigestThatNeverMatchesFetchesFourTimesAndLeavesNothing) {
  struct Case {
    const char* name;
    std::uint64_t size;
    bool corrupt;  // else the right bytes against an upper-case digest
    std::size_t requests;
  };
  for (const Case& c : {Case{"bad.bin", 300'000, true, 4}, Case{"upper.bin", 300'000, false, 4},
                        Case{"bad-big.bin", 1'048'577, true, 20}}) {
    SCOPED_TRACE(c.name);
    runtime::ManualClock clock;
    context_.clock = &clock;
    const std::string content = test::random_bytes(c.size, 7);
    PlanEntry e = serve(c.name, content);
    if (c.corrupt) {
      server_.add_route({{"path", std::string("/files/") + c.name}, {"action", "file"}, {"corrupt", {10}}});
    } else {
      // The digest is compared as exact text and the computed one is lower-case, so the right
      // bytes fail here too.
      std::transform(e.sha256.begin(), e.sha256.end(), e.sha256.begin(), ::toupper);
    }
    std::string served = content;
    if (c.corrupt) served[10] = static_cast<char>(served[10] ^ 0xFF);

    const auto got = fetch(e);
    ASSERT_FALSE(got);
    const std::string tmp = (root_ / c.name).string() + ".tmp";
    EXPECT_EQ(got.error().text(), "SHA-256 invalide après 4 tentative(s): SHA256 non conforme pour " + tmp +
                                      ": attendu " + e.sha256 + ", obtenu " + test::sha256_hex(served));
    EXPECT_EQ(ranges(c.name).size(), c.requests);
    EXPECT_THAT(clock.sleeps(), ElementsAre(500ms, 1000ms, 2000ms));
    EXPECT_FALSE(stdfs::exists(root_ / c.name));
    EXPECT_FALSE(stdfs::exists(tmp));
  }
}

// Calls http_get_range directly, below the retry logic, so each case is one request and its raw
// error. The size of the temporary file shows how far each attempt got: refused on the headers, no
// file; a body that runs over, an empty file; a short body, the 19 bytes that came.
TEST_F(DownloadTest, RangeRequestsCheckTheAnswerBeforeWriting) {
  struct Case {
    const char* what;
    nlohmann::json route;
    std::string error;
    std::optional<std::uint64_t> tmp_size;  // nothing: never created
  };
  const std::vector<Case> cases = {
      {"announced length",
       {{"action", "stream"}, {"status", 206}, {"body", std::string(20, 'a')}, {"content_length", 10}},
       "Content-Length invalide pour p.bin [bytes=0-19]: attendu 20, reçu 10",
       std::nullopt},
      {"one byte too many",
       {{"action", "stream"}, {"status", 206}, {"body", std::string(21, 'a')}},
       "réponse plus longue que la plage demandée pour p.bin [bytes=0-19]",
       0},
      {"short body",
       {{"action", "stream"}, {"status", 206}, {"body", std::string(19, 'a')}},
       "Incomplete chunk for p.bin: wrote 19 / 20",
       19},
      {"status", {{"action", "respond"}, {"status", 416}}, "HTTP 416 for p.bin [bytes=0-19]", std::nullopt},
  };
  const PlanEntry e = entry("p.bin", 20, std::string(64, '0'));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto route = c.route;
    route["path"] = "/files/p.bin";
    server_.set_routes(nlohmann::json::array({route}));
    // The short-body case leaves 19 bytes behind, which would spoil the "never created" check of
    // the case after it, so the file is removed first.
    const stdfs::path tmp = root_ / "p.bin.tmp";
    ::unlink(tmp.c_str());
    std::atomic<std::uint64_t> shared{0};
    // A value no case expects, which shows that the count is set even when the answer is refused
    // before its body is read.
    std::uint64_t written = 99;
    const auto got =
        http_get_range(tmp, 0, 20, *context_.client, e, progress_.sender(), shared, written, 0, clock_);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
    if (c.tmp_size) {
      EXPECT_EQ(stdfs::file_size(tmp), *c.tmp_size);
    } else {
      EXPECT_FALSE(stdfs::exists(tmp));
    }
    EXPECT_EQ(written, c.tmp_size.value_or(0));
  }

  // An empty range is done without a request.
  std::atomic<std::uint64_t> shared{0};
  std::uint64_t written = 5;
  // The cases above have already filled the server's log, so the count is compared with itself
  // rather than with zero.
  const auto before = server_.requests().size();
  EXPECT_TRUE(http_get_range(root_ / "q.tmp", 7, 7, *context_.client, e, progress_.sender(), shared, written,
                             0, clock_));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(server_.requests().size(), before);
  EXPECT_FALSE(stdfs::exists(root_ / "q.tmp"));
}

TEST_F(DownloadTest, ALinkAtTheTemporaryNameNeverCarriesTheWriteOutside) {
  const stdfs::path outside = test::make_scratch_dir("ov-download-outside");
  int n = 0;
  // One size for each way a file is made: created empty without a request, fetched in one range,
  // and fetched in chunks.
  for (std::uint64_t size : {0ull, 1000ull, 1'048'577ull}) {
    SCOPED_TRACE(size);
    const std::string name = "mods/l" + std::to_string(n++) + ".jar";
    const std::string content = test::random_bytes(size, 8);
    const PlanEntry e = serve(name, content);
    stdfs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name) << "old version";
    // The target does not exist, so a write that followed the link would create it, and the check
    // below would find it.
    const stdfs::path target = outside / ("planted" + std::to_string(n));
    stdfs::create_symlink(target, root_ / (name + ".tmp"));

    ASSERT_TRUE(fetch(e));
    EXPECT_EQ(test::read_regular_file(root_ / name), content);  // the old file is replaced
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(target)));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(root_ / (name + ".tmp"))));
  }
}

// The chunk that wrote the file's last byte is held right after it counted it, while the other chunks are
// still held by the server; released in turn, the others finish first and the held chunk's message, which
// counts only its own byte, comes last of the chunks'. The file's own last message still says it is whole.
class HoldingClock final : public runtime::Clock {
 public:
  HoldingClock(stdfs::path tmp, std::uint64_t size) : tmp_(std::move(tmp)), size_(size) {}
  // The check runs inside the clock because the chunk reads the time after it has counted its
  // bytes. While the other ranges are held by the server, only the one-byte last range can bring
  // the temporary file to its full size.
  time_point now() const override {
    std::unique_lock lock(mutex_);
    std::error_code ec;
    // held_ makes sure that one caller at most is stopped. The error_code overloads keep a file
    // that is missing or renamed between the two calls from throwing.
    if (!held_ && stdfs::exists(tmp_, ec) && stdfs::file_size(tmp_, ec) == size_) {
      held_ = true;
      changed_.notify_all();
      // Waiting gives up the mutex, so the other chunks can still read the time. If release() has
      // already run, the wait returns at once.
      changed_.wait(lock, [&] { return released_; });
    }
    return {};
  }
  void sleep_for(duration) override {}
  // Gives up after 60 seconds and returns false, so a download that never reaches this point fails
  // the test instead of hanging it.
  bool wait_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  const stdfs::path tmp_;
  const std::uint64_t size_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool held_ = false;
  bool released_ = false;
};

TEST_F(DownloadTest, AChunkedFileEndsItsProgressWholeWhateverOrderItsChunksReport) {
  const std::string content = test::random_bytes(1'048'577, 11);  // four chunks and a last one of one byte
  const PlanEntry e = serve("held.bin", content);
  const stdfs::path release = root_ / "release";
  // Holds back the four large ranges until the release file exists. The fifth range has no such
  // route and is answered at once.
  for (const auto& [first, last] : even(4, 262'144)) {
    server_.add_route({{"path", "/files/held.bin"},
                       {"range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)},
                       {"action", "file"},
                       {"hold_until", release.string()}});
  }
  HoldingClock clock(root_ / "held.bin.tmp", content.size());
  // A copy, so the fixture's own clock pointer stays as it was; the pool and the semaphore are
  // still shared.
  TransferContext context = context_;
  context.clock = &clock;

  // The test has its own channel and drain because it must look at the messages while the download
  // is still running.
  auto [sender, receiver] = make_progress_channel();
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<TransferProgress> got;
  std::thread drain([&, rx = std::move(receiver)]() mutable {
    while (auto m = rx.recv()) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(*m));
      arrived.notify_all();
    }
  });
  auto fetched = std::async(std::launch::async, [&, tx = sender] {
    return download_file_task(root_, e, std::nullopt, tx, context);
  });
  // The drain loop ends when no sender is left. This drops the test's own, leaving only those held
  // by the download.
  sender = {};

  const bool held = clock.wait_held();
  // Written even if nothing was held, so that the server lets the four ranges go and the download
  // can end.
  std::ofstream(release) << "";
  bool whole = false;
  if (held) {
    std::unique_lock lock(mutex);
    // The last of the four freed chunks brings the count to the full size, because the held chunk
    // added its byte before it stopped. Seeing that message proves the held one will come later.
    whole = arrived.wait_for(lock, 60s, [&] {
      return std::any_of(got.begin(), got.end(),
                         [&](const auto& m) { return m.downloaded == content.size(); });
    });
  }
  clock.release();
  // get() comes before the join: the task holds a sender, and until that is gone the drain thread
  // keeps waiting for messages.
  const Status result = fetched.get();
  drain.join();
  // The assertions wait until the clock is released and both threads have ended. A fatal one
  // returns from the test, and destroying a std::thread that is still joinable would end the whole
  // process.
  ASSERT_TRUE(held) << "the chunk of the last byte was never held";
  ASSERT_TRUE(whole) << "the other chunks never completed the count";
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(test::read_regular_file(root_ / "held.bin"), content);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().downloaded, content.size());
  EXPECT_EQ(got.back().total, content.size());
}

TEST(VerifyAndCommit, OnlyAVerifiedRegularFileTakesTheName) {
  const stdfs::path dir = test::make_scratch_dir("ov-verify");
  const std::string content = "content of the file";
  const std::string digest = test::sha256_hex(content);
  const stdfs::path tmp = dir / "a.jar.tmp", dest = dir / "a.jar";
  std::ofstream(tmp) << content;
  // The link points to a file with the right size and digest, so being a link is the only reason
  // left to refuse it.
  stdfs::create_symlink(tmp, dir / "link.tmp");

  struct Case {
    stdfs::path tmp;
    std::uint64_t size;
    std::string error;
  };
  const std::string shown = tmp.string();
  // The content is 19 bytes long, so an expected size of 18 fails on size alone. The link is
  // refused when it is opened, with the error Linux gives for a link that must not be followed.
  for (const Case& c :
       {Case{tmp, 18, "Taille invalide pour " + shown + ": attendu 18, obtenu 19"},
        Case{dir / "missing.tmp", 19,
             "metadata " + (dir / "missing.tmp").string() + ": No such file or directory (os error 2)"},
        Case{dir / "link.tmp", 19,
             "open for verify " + (dir / "link.tmp").string() +
                 ": Too many levels of symbolic links (os error 40)"}}) {
    const auto got = verify_and_commit_file(c.tmp, dest, digest, c.size);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
  }
  EXPECT_FALSE(stdfs::exists(dest));
  // The same temporary file was refused above for its size and is accepted now, so that refusal
  // must leave it in place. Success moves it to the final name, and the temporary one is gone.
  EXPECT_TRUE(verify_and_commit_file(tmp, dest, digest, 19));
  EXPECT_EQ(test::read_regular_file(dest), content);
  EXPECT_FALSE(stdfs::exists(tmp));
}

}  // namespace
}  // namespace ov::transfer
