// The token vault: the device key's lifecycle on real files, tampered blobs, custom-login token claims and
// labels.
#include "store/device_key.hpp"
#include "store/token_vault.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/build_settings.hpp"
#include "app/context.hpp"
#include "commands/store_commands.hpp"
#include "platform/fs/paths.hpp"
#include "platform/log/log.hpp"
#include "platform/text/base64.hpp"
#include "platform/time/format.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/unprivileged.hpp"

namespace {

using ov::test::write_file;
using ov::test::read_file;
using ov::test::entry_exists;

namespace stdfs = std::filesystem;
using Json = nlohmann::json;
using ov::log::Level;

constexpr std::string_view kTarget = "ombrel_vale_launcher_lib::crypto_store";
const std::string kNotRegular = "le chemin de la clé n'est pas un fichier ordinaire";
const std::string kAuthFailed = "Echec dechiffrement: authentication failed (wrong key or altered data)";

// stat() follows links, so for a link this is the mode of its target. The mask keeps the special
// bits as well as the permissions, so a comparison with 0600 rules those out too. If stat() fails,
// the test is marked as failed and the result is 0.
unsigned mode_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::set<std::string> vault_entries(const stdfs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : stdfs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Keeps the vault's own records in order as pairs, which compare directly with a list of expected
// lines. An empty result means that the vault logged nothing, whatever other parts did.
std::vector<std::pair<Level, std::string>> vault_lines(const ov::log::Capture& capture) {
  std::vector<std::pair<Level, std::string>> lines;
  for (const auto& r : capture.records()) {
    if (r.target == kTarget) lines.emplace_back(r.level, r.message);
  }
  return lines;
}

using Lines = std::vector<std::pair<Level, std::string>>;

// Each scratch folder is a key path the process has never seen, so it starts without a process key.
struct VaultScratch {
  // Declared first because the context and the paths below take their value from it when the
  // struct is built.
  ov::test::TempDir tmp;
  ov::Context ctx{ov::build_settings(), {.data_dir = tmp.path()}};
  stdfs::path dir = tmp.path() / ov::build_settings().identifier;
  stdfs::path key = dir / ".device.key";

  VaultScratch() { stdfs::create_directories(dir); }
  std::string shown() const { return ov::fs::path_to_lossy(key); }

  // For tokens that are expected to encrypt: a failure is recorded and an empty string returned,
  // so the test carries on. Tests that expect encryption to fail call encrypt_token_text()
  // themselves.
  std::string encrypt(std::string_view token) {
    auto blob = ov::encrypt_token_text(ctx, token);
    EXPECT_TRUE(blob) << blob.error().text();
    return blob ? *blob : std::string();
  }
  ov::Result<std::string> decrypt(std::string_view blob) { return ov::decrypt_encrypted_blob(ctx, blob); }
};

// Despite the name, the bytes follow from n and seed alone, so a run can be repeated and a file
// compared later. Seed 3 starts with 3 * 31 + 7 = 100. Different small seeds give different
// contents.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 167 + seed * 31 + 7) & 0xFF);
  return s;
}

// ---- the device key

// The blob is plain AES-256-GCM under the key file's bytes: nonce, then ciphertext with the tag at its end.
std::string open_with(const std::string& key, const std::string& blob) {
  // Opens a blob with OpenSSL directly, without the vault's decryption, so the test checks the
  // format itself and not merely that the vault can read its own output.
  const Json j = Json::parse(blob);
  const std::string nonce = ov::text::base64_decode(j.at("nonce").get<std::string>()).value();
  const std::string sealed = ov::text::base64_decode(j.at("ciphertext").get<std::string>()).value();
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  // The last 16 bytes of the sealed data are the tag, and the text is as long as the rest. The
  // data must hold at least 16 bytes, or the unsigned subtraction would wrap.
  std::string out(sealed.size() - 16, '\0');
  int len = 0;
  int total = 0;
  // No nonce length is set, so OpenSSL uses its GCM default of 12 bytes, the length that the
  // vault's nonces have. The && chain stops at the first call that fails.
  bool ok =
      EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
      EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(sealed.data()),
                        static_cast<int>(out.size())) == 1;
  total = len;
  std::string tag = sealed.substr(out.size());
  // The tag has to be set before the final call, because that call is the one that compares it.
  // Until it succeeds, the text in out is unverified.
  ok = ok && EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + total, &len) == 1;
  EVP_CIPHER_CTX_free(c);
  // The context is freed above on both outcomes. A text that no test encrypts stands for failure,
  // so a wrong key shows up as a plain mismatch in the caller.
  return ok ? out : "<does not open>";
}

