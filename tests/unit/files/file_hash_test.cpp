// SHA-256 of files: known digests, buffer-sized boundaries, the progress counter, error texts, and the digest
// of a file the player names inside the app data directory.
#include "files/file_hash.hpp"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "app/context.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/os_error.hpp"
#include "platform/text/hex.hpp"
#include "test_support/fake_program.hpp"
#include "test_support/fifo.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;

// Compares the digests of files with fixed values and with one_shot_sha256, which hashes the same
// bytes in memory in one call. The Sha256 tests vary file size, buffer size and threads to show
// that reading in pieces changes neither the digest nor the counter. The AppFileHash tests put a
// Context over a temporary directory and follow calculate_sha256_hex through resolving the path,
// checking where it lies and hashing it, with error texts that differ by stage. put() rewrites one
// file per directory, so its result must be hashed before the next call.
stdfs::path put(const ov::test::TempDir& dir, const std::string& bytes) {
  const stdfs::path p = dir.path() / "f";
  // The stream is a temporary that closes at the end of this statement, so the bytes are in the
  // file before its path is returned. Opening it also empties the file, so a shorter text leaves
  // no old tail.
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

std::string one_shot_sha256(const std::string& bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  return ov::text::to_hex_lower(md, sizeof md);
}

TEST(Sha256FileHex, KnownDigests) {
  struct Case {
    std::string bytes, digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // A million 'a': several full buffers and a short last read.
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  ov::test::TempDir dir;
  for (const Case& c : cases) {
    auto r = ov::sha256_file_hex(put(dir, c.bytes));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.digest) << c.bytes.size() << " bytes";
  }
}

// The counter is shared and only grows: each call adds exactly the bytes it read.
TEST(Sha256FileHex, CounterAddsTheBytesReadAroundTheBufferSize) {
  ov::test::TempDir dir;
  // Starts above zero so that a call that overwrote the counter instead of adding to it would
  // show: after the sizes 0 and 262143 it must read 262150.
  std::atomic<uint64_t> counter{7};
  uint64_t expected = 7;
  // Empty, one byte under 262144, exactly that, one over, and twice that. At exact multiples no
  // short read marks the end of the data.
  for (const std::size_t size : {std::size_t{0}, std::size_t{262143}, std::size_t{262144}, std::size_t{262145},
                                 std::size_t{2 * 262144}}) {
    std::string bytes(size, '\0');
    // i * 131 alone repeats every 256 bytes, which would make all blocks of 262144 bytes equal.
    // Adding i / 977 shifts the pattern by 268 or 269 from one block to the next, so a block read
    // twice or out of place changes the digest.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 977);
    auto r = ov::sha256_file_hex(put(dir, bytes), &counter);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, one_shot_sha256(bytes)) << size;
    expected += size;
    EXPECT_EQ(counter.load(), expected) << size;
  }
}

// Each thread keeps its own read buffer across calls, whatever sizes it asks for in turn, so threads hashing at
// once never read into each other's bytes.
TEST(Sha256FdHex, ThreadsHashAtOnceThroughTheirOwnBuffers) {
  ov::test::TempDir dir;
  constexpr int kThreads = 6;
  std::vector<std::string> contents;
  for (int t = 0; t < kThreads; ++t) {
    std::string bytes(std::size_t{1} << 20, '\0');
    // The factor 2 * t + 3 gives each thread its own pattern (3, 5, 7 and so on), so bytes from
    // another thread's buffer would spoil the digest.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * (2 * t + 3) + i / 4093);
    contents.push_back(std::move(bytes));
  }
  // Sized before the threads start, so each can write to its own slot without a lock and no slot
  // ever moves.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    const stdfs::path p = dir.path() / std::to_string(t);
    std::ofstream(p, std::ios::binary) << contents[t];
    // t and p are captured by value because both change or end with the loop round while the
    // thread is still running.
    threads.emplace_back([&, t, p] {
      const std::string expected = one_shot_sha256(contents[t]);
      for (int round = 0; round < 4; ++round) {
        // Goes from the default size to a small buffer and then to one as large as the whole file,
        // so the thread's kept buffer is asked for different sizes in turn.
        for (const std::size_t size : {ov::kSha256BufferSize, std::size_t{4096}, std::size_t{1} << 20}) {
          // Each hash gets a new descriptor, which starts at the beginning of the file.
          ov::fs::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
          auto r = ov::sha256_fd_hex(fd.get(), size);
          if (!r || *r != expected) failures[t] += " buffer " + std::to_string(size);
        }
      }
    });
  }
  // All threads must have ended before the failure texts are read, since nothing else orders those
  // accesses.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST(Sha256FileHex, FailuresAreTheSystemTextAlone) {
  ov::test::TempDir dir;
  auto missing = ov::sha256_file_hex(dir.path() / "missing.jar");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), ov::os_error_text(ENOENT));
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  // A folder opens but cannot be read.
  std::atomic<uint64_t> counter{0};
  // The error comes from the first read, before any byte is counted, so the counter must stay at
  // zero.
  auto folder = ov::sha256_file_hex(dir.path(), &counter);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), ov::os_error_text(EISDIR));
  EXPECT_EQ(counter.load(), 0u);
}

}  // namespace

