/*
 * Downloads one compressed archive holding many modpack files and stages those that match the
 * plan. The request's callbacks stream the body to a temporary archive and note in a shared
 * BundleExchange why they stopped; archive_complete reads that note and flushes the file. Only
 * then does a pool task unpack it, checking each entry's path, size and SHA-256 before renaming it
 * into place. Failures are logged and not returned as errors: the caller gets the files that
 * passed, or nothing, and can fetch the rest one by one.
 */
#include "transfer/bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "platform/archive/gzip.hpp"
#include "platform/archive/tar.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/http/clients.hpp"
#include "platform/http/status.hpp"
#include "platform/http/trusted_hosts.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/runtime/worker_pool.hpp"
#include "platform/text/hex.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"
#include "transfer/paths.hpp"
#include "transfer/percent_encode.hpp"

namespace ov::transfer {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kEntryBuffer = 65'536;
constexpr std::size_t kArchiveWriteBuffer = 256 * 1024;
constexpr std::uint64_t kBudgetPerFile = 1'024;
constexpr std::uint64_t kBudgetSlack = 16'777'216;
constexpr const char* kBudgetExhausted = "bundle: cap de décompression atteint (archive anormalement grosse)";

constexpr auto kTarget = log::kTransfer;

// Sums stop at the largest value instead of wrapping, since a wrapped sum would come out small and
// make a limit meaningless.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // The zero test guards the division; the division finds the overflow before the product is
  // formed.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// Removes whatever sits at `path` (a link itself, not its target), then creates a new file there, never
// following a link: a planted link cannot redirect the write.
Result<fs::UniqueFd> create_fresh_file(const stdfs::path& path) {
  ::unlink(path.c_str());
  // O_EXCL makes the open fail if something takes the name again after the unlink. It also fails
  // when the unlink could not remove what was there, such as a folder.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(last_os_error_text());
  return fs::UniqueFd(fd);
}

// One write call may take fewer bytes than asked, so the loop goes on from where it ended. An
// interrupted call is repeated; any other error ends the write with part of the data on disk.
Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// The result is ignored, so this may be called for a file that was never created.
void remove_quietly(const stdfs::path& path) {
  ::unlink(path.c_str());
}

// Empty, absolute, holding "\", or with a part (also one after a final "/") that is empty, "." or "..".
bool is_hostile_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return true;
  std::size_t start = 0;
  for (;;) {
    // Parts are compared whole: "mods/../x" is refused at its second part, while "mods/a..b"
    // passes.
    const std::size_t end = path.find('/', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    if (part.empty() || part == "." || part == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Fetched on the first call and kept for the life of the process, so entries share one lookup.
const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

// The archive's bytes go to disk through a buffer; the flush is where the last of them is written.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(fs::UniqueFd fd) : fd_(std::move(fd)) { buffer_.reserve(kArchiveWriteBuffer); }

  // A piece that fits is only copied. Otherwise the buffer is flushed first, which keeps the bytes
  // in order: with 200 KiB held, a 100 KiB piece passes the 256 KiB limit, so the 200 go to disk
  // and the 100 are buffered. A piece as large as the buffer is then written directly.
  Status write(std::string_view piece) {
    if (buffer_.size() + piece.size() <= kArchiveWriteBuffer) {
      buffer_.insert(buffer_.end(), piece.begin(), piece.end());
      return {};
    }
    OV_TRY_VOID(flush());
    if (piece.size() >= kArchiveWriteBuffer) return write_all(fd_.get(), piece.data(), piece.size());
    buffer_.insert(buffer_.end(), piece.begin(), piece.end());
    return {};
  }

  // The buffer is emptied even when the write failed, so a second flush does not retry those
  // bytes; a failure has to end the archive.
  Status flush() {
    const Status written = write_all(fd_.get(), buffer_.data(), buffer_.size());
    buffer_.clear();
    return written;
  }

  // Does not flush: bytes still buffered are lost unless flush() ran before.
  void close() { fd_.reset(); }

 private:
  fs::UniqueFd fd_;
  std::vector<char> buffer_;
};

// Reads what is left of the stream and drops it.
Status drain(archive::ByteReader& reader) {
  std::vector<char> buffer(kEntryBuffer);
  while (OV_TRY(reader.read(buffer)) != 0) {
  }
  return {};
}

std::string bundle_url(std::string_view origin, const std::string& from, const std::string& platform) {
  return std::string(origin) + "/api/manifest/bundle?from=" + percent_encode_segment(from) +
         "&platform=" + percent_encode_segment(platform);
}

// Handles one entry. Each refusal returns after dropping that entry alone, so the walk goes on
// with the next one. `staged` changes only after the rename, so it lists just the files that are
// in place under their final names.
void stage_entry(archive::TarReader& tar, const archive::TarEntry& entry, const stdfs::path& staging,
                 const WantedMap& wanted, const ProgressSender& progress, StagedBundle& staged) {
  // Folder entries are passed over without a warning, because the parents of wanted files are made
  // on demand below. One marked sparse goes on to the next test.
  if (entry.type.is_directory() && !entry.sparse) return;
  if (!entry.is_regular_file()) {
    log::warn(kTarget, "Bundle: entrée non régulière rejetée (type {}): {}", entry.type_name(),
              text::to_lossy_utf8(entry.path));
    return;
  }
  const std::string& path = entry.path;
  // Comes before the path is used as text: the lookup, the path checks and the log lines below
  // take it as it is.
  if (!text::is_valid_utf8(path)) {
    log::warn(kTarget, "Bundle: entrée au chemin illisible rejetée.");
    return;
  }
  if (is_hostile_path(path)) {
    log::warn(kTarget, "Bundle: chemin hostile rejeté: {}", path);
    return;
  }
  // The plan, not the archive, decides what may be staged, and it supplies the size and digest the
  // entry must have.
  const auto planned = wanted.find(path);
  if (planned == wanted.end()) {
    log::warn(kTarget, "Bundle: entrée hors manifeste rejetée: {}", path);
    return;
  }
  auto destination = resolve_under_root(staging, path);
  if (!destination) {
    log::warn(kTarget, "Bundle: chemin rejeté ({}): {}", path, destination.error().text());
    return;
  }
  const std::optional<stdfs::path> folder = fs::parent_of(*destination);
  if (folder) {
    if (auto made = fs::create_dir_all(*folder); !made) {
      log::warn(kTarget, "Bundle: dossier parent impossible pour {}: {}", path, made.error().text());
      return;
    }
  }
  const std::optional<std::string> name = fs::file_name_utf8(*destination);
  // The temporary file sits in the destination's own folder, so the rename stays within one folder
  // and the final name never shows a half-written file. "mods/a.jar" is first written as
  // "mods/a.jar.bundletmp".
  const stdfs::path tmp =
      (folder ? *folder : stdfs::path()) / ((name ? *name : std::string("entry")) + ".bundletmp");

  auto outcome = extract_entry_to_disk(tar.data(), tmp, planned->second.size);
  if (!outcome) {
    log::warn(kTarget, "Bundle: lecture/écriture échouée pour {} — fichier jeté: {}", path,
              outcome.error().text());
    remove_quietly(tmp);
    return;
  }
  // Null means the entry held more or fewer bytes than planned; read and write errors were handled
  // above.
  const std::string* digest = std::get_if<std::string>(&*outcome);
  if (!digest) {
    log::warn(kTarget, "Bundle: taille inattendue pour {} — fichier jeté (per-file reprendra).", path);
    remove_quietly(tmp);
    return;
  }
  // The computed digest is lower-case hex and the comparison is exact, so the plan's digests must
  // be lower-case too.
  if (*digest != planned->second.sha256) {
    log::warn(kTarget, "Bundle: SHA-256 non conforme pour {} — fichier jeté (per-file reprendra).", path);
    remove_quietly(tmp);
    return;
  }
  // Replaces an existing file of that name in one step.
  if (::rename(tmp.c_str(), destination->c_str()) != 0) {
    log::warn(kTarget, "Bundle: rename impossible pour {} — per-file reprendra: {}", path,
              last_os_error_text());
    remove_quietly(tmp);
    return;
  }
  const std::uint64_t size = planned->second.size;
  staged.bytes = saturating_add(staged.bytes, size);
  staged.paths.insert(path);
  // Sent once per file, after it is in place, with received equal to total; the planned size is
  // the true one, since extraction checked it.
  send_progress(progress, TransferProgress{path, size, size, 0.0});
}

}  // namespace

// Bounds the decompressed stream by the planned sizes, an allowance per file and a fixed slack.
// Two files of 1000 and 2000 bytes give 3000 + 2048 + 16777216 = 16782264 bytes.
std::uint64_t bundle_decompression_budget(const WantedMap& wanted) {
  std::uint64_t sizes = 0;
  for (const auto& [path, file] : wanted) sizes = saturating_add(sizes, file.size);
  const std::uint64_t per_file = saturating_mul(kBudgetPerFile, wanted.size());
  return saturating_add(saturating_add(sizes, per_file), kBudgetSlack);
}

// Passes reads on until the budget is spent. With 100 bytes left, a 65536-byte request is cut to
// 100. At zero, the next non-empty read fails without asking the inner reader, so a stream that
// uses the budget exactly fails even if it ends there.
Result<std::size_t> CappedReader::read(std::span<char> out) {
  if (out.empty()) return 0;
  if (left_ == 0) return fail(kBudgetExhausted);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
  const std::size_t n = OV_TRY(inner_.read(out.first(want)));
  left_ -= n;
  return n;
}

// Copies the current entry to `tmp` while hashing it. The answer is an error for a failed read or
// write, NoDigest for a wrong length, or the hex digest. The digest is not compared here, and
// `tmp` is left behind in every case: the caller renames or removes it.
Result<EntryOutcome> extract_entry_to_disk(archive::ByteReader& data, const stdfs::path& tmp,
                                           std::uint64_t expected_size) {
  auto fd = create_fresh_file(tmp);
  if (!fd) return fail("create " + tmp.string() + ": " + fd.error().text());

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), sha256_md(), nullptr) != 1) return fail("SHA-256 unavailable");

  std::vector<char> buffer(kEntryBuffer);
  std::uint64_t length = 0;
  for (;;) {
    auto got = data.read(buffer);
    if (!got) return fail("read entry: " + got.error().text());
    if (*got == 0) break;
    length += *got;
    // Tested before the write, so the file never grows past the planned size. A planned size of 10
    // and a first read of 500 bytes ends here with nothing written.
    if (length > expected_size) return EntryOutcome(NoDigest{});
    EVP_DigestUpdate(ctx.get(), buffer.data(), *got);
    if (auto written = write_all(fd->get(), buffer.data(), *got); !written) {
      return fail("write " + tmp.string() + ": " + written.error().text());
    }
  }
  // More bytes than planned ended the loop above, so this catches an entry that stopped short.
  if (length != expected_size) return EntryOutcome(NoDigest{});
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &digest_len);
  return EntryOutcome(text::to_hex_lower(digest, digest_len));
}

