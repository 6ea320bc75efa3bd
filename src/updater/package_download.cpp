// The update package download: into a private folder of the app data directory, under a size cap, then the
// completeness, digest and second signature checks.
#include "updater/package_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "app/app_dirs.hpp"
#include "app/context.hpp"
#include "files/file_hash.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/http/url.hpp"
#include "platform/os_error.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "updater/download_guards.hpp"
#include "updater/signature.hpp"

namespace ov::updater {

namespace {

constexpr std::size_t kHashBuffer = 1 << 20;

bool is_placeholder_digest(std::string_view digest) {
  // The prefix is matched with its exact case, the word "placeholder" in any case but only as the
  // whole digest.
  if (digest.empty() || digest.rfind("A_REMPLIR", 0) == 0) return true;
  return text::equals_ignoring_ascii_case(digest, "placeholder");
}

// Removes whatever stands at the path (a link itself, never its target) and makes a private folder there.
Status recreate_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // The error is dropped on purpose: if something still stands at the path, the mkdir below fails
  // on it. That is also why the last folder is made with mkdir, which refuses an existing name.
  std::filesystem::remove_all(dir, ec);
  OV_TRY_VOID(fs::create_dir_all(dir.parent_path()));
  if (::mkdir(dir.c_str(), 0700) != 0) return fail(last_os_error_text());
  // The folder must be the one just made: a private folder, not something raced in at the name.
  struct stat st {};
  // lstat describes the name itself, so a link to a folder shows as a link and fails the S_ISDIR
  // test; stat would follow it.
  if (::lstat(dir.c_str(), &st) != 0) return fail(last_os_error_text());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return fail(os_error_text(EEXIST));
  // The umask can take bits away from mkdir's mode: under 0277 the folder would come out as 0500.
  // chmod puts 0700 back.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return fail(last_os_error_text());
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // One write may take only part of the bytes, so the loop drops what was written and goes on
    // with the rest. A result of 0 becomes an I/O error, as retrying it could spin forever.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_os_error_text());
    if (n == 0) return fail(os_error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<http::Client>> build_update_install_client() {
  http::ClientConfig config;
  config.total_timeout = std::chrono::seconds(600);
  config.redirect_policy = update_redirect_policy;
  return http::Client::create(std::move(config));
}

Result<std::filesystem::path> update_download_dir(const Context& ctx) {
  return ctx.app_data_dir().map(
      [](std::filesystem::path dir) { return dir / kCacheFolder / kUpdateDownloadDirName; });
}

Result<std::filesystem::path> download_update_package(const Context& ctx, const http::Client& client,
                                                      const ServerUpdate& update, std::uint64_t cap) {
  const auto dir = update_download_dir(ctx);
  if (!dir) return fail("mkdir: " + dir.error().text());
  if (auto made = recreate_private_dir(*dir); !made) return fail("mkdir: " + made.error().text());
  const std::filesystem::path file = *dir / update_file_name_for_url(update.url);

  const auto url = http::Url::parse(update.url);
  if (!url) return fail("Téléchargement échoué: " + url.error().text());

  fs::UniqueFd fd;
  // Starts as the descriptor's size and is replaced by the announced length when the response has
  // one. Zero means unknown and skips the completeness check.
  std::uint64_t expected = update.size;
  std::uint64_t received = 0;
  bool over_cap = false;
  http::Request request;
  request.on_head = [&](const http::ResponseHead& head) -> Status {
    if (const auto announced = head.content_length()) {
      // Checked before the file is opened, so an oversized announcement leaves no file behind.
      if (*announced > cap) {
        return fail("Mise à jour refusée : taille annoncée (" + std::to_string(*announced) +
                    " octets) au-delà du plafond de sécurité (" + std::to_string(cap) + " octets).");
      }
      expected = *announced;
    }
    fd.reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail("Création fichier: " + last_os_error_text());
    return {};
  };
  request.on_body = [&](std::string_view piece) -> Status {
    // received never exceeds cap, so the subtraction cannot wrap, whereas received + size could
    // overflow. With a cap of 100 and 90 received, a piece of 10 fits and one of 11 is refused
    // before any of it is written.
    if (piece.size() > cap - received) {
      over_cap = true;
      return fail("over the cap");
    }
    if (auto written = write_all(fd.get(), piece); !written) return fail("Write: " + written.error().text());
    received += piece.size();
    return {};
  };
  const auto response = client.send(*url, std::move(request));
  // Going over the cap also makes send fail, but that case passes on to the cleanup below, which
  // closes and removes the file and gives the full message.
  if (!response && !over_cap) {
    const http::Failure& f = response.error();
    if (f.kind == http::Failure::Kind::Aborted) return fail(http::failure_text(f));
    // No open file means the failure came before on_head finished; an open one means the body was
    // interrupted.
    if (!fd) return fail("Téléchargement échoué: " + http::failure_text(f));
    return fail("Stream: " + http::failure_text(f));
  }

  const auto remove_file = [&] {
    std::error_code ec;
    std::filesystem::remove(file, ec);
  };
  // Flushed and closed before the file is removed or read again by its path.
  if (::fsync(fd.get()) != 0) return fail("Flush: " + last_os_error_text());
  fd.reset();
  if (over_cap) {
    remove_file();
    return fail("Mise à jour refusée : le téléchargement dépasse le plafond de sécurité (" + std::to_string(cap) +
                " octets). Fichier temporaire supprimé.");
  }
  if (expected != 0 && received != expected) {
    remove_file();
    return fail("Téléchargement incomplet: " + std::to_string(received) + "/" + std::to_string(expected) + " octets");
  }
  const std::string expected_digest(update.sha256 ? text::trim(*update.sha256) : std::string_view());
  if (is_placeholder_digest(expected_digest)) {
    remove_file();
    return fail("Mise à jour refusée : SHA-256 absent ou placeholder côté serveur.");
  }
  // The digest is taken from the file read back from disk, so it covers what was stored rather
  // than what arrived. Letter case is ignored in the comparison.
  const std::string actual = OV_TRY(hash_update_file(file));
  if (!text::equals_ignoring_ascii_case(actual, expected_digest)) {
    remove_file();
    return fail("Somme de contrôle invalide.\nAttendu: " + expected_digest + "\nObtenu:  " + actual);
  }
  if (auto verdict = verify_update_manifest(update, ctx.settings().update_public_key_hex); !verdict) {
    remove_file();
    return fail(std::move(verdict).error());
  }
  return file;
}

Result<std::string> hash_update_file(const std::filesystem::path& path) {
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail("Ouverture fichier pour hash: " + last_os_error_text());
  auto digest = sha256_fd_hex(fd.get(), kHashBuffer);
  if (!digest) return fail("Lecture fichier pour hash: " + digest.error().text());
  return digest;
}

}  // namespace ov::updater
