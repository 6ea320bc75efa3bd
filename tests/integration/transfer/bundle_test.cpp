// The compressed bundle against the loopback stand-in: the request, its limits, and strict extraction of
// hostile archives built by the tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "app/build_settings.hpp"
#include "fixtures/https_stand_in.hpp"
#include "fixtures/tar_builder.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/worker_pool.hpp"
#include "platform/text/hex.hpp"
#include "test_support/temp_dir.hpp"
#include "transfer/bundle.hpp"
#include "transfer/percent_encode.hpp"

namespace ov::transfer {
namespace {

namespace stdfs = std::filesystem;
using test::HttpsStandIn;
using test::TarBuilder;
using test::TarHeader;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Most tests build a tar in memory, compress it, serve it at this path and hand the wanted files
// to the fixture's `run`, which fetches and extracts while a second thread collects progress. The
// outcome is then judged from the returned paths and byte count, the staging folder and the
// captured log lines. Logs and progress accumulate in the fixture, so tests that loop over cases
// clear what they inspect before each one. Some tests call the fetch or extraction function
// directly, where `run` cannot pass the needed arguments or its closing checks do not fit.
constexpr const char* kBundlePath = "/api/manifest/bundle";

// The digest is lower-case hex, and the comparison under test is case-sensitive, as the
// mods/upper.jar entry shows.
std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return text::to_hex_lower(digest, sizeof digest);
}

// The same size and seed give the same bytes, since the standard fixes this generator's output.
// Such data hardly compresses, so cuts and caps fall at predictable places in the archive.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// A missing file reads as an empty string, so a comparison with non-empty content also proves that
// the file exists.
std::string read_file(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const stdfs::path& p, std::string_view content) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

const std::string& host(std::size_t i) {
  return build_settings().trusted_hosts[i];
}

// Size and digest come from the same content and therefore agree. Tests that need a mismatch fill
// in the pair by hand.
WantedFile want(std::string_view data) {
  return {sha256_hex(data), data.size()};
}

// Every path under `root` (links not followed) with its content, or its link target.
std::map<std::string, std::string> snapshot(const stdfs::path& root, const stdfs::path& skip = {}) {
  std::map<std::string, std::string> out;
  for (auto it = stdfs::recursive_directory_iterator(root); it != stdfs::recursive_directory_iterator();
       ++it) {
    // Recursion is switched off before the iterator advances, so neither the skipped folder nor
    // its contents enter the result.
    if (!skip.empty() && it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = it->path().lexically_relative(root).string();
    // Links are tested first because `is_regular_file` follows them: a link to a file would
    // otherwise be recorded as that file's content, hiding its presence.
    if (it->is_symlink()) {
      out[rel] = "-> " + stdfs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = read_file(it->path());
    } else {
      out[rel] = "<dir>";
    }
  }
  return out;
}

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(stage());
    stdfs::create_directories(outside());
    // A file with known content beside the staging folder makes a write through a planted link
    // show up as a changed snapshot.
    write_file(outside() / "victim", "outside, untouched");
  }

  stdfs::path stage() const { return dir.path() / "stage"; }
  stdfs::path outside() const { return dir.path() / "outside"; }
  std::string base() const { return HttpsStandIn::url(host(0), "/modpack/base/"); }

  // A repeated call overwrites the same served file and adds an identical route, so both routes
  // name the newest body.
  void serve(const std::string& body) {
    server.write_file("bundle.tgz", body);
    server.add_route({{"path", kBundlePath}, {"action", "file"}, {"file", "bundle.tgz"}});
  }

