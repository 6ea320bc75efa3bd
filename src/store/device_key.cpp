/*
 * Keeps a 32-byte device key in a file of the app data directory, with a copy per path in memory.
 * get_or_create_device_key works under one process-wide lock: it puts back a key stranded by an
 * interrupted replacement, prefers the cached key, then reads the file, and draws a new key only
 * when the file is missing or was moved aside for its wrong length. New keys reach the disk
 * through a synced temporary file and a rename. A file that stays unreadable is kept and reported
 * as an error, since replacing the key would make tokens encrypted under it unrecoverable.
 */
#include "store/device_key.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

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
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/time/format.hpp"
#include "store/openssl_calls.hpp"

namespace ov {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kNotRegular = "le chemin de la clé n'est pas un fichier ordinaire";

// Must wrap the system call directly: any call in between could overwrite errno.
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

// Only ENOENT counts as missing. A dangling link or a refused folder counts as present, so callers
// do not treat it as room for a new key.
bool key_path_missing(const stdfs::path& path) {
  struct stat st {};
  return lstat_retried(path, &st) == ENOENT;
}

// At most 33 bytes of a regular file, never through a link and never blocking on a FIFO.
struct KeyBytes {
  // One byte more than a key, so an overlong file is noticed without reading it whole.
  std::array<unsigned char, kDeviceKeySize + 1> buf{};
  std::size_t got = 0;
  std::uintmax_t size = 0;  // the file's length
  ~KeyBytes() { OPENSSL_cleanse(buf.data(), buf.size()); }
};

// 0, or errno; -1 when the opened entry is not a regular file.
int read_key_bytes_once(const stdfs::path& path, KeyBytes& out) {
  // A retry calls this again with the same buffer, so a partial read from the last attempt is
  // dropped.
  out.got = 0;
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  // Checked on the open descriptor and not on the path, so an entry swapped in after the caller's
  // lstat is caught too.
  if (!S_ISREG(st.st_mode)) return -1;
  while (out.got < out.buf.size()) {
    const ssize_t n = ::read(fd.get(), out.buf.data() + out.got, out.buf.size() - out.got);
    if (n < 0) return errno;
    if (n == 0) break;
    out.got += static_cast<std::size_t>(n);
  }
  // A 20-byte file gives 20 and a 5000-byte one gives 5000 with only 33 bytes read. If the file
  // grew from 32 bytes after fstat, the larger value, 33, still marks it as too long.
  out.size = out.got <= kDeviceKeySize ? out.got : std::max<std::uintmax_t>(st.st_size, out.got);
  return 0;
}

int read_key_bytes(const stdfs::path& path, KeyBytes& out) {
  return retried([&] { return read_key_bytes_once(path, out); });
}

std::string read_error_text(int err) {
  return err == -1 ? std::string(kNotRegular) : os_error_text(err);
}

// Only the field that fits the kind is meaningful: key for Key, length for WrongLength, error for
// Unreadable.
struct KeyRead {
  enum class Kind { Key, Missing, WrongLength, Unreadable } kind;
  DeviceKey key;
  std::uintmax_t length = 0;
  std::string error;
};

// Missing is answered only when the first lstat finds no entry. A file that vanishes between that
// and the open comes back as Unreadable, which does not lead to a new key.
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

// False covers a failed read and a wrong length as well as a different key. The comparison takes
// the same time wherever the bytes differ.
bool key_file_matches(const stdfs::path& path, const DeviceKey& key) {
  KeyBytes bytes;
  if (read_key_bytes(path, bytes) != 0 || bytes.size != kDeviceKeySize) return false;
  return CRYPTO_memcmp(bytes.buf.data(), key.bytes.data(), kDeviceKeySize) == 0;
}

// Mode 0600 on the path only when its own entry is a regular file: a link's target, a folder or a device is
// never changed. The mode goes through the descriptor opened without following, so a swap cannot redirect it.
void ensure_private_mode(const stdfs::path& path) {
  // O_PATH needs no read permission on the file, so this works even when its mode shuts the owner
  // out. fchmod refuses such a descriptor, hence the chmod through /proc. Failures are silent;
  // callers learn the outcome by reading the file again.
  fs::UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const std::string via = fmt::format("/proc/self/fd/{}", fd.get());
  (void)::chmod(via.c_str(), 0600);
}

// Succeeds without touching the mode when the file already holds the key. An error means it still
// does not match after the change, which includes a readable file with other contents.
Status repair_key_permissions(const stdfs::path& path, const DeviceKey& key) {
  if (key_file_matches(path, key)) return {};
  ensure_private_mode(path);
  if (key_file_matches(path, key)) {
    log::warn(log::kCryptoStore, "Coffre: permissions trop restrictives corrigées sur {}",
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

// Entries are added or replaced only by harden_key_acl. Its mutex is taken while vault_lock is
// held, never the other way round; keep that order to avoid a deadlock.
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

// The key is cached whether or not the file check succeeds, so from here on it is the process key
// for this path. A failed check is only logged.
void harden_key_acl(const stdfs::path& path, const DeviceKey& key) {
  ensure_private_mode(path);
  if (Status repaired = repair_key_permissions(path, key); !repaired) {
    log::warn(log::kCryptoStore, "Coffre: durcissement ACL annulé ({})", repaired.error().text());
  }
  KeyCache& cache = key_cache();
  std::lock_guard lock(cache.mutex);
  cache.keys.insert_or_assign(path, key);
}

// The suffix is appended to the name itself: "dir/k" with ".tmp" gives "dir/k.tmp". A path ending
// in a slash has no file name, so the default key name is used inside it.
stdfs::path device_key_path(const stdfs::path& key_path, std::string_view suffix) {
  if (!key_path.has_filename()) return key_path / (std::string(kDeviceKeyFileName) + std::string(suffix));
  stdfs::path sibling = key_path;
  sibling += std::string(suffix);
  return sibling;
}

// A rename survives a power cut only once the folder's own entry is on disk. Failure is ignored
// because the key is already in place. An empty path stands for the current directory.
void fsync_folder(const stdfs::path& dir) {
  fs::UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  if (fd) (void)::fsync(fd.get());
}

// Callers hold vault_lock, as the temporary and replacement names are fixed and two writers would
// destroy each other's files.
Status write_device_key(const stdfs::path& path, const DeviceKey& key) {
  const stdfs::path folder = fs::parent_of(path).value_or(stdfs::path());
  if (Status made = fs::create_dir_all(folder); !made)
    return fail("Creation dossier clef: " + made.error().text());

  const stdfs::path tmp = device_key_path(path, ".tmp");
  (void)::unlink(tmp.c_str());
  // O_EXCL refuses an existing entry, which is why a leftover was unlinked just before. The mode
  // is given at creation, so the key is at no moment open to other users.
  fs::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return fail("Ecriture de la clef: " + last_os_error_text());
  // Takes the error by value, because closing and unlinking may change errno before the text is
  // made.
  auto abandon = [&](int err) {
    fd.reset();
    (void)::unlink(tmp.c_str());
    return fail("Ecriture de la clef: " + os_error_text(err));
  };
  std::size_t written = 0;
  // write may accept fewer bytes than asked: after 20 of 32, the next round sends the remaining 12
  // from offset 20.
  while (written < kDeviceKeySize) {
    const ssize_t n = ::write(fd.get(), key.bytes.data() + written, kDeviceKeySize - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  // The contents must be on disk before the rename; otherwise a crash could leave the key's name
  // on an empty file.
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
  // Saved now, since the lstat in key_path_missing overwrites errno. With no old file in the way,
  // moving one aside cannot help, so the first error is final.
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
  // Until this rename succeeds no file carries the key's name. A crash in that gap leaves the old
  // key under ".replaced", which get_or_create_device_key moves back on its next call.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    (void)::rename(replaced.c_str(), path.c_str());
    (void)::unlink(tmp.c_str());
    return fail("Finalisation de la clef: " + os_error_text(err));
  }
  (void)::unlink(replaced.c_str());
  return finish();
}

// The key is returned only after it was written, so nothing gets encrypted under a key that would
// be lost at exit.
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
  // When the move fails nothing has been deleted, and the caller stops without drawing a new key.
  if (::rename(path.c_str(), target.c_str()) != 0) {
    return fail("Coffre local indisponible: mise en quarantaine de la clé: " + last_os_error_text());
  }
  // Older copies go only after the new one is in place. With copies stamped A and B, B being the
  // one just made, A is unlinked and B is kept by the name check. A folder that cannot be listed
  // keeps them all.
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

// Serialises the whole look-up, repair and creation, so two threads cannot each draw a key for the
// same path. It covers this process only.
std::mutex& vault_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// Runs for each copy, including those handed to callers. Unlike a plain memset, OPENSSL_cleanse is
// not removed by the optimiser.
DeviceKey::~DeviceKey() {
  OPENSSL_cleanse(bytes.data(), bytes.size());
}

bool DeviceKey::operator==(const DeviceKey& other) const {
  return CRYPTO_memcmp(bytes.data(), other.bytes.data(), bytes.size()) == 0;
}

// op answers 0 or an error number. With a lasting EAGAIN it runs five times, with waits of 25, 50,
// 75 and 100 ms between, 250 ms in all, and the fifth error is returned. Success and other values,
// such as the -1 for a non-regular file, return at once.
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
      // The cached key is returned even if it cannot be written back, so the running process keeps
      // working with the key it already used.
      if (Status written = write_device_key(path, *cached); written) {
        harden_key_acl(path, *cached);
        log::warn(log::kCryptoStore, "Coffre: fichier {} recréé depuis la clé process",
                  fs::path_to_lossy(path));
      } else {
        log::warn(log::kCryptoStore, "Coffre: réécriture de {} impossible ({}), clé process conservée",
                  fs::path_to_lossy(path), written.error().text());
      }
      return *cached;
    }
    // A file holding another key is left alone: the process key wins for this run.
    if (!repair_key_permissions(path, *cached)) {
      log::warn(log::kCryptoStore, "Coffre: fichier {} illisible, clé process conservée en mémoire",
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
          log::kCryptoStore,
          "Clef device invalide ({} octets au lieu de 32) — quarantaine et regeneration. Les jetons chiffres "
          "existants seront irrecuperables.",
          read.length);
      // A failed quarantine returns here, before fresh_key could rename a new key over the old
      // file.
      OV_TRY_VOID(quarantine_key(path));
      return fresh_key(path);
    case KeyRead::Kind::Unreadable:
      break;
  }

  const std::string first_error = read.error;
  // Second chance for a file whose mode alone blocked the reading: restore 0600, then read once
  // more.
  ensure_private_mode(path);
  KeyRead again = read_device_key_file(path);
  if (again.kind == KeyRead::Kind::Key) {
    log::warn(log::kCryptoStore,
              "Coffre: clé relue après réinitialisation des permissions ({}); sessions conservées.",
              first_error);
    harden_key_acl(path, again.key);
    return again.key;
  }
  std::string second_error;
  // Even a missing or wrong-length file ends in an error here, not in a new key. The next call
  // starts over and judges the file afresh.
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

}  // namespace ov