// Takes its arguments by value because it runs as a pool task and must own what it uses. It does
// not throw for a bad archive: it logs and returns what was staged up to then, which may be
// nothing.
StagedBundle extract_bundle_blocking(stdfs::path archive_path, stdfs::path staging, WantedMap wanted,
                                     ProgressSender progress) {
  StagedBundle staged;
  auto file = archive::FileReader::open(archive_path);
  if (!file) {
    log::warn(kTarget, "Bundle: réouverture de l'archive impossible: {}", file.error().text());
    return staged;
  }
  archive::GzipReader gzip(**file);
  // The budget sits between gzip and tar, so it counts all decompressed bytes: headers, padding
  // and refused entries as well as wanted files.
  CappedReader capped(gzip, bundle_decompression_budget(wanted));
  archive::TarReader tar(capped);
  for (;;) {
    // An error here leaves no reliable position for the next header, so the walk ends. Files
    // staged earlier passed their own digest check and are kept.
    auto entry = tar.next();
    if (!entry) {
      log::warn(kTarget, "Bundle: flux tar interrompu — fichiers déjà vérifiés conservés: {}",
                entry.error().text());
      break;
    }
    if (!*entry) {
      // The walk ends at the end marker; the stream is read to its end, within the budget, so that the gzip
      // trailer is checked. Files verified so far stay staged either way.
      if (Status drained = drain(capped); !drained) {
        log::warn(kTarget, "Bundle: flux tar interrompu — fichiers déjà vérifiés conservés: {}",
                  drained.error().text());
      }
      break;
    }
    stage_entry(tar, **entry, staging, wanted, progress, staged);
  }
  return staged;
}

