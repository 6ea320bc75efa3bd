#include "store/device_key.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/core.h>

#include "app/context.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/json/json_util.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/text/base64.hpp"
#include "platform/text/utf8.hpp"
#include "platform/time/format.hpp"

namespace ov {

namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kCryptoStoreLog = "ombrel_vale_launcher_lib::crypto_store";
constexpr std::size_t kTagSize = 16;
constexpr std::string_view kNotRegular = "le chemin de la clé n'est pas un fichier ordinaire";

int errno_of(int rc) {
  return rc == 0 ? 0 : errno;
}

void real_wait(std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
}

int retried(const std::function<int()>& op) {
  return retry_transient_io(op, real_wait);
}

// ---- key file primitives

// 0 when the path's own entry exists; errno otherwise.
int lstat_retried(const stdfs::path& path, struct stat* st) {
  return retried([&] { return errno_of(::lstat(path.c_str(), st)); });
}

bool key_path_missing(const stdfs::path& path) {
  struct stat st {};
  return lstat_retried(path, &st) == ENOENT;
}

// At most 33 bytes of a regular file, never through a link and never blocking on a FIFO.
struct KeyBytes {
  std::array<unsigned char, kDeviceKeySize + 1> buf{};
  std::size_t got = 0;
  std::uintmax_t size = 0;  // the file's length
  ~KeyBytes() { OPENSSL_cleanse(buf.data(), buf.size()); }
};

// 0, or errno; -1 when the opened entry is not a regular file.
int read_key_bytes_once(const stdfs::path& path, KeyBytes& out) {
  out.got = 0;
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return -1;
  while (out.got < out.buf.size()) {
    const ssize_t n = ::read(fd.get(), out.buf.data() + out.got, out.buf.size() - out.got);
    if (n < 0) return errno;
    if (n == 0) break;
    out.got += static_cast<std::size_t>(n);
  }
  out.size = out.got <= kDeviceKeySize ? out.got : std::max<std::uintmax_t>(st.st_size, out.got);
  return 0;
}

int read_key_bytes(const stdfs::path& path, KeyBytes& out) {
  return retried([&] { return read_key_bytes_once(path, out); });
}

std::string read_error_text(int err) {
  return err == -1 ? std::string(kNotRegular) : os_error_text(err);
}

struct KeyRead {
  enum class Kind { Key, Missing, WrongLength, Unreadable } kind;
  DeviceKey key;
  std::uintmax_t length = 0;
  std::string error;
};

KeyRead read_device_key_file(const stdfs::path& path) {
  struct stat st {};
  if (const int err = lstat_retried(path, &st); err != 0) {
    if (err == ENOENT) return {KeyRead::Kind::Missing};
    return {KeyRead::Kind::Unreadable, {}, 0, os_error_text(err)};
  }
  if (!S_ISREG(st.st_mode)) return {KeyRead::Kind::Unreadable, {}, 0, std::string(kNotRegular)};
  KeyBytes bytes;
  if (const int err = read_key_bytes(path, bytes); err != 0) {
    return {KeyRead::Kind::Unreadable, {}, 0, read_error_text(err)};
  }
  if (bytes.size != kDeviceKeySize) return {KeyRead::Kind::WrongLength, {}, bytes.size, {}};
  KeyRead read{KeyRead::Kind::Key};
  std::memcpy(read.key.bytes.data(), bytes.buf.data(), kDeviceKeySize);
  return read;
}

bool key_file_matches(const stdfs::path& path, const DeviceKey& key) {
  KeyBytes bytes;
  if (read_key_bytes(path, bytes) != 0 || bytes.size != kDeviceKeySize) return false;
  return CRYPTO_memcmp(bytes.buf.data(), key.bytes.data(), kDeviceKeySize) == 0;
}

// Mode 0600 on the path only when its own entry is a regular file: a link's target, a folder or a device is
// never changed. The mode goes through the descriptor opened without following, so a swap cannot redirect it.
void ensure_private_mode(const stdfs::path& path) {
  fs::UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const std::string via = fmt::format("/proc/self/fd/{}", fd.get());
  (void)::chmod(via.c_str(), 0600);
}

Status repair_key_permissions(const stdfs::path& path, const DeviceKey& key) {
  if (key_file_matches(path, key)) return {};
  ensure_private_mode(path);
  if (key_file_matches(path, key)) {
    log::warn(kCryptoStoreLog, "Coffre: permissions trop restrictives corrigées sur {}",
              fs::path_to_lossy(path));
    return {};
  }
  return fail("Clef toujours illisible après restauration des permissions");
}

// The process key, per key path.
struct KeyCache {
  std::mutex mutex;
  std::map<stdfs::path, DeviceKey> keys;
};

KeyCache& key_cache() {
  static KeyCache cache;
  return cache;
}

std::optional<DeviceKey> cached_key(const stdfs::path& path) {
  KeyCache& cache = key_cache();
  std::lock_guard lock(cache.mutex);
  const auto it = cache.keys.find(path);
  if (it == cache.keys.end()) return std::nullopt;
  return it->second;
}

void harden_key_acl(const stdfs::path& path, const DeviceKey& key) {
  ensure_private_mode(path);
  if (Status repaired = repair_key_permissions(path, key); !repaired) {
    log::warn(kCryptoStoreLog, "Coffre: durcissement ACL annulé ({})", repaired.error().text());
  }
  KeyCache& cache = key_cache();
  std::lock_guard lock(cache.mutex);
  cache.keys.insert_or_assign(path, key);
}

stdfs::path device_key_path(const stdfs::path& key_path, std::string_view suffix) {
  if (!key_path.has_filename()) return key_path / (std::string(kDeviceKeyFileName) + std::string(suffix));
  stdfs::path sibling = key_path;
  sibling += std::string(suffix);
  return sibling;
}

void fsync_folder(const stdfs::path& dir) {
  fs::UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  if (fd) (void)::fsync(fd.get());
}

Status write_device_key(const stdfs::path& path, const DeviceKey& key) {
  const stdfs::path folder = fs::parent_of(path).value_or(stdfs::path());
  if (Status made = fs::create_dir_all(folder); !made)
    return fail("Creation dossier clef: " + made.error().text());

  const stdfs::path tmp = device_key_path(path, ".tmp");
  (void)::unlink(tmp.c_str());
  fs::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return fail("Ecriture de la clef: " + last_os_error_text());
  auto abandon = [&](int err) {
    fd.reset();
    (void)::unlink(tmp.c_str());
    return fail("Ecriture de la clef: " + os_error_text(err));
  };
  std::size_t written = 0;
  while (written < kDeviceKeySize) {
    const ssize_t n = ::write(fd.get(), key.bytes.data() + written, kDeviceKeySize - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return abandon(errno);
  }
  fd.reset();

  auto finish = [&] {
    ensure_private_mode(path);
    fsync_folder(folder);
    return Status{};
  };
  if (::rename(tmp.c_str(), path.c_str()) == 0) return finish();
  const int rename_err = errno;
  if (key_path_missing(path)) {
    (void)::unlink(tmp.c_str());
    return fail("Finalisation de la clef: " + os_error_text(rename_err));
  }

  // The old file cannot be renamed over: move it aside first, and back if the new one cannot take its place.
  const stdfs::path replaced = device_key_path(path, ".replaced");
  (void)::unlink(replaced.c_str());
  if (::rename(path.c_str(), replaced.c_str()) != 0) {
    const int err = errno;
    (void)::unlink(tmp.c_str());
    return fail("Finalisation de la clef: " + os_error_text(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    (void)::rename(replaced.c_str(), path.c_str());
    (void)::unlink(tmp.c_str());
    return fail("Finalisation de la clef: " + os_error_text(err));
  }
  (void)::unlink(replaced.c_str());
  return finish();
}

std::string openssl_error_text(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

Status random_bytes(unsigned char* out, std::size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) == 1) return {};
  return fail("source aléatoire du système indisponible (" + openssl_error_text("RAND_bytes failed") + ")");
}

Result<DeviceKey> generate_device_key(const stdfs::path& path) {
  DeviceKey key;
  if (Status drawn = random_bytes(key.bytes.data(), key.bytes.size()); !drawn) {
    return fail("Coffre local indisponible: " + drawn.error().text());
  }
  OV_TRY_VOID(write_device_key(path, key));
  return key;
}

Result<DeviceKey> fresh_key(const stdfs::path& path) {
  DeviceKey key = OV_TRY(generate_device_key(path));
  harden_key_acl(path, key);
  return key;
}

// Moves a key file of the wrong length aside; only the newest such copy stays. A file that cannot be moved is
// kept: it may be a key with a stray byte that someone can still mend.
Status quarantine_key(const stdfs::path& path) {
  ensure_private_mode(path);
  const stdfs::path folder = fs::parent_of(path).value_or(stdfs::path());
  const std::string prefix = fs::path_to_lossy(path.filename()) + ".corrupt-";
  const std::string name = prefix + time::compact_stamp_seconds(std::chrono::system_clock::now());
  const stdfs::path target = folder / name;
  if (::rename(path.c_str(), target.c_str()) != 0) {
    return fail("Coffre local indisponible: mise en quarantaine de la clé: " + last_os_error_text());
  }
  if (DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view entry_name = entry->d_name;
      if (entry_name.starts_with(prefix) && entry_name != name) {
        (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
      }
    }
    ::closedir(dir);
  }
  return {};
}

std::mutex& vault_lock() {
  static std::mutex lock;
  return lock;
}

// ---- cipher

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// EVP takes int lengths: feed long inputs in pieces.
constexpr std::size_t kCipherChunk = std::size_t{1} << 30;
constexpr std::uint64_t kMaxPlaintext = std::uint64_t{1} << 36;

Result<std::string> aes_gcm_encrypt(const DeviceKey& key, const unsigned char* nonce,
                                    std::string_view plain) {
  auto failed = [](std::string_view what) { return fail("Echec chiffrement: " + openssl_error_text(what)); };
  if (plain.size() > kMaxPlaintext) return fail("Echec chiffrement: plaintext longer than 2^36 bytes");
  CipherCtx c(EVP_CIPHER_CTX_new());
  if (!c) return failed("EVP_CIPHER_CTX_new failed");
  if (EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(c.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1) {
    return failed("cipher set-up failed");
  }
  std::string out(plain.size() + kTagSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const auto* src = reinterpret_cast<const unsigned char*>(plain.data());
  std::size_t done = 0;
  while (done < plain.size()) {
    const std::size_t piece = std::min(kCipherChunk, plain.size() - done);
    int len = 0;
    if (EVP_EncryptUpdate(c.get(), dst + done, &len, src + done, static_cast<int>(piece)) != 1) {
      return failed("encryption failed");
    }
    done += static_cast<std::size_t>(len);
  }
  int len = 0;
  if (EVP_EncryptFinal_ex(c.get(), dst + done, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), dst + plain.size()) !=
          1) {
    return failed("encryption failed");
  }
  return out;
}

Result<std::string> aes_gcm_decrypt(const DeviceKey& key, const std::string& nonce, std::string_view sealed) {
  if (sealed.size() < kTagSize) return fail("Echec dechiffrement: ciphertext shorter than the 16-byte tag");
  auto failed = [](std::string_view what) {
    return fail("Echec dechiffrement: " + openssl_error_text(what));
  };
  const std::size_t size = sealed.size() - kTagSize;
  CipherCtx c(EVP_CIPHER_CTX_new());
  if (!c) return failed("EVP_CIPHER_CTX_new failed");
  if (EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
      EVP_DecryptInit_ex(c.get(), nullptr, nullptr, key.bytes.data(),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1) {
    return failed("cipher set-up failed");
  }
  std::string out(size, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  const auto* src = reinterpret_cast<const unsigned char*>(sealed.data());
  std::size_t done = 0;
  while (done < size) {
    const std::size_t piece = std::min(kCipherChunk, size - done);
    int len = 0;
    if (EVP_DecryptUpdate(c.get(), dst + done, &len, src + done, static_cast<int>(piece)) != 1) {
      return failed("decryption failed");
    }
    done += static_cast<std::size_t>(len);
  }
  std::array<unsigned char, kTagSize> tag{};
  std::memcpy(tag.data(), src + size, kTagSize);
  int len = 0;
  if (EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.get(), dst + done, &len) != 1) {
    ERR_clear_error();
    OPENSSL_cleanse(out.data(), out.size());
    return fail("Echec dechiffrement: authentication failed (wrong key or altered data)");
  }
  return out;
}

// ---- records read from JSON

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    default:
      return "an object";
  }
}

Result<Json> read_object(std::string_view text, std::string_view record) {
  Json value = OV_TRY(ov::json::parse_bounded(text));
  if (!value.is_object())
    return fail(fmt::format("invalid type: {}, expected {} object", describe(value), record));
  return value;
}

Result<std::string> required_string(const Json& object, std::string_view field) {
  const auto it = object.find(field);
  if (it == object.end()) return fail(fmt::format("missing field `{}`", field));
  if (!it->is_string())
    return fail(fmt::format("invalid type: {}, expected a string for field `{}`", describe(*it), field));
  return it->get<std::string>();
}

Status optional_string(const Json& object, std::string_view field) {
  const auto it = object.find(field);
  if (it == object.end() || it->is_null() || it->is_string()) return {};
  return fail(fmt::format("invalid type: {}, expected a string for field `{}`", describe(*it), field));
}

Result<std::int64_t> required_i64(const Json& object, std::string_view field) {
  const auto it = object.find(field);
  if (it == object.end()) return fail(fmt::format("missing field `{}`", field));
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  }
  return fail(
      fmt::format("invalid type: {}, expected a signed 64-bit integer for field `{}`", describe(*it), field));
}

std::string utf8_error_text(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    bool valid = false;
    const std::size_t len = text::utf8_sequence_length(bytes, pos, &valid);
    if (!valid) break;
    pos += len;
  }
  return fmt::format("invalid UTF-8 at byte offset {}", pos);
}

// ---- dates

// Unix seconds of 0000-01-01T00:00:00 and 9999-12-31T23:59:59, the span of a four-digit year.
constexpr std::int64_t kFirstRfc3339Second = -62167219200;
constexpr std::int64_t kLastRfc3339Second = 253402300799;

std::string rfc3339_seconds(std::int64_t secs) {
  if (secs < kFirstRfc3339Second || secs > kLastRfc3339Second) return "unknown";
  return time::rfc3339_utc_seconds(secs);
}

}  // namespace