TEST(DeviceKey, FirstUseMakesAPrivateKeyAndEveryBlobGetsAFreshNonce) {
  VaultScratch s;
  ov::log::Capture capture;
  // The same token is sealed twice. The results must differ, as reusing a nonce under one key
  // breaks the protection GCM gives.
  const std::string a = s.encrypt("jeton é 🔑");
  const std::string b = s.encrypt("jeton é 🔑");
  EXPECT_NE(a, b);
  // Sixteen base64 symbols without padding are exactly 12 bytes. The pattern also fixes the order
  // of the two fields and the absence of spaces.
  const std::regex form(R"(\{"nonce":"[A-Za-z0-9+/]{16}","ciphertext":"[A-Za-z0-9+/]+={0,2}"\})");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  for (const auto& blob : {a, b}) {
    auto token = s.decrypt(blob);
    ASSERT_TRUE(token) << token.error().text();
    EXPECT_EQ(*token, "jeton é 🔑");
  }

  const std::string key = read_file(s.key);
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(mode_of(s.key), 0600u);
  // Making the key must leave no temporary file behind, and the line check below shows that a
  // first use is not worth a log entry.
  EXPECT_EQ(vault_entries(s.dir), std::set<std::string>{".device.key"});
  EXPECT_EQ(open_with(key, a), "jeton é 🔑");
  EXPECT_TRUE(vault_lines(capture).empty());

  // The empty token is the tag alone.
  const std::string empty = s.encrypt("");
  const std::string ciphertext = Json::parse(empty).at("ciphertext").get<std::string>();
  // Sixteen bytes make five groups of three and one byte over, so six groups of four symbols, 24
  // in all, the last one ending in "==".
  EXPECT_EQ(ciphertext.size(), 24u);
  EXPECT_TRUE(ciphertext.ends_with("==")) << ciphertext;
  EXPECT_EQ(s.decrypt(empty).value(), "");
}

TEST(DeviceKey, MissingOrWrongLengthKeyFileAtStartIsReplaced) {
  // A separate scratch folder has its own key, which gives a blob that the keys made below cannot
  // open.
  VaultScratch earlier;
  const std::string old_blob = earlier.encrypt("ancien");

  struct Case {
    std::string name;
    std::optional<std::size_t> length;  // nothing: no key file at all
  };
  for (const Case& c : {Case{"missing", std::nullopt}, Case{"31 bytes", 31}, Case{"33 bytes", 33}}) {
    SCOPED_TRACE(c.name);
    VaultScratch s;
    const std::string older_copy = ".device.key.corrupt-20000101000000";
    std::string wrong;
    if (c.length) {
      // The planted bytes are kept in a variable so that the quarantined copy can be compared with
      // them at the end.
      wrong = random_bytes(*c.length, 3);
      write_file(s.key, wrong);
      write_file(s.dir / older_copy, "older");
    }
    ov::log::Capture capture;
    // The first use replaces the key and then fails on the blob itself. The authentication error
    // shows that the vault had a working key, as an unusable vault gives a different text.
    auto r = s.decrypt(old_blob);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kAuthFailed);

    const std::string key = read_file(s.key);
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(mode_of(s.key), 0600u);
    EXPECT_EQ(s.decrypt(s.encrypt("neuf")).value(), "neuf");
    std::set<std::string> names = vault_entries(s.dir);
    // What remains after removing the key's own name must be quarantine copies, or nothing if
    // there was no key file to begin with.
    names.erase(".device.key");
    if (!c.length) {
      EXPECT_TRUE(names.empty());
      EXPECT_TRUE(vault_lines(capture).empty());
      continue;
    }
    // The wrong file is kept under a dated name, the older copy goes.
    ASSERT_EQ(names.size(), 1u);
    const std::string copy = *names.begin();
    EXPECT_TRUE(std::regex_match(copy, std::regex(R"(\.device\.key\.corrupt-\d{14})"))) << copy;
    EXPECT_NE(copy, older_copy);
    EXPECT_EQ(read_file(s.dir / copy), wrong);
    // The capture covers the failed decryption and the round trip after it, yet there is one
    // warning: the new key is made once and then reused.
    EXPECT_EQ(
        vault_lines(capture),
        (Lines{{Level::Warn, "Clef device invalide (" + std::to_string(*c.length) +
                                 " octets au lieu de 32) — quarantaine et regeneration. Les jetons chiffres "
                                 "existants seront irrecuperables."}}));
  }
}