namespace {

// The bundle's URL on the manifest's origin, refused unless it names a trusted maker host.
std::optional<http::Url> bundle_request_url(const std::string& base_url, const std::string& from,
                                            const std::string& platform) {
  // Only the origin of the base URL is used; its path plays no part in the request.
  std::string origin = http::url_origin(base_url);
  if (origin.empty()) return std::nullopt;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  const std::string url_text = bundle_url(origin, from, platform);

  auto url = http::Url::parse(url_text);
  // The host is tested on the parsed URL, the same object that is then sent, and not on the text
  // it was built from.
  if (!url || !http::is_allowed_https_url(*url, http::trusted_hosts(), http::kMakerHostCount)) {
    log::warn(kTarget, "Bundle refusé (hôte hors whitelist): {}", url_text);
    return std::nullopt;
  }
  return std::move(*url);
}

// What the callbacks of the bundle's request saw; an early stop of theirs is not a network failure.
struct BundleExchange {
  enum class Stop { None, Status, TooBig, CreateFailed, StreamCap, WriteFailed };
  // Set by the callback that ends the request and read first by archive_complete; None means that
  // the callbacks had no objection.
  Stop stop = Stop::None;
  int status = 0;
  // Filled only for TooBig, for the log line.
  std::uint64_t announced = 0;
  std::string error;
  // Engaged once the head was accepted and the file created, so its presence also tells whether
  // there is anything to remove.
  std::optional<ArchiveWriter> writer;
  // Compressed bytes received, including a piece that went over the cap and was not written.
  std::uint64_t total = 0;
};

// The callbacks' own error: what they saw is in the exchange.
constexpr const char* kStopped = "bundle: stopped";

// Streams a 2xx body other than 204 into a fresh file at `archive_path`, within the compressed cap.
http::Request bundle_request(BundleExchange& ex, const stdfs::path& archive_path,
                             const detail::BundleLimits& limits, const std::atomic<bool>* stop) {
  using Stop = BundleExchange::Stop;
  http::Request request;
  request.stop = stop;
  // The callbacks hold references to the exchange, the path and the limits, so all three must
  // outlive the request.
  request.on_head = [&ex, &archive_path, &limits](const http::ResponseHead& head) -> Status {
    ex.status = head.status;
    // 204 is a success status but carries no body, so there would be no archive to read.
    if (head.status == 204 || head.status < 200 || head.status > 299) {
      ex.stop = Stop::Status;
      return fail(kStopped);
    }
    // An announced length over the cap is refused before any file is created. The header may be
    // absent, so on_body counts the bytes as well.
    if (const auto length = head.content_length(); length && *length > limits.max_compressed) {
      ex.stop = Stop::TooBig;
      ex.announced = *length;
      return fail(kStopped);
    }
    auto fd = create_fresh_file(archive_path);
    if (!fd) {
      ex.stop = Stop::CreateFailed;
      ex.error = fd.error().text();
      return fail(kStopped);
    }
    ex.writer.emplace(std::move(*fd));
    return {};
  };
  request.on_body = [&ex, &limits](std::string_view piece) -> Status {
    // Counted before the write, so the piece that crosses the cap never reaches the buffer or the
    // disk.
    ex.total = saturating_add(ex.total, piece.size());
    if (ex.total > limits.max_compressed) {
      ex.stop = Stop::StreamCap;
      return fail(kStopped);
    }
    if (auto written = ex.writer->write(piece); !written) {
      ex.stop = Stop::WriteFailed;
      ex.error = written.error().text();
      return fail(kStopped);
    }
    return {};
  };
  return request;
}

// True when the whole archive is on disk, flushed and closed. Otherwise logs why the download ended and
// removes what was written of it.
bool archive_complete(BundleExchange& ex, const http::HttpResult<http::Response>& response,
                      const stdfs::path& archive_path, const detail::BundleLimits& limits) {
  using Stop = BundleExchange::Stop;
  // Needed only once a writer exists; the stops that happen before the file is created return
  // without it.
  const auto drop_archive = [&] {
    if (ex.writer) ex.writer->close();
    remove_quietly(archive_path);
  };
  // The callbacks' own stops come first, because the error they return is the same fixed text for
  // each and the real reason is in the exchange.
  switch (ex.stop) {
    case Stop::Status:
      if (ex.status == 204) {
        log::info(kTarget, "Bundle 204 (delta vide) — fallback per-file.");
      } else if (ex.status == 404) {
        log::info(kTarget, "Bundle 404 — fallback per-file (fail-soft).");
      } else {
        log::warn(kTarget, "Bundle HTTP {} — fallback per-file (fail-soft).", http::status_text(ex.status));
      }
      return false;
    case Stop::TooBig:
      log::warn(kTarget, "Bundle trop gros ({} octets > cap {}) — fallback per-file.", ex.announced,
                limits.max_compressed);
      return false;
    case Stop::CreateFailed:
      log::warn(kTarget, "Bundle: création du fichier temporaire impossible — fallback: {}", ex.error);
      return false;
    case Stop::StreamCap:
      log::warn(kTarget, "Bundle: cap {} octets dépassé en cours de flux — fallback per-file.",
                limits.max_compressed);
      drop_archive();
      return false;
    case Stop::WriteFailed:
      log::warn(kTarget, "Bundle: écriture temporaire échouée — fallback per-file: {}", ex.error);
      drop_archive();
      return false;
    case Stop::None:
      break;
  }
  if (!response) {
    // Without a writer the request failed before a body could be stored; with one, the stream
    // broke off and a partial archive is on disk.
    if (!ex.writer) {
      log::warn(kTarget, "Bundle indisponible (réseau) — fallback per-file: {}",
                http::failure_text(response.error()));
    } else {
      log::warn(kTarget, "Bundle: flux interrompu — fallback per-file: {}",
                http::failure_text(response.error()));
      drop_archive();
    }
    return false;
  }
  if (!ex.writer) {
    // A 2xx head always reaches on_head; this is only a guard.
    log::warn(kTarget, "Bundle indisponible (réseau) — fallback per-file: {}", "no response head");
    return false;
  }
  // Up to 256 KiB may still be in memory, so a finished response does not yet mean a whole file. A
  // full disk may first show up here.
  if (auto flushed = ex.writer->flush(); !flushed) {
    log::warn(kTarget, "Bundle: flush temporaire échoué — fallback per-file: {}", flushed.error().text());
    drop_archive();
    return false;
  }
  // Closed before the extraction task opens the archive again by its path.
  ex.writer->close();
  return true;
}

// Extracts the archive on `blocking` and waits for it; the archive is removed whatever happens. Nothing when
// the task ended without an answer or staged no file.
std::optional<StagedBundle> stage_archive(runtime::WorkerPool& blocking, const stdfs::path& archive_path,
                                          const stdfs::path& staging, WantedMap wanted,
                                          const ProgressSender& progress) {
  std::optional<StagedBundle> staged;
  std::string interrupted;
  try {
    // The task gets its own copies of the paths and the sender and takes over the plan; `mutable`
    // lets it move them on into the extraction.
    auto job = blocking.submit(
        [archive = archive_path, root = staging, wanted = std::move(wanted), sender = progress]() mutable {
          return extract_bundle_blocking(std::move(archive), std::move(root), std::move(wanted),
                                         std::move(sender));
        });
    staged = job.get();
  } catch (const std::exception& e) {
    interrupted = std::string("task panicked: ") + e.what();
  } catch (...) {
    interrupted = "task panicked";
  }
  // Both catches fall through to this line, so the archive goes after a failed task as well as
  // after a finished one, and not while the task still reads it.
  remove_quietly(archive_path);
  if (!staged) {
    log::warn(kTarget, "Bundle: tâche d'extraction interrompue — fallback per-file: {}", interrupted);
    return std::nullopt;
  }
  // An empty result becomes nullopt, so a caller that gets a bundle can count on at least one
  // staged file.
  if (staged->paths.empty()) {
    log::info(kTarget, "Bundle: aucun fichier exploitable — fallback per-file complet.");
    return std::nullopt;
  }
  log::info(kTarget, "Bundle: {} fichier(s) vérifié(s) et stagé(s) ({} octets).", staged->paths.size(),
            staged->bytes);
  return staged;
}

}  // namespace