DeviceKey::~DeviceKey() {
  OPENSSL_cleanse(bytes.data(), bytes.size());
}

bool DeviceKey::operator==(const DeviceKey& other) const {
  return CRYPTO_memcmp(bytes.data(), other.bytes.data(), bytes.size()) == 0;
}

int retry_transient_io(const std::function<int()>& op,
                       const std::function<void(std::chrono::milliseconds)>& wait) {
  constexpr std::chrono::milliseconds kWaits[] = {
      std::chrono::milliseconds(25), std::chrono::milliseconds(50), std::chrono::milliseconds(75),
      std::chrono::milliseconds(100)};
  for (std::size_t attempt = 0;; ++attempt) {
    const int err = op();
    const bool transient = err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT || err == EINTR;
    if (!transient || attempt == std::size(kWaits)) return err;
    wait(kWaits[attempt]);
  }
}

Result<DeviceKey> get_or_create_device_key(Context& ctx) {
  Result<stdfs::path> dir = ctx.app_data_dir();
  if (!dir) return fail("Dossier app_data inaccessible: " + dir.error().text());
  const stdfs::path path = *dir / kDeviceKeyFileName;

  std::lock_guard vault(vault_lock());

  // An interrupted replacement left the previous key under the replacement name.
  if (key_path_missing(path)) {
    const stdfs::path replaced = device_key_path(path, ".replaced");
    struct stat st {};
    const int err = lstat_retried(replaced, &st);
    if (err == 0) {
      if (::rename(replaced.c_str(), path.c_str()) != 0) {
        return fail("Coffre local indisponible: restauration de la clé: " + last_os_error_text());
      }
    } else if (err != ENOENT) {
      return fail("Coffre local indisponible: sauvegarde de clé inaccessible: " + os_error_text(err));
    }
  }

  if (std::optional<DeviceKey> cached = cached_key(path)) {
    if (key_file_matches(path, *cached)) return *cached;
    if (key_path_missing(path)) {
      if (Status written = write_device_key(path, *cached); written) {
        harden_key_acl(path, *cached);
        log::warn(kCryptoStoreLog, "Coffre: fichier {} recréé depuis la clé process",
                  fs::path_to_lossy(path));
      } else {
        log::warn(kCryptoStoreLog, "Coffre: réécriture de {} impossible ({}), clé process conservée",
                  fs::path_to_lossy(path), written.error().text());
      }
      return *cached;
    }
    // A file holding another key is left alone: the process key wins for this run.
    if (!repair_key_permissions(path, *cached)) {
      log::warn(kCryptoStoreLog, "Coffre: fichier {} illisible, clé process conservée en mémoire",
                fs::path_to_lossy(path));
    }
    return *cached;
  }

  KeyRead read = read_device_key_file(path);
  switch (read.kind) {
    case KeyRead::Kind::Key:
      harden_key_acl(path, read.key);
      return read.key;
    case KeyRead::Kind::Missing:
      return fresh_key(path);
    case KeyRead::Kind::WrongLength:
      log::warn(
          kCryptoStoreLog,
          "Clef device invalide ({} octets au lieu de 32) — quarantaine et regeneration. Les jetons chiffres "
          "existants seront irrecuperables.",
          read.length);
      OV_TRY_VOID(quarantine_key(path));
      return fresh_key(path);
    case KeyRead::Kind::Unreadable:
      break;
  }

  const std::string first_error = read.error;
  ensure_private_mode(path);
  KeyRead again = read_device_key_file(path);
  if (again.kind == KeyRead::Kind::Key) {
    log::warn(kCryptoStoreLog,
              "Coffre: clé relue après réinitialisation des permissions ({}); sessions conservées.",
              first_error);
    harden_key_acl(path, again.key);
    return again.key;
  }
  std::string second_error;
  switch (again.kind) {
    case KeyRead::Kind::Missing:
      second_error = "fichier disparu";
      break;
    case KeyRead::Kind::WrongLength:
      second_error = fmt::format("{} octets", again.length);
      break;
    default:
      second_error = again.error;
      break;
  }
  return fail("Coffre local indisponible: clé illisible (" + first_error +
              "; après réinitialisation: " + second_error + "). Clé conservée, réessayez.");
}