  std::optional<StagedBundle> run(WantedMap wanted, const std::string& from = "1.0.0",
                                  detail::BundleLimits limits = {}) {
    // The staging folder is left out, as it is expected to change; everything else under the
    // temporary folder must be identical afterwards.
    const auto outside_before = snapshot(dir.path(), stage());
    auto [sender, receiver] = make_progress_channel();
    // Messages are received while the fetch runs. The loop ends when the channel reports no more,
    // which is why the sender is moved into the call below: a copy kept here could leave the join
    // waiting.
    std::thread drain([&receiver = receiver, this] {
      while (auto m = receiver.recv()) progress.push_back(std::move(*m));
    });
    auto staged = detail::fetch_and_stage_bundle(*pool, base(), from, "linux", stage(), std::move(wanted),
                                                 std::move(sender), limits);
    // The drain thread is the one writer of `progress`, so tests may read it without a lock once
    // this join returns.
    drain.join();
    // Nothing outside the staging folder is ever written, and no temporary file stays behind.
    EXPECT_EQ(snapshot(dir.path(), stage()), outside_before);
    // `symlink_status` does not follow links. A plain `exists` would answer false for a dangling
    // link left at this name and so miss it.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(stage() / kBundleArchiveName)));
    for (const auto& e : stdfs::recursive_directory_iterator(stage())) {
      EXPECT_EQ(e.path().string().find(".bundletmp"), std::string::npos) << e.path();
    }
    return staged;
  }

  // Callers may pass just the beginning of a message, such as "Bundle: 5 fichier(s) vérifié(s) et
  // stagé(s) (", when the rest does not matter.
  bool logged(log::Level level, const std::string& text) const {
    return logs.contains(level, log::kTransfer, text);
  }
  // Returns messages in order and without their level, for tests that must show that no further
  // line was logged.
  std::vector<std::string> transfer_lines() const {
    std::vector<std::string> out;
    for (const auto& r : logs.records()) {
      if (r.target == log::kTransfer) out.push_back(r.message);
    }
    return out;
  }

  HttpsStandIn server;
  test::TempDir dir;
  std::unique_ptr<runtime::WorkerPool> pool = runtime::make_blocking_pool(2);
  std::vector<TransferProgress> progress;
  log::Capture logs;
};

TEST(PercentEncode, KeepsUnreservedBytesAndEncodesTheRest) {
  // Encoding works on bytes: é becomes %C3%A9, and the invalid byte FF is encoded like any other.
  // The last input states its length, because its zero byte would otherwise end the string.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"1.0 beta/é", "1.0%20beta%2F%C3%A9"},
      {"a+b&c=d?#%", "a%2Bb%26c%3Dd%3F%23%25"},
      {std::string("\xff\x00", 2), "%FF%00"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode_segment(in), out) << in;
}

TEST(BundleBudget, AddsAKibibytePerFileAndSixteenMebibytesSaturating) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(bundle_decompression_budget({}), 16'777'216u);
  // Here 10 + 5 bytes of content, 2 × 1,024 and 16,777,216 make 16,779,279.
  EXPECT_EQ(bundle_decompression_budget({{"a", {"", 10}}, {"b", {"", 5}}}), 15u + 2048u + 16'777'216u);
  // The sizes alone add up to max - 50 and still fit; the allowances push the sum over, and it
  // must stop at max instead of wrapping to a small budget.
  EXPECT_EQ(bundle_decompression_budget({{"a", {"", max - 100}}, {"b", {"", 50}}}), max);
  // Size plus the 16 MiB is exactly max, so the single file's 1,024 bytes cause the overflow.
  EXPECT_EQ(bundle_decompression_budget({{"a", {"", max - 16'777'216}}}), max);
}