TEST(DeviceKey, WrongLengthKeyThatCannotBeSetAsideIsKept) {
  VaultScratch s;
  const std::string wrong = random_bytes(33, 4);
  write_file(s.key, wrong);
  write_file(s.dir / ".device.key.corrupt-20000101000000", "older");
  // Folders on every quarantine name of the next minute: renaming a file onto a folder fails.
  const auto start = std::chrono::system_clock::now();
  for (int second = 0; second < 60; ++second) {
    const std::string stamp = ov::time::compact_stamp_seconds(start + std::chrono::seconds(second));
    // The subfolder makes each obstacle a folder with contents, so it cannot be replaced as an
    // empty one could.
    stdfs::create_directories(s.dir / (".device.key.corrupt-" + stamp) / "inside");
  }
  const std::set<std::string> before = vault_entries(s.dir);
  auto r = ov::encrypt_token_text(s.ctx, "t");
  // The names cover 60 seconds from the start. If the machine was so slow that more than 50 have
  // gone by, the rename may have found a free name, and the checks below would prove nothing.
  ASSERT_LT(std::chrono::system_clock::now() - start, std::chrono::seconds(50));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Coffre local indisponible: mise en quarantaine de la clé: Is a directory (os error 21)");
  EXPECT_EQ(read_file(s.key), wrong);
  // The older copy must survive too: it may be dropped once the new copy is in place, and here
  // that did not happen.
  EXPECT_EQ(vault_entries(s.dir), before);
}

TEST(DeviceKey, ProcessKeyOutlivesChangesToTheFileWhileRunning) {
  VaultScratch s;
  const std::string blob = s.encrypt("session");
  const std::string key = read_file(s.key);

  // Deleted: rewritten with the same bytes, and older blobs still open.
  {
    ASSERT_EQ(::unlink(s.key.c_str()), 0);
    ov::log::Capture capture;
    // Using the vault is what triggers the repair. Comparing the file with the saved bytes shows
    // that the old key was written back, since a new one would make this blob unreadable for good.
    EXPECT_EQ(s.decrypt(blob).value(), "session");
    EXPECT_EQ(read_file(s.key), key);
    EXPECT_EQ(mode_of(s.key), 0600u);
    EXPECT_EQ(vault_lines(capture),
              (Lines{{Level::Warn, "Coffre: fichier " + s.shown() + " recréé depuis la clé process"}}));
  }
  // Other 32 bytes: the process key wins and the file is left as it is.
  {
    // The length is right, so this is a usable key that merely differs from the one in memory.
    // Adopting it would lock out the blobs already sealed in this run.
    const std::string other = random_bytes(32, 9);
    write_file(s.key, other);
    ov::log::Capture capture;
    EXPECT_EQ(s.decrypt(blob).value(), "session");
    EXPECT_EQ(s.decrypt(s.encrypt("encore")).value(), "encore");
    EXPECT_EQ(read_file(s.key), other);
    const std::pair<Level, std::string> warn{
        Level::Warn, "Coffre: fichier " + s.shown() + " illisible, clé process conservée en mémoire"};
    // One warning for each use of the key: the first decryption, then the encryption and the
    // decryption of the round trip.
    EXPECT_EQ(vault_lines(capture), (Lines{warn, warn, warn}));
  }
  // A link put in its place: the process key still serves, and the link's target keeps its mode.
  {
    ASSERT_EQ(::unlink(s.key.c_str()), 0);
    const stdfs::path target = s.tmp.path() / "elsewhere";
    // The target holds the right key bytes, so the content gives no reason for trouble. Its mode
    // of 0644 would change to 0600 if the vault set permissions through the link.
    write_file(target, key);
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    stdfs::create_symlink(target, s.key);
    EXPECT_EQ(s.decrypt(blob).value(), "session");
    EXPECT_TRUE(stdfs::is_symlink(s.key));
    EXPECT_EQ(mode_of(target), 0644u);
  }
}

TEST(DeviceKey, InterruptedReplacementIsRestored) {
  VaultScratch earlier;
  const std::string blob = earlier.encrypt("gardé");
  const std::string key = read_file(earlier.key);

  VaultScratch s;
  // The state left when a replacement stops halfway: the old key has been moved to this name and
  // nothing stands at the key path. A fresh scratch folder means that no process key can help out.
  write_file(s.dir / ".device.key.replaced", key);
  ov::log::Capture capture;
  EXPECT_EQ(s.decrypt(blob).value(), "gardé");
  EXPECT_EQ(read_file(s.key), key);
  // The set-aside file is gone, so it was moved back into place and not copied. Restoring it is
  // silent, as no session is lost.
  EXPECT_EQ(vault_entries(s.dir), std::set<std::string>{".device.key"});
  EXPECT_TRUE(vault_lines(capture).empty());
}