Result<std::string> encrypt_token_text(Context& ctx, std::string_view token) {
  Result<DeviceKey> key = get_or_create_device_key(ctx);
  if (!key) {
    log::error(kCryptoStoreLog, "encrypt_token: coffre local indisponible: {}", key.error().text());
    return fail(key.error().text());
  }
  std::array<unsigned char, kNonceSize> nonce{};
  if (Status drawn = random_bytes(nonce.data(), nonce.size()); !drawn) {
    return fail("Echec chiffrement: " + drawn.error().text());
  }
  const std::string sealed = OV_TRY(aes_gcm_encrypt(*key, nonce.data(), token));
  const std::string_view nonce_bytes(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  // Base64 needs no JSON escaping; "nonce" comes first.
  return R"({"nonce":")" + text::base64_encode(nonce_bytes) + R"(","ciphertext":")" +
         text::base64_encode(sealed) + R"("})";
}

Result<std::string> decrypt_encrypted_blob(Context& ctx, std::string_view blob_text) {
  auto blob_error = [](const Error& e) { return fail("Echec parsing du blob chiffre: " + e.text()); };
  Result<Json> blob = read_object(blob_text, "an EncryptedBlob");
  if (!blob) return blob_error(blob.error());
  Result<std::string> nonce_text = required_string(*blob, "nonce");
  if (!nonce_text) return blob_error(nonce_text.error());
  Result<std::string> ciphertext_text = required_string(*blob, "ciphertext");
  if (!ciphertext_text) return blob_error(ciphertext_text.error());

  const DeviceKey key = OV_TRY(get_or_create_device_key(ctx));

  Result<std::string> nonce = text::base64_decode(*nonce_text);
  if (!nonce) return fail("Decodage du nonce: " + nonce.error().text());
  if (nonce->size() != kNonceSize) {
    return fail(
        fmt::format("Nonce AES-GCM invalide: attendu {} octets, reçu {}.", kNonceSize, nonce->size()));
  }
  Result<std::string> sealed = text::base64_decode(*ciphertext_text);
  if (!sealed) return fail("Decodage du ciphertext: " + sealed.error().text());
  std::string plain = OV_TRY(aes_gcm_decrypt(key, *nonce, *sealed));
  if (!text::is_valid_utf8(plain)) return fail("UTF-8 invalide: " + utf8_error_text(plain));
  return plain;
}