namespace detail {

std::optional<StagedBundle> fetch_and_stage_bundle(runtime::WorkerPool& blocking, const std::string& base_url,
                                                   const std::string& from, const std::string& platform,
                                                   const stdfs::path& staging, WantedMap wanted,
                                                   ProgressSender progress, const BundleLimits& limits,
                                                   const std::atomic<bool>* stop) {
  // With no file wanted or a blank `from`, nothing is requested and no file is touched.
  if (wanted.empty() || text::trim(from).empty()) return std::nullopt;
  const std::optional<http::Url> url = bundle_request_url(base_url, from, platform);
  if (!url) return std::nullopt;
  auto client = http::build_http_client();
  if (!client) {
    log::warn(kTarget, "Bundle: client HTTP indisponible — fallback per-file: {}", client.error().text());
    return std::nullopt;
  }

  // The archive lies in the staging folder itself, so that folder must exist already: nothing here
  // creates it before the body arrives.
  const stdfs::path archive_path = staging / kBundleArchiveName;
  // Declared before the request and alive until after archive_complete, as the callbacks write
  // into it during send.
  BundleExchange ex;
  const auto response = (*client)->send(*url, bundle_request(ex, archive_path, limits, stop));
  if (!archive_complete(ex, response, archive_path, limits)) return std::nullopt;
  log::info(kTarget, "Bundle téléchargé: {} octets compressés — extraction stricte.", ex.total);
  return stage_archive(blocking, archive_path, staging, std::move(wanted), progress);
}

}  // namespace detail

// Runs the fetch with the default limits; the overload in `detail` takes them as an argument.
std::optional<StagedBundle> fetch_and_stage_bundle(runtime::WorkerPool& blocking, const std::string& base_url,
                                                   const std::string& from, const std::string& platform,
                                                   const stdfs::path& staging, WantedMap wanted,
                                                   ProgressSender progress, const std::atomic<bool>* stop) {
  return detail::fetch_and_stage_bundle(blocking, base_url, from, platform, staging, std::move(wanted),
                                        std::move(progress), detail::BundleLimits{}, stop);
}

}  // namespace ov::transfer