TEST(DeviceKey, LinkOrFolderAtTheKeyPathFailsAndMovesNothing) {
  // The reason appears twice because the vault reads the key, resets its permissions and reads
  // again, and both attempts fail in the same way.
  const std::string want = "Coffre local indisponible: clé illisible (" + kNotRegular +
                           "; après réinitialisation: " + kNotRegular + "). Clé conservée, réessayez.";
  struct Case {
    std::string name;
    std::function<void(VaultScratch&)> make;
  };
  const Case cases[] = {
      {"link to a key",
       [](VaultScratch& s) {
         // The target has the length of a real key, so the link is the reason for the refusal. Its
         // 0644 mode is checked at the end to show that the permission reset did not reach through
         // the link.
         write_file(s.tmp.path() / "target", random_bytes(32, 1));
         ASSERT_EQ(::chmod((s.tmp.path() / "target").c_str(), 0644), 0);
         stdfs::create_symlink(s.tmp.path() / "target", s.key);
       }},
      {"dangling link", [](VaultScratch& s) { stdfs::create_symlink(s.tmp.path() / "nowhere", s.key); }},
      {"folder", [](VaultScratch& s) { stdfs::create_directory(s.key); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VaultScratch s;
    c.make(s);
    const std::set<std::string> before = vault_entries(s.dir);
    ov::log::Capture capture;
    auto blob = ov::encrypt_token_text(s.ctx, "t");
    ASSERT_FALSE(blob);
    EXPECT_EQ(blob.error().text(), want);
    // Encryption logs the failure as an error, with the same text that it returns to the caller
    // behind a prefix.
    EXPECT_EQ(vault_lines(capture),
              (Lines{{Level::Error, "encrypt_token: coffre local indisponible: " + want}}));
    // The blob is well formed, a 12-byte nonce and 16 bytes of data, so the error can only come
    // from the key and not from the checks on the blob.
    auto token = s.decrypt(R"({"nonce":"AAAAAAAAAAAAAAAA","ciphertext":"AAAAAAAAAAAAAAAAAAAAAA=="})");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().text(), want);
    EXPECT_EQ(vault_entries(s.dir), before);
    // True for the first case alone, as the other two do not create this file.
    if (entry_exists(s.tmp.path() / "target")) {
      EXPECT_EQ(mode_of(s.tmp.path() / "target"), 0644u);
    }
  }
}

constexpr const char* kUnreadableKeyDirEnv = "OV_TEST_UNREADABLE_KEY_DIR";

// Runs as "nobody", owner of a key file of mode 0000.
void unreadable_key_body(const stdfs::path& data_dir) {
  ov::Context ctx(ov::build_settings(), {.data_dir = data_dir});
  const stdfs::path key = data_dir / ov::build_settings().identifier / ".device.key";
  ov::log::Capture capture;
  // The owner cannot read a file of mode 0000 but may change its mode, so the vault can repair the
  // permissions and read the key it already had.
  auto blob = ov::encrypt_token_text(ctx, "t");
  ASSERT_TRUE(blob) << blob.error().text();
  EXPECT_EQ(
      vault_lines(capture),
      (Lines{{Level::Warn,
              "Coffre: clé relue après réinitialisation des permissions (Permission denied (os error 13)); "
              "sessions conservées."}}));
  EXPECT_EQ(mode_of(key), 0600u);
}

TEST(DeviceKey, KeyFileWithoutPermissionsIsRepairedAndKept) {
  // Set in the second process that this test starts as "nobody"; the value is the folder that the
  // first process prepared.
  if (const char* dir = std::getenv(kUnreadableKeyDirEnv)) {
    unreadable_key_body(dir);
    return;
  }
  VaultScratch s;
  const std::string key = random_bytes(32, 5);
  write_file(s.key, key);
  ASSERT_EQ(::chmod(s.key.c_str(), 0), 0);
  // Root reads the file whatever its mode, so no repair would be needed and the expected warning
  // would not appear.
  if (::geteuid() != 0) {
    unreadable_key_body(s.tmp.path());
  } else {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no account nobody";
    ASSERT_EQ(::chmod(s.tmp.path().c_str(), 0755), 0);
    // The file must belong to the user who runs the check, as a user other than its owner may not
    // change the mode. The folder is handed over as well, so a wrong attempt to replace the key
    // would succeed and be seen below.
    for (const auto& p : {s.dir, s.key}) ASSERT_EQ(::chown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const auto run = ov::test::rerun_as_nobody("DeviceKey.KeyFileWithoutPermissionsIsRepairedAndKept",
                                               kUnreadableKeyDirEnv, s.tmp.path().string());
    if (!run) GTEST_SKIP() << "runuser is not available";
    ASSERT_TRUE(run->passed()) << run->output;
  }
  // Same bytes as before: the key was repaired and not regenerated, so blobs sealed with it
  // earlier still open.
  EXPECT_EQ(read_file(s.key), key);
  EXPECT_EQ(vault_entries(s.dir), std::set<std::string>{".device.key"});
}

TEST(DeviceKey, TransientErrorsAreRetriedOnASchedule) {
  // A row scripts the error codes that the operation returns, 0 meaning success, and gives the
  // final answer with the number of calls it should take.
  struct Case {
    std::string name;
    std::vector<int> results;  // one per attempt; the last repeats
    int answer;
    std::size_t attempts;
  };
  const Case cases[] = {
      {"success", {0}, 0, 1},
      {"would block, then success", {EAGAIN, EAGAIN, 0}, 0, 3},
      {"interrupted every time", {EINTR}, EINTR, 5},
      {"timed out every time", {ETIMEDOUT}, ETIMEDOUT, 5},
      {"transient, then final", {EINTR, EACCES}, EACCES, 2},
      {"final at once", {ENOENT}, ENOENT, 1},
  };
  // Four waits, so at most five attempts. An error that never clears is then returned as it is,
  // without a fifth wait.
  const std::vector<std::chrono::milliseconds> schedule = {
      std::chrono::milliseconds(25), std::chrono::milliseconds(50), std::chrono::milliseconds(75),
      std::chrono::milliseconds(100)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t attempts = 0;
    std::vector<std::chrono::milliseconds> waits;
    const int answer =
        ov::retry_transient_io([&] { return c.results[std::min(attempts++, c.results.size() - 1)]; },
                               [&](std::chrono::milliseconds d) { waits.push_back(d); });
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(attempts, c.attempts);
    // One wait lies between two attempts, so there is one fewer than the attempts: three attempts
    // give 25 and 50 ms, and a single attempt gives none.
    EXPECT_EQ(waits, std::vector(schedule.begin(), schedule.begin() + static_cast<long>(c.attempts - 1)));
  }
}

// ---- blobs

std::string b64(const std::string& bytes) {
  return ov::text::base64_encode(bytes);
}
std::string unb64(const std::string& text) {
  return ov::text::base64_decode(text).value();
}

std::string blob_of(const std::string& nonce, const std::string& ciphertext) {
  // Json sorts its keys, so these blobs have the ciphertext first, unlike those the vault writes.
  // The strings go in unchecked, which lets a row pass malformed base64.
  return Json{{"nonce", nonce}, {"ciphertext", ciphertext}}.dump();
}

std::string flip(std::string bytes, std::size_t at) {
  // Changes the lowest bit of one byte and leaves the length as it was. The position must lie
  // within the string.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  return bytes;
}

TEST(TokenBlob, TamperedOrMalformedBlobsAreRefused) {
  VaultScratch s;
  const Json good =
      Json::parse(s.encrypt("secret-token"));  // 12 + 16 bytes: "==" at the end of the ciphertext
  const std::string nonce = good["nonce"];
  const std::string ct = good["ciphertext"];
  // The 28 bytes leave one over after groups of three, hence two padding signs. The row without
  // padding cuts exactly two characters, so it depends on this.
  ASSERT_TRUE(ct.ends_with("=="));

  struct Case {
    std::string name;
    std::string blob;
    std::string error;  // empty: decrypts to the token; a final "*" stands for any text
  };
  // The flipped positions are chosen from the layout: byte 0 is in the encrypted text, byte 27 is
  // the last of the 16-byte tag, and byte 11 is the last of the nonce. The other rows fail before
  // any decryption, so their messages name the field or the step that refused them.
  const Case cases[] = {
      {"fields in the other order", R"({"ciphertext":")" + ct + R"(","nonce":")" + nonce + R"("})", ""},
      {"flipped bit in the ciphertext", blob_of(nonce, b64(flip(unb64(ct), 0))), kAuthFailed},
      {"flipped bit in the tag", blob_of(nonce, b64(flip(unb64(ct), 27))), kAuthFailed},
      {"flipped bit in the nonce", blob_of(b64(flip(unb64(nonce), 11)), ct), kAuthFailed},
      {"nonce of 8 bytes", blob_of(b64(std::string(8, 'n')), ct),
       "Nonce AES-GCM invalide: attendu 12 octets, reçu 8."},
      {"nonce of 16 bytes", blob_of(b64(std::string(16, 'n')), ct),
       "Nonce AES-GCM invalide: attendu 12 octets, reçu 16."},
      {"nonce without its padding", blob_of("bm5ubm5ubm4", ct), "Decodage du nonce: Invalid padding"},
      {"ciphertext without its padding", blob_of(nonce, ct.substr(0, ct.size() - 2)),
       "Decodage du ciphertext: Invalid padding"},
      {"line break inside the ciphertext", blob_of(nonce, ct.substr(0, 4) + "\n" + ct.substr(4)),
       "Decodage du ciphertext: Invalid symbol 10, offset 4."},
      {"URL-safe ciphertext", blob_of(nonce, "-_" + ct.substr(2)),
       "Decodage du ciphertext: Invalid symbol 45, offset 0."},
      {"shorter than the tag", blob_of(nonce, b64(std::string(15, 'c'))),
       "Echec dechiffrement: ciphertext shorter than the 16-byte tag"},
      {"no ciphertext", Json{{"nonce", nonce}}.dump(),
       "Echec parsing du blob chiffre: missing field `ciphertext`"},
      {"no nonce", Json{{"ciphertext", ct}}.dump(), "Echec parsing du blob chiffre: missing field `nonce`"},
      {"nonce that is a number", R"({"nonce":5,"ciphertext":")" + ct + R"("})",
       "Echec parsing du blob chiffre: invalid type: integer `5`, expected a string for field `nonce`"},
      {"an array", "[]",
       "Echec parsing du blob chiffre: invalid type: an array, expected an EncryptedBlob object"},
      {"not JSON", "nonce=" + nonce, "Echec parsing du blob chiffre: *"},
      {"trailing text", good.dump() + "x", "Echec parsing du blob chiffre: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto token = s.decrypt(c.blob);
    if (c.error.empty()) {
      ASSERT_TRUE(token) << token.error().text();
      EXPECT_EQ(*token, "secret-token");
      continue;
    }
    ASSERT_FALSE(token) << c.blob;
    // Where the text comes from the JSON parser, just the beginning is compared, so the tests do
    // not depend on the parser's wording.
    if (c.error.ends_with("*")) {
      EXPECT_TRUE(token.error().text().starts_with(c.error.substr(0, c.error.size() - 1)))
          << token.error().text();
    } else {
      EXPECT_EQ(token.error().text(), c.error);
    }
  }

  // Bytes that are not UTF-8 go in, but do not come out as a token.
  auto bad = s.decrypt(s.encrypt("ok\xff"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "UTF-8 invalide: invalid UTF-8 at byte offset 2");
}

// ---- custom-login tokens

constexpr std::int64_t kNow = 1700000000;

std::string url_safe_unpadded(const std::string& bytes) {
  // Turns standard base64 into the form used in JWTs: no padding, "-" for "+" and "_" for "/". The
  // library function gives the standard form, which the "standard, padded" row uses as it is.
  std::string t = ov::text::base64_encode(bytes);
  while (!t.empty() && t.back() == '=') t.pop_back();
  for (char& c : t) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return t;
}

std::string jwt_with_payload_text(const std::string& payload_text) {
  // The first and last parts are fixed text, so the outcome of a case hangs on the payload. Taking
  // the payload as ready-made text lets a row pass something that is not base64.
  return "eyJhbGciOiJIUzI1NiJ9." + payload_text + ".c2lnbmF0dXJl";
}
std::string jwt(const std::string& payload) {
  return jwt_with_payload_text(url_safe_unpadded(payload));
}

TEST(CustomToken, ClaimsAreReadFromThePayload) {
  VaultScratch s;
  const std::string in_an_hour = std::to_string(kNow + 3600);
  // Payload bytes chosen so that the standard alphabet needs "+" or "/" and padding.
  const std::string rich =
      R"({"sub":"élodie>>>","exp":)" + in_an_hour + R"(,"type":"custom","email":"e@x.fr","role":null})";
  // Guards the test data: if the payload were edited so that neither symbol appeared, the URL-safe
  // row would pass without testing the translation.
  ASSERT_TRUE(url_safe_unpadded(rich).find_first_of("-_") != std::string::npos);
  struct Case {
    std::string name;
    std::string token;
    std::string error;  // empty: the status below; a final "*" stands for any text
    ov::TokenStatus status;
  };
  // Expiry is strict: a token whose exp equals the present second is already invalid with 0
  // seconds left. A date past year 9999 has no text, yet the token stays valid with its full
  // count. Where two claims are wrong, the type is reported before the empty sub. "a..c" has three
  // parts, so it fails as empty JSON and not on the count.
  const Case cases[] = {
      {"URL-safe, unpadded", jwt(rich), "", {"élodie>>>", "2023-11-14T23:13:20+00:00", true, 3600}},
      {"standard, padded",
       jwt_with_payload_text(ov::text::base64_encode(rich)),
       "",
       {"élodie>>>", "2023-11-14T23:13:20+00:00", true, 3600}},
      {"expired",
       jwt(R"({"sub":"a","exp":1600000000,"type":"custom"})"),
       "",
       {"a", "2020-09-13T12:26:40+00:00", false, 0}},
      {"expiring this second",
       jwt(R"({"sub":"a","exp":1700000000,"type":"custom"})"),
       "",
       {"a", "2023-11-14T22:13:20+00:00", false, 0}},
      {"beyond year 9999",
       jwt(R"({"sub":"a","exp":253402300800,"type":"custom"})"),
       "",
       {"a", "unknown", true, 253402300800 - kNow}},
      {"type with a capital",
       jwt(R"({"sub":"a","exp":1,"type":"Custom"})"),
       "JWT invalide : type incorrect (attendu 'custom')",
       {}},
      {"type before sub",
       jwt(R"({"sub":"","exp":1,"type":"x"})"),
       "JWT invalide : type incorrect (attendu 'custom')",
       {}},
      {"empty sub",
       jwt(R"({"sub":"","exp":1,"type":"custom"})"),
       "JWT invalide : sub (username) manquant",
       {}},
      {"no sub", jwt(R"({"exp":1,"type":"custom"})"), "JWT payload JSON invalide: missing field `sub`", {}},
      {"no exp", jwt(R"({"sub":"a","type":"custom"})"), "JWT payload JSON invalide: missing field `exp`", {}},
      {"no type", jwt(R"({"sub":"a","exp":1})"), "JWT payload JSON invalide: missing field `type`", {}},
      {"exp with a fraction",
       jwt(R"({"sub":"a","exp":3600.5,"type":"custom"})"),
       "JWT payload JSON invalide: invalid type: floating point `3600.5`, expected a signed 64-bit integer "
       "for field "
       "`exp`",
       {}},
      {"exp above 64 bits signed",
       jwt(R"({"sub":"a","exp":9223372036854775808,"type":"custom"})"),
       "JWT payload JSON invalide: invalid type: integer `9223372036854775808`, expected a signed 64-bit "
       "integer for "
       "field `exp`",
       {}},
      {"email that is a number",
       jwt(R"({"sub":"a","exp":1,"type":"custom","email":5})"),
       "JWT payload JSON invalide: invalid type: integer `5`, expected a string for field `email`",
       {}},
      {"payload that is an array",
       jwt("[]"),
       "JWT payload JSON invalide: invalid type: an array, expected a JwtClaims object",
       {}},
      {"payload that is not JSON", jwt("{"), "JWT payload JSON invalide: *", {}},
      {"empty payload", "a..c", "JWT payload JSON invalide: *", {}},
      {"payload that is not UTF-8",
       jwt("{\"sub\":\"\xff\"}"),
       "JWT payload UTF-8 invalide: invalid UTF-8 at byte offset 8",
       {}},
      {"payload outside the alphabet",
       jwt_with_payload_text("e*J9"),
       "Décodage base64 échoué: Invalid symbol 42, offset 1.",
       {}},
      {"payload of 5 symbols",
       jwt_with_payload_text("eyJ9e"),
       "Décodage base64 échoué: Invalid input length: 5",
       {}},
      {"four parts",
       jwt(R"({"sub":"a","exp":1,"type":"custom"})") + ".x",
       "JWT invalide : mauvais nombre de segments",
       {}},
      {"two parts", "a.b", "JWT invalide : mauvais nombre de segments", {}},
      {"no dot", "abc", "JWT invalide : mauvais nombre de segments", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The token is encrypted first because the function takes a blob and opens it itself. The
    // present time is passed in, so the results do not depend on the day the test runs.
    auto status = ov::decode_jwt_claims(s.ctx, s.encrypt(c.token), kNow);
    if (c.error.empty()) {
      ASSERT_TRUE(status) << status.error().text();
      EXPECT_EQ(status->username, c.status.username);
      EXPECT_EQ(status->expires_at, c.status.expires_at);
      EXPECT_EQ(status->valid, c.status.valid);
      EXPECT_EQ(status->remaining_seconds, c.status.remaining_seconds);
      continue;
    }
    ASSERT_FALSE(status);
    if (c.error.ends_with("*")) {
      EXPECT_TRUE(status.error().text().starts_with(c.error.substr(0, c.error.size() - 1)))
          << status.error().text();
    } else {
      EXPECT_EQ(status.error().text(), c.error);
    }
  }
  // A blob that does not open answers the vault's own text.
  auto r = ov::decode_jwt_claims(s.ctx, "{}", kNow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Echec parsing du blob chiffre: missing field `nonce`");
}

TEST(CustomToken, StatusRecordAtTheEdgesOfTimeAndItsLabels) {
  struct Label {
    std::int64_t left;
    std::string label;
  };
  // The label rounds down and drops minutes from two hours on: 7200 seconds give "2h" and 7199
  // give "1h 59m". Days are not used, so three days read "72h". Below a minute it says that expiry
  // is near, and at 0 or less that it has passed.
  for (const auto& [left, label] : std::vector<Label>{{7200, "valide (2h restantes)"},
                                                      {86400 * 3 + 1, "valide (72h restantes)"},
                                                      {7199, "valide (1h 59m restantes)"},
                                                      {3600, "valide (1h 0m restantes)"},
                                                      {3599, "valide (59m restantes)"},
                                                      {60, "valide (1m restantes)"},
                                                      {59, "expire bientôt"},
                                                      {1, "expire bientôt"},
                                                      {0, "expirée"},
                                                      {-5, "expirée"}}) {
    EXPECT_EQ(ov::token_status_label(ov::make_token_status("u", kNow + left, kNow)), label) << left;
  }

  struct Instant {
    std::int64_t exp;
    std::string text;
  };
  // The text exists for years 0000 to 9999, and the rows stand on both sides of each end:
  // 253402300799 is the last second with a date and -62167219200 the first. The leap day of 2000
  // and the second before 1970 check the calendar arithmetic, and the two extreme integers must
  // not overflow it.
  for (const auto& [exp, text] : std::vector<Instant>{{1738367999, "2025-01-31T23:59:59+00:00"},
                                                      {951782400, "2000-02-29T00:00:00+00:00"},
                                                      {0, "1970-01-01T00:00:00+00:00"},
                                                      {-1, "1969-12-31T23:59:59+00:00"},
                                                      {253402300799, "9999-12-31T23:59:59+00:00"},
                                                      {253402300800, "unknown"},
                                                      {-62167219200, "0000-01-01T00:00:00+00:00"},
                                                      {-62167219201, "unknown"},
                                                      {INT64_MAX, "unknown"},
                                                      {INT64_MIN, "unknown"}}) {
    EXPECT_EQ(ov::make_token_status("u", exp, kNow).expires_at, text) << exp;
  }

  // exp - now saturates instead of wrapping.
  const ov::TokenStatus far = ov::make_token_status("u", INT64_MAX, -100);
  EXPECT_TRUE(far.valid);
  EXPECT_EQ(far.remaining_seconds, INT64_MAX);
  // The opposite end: a wrapped difference would come out positive and make a long-expired token
  // look valid. The remaining time of an expired token is reported as 0, not as a negative number.
  const ov::TokenStatus past = ov::make_token_status("u", INT64_MIN, 100);
  EXPECT_FALSE(past.valid);
  EXPECT_EQ(past.remaining_seconds, 0);

  // Compares the serialised text, so the names of the fields and their order are fixed along with
  // the values.
  EXPECT_EQ(
      ov::token_status_json(ov::make_token_status("bob", kNow + 60, kNow)).dump(),
      R"({"username":"bob","expiresAt":"2023-11-14T22:14:20+00:00","valid":true,"remainingSeconds":60})");
}

TEST(VaultBodies, ReadTheirArgumentsAndAnswerThePageShapes) {
  VaultScratch s;
  ov::commands::Args encrypt_args;
  // The commands take no time argument and use the real clock, so the expiry lies far ahead, in
  // 2255, and the token is valid whenever the test runs.
  encrypt_args.set("token", jwt(R"({"sub":"zoé","exp":9000000000,"type":"custom"})"));
  const Json blob = ov::commands::encrypt_token(s.ctx, encrypt_args).value();
  ASSERT_TRUE(blob.is_string());

  ov::commands::Args decrypt_args;
  decrypt_args.set("encrypted", blob.get<std::string>());
  EXPECT_EQ(ov::commands::decrypt_token(s.ctx, decrypt_args).value(), encrypt_args.string("token"));

  ov::commands::Args status_args;
  // The argument is called "encryptedToken" here but "encrypted" for decrypt_token, although both
  // carry the same blob.
  status_args.set("encryptedToken", blob.get<std::string>());
  // Kept as ordered_json because a plain Json would sort the keys, and the comparison of the
  // opening text below would no longer match.
  const nlohmann::ordered_json status = ov::commands::validate_custom_token(s.ctx, status_args).value();
  const std::string head = R"({"username":"zoé","expiresAt":"2255-03-14T16:00:00+00:00","valid":true,)"
                           R"("remainingSeconds":)";
  // The number of seconds left changes from run to run, so the text is compared up to that number,
  // which is then checked for its type alone.
  EXPECT_EQ(status.dump().substr(0, head.size()), head);
  EXPECT_TRUE(status["remainingSeconds"].is_number_integer());
  EXPECT_EQ(status.size(), 4u);
  // With centuries left the label shows hours and no minutes. The hour count depends on the clock,
  // so just the two ends of the text are compared.
  const std::string label = ov::commands::get_token_status(s.ctx, status_args).value().get<std::string>();
  EXPECT_TRUE(label.starts_with("valide (") && label.ends_with("h restantes)")) << label;
}

}  // namespace