TEST_F(BundleTest, StagesPlannedFilesAndAsksForTheEncodedVersionAndPlatform) {
  const std::string a = random_bytes(70'000, 1), b = "config", untouched = "not in the bundle";
  TarBuilder tar;
  // The folder entry is passed over silently: it appears neither among the staged paths nor in the
  // log. The wanted later.txt is absent from the archive, which does not make the step fail.
  tar.add({.name = "mods/", .type = '5'}).file("mods/a.jar", a).file("config/b.toml", b);
  const std::string gz = test::gzip_bytes(tar.finish());
  serve(gz);
  auto staged = run({{"mods/a.jar", want(a)}, {"config/b.toml", want(b)}, {"later.txt", want(untouched)}},
                    " 2.0 beta/é");
  ASSERT_TRUE(staged);
  EXPECT_THAT(staged->paths, UnorderedElementsAre("mods/a.jar", "config/b.toml"));
  EXPECT_EQ(staged->bytes, a.size() + b.size());
  EXPECT_EQ(read_file(stage() / "mods/a.jar"), a);
  EXPECT_EQ(read_file(stage() / "config/b.toml"), b);
  // Each staged file yields one message, sent with its full size as both downloaded and total, not
  // a series of partial counts.
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].path, "mods/a.jar");
  EXPECT_EQ(progress[0].downloaded, a.size());
  EXPECT_EQ(progress[0].total, a.size());
  EXPECT_EQ(progress[0].speed, 0.0);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The base URL's path is dropped; `from` is encoded untrimmed.
  EXPECT_EQ(requests[0]["path"], "/api/manifest/bundle?from=%202.0%20beta%2F%C3%A9&platform=linux");
  EXPECT_EQ(requests[0]["host"], host(0));
  EXPECT_THAT(
      transfer_lines(),
      ElementsAre(
          fmt::format("Bundle téléchargé: {} octets compressés — extraction stricte.", gz.size()),
          fmt::format("Bundle: 2 fichier(s) vérifié(s) et stagé(s) ({} octets).", a.size() + b.size())));
}

