// SHA-256 of files: known digests, buffer-sized boundaries, the progress counter, and error texts.
#include "files/file_hash.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "platform/os_error.hpp"
#include "platform/text/hex.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace stdfs = std::filesystem;

stdfs::path put(const ov::test::TempDir& dir, const std::string& bytes) {
  const stdfs::path p = dir.path() / "f";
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
  std::atomic<uint64_t> counter{7};
  uint64_t expected = 7;
  for (const std::size_t size : {std::size_t{0}, std::size_t{262143}, std::size_t{262144}, std::size_t{262145},
                                 std::size_t{2 * 262144}}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + i / 977);
    auto r = ov::sha256_file_hex(put(dir, bytes), &counter);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, one_shot_sha256(bytes)) << size;
    expected += size;
    EXPECT_EQ(counter.load(), expected) << size;
  }
}

TEST(Sha256FileHex, FailuresAreTheSystemTextAlone) {
  ov::test::TempDir dir;
  auto missing = ov::sha256_file_hex(dir.path() / "missing.jar");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), ov::os_error_text(ENOENT));
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
  // A folder opens but cannot be read.
  std::atomic<uint64_t> counter{0};
  auto folder = ov::sha256_file_hex(dir.path(), &counter);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), ov::os_error_text(EISDIR));
  EXPECT_EQ(counter.load(), 0u);
}

}  // namespace