namespace ov {
namespace {

namespace stdfs = std::filesystem;

// tmp_ is declared before ctx_ because ctx_ takes its data directory from tmp_.path(); members are
// built in that order and destroyed in reverse.
class AppFileHash : public ::testing::Test {
 public:
  // Building a Context does not create this directory, and calculate_sha256_hex needs it to exist
  // to compare paths with it.
  AppFileHash() { stdfs::create_directories(app_dir()); }

  // Dereferences without a check, so it relies on the context having an app data directory to
  // name.
  stdfs::path app_dir() const { return *ctx_.app_data_dir(); }

  test::TempDir tmp_;
  Context ctx_{build_settings(), {.data_dir = tmp_.path() / "data"}};
};

// What counts is where the resolved path lies, not the path as given: link-in is accepted because
// its target is inside, and link-out is refused because its target is outside, though both links
// lie in the app directory.
TEST_F(AppFileHash, CalculateSha256TestsTheCanonicalPathAndHashesIt) {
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

  // The third path does not exist at all, yet it gets the same refusal as an existing file
  // outside. The message repeats the path as given, so for link-out it does not show the target.
  for (const stdfs::path& p : {app_dir() / "cache" / "link-out", secret, tmp_.path() / "missing" / "x"}) {
    auto r = calculate_sha256_hex(ctx_, p.string());
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().text(), "Chemin non autorisé pour le calcul SHA-256: " + p.string() + refused_tail);
  }
  // Missing inside the app data directory: the hashing's own error, not the refusal.
  auto missing = calculate_sha256_hex(ctx_, (app_dir() / "cache" / "gone.bin").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  // A folder inside passes the location check and fails only when it is read.
  auto dir = calculate_sha256_hex(ctx_, (app_dir() / "cache").string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text(), "Is a directory (os error 21)");

  // Without the app data directory there is nothing to compare with.
  Context fresh(build_settings(), {.data_dir = tmp_.path() / "nowhere"});
  // The file itself still exists; the call fails because the app data directory of this second
  // context cannot be resolved.
  auto no_app = calculate_sha256_hex(fresh, inside.string());
  ASSERT_FALSE(no_app);
  EXPECT_EQ(no_app.error().text(), "Chemin app_data inaccessible: No such file or directory (os error 2)");
}

TEST_F(AppFileHash, NulBytesAndSpecialFilesAreRefusedWithoutWaiting) {
  const stdfs::path store = app_dir() / "ombrel-vale-launcher.json";
  test::write_text(store, "{}");
  const std::string einval = "Invalid argument (os error 22)";
  // Cut at the NUL, this would name the store.
  const std::string cut = store.string() + std::string(1, '\0') + "/../../../etc/passwd";
  auto digest = calculate_sha256_hex(ctx_, cut);
  ASSERT_FALSE(digest);
  // The "Chemin inaccessible" prefix shows that the path was refused while being resolved; the
  // FIFO below gets the bare system text, as errors from the hashing do.
  EXPECT_EQ(digest.error().text(), "Chemin inaccessible: " + einval);

  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
  // the call.
  test::Fifo hashed(app_dir() / "cache" / "fifo");
  auto fifo_digest = calculate_sha256_hex(ctx_, hashed.path().string());
  ASSERT_FALSE(fifo_digest);
  EXPECT_EQ(fifo_digest.error().text(), einval);
  EXPECT_FALSE(hashed.rescued());
}

}  // namespace
}  // namespace ov