TEST_F(BundleTest, RefusesHostileEntriesOneByOneAndStagesTheRest) {
  const std::string good = "good", last = "last", dup = "dup!", data = "payload", keep_old = "old content";
  // At 159 bytes the path exceeds the 100-byte name field of a tar header, so the entry needs a
  // GNU long-name record.
  const std::string long_path = "mods/" + std::string(150, 'l') + ".jar";
  // An earlier staged file whose replacement fails its digest. It must survive, so new content may
  // not be written over it before verification.
  write_file(stage() / "mods/keep.jar", keep_old);

  TarBuilder t;
  t.file("mods/a.jar", good);
  t.add({.name = "mods/link.jar", .type = '2', .link = "../../outside/victim"});
  t.add({.name = "mods/hard.jar", .type = '1', .link = "/etc/hostname"});
  t.add({.name = "mods/fifo", .type = '6'});
  t.add({.name = "mods/char", .type = '3'});
  t.add({.name = "mods/block", .type = '4'});
  t.add({.name = "mods/contiguous.jar", .type = '7', .data = data});
  t.add({.name = "mods/old-sparse.jar", .type = 'S', .data = data, .gnu_magic = true});
  // The sparse marker sits in an extended header that applies to the next entry, so that entry is
  // refused although its own type is a regular file.
  t.pax({{"GNU.sparse.major", "1"}}).file("mods/pax-sparse.jar", data);
  t.pax({{"comment", "global"}}, 'g');
  for (const char* hostile : {"../x", "/abs", "a\\b", "a//b", "./a", "a/", "a/./b", "a/../b"})
    t.file(hostile, data);
  t.file("mods/\xff.jar", data);
  t.gnu_long('L', long_path).file("cut", data);
  // The long name replaces the harmless "innocent" from the header. Checks have to use the
  // effective path, here and for the extended header that overrides mods/a.jar below.
  t.gnu_long('L', "../../outside/long").file("innocent", data);
  t.pax({{"path", "pax/ok.txt"}}).file("ignored", data);
  t.pax({{"path", "../outside/pax"}}).file("mods/a.jar", data);
  t.file("extra.txt", data);
  t.file("mods/plus.jar", data).file("mods/minus.jar", data);
  t.file("mods/wrong.jar", data).file("mods/upper.jar", data).file("mods/keep.jar", data);
  t.file("mods/dup.jar", dup).file("mods/dup.jar", dup);
  t.file("z/last.txt", last);
  serve(test::gzip_bytes(t.finish()));

  WantedMap wanted = {{"mods/a.jar", want(good)},
                      {"z/last.txt", want(last)},
                      {"mods/dup.jar", want(dup)},
                      {long_path, want(data)},
                      {"pax/ok.txt", want(data)}};
  // Planned or not, links, devices and hostile paths never get past their checks.
  for (const char* p : {"mods/link.jar", "mods/hard.jar", "mods/fifo", "mods/contiguous.jar",
                        "mods/old-sparse.jar", "mods/pax-sparse.jar", "../x", "/abs", "a\\b", "a//b", "./a",
                        "a/", "a/./b", "a/../b", "../../outside/long", "../outside/pax"}) {
    // Size and digest are correct for the payload, so a refusal can come only from the entry's
    // type or path.
    wanted[p] = want(data);
  }
  // The payload has 7 bytes, so these two plans expect 8 and 6: both a shorter and a longer file
  // than planned are thrown away.
  wanted["mods/plus.jar"] = {sha256_hex(data), data.size() + 1};
  wanted["mods/minus.jar"] = {sha256_hex(data), data.size() - 1};
  wanted["mods/wrong.jar"] = {sha256_hex("something else"), data.size()};
  std::string upper = sha256_hex(data);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  wanted["mods/upper.jar"] = {upper, data.size()};
  // The planned size matches the payload, so the entry passes the size check and is refused by its
  // digest.
  wanted["mods/keep.jar"] = {sha256_hex("new content"), data.size()};

  auto staged = run(wanted);
  ASSERT_TRUE(staged);
  EXPECT_THAT(staged->paths,
              UnorderedElementsAre("mods/a.jar", long_path, "pax/ok.txt", "mods/dup.jar", "z/last.txt"));
  // The duplicate counts twice.
  EXPECT_EQ(staged->bytes, good.size() + 2 * data.size() + 2 * dup.size() + last.size());
  // Six messages for five paths, since mods/dup.jar is verified twice but listed once. The byte
  // total is 4 + 14 + 8 + 4 = 30.
  EXPECT_EQ(progress.size(), 6u);
  EXPECT_EQ(read_file(stage() / "mods/a.jar"), good);
  EXPECT_EQ(read_file(stage() / long_path), data);
  EXPECT_EQ(read_file(stage() / "mods/keep.jar"), keep_old);
  const auto written = snapshot(stage());
  // "x", "abs" and "a" are the names that ../x, /abs and ./a would get if they were cleaned up
  // instead of refused.
  for (const char* absent :
       {"mods/link.jar", "mods/hard.jar", "mods/fifo", "mods/char", "mods/contiguous.jar",
        "mods/old-sparse.jar", "mods/pax-sparse.jar", "extra.txt", "a", "x", "abs", "mods/plus.jar",
        "mods/minus.jar", "mods/wrong.jar", "mods/upper.jar", "ignored", "innocent", "cut"}) {
    EXPECT_FALSE(written.count(absent)) << absent;
  }

  const auto warn = [&](const std::string& line) { EXPECT_TRUE(logged(log::Level::Warn, line)) << line; };
  warn("Bundle: entrée non régulière rejetée (type Symlink): mods/link.jar");
  warn("Bundle: entrée non régulière rejetée (type Link): mods/hard.jar");
  warn("Bundle: entrée non régulière rejetée (type Fifo): mods/fifo");
  warn("Bundle: entrée non régulière rejetée (type Char): mods/char");
  warn("Bundle: entrée non régulière rejetée (type Block): mods/block");
  warn("Bundle: entrée non régulière rejetée (type Continuous): mods/contiguous.jar");
  warn("Bundle: entrée non régulière rejetée (type GNUSparse): mods/old-sparse.jar");
  warn("Bundle: entrée non régulière rejetée (type GNUSparse): mods/pax-sparse.jar");
  warn("Bundle: entrée non régulière rejetée (type XGlobalHeader): PaxHeaders/entry");
  for (const char* hostile : {"../x", "/abs", "a\\b", "a//b", "./a", "a/", "a/./b", "a/../b",
                              "../../outside/long", "../outside/pax"}) {
    warn(std::string("Bundle: chemin hostile rejeté: ") + hostile);
  }
  // The name holding byte FF is not valid UTF-8, so the message leaves the path out.
  warn("Bundle: entrée au chemin illisible rejetée.");
  warn("Bundle: entrée hors manifeste rejetée: extra.txt");
  warn("Bundle: taille inattendue pour mods/plus.jar — fichier jeté (per-file reprendra).");
  warn("Bundle: taille inattendue pour mods/minus.jar — fichier jeté (per-file reprendra).");
  warn("Bundle: SHA-256 non conforme pour mods/wrong.jar — fichier jeté (per-file reprendra).");
  warn("Bundle: SHA-256 non conforme pour mods/upper.jar — fichier jeté (per-file reprendra).");
  warn("Bundle: SHA-256 non conforme pour mods/keep.jar — fichier jeté (per-file reprendra).");
  EXPECT_TRUE(logged(log::Level::Info, "Bundle: 5 fichier(s) vérifié(s) et stagé(s) ("));
  // Refusing an entry does not end the walk: z/last.txt comes after all of them and is still
  // staged.
  EXPECT_FALSE(logged(log::Level::Warn, "flux tar interrompu"));
}