TokenStatus make_token_status(std::string username, std::int64_t exp, std::int64_t now) {
  TokenStatus status;
  status.username = std::move(username);
  status.expires_at = rfc3339_seconds(exp);
  status.valid = exp > now;
  if (status.valid) {
    std::int64_t remaining = 0;
    status.remaining_seconds = __builtin_sub_overflow(exp, now, &remaining) ? INT64_MAX : remaining;
  }
  return status;
}

nlohmann::ordered_json token_status_json(const TokenStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["username"] = status.username;
  out["expiresAt"] = status.expires_at;
  out["valid"] = status.valid;
  out["remainingSeconds"] = status.remaining_seconds;
  return out;
}

std::string token_status_label(const TokenStatus& status) {
  const std::int64_t r = status.remaining_seconds;
  if (!status.valid) return "expirée";
  if (r >= 7200) return fmt::format("valide ({}h restantes)", r / 3600);
  if (r >= 3600) return fmt::format("valide (1h {}m restantes)", (r - 3600) / 60);
  if (r >= 60) return fmt::format("valide ({}m restantes)", r / 60);
  return "expire bientôt";
}

Result<TokenStatus> decode_jwt_claims(Context& ctx, std::string_view blob_text, std::int64_t now) {
  const std::string token = OV_TRY(decrypt_encrypted_blob(ctx, blob_text));

  const std::size_t first_dot = token.find('.');
  const std::size_t second_dot = first_dot == std::string::npos ? first_dot : token.find('.', first_dot + 1);
  if (second_dot == std::string::npos || token.find('.', second_dot + 1) != std::string::npos) {
    return fail("JWT invalide : mauvais nombre de segments");
  }
  // URL-safe or standard, padded or not: all become padded standard Base64.
  std::string payload = token.substr(first_dot + 1, second_dot - first_dot - 1);
  for (char& c : payload) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (payload.size() % 4 != 0) payload += '=';
  Result<std::string> bytes = text::base64_decode(payload);
  if (!bytes) return fail("Décodage base64 échoué: " + bytes.error().text());
  if (!text::is_valid_utf8(*bytes)) return fail("JWT payload UTF-8 invalide: " + utf8_error_text(*bytes));

  auto claims_error = [](const Error& e) { return fail("JWT payload JSON invalide: " + e.text()); };
  Result<Json> claims = read_object(*bytes, "a JwtClaims");
  if (!claims) return claims_error(claims.error());
  Result<std::string> sub = required_string(*claims, "sub");
  if (!sub) return claims_error(sub.error());
  Result<std::int64_t> exp = required_i64(*claims, "exp");
  if (!exp) return claims_error(exp.error());
  Result<std::string> type = required_string(*claims, "type");
  if (!type) return claims_error(type.error());
  for (std::string_view optional : {"email", "role"}) {
    if (Status ok = optional_string(*claims, optional); !ok) return claims_error(ok.error());
  }

  if (*type != "custom") return fail("JWT invalide : type incorrect (attendu 'custom')");
  if (sub->empty()) return fail("JWT invalide : sub (username) manquant");
  return make_token_status(std::move(*sub), *exp, now);
}

}  // namespace ov