TEST_F(BundleTest, LinksAndBlockersInTheStagingFolderNeverRedirectAWrite) {
  const std::string a = "a", b = "b", c = "c", d = "d";
  // Dangling links planted at the temporary names, pointing outside.
  stdfs::create_directories(stage() / "mods");
  // Opening this name through the link would create outside/from-archive-tmp, which the snapshot
  // comparison in `run` would report. The third link targets an existing file, so there a write
  // would change content instead.
  stdfs::create_symlink(outside() / "from-archive-tmp", stage() / kBundleArchiveName);
  stdfs::create_symlink(outside() / "from-entry-tmp", stage() / "mods/a.jar.bundletmp");
  stdfs::create_symlink(outside() / "victim", stage() / "mods/b.jar.bundletmp");
  // A folder that leads outside, a file where a folder is needed, a folder where the file goes.
  stdfs::create_directory_symlink(outside(), stage() / "linked");
  write_file(stage() / "blocker", "a file");
  // The folder is not empty and cannot give way to a file. That entry passes verification and
  // fails only at the final rename.
  stdfs::create_directories(stage() / "folder/inside");

  TarBuilder t;
  t.file("mods/a.jar", a)
      .file("mods/b.jar", b)
      .file("linked/x.txt", c)
      .file("blocker/y.txt", d)
      .file("folder", d);
  serve(test::gzip_bytes(t.finish()));
  auto staged = run({{"mods/a.jar", want(a)},
                     {"mods/b.jar", want(b)},
                     {"linked/x.txt", want(c)},
                     {"blocker/y.txt", want(d)},
                     {"folder", want(d)}});
  ASSERT_TRUE(staged);
  // Links at the temporary names do not cost the files their place: both jars are staged as
  // ordinary content.
  EXPECT_THAT(staged->paths, UnorderedElementsAre("mods/a.jar", "mods/b.jar"));
  EXPECT_EQ(read_file(stage() / "mods/a.jar"), a);
  EXPECT_TRUE(logged(log::Level::Warn, "Bundle: chemin rejeté (linked/x.txt): path traversal"));
  EXPECT_TRUE(logged(log::Level::Warn,
                     "Bundle: dossier parent impossible pour blocker/y.txt: File exists (os error 17)"));
  EXPECT_TRUE(
      logged(log::Level::Warn,
             "Bundle: rename impossible pour folder — per-file reprendra: Is a directory (os error 21)"));
}

TEST_F(BundleTest, ABrokenStreamKeepsTheFilesVerifiedBeforeIt) {
  const std::string a = "first file", b = random_bytes(300'000, 2);
  const std::string tail = TarBuilder().file("b.bin", b).finish();
  // `unfinished` leaves out the end marker, so appending `tail` gives one continuous archive with
  // a.txt ahead of b.bin.
  const std::string head = TarBuilder().file("a.txt", a).unfinished();
  const std::string whole = test::gzip_bytes(head + tail);
  const std::string budget_cap = "bundle: cap de décompression atteint (archive anormalement grosse)";
  // Cutting at two thirds lands inside b.bin, whose 300,000 random bytes make up nearly the whole
  // archive. For the bomb the budget is 10 + 300,000 + 2,048 + 16,777,216 = 17,079,274 bytes,
  // below its 33,554,432 zeros. The bomb is not a wanted file, yet skipping it uses up the budget,
  // so b.bin behind it is never reached.
  const struct {
    const char* what;
    std::string body;
    std::string line;
  } cases[] = {
      {"truncated gzip", whole.substr(0, whole.size() * 2 / 3),
       "Bundle: flux tar interrompu — fichiers déjà vérifiés conservés: gzip: unexpected end of stream"},
      {"bad header checksum",
       test::gzip_bytes(head +
                        TarBuilder().add({.name = "b.bin", .data = b, .break_checksum = true}).finish()),
       "Bundle: flux tar interrompu — fichiers déjà vérifiés conservés: tar: header checksum mismatch"},
      // 32 MiB of zeros in a few hundred KiB, past the budget of about 16 MiB: skipped through the cap.
      {"gzip bomb",
       test::gzip_bytes(
           head + TarBuilder().file("bomb.bin", std::string(32 << 20, '\0')).file("b.bin", b).finish(), 1),
       "Bundle: flux tar interrompu — fichiers déjà vérifiés conservés: " + budget_cap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder per case, otherwise a.txt from the previous case could satisfy the checks.
    stdfs::remove_all(stage());
    stdfs::create_directories(stage());
    logs.clear();
    progress.clear();
    serve(c.body);
    auto staged = run({{"a.txt", want(a)}, {"b.bin", want(b)}});
    ASSERT_TRUE(staged);
    EXPECT_THAT(staged->paths, ElementsAre("a.txt"));
    EXPECT_EQ(read_file(stage() / "a.txt"), a);
    EXPECT_FALSE(stdfs::exists(stage() / "b.bin"));
    EXPECT_TRUE(logged(log::Level::Warn, c.line)) << ::testing::PrintToString(transfer_lines());
  }
}

// The walk ends at the end marker, ahead of the record padding and the gzip trailer; the trailer is still
// checked, and a mismatch is reported without dropping the files already verified.
TEST_F(BundleTest, TheGzipTrailerIsCheckedAfterTheLastEntry) {
  const std::string a = "first file", b = random_bytes(300'000, 2);
  // The extra 8,192 zeros lie between the tar end marker and the gzip trailer, so the reader must
  // go on decompressing past the marker to reach the checksum.
  const std::string gz =
      test::gzip_bytes(TarBuilder().file("a.txt", a).file("b.bin", b).finish() + std::string(8192, '\0'));
  // A gzip stream ends with a four-byte CRC-32 and a four-byte length, both little-endian. Offsets
  // size - 8 and size - 4 are therefore the lowest byte of each, and flipping one bit there leaves
  // the compressed data intact.
  const struct {
    const char* what;
    std::optional<std::size_t> flip;
    std::string error;
  } cases[] = {
      {"intact", std::nullopt, ""},
      {"CRC-32", gz.size() - 8, "gzip: incorrect data check"},
      {"length", gz.size() - 4, "gzip: incorrect length check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stdfs::remove_all(stage());
    stdfs::create_directories(stage());
    logs.clear();
    std::string body = gz;
    if (c.flip) body[*c.flip] = static_cast<char>(body[*c.flip] ^ 1);
    serve(body);
    auto staged = run({{"a.txt", want(a)}, {"b.bin", want(b)}});
    ASSERT_TRUE(staged);
    EXPECT_THAT(staged->paths, ElementsAre("a.txt", "b.bin"));
    EXPECT_EQ(read_file(stage() / "b.bin"), b);
    const std::string prefix = "Bundle: flux tar interrompu — fichiers déjà vérifiés conservés: ";
    if (c.flip) {
      EXPECT_TRUE(logged(log::Level::Warn, prefix + c.error)) << ::testing::PrintToString(transfer_lines());
    } else {
      for (const auto& line : transfer_lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr(prefix)));
    }
  }
}

TEST_F(BundleTest, ABodyThatIsNotGzipStagesNothing) {
  serve("<html>not a bundle</html>");
  // With no file staged the result is empty, unlike a stream that breaks after at least one
  // verified file.
  EXPECT_FALSE(run({{"a.txt", want("a")}}));
  EXPECT_THAT(
      transfer_lines(),
      ElementsAre(
          "Bundle téléchargé: 25 octets compressés — extraction stricte.",
          "Bundle: flux tar interrompu — fichiers déjà vérifiés conservés: gzip: incorrect header check",
          "Bundle: aucun fichier exploitable — fallback per-file complet."));
}

TEST_F(BundleTest, StatusesOtherThanSuccessEndTheStepSoftly) {
  const struct {
    int status;
    log::Level level;
    const char* line;
  } cases[] = {
      {204, log::Level::Info, "Bundle 204 (delta vide) — fallback per-file."},
      {404, log::Level::Info, "Bundle 404 — fallback per-file (fail-soft)."},
      {500, log::Level::Warn, "Bundle HTTP 500 Internal Server Error — fallback per-file (fail-soft)."},
      {403, log::Level::Warn, "Bundle HTTP 403 Forbidden — fallback per-file (fail-soft)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    logs.clear();
    // `set_routes` replaces the earlier routes, so each case gets its own status. The 204 case has
    // an empty body because that status allows none.
    server.set_routes(nlohmann::json::array({{{"path", kBundlePath},
                                              {"action", "respond"},
                                              {"status", c.status},
                                              {"body", c.status == 204 ? "" : "x"}}}));
    EXPECT_FALSE(run({{"a.txt", want("a")}}));
    EXPECT_THAT(transfer_lines(), ElementsAre(c.line));
    // The level needs its own check, since `transfer_lines` drops it: 204 and 404 are
    // informational, the others warnings.
    EXPECT_TRUE(logged(c.level, c.line));
  }
}

TEST_F(BundleTest, NothingToAskForMakesNoRequestAndNoLine) {
  EXPECT_FALSE(run({}));
  // A version made up of white space, including a no-break space, counts as missing. Blankness is
  // all that is tested: a version with other characters is sent with its spaces.
  EXPECT_FALSE(run({{"a.txt", want("a")}}, " \t\u00a0"));
  auto [sender, receiver] = make_progress_channel();
  // Called directly because `run` always passes the fixture's own base address.
  EXPECT_FALSE(fetch_and_stage_bundle(*pool, "", "1.0", "linux", stage(), {{"a.txt", want("a")}}, sender));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(transfer_lines().empty());
}

TEST_F(BundleTest, RefusesAnUntrustedHostWithoutARequest) {
  auto [sender, receiver] = make_progress_channel();
  // The second case uses a trusted host over plain http, so the scheme is part of the decision and
  // not just the name.
  const std::pair<std::string, std::string> cases[] = {
      {"https://evil.example/base/", "https://evil.example"},
      {"http://" + host(0) + "/base", "http://" + host(0)},
  };
  for (const auto& [base_url, origin] : cases) {
    logs.clear();
    EXPECT_FALSE(
        fetch_and_stage_bundle(*pool, base_url, "1.0", "x y", stage(), {{"a.txt", want("a")}}, sender));
    EXPECT_THAT(transfer_lines(), ElementsAre("Bundle refusé (hôte hors whitelist): " + origin +
                                              "/api/manifest/bundle?from=1.0&platform=x%20y"));
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(BundleTest, NetworkAndStreamFailuresLeaveNoArchiveBehind) {
  // More than 50,000 bytes of body, so the cut after 20,000 falls well inside it.
  const std::string archive =
      test::gzip_bytes(TarBuilder().file("a.txt", random_bytes(50'000, 3)).finish(), 0);
  server.write_file("bundle.tgz", archive);
  // The cap is 512 MiB, or 536,870,912 bytes. One byte more in the announced length is refused
  // before the body is read.
  const struct {
    const char* what;
    nlohmann::json route;
    const char* line;
  } cases[] = {
      {"redirect refused",
       {{"path", kBundlePath}, {"action", "redirect"}, {"location", "https://evil.example/bundle"}},
       "Bundle indisponible (réseau) — fallback per-file: "},
      {"cut",
       {{"path", kBundlePath}, {"action", "file"}, {"file", "bundle.tgz"}, {"cut_after", 20'000}},
       "Bundle: flux interrompu — fallback per-file: "},
      // Exactly the cap is accepted: the body then breaks off.
      {"announced at the cap",
       {{"path", kBundlePath}, {"action", "stream"}, {"file", "bundle.tgz"}, {"content_length", 536'870'912}},
       "Bundle: flux interrompu — fallback per-file: "},
      {"announced past the cap",
       {{"path", kBundlePath}, {"action", "stream"}, {"file", "bundle.tgz"}, {"content_length", 536'870'913}},
       "Bundle trop gros (536870913 octets > cap 536870912) — fallback per-file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    logs.clear();
    server.set_routes(nlohmann::json::array({c.route}));
    EXPECT_FALSE(run({{"a.txt", want("a")}}));
    const auto lines = transfer_lines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    // Just the beginning is compared, because network and stream errors append their own text.
    EXPECT_THAT(lines[0], ::testing::StartsWith(c.line));
    EXPECT_TRUE(logged(log::Level::Warn, c.line));
  }
}

TEST_F(BundleTest, AStreamWithoutALengthIsCutAtTheCap) {
  const std::string archive =
      test::gzip_bytes(TarBuilder().file("a.txt", random_bytes(5'000, 4)).finish(), 0);
  server.write_file("bundle.tgz", archive);
  server.add_route({{"path", kBundlePath}, {"action", "stream"}, {"file", "bundle.tgz"}});
  // With no announced length the limit can only be enforced by counting bytes as they arrive. The
  // 5,000 random bytes inside make the body longer than 1,000.
  EXPECT_FALSE(run({{"a.txt", want("a")}}, "1.0", detail::BundleLimits{1'000}));
  EXPECT_THAT(transfer_lines(),
              ElementsAre("Bundle: cap 1000 octets dépassé en cours de flux — fallback per-file."));
  // Under the cap, the same chunked body goes through.
  logs.clear();
  // A body exactly as long as the cap is accepted. The result is still empty, because the
  // 5,000-byte a.txt does not match the one byte wanted.
  EXPECT_FALSE(run({{"a.txt", want("a")}}, "1.0", detail::BundleLimits{archive.size()}));
  EXPECT_TRUE(
      logged(log::Level::Info, fmt::format("Bundle téléchargé: {} octets compressés", archive.size())));
}

TEST_F(BundleTest, AnArchiveThatCannotBeCreatedEndsTheStep) {
  // A non-empty folder occupies the archive's name, so it cannot be cleared away like a leftover
  // file. `run` is avoided here because it requires that name to be gone afterwards.
  stdfs::create_directories(stage() / kBundleArchiveName / "occupied");
  serve(test::gzip_bytes(TarBuilder().file("a.txt", "a").finish()));
  auto [sender, receiver] = make_progress_channel();
  EXPECT_FALSE(
      fetch_and_stage_bundle(*pool, base(), "1.0", "linux", stage(), {{"a.txt", want("a")}}, sender));
  EXPECT_THAT(
      transfer_lines(),
      ElementsAre("Bundle: création du fichier temporaire impossible — fallback: File exists (os error 17)"));
}

TEST_F(BundleTest, ExtractionOfAMissingArchiveStagesNothing) {
  auto [sender, receiver] = make_progress_channel();
  // Extraction returns a plain value, so failure to open the archive shows as no paths and zero
  // bytes.
  const StagedBundle staged =
      extract_bundle_blocking(stage() / "missing.tgz", stage(), {{"a", want("a")}}, sender);
  EXPECT_TRUE(staged.paths.empty());
  EXPECT_EQ(staged.bytes, 0u);
  EXPECT_THAT(
      transfer_lines(),
      ElementsAre("Bundle: réouverture de l'archive impossible: No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace ov::transfer
