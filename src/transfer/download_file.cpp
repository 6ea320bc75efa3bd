/*
 * Downloads one planned file into a temporary file, checks its length and SHA-256, then renames it
 * to its destination. An empty file needs no request, a small one takes a single request retried
 * from byte 0, and a larger one is split into ranges fetched in parallel by tasks that resume
 * where they were cut. All network paths go through one range fetcher and end in the same
 * verify-and-rename step. Disk-full errors and a requested stop end the work early, while other
 * failures generally use up attempts.
 */
#include "transfer/download_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "files/file_hash.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "transfer/paths.hpp"

namespace ov::transfer {

namespace stdfs = std::filesystem;

namespace {

// Floor in seconds for the divisor of a speed, so a body that arrives within one clock tick does
// not divide by zero: 1000 bytes in 0 s is reported as 1,000,000 bytes per second.
constexpr double kMinElapsed = 0.001;
constexpr const char* kPoolClosed = "semaphore closed";

// Doubles from 500 ms: attempt 1 waits 500 ms, 2 waits 1000 ms, 3 waits 2000 ms. `attempt` must be
// at least 1, since 0 would shift by -1; the loops therefore skip the wait on their first pass.
runtime::Clock::duration backoff(int attempt) {
  return std::chrono::milliseconds(500) * (1 << (attempt - 1));
}

// Never a folder: unlink(2) refuses those, where std::filesystem::remove would take an empty one.
void remove_tmp(const stdfs::path& tmp) {
  (void)::unlink(tmp.c_str());
}

// An exhausted user quota counts as a full disk too, because a retry meets the same limit.
bool no_room(int errnum) {
  return errnum == ENOSPC || errnum == EDQUOT;
}

// A step on the temporary file that failed, as `text`. Without room on the disk (no block or no inode left),
// asking again cannot help: the file ends at once with the space text.
Error tmp_failure(const PlanEntry& entry, std::string text, int errnum) {
  if (!no_room(errnum)) return Error(std::move(text));
  // The retry loops test the kind, not the text. Rebuilding this error from its text alone would
  // lose the kind, and the loops would then ask again.
  return Error(fmt::format("Espace disque insuffisant : impossible d'écrire {} ({})", entry.path, text),
               ErrorKind::DiskFull);
}

#ifdef OV_TEST_PROFILE
// The hook sits in a function-local static with no lock around its use, so a test must install it
// before downloads start and leave it alone while they run.
DownloadWriteHook& download_write_hook() {
  static DownloadWriteHook hook;
  return hook;
}

DownloadOpenHook& download_open_hook() {
  static DownloadOpenHook hook;
  return hook;
}
#endif

// open(2) of a temporary file for writing, or the test hook's refusal.
int open_tmp(const stdfs::path& tmp, int flags) {
#ifdef OV_TEST_PROFILE
  if (const DownloadOpenHook& hook = download_open_hook()) {
    // A hook result of 0 lets the real open(2) go ahead; another value is taken as the errno of a
    // refused open.
    if (const int refused = hook(tmp); refused != 0) {
      errno = refused;
      return -1;
    }
  }
#endif
  // The mode is 0666 less the process umask. The later rename keeps it, so this also sets the
  // permissions of the finished file.
  return ::open(tmp.c_str(), flags, 0666);
}

// Each attempt writes a file of its own: the name removed, then created exclusively, so no other task, no
// file left at the name and no link planted there is ever written through.
Status create_fresh_tmp(const stdfs::path& tmp, const PlanEntry& entry) {
  remove_tmp(tmp);
  fs::UniqueFd fd(open_tmp(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // Saved at once, because building the message makes further calls that may change errno.
    const int errnum = errno;
    return fail(tmp_failure(entry, "open " + fs::path_to_lossy(tmp) + ": " + os_error_text(errnum), errnum));
  }
  // The descriptor closes here and only the empty file remains at the name. http_get_range opens
  // that file again for each request, without O_EXCL, so that several chunks can share it.
  return {};
}

std::string missing_digest_text(const PlanEntry& entry) {
  return "SHA-256 manquant pour " + entry.path + " — téléchargement refusé (intégrité non vérifiable).";
}

std::string failed_after_text(const PlanEntry& entry, const std::string& last_error) {
  return fmt::format("{} failed after {} retries: {}", entry.path, kAttempts, last_error);
}

std::string invalid_after_text(const std::string& verify_error) {
  return fmt::format("SHA-256 invalide après {} tentative(s): {}", kAttempts, verify_error);
}

// A write that failed; the space text names the temporary file.
Error write_failure(const char* step, const PlanEntry& entry, const stdfs::path& tmp, int errnum) {
  if (no_room(errnum)) {
    return tmp_failure(entry, fmt::format("write {}: {}", fs::path_to_lossy(tmp), os_error_text(errnum)),
                       errnum);
  }
  return Error(fmt::format("{} {}: {}", step, entry.path, os_error_text(errnum)));
}

// write(2) of `data` at `offset`, the file's position, or what the test hook makes of it.
ssize_t write_at(int fd, std::string_view data, [[maybe_unused]] const stdfs::path& tmp,
                 [[maybe_unused]] std::uint64_t offset) {
#ifdef OV_TEST_PROFILE
  if (const DownloadWriteHook& hook = download_write_hook()) {
    const long taken = hook(tmp, offset, data.size());
    // A negative result is an errno with its sign flipped. A positive one caps the bytes passed
    // on: 10 for a 4096-byte piece writes the first 10, and write_all then comes back with the
    // remaining 4086, as after a real short write.
    if (taken < 0) {
      errno = static_cast<int>(-taken);
      return -1;
    }
    data = data.substr(0, static_cast<std::size_t>(taken));
  }
#endif
  return ::write(fd, data.data(), data.size());
}

// A body's pieces gathered into large writes: a TLS record of a few KiB per write(2) costs more in calls than
// the copy into the buffer. Only what reached the file counts as written; after a failure errno tells why.
class PieceWriter {
 public:
  // The buffer is no larger than the range: a 1000-byte range gets 1000 bytes, a 10 MiB one gets
  // 262,144. `tmp` is kept by reference and must outlive the writer.
  PieceWriter(const stdfs::path& tmp, std::uint64_t expected)
      : tmp_(tmp), capacity_(static_cast<std::size_t>(std::min<std::uint64_t>(expected, kWriteBuffer))) {}

  // Called once the response head is accepted, so a refused request reserves no buffer. `fd` stays
  // owned by the caller and must already be positioned at `start`.
  void open(int fd, std::uint64_t start) {
    fd_ = fd;
    start_ = start;
    pending_.reserve(capacity_);
  }

  bool add(std::string_view piece) {
    // Buffered bytes go out before a piece that does not fit beside them, which keeps the file in
    // stream order. With 200,000 bytes pending and a capacity of 262,144, a 100,000-byte piece
    // first flushes the 200,000 and is then buffered itself.
    if (pending_.size() + piece.size() > capacity_ && !flush()) return false;
    // Such a piece skips the buffer. Nothing can be pending at this point, since any pending byte
    // would have made the sum exceed the capacity and forced the flush above.
    if (piece.size() >= capacity_) return write_all(piece);
    pending_.append(piece);
    return true;
  }

  bool flush() {
    const bool ok = write_all(pending_);
    // Cleared after a failure too. The unwritten bytes are dropped and left out of on_disk(), so a
    // second flush does not repeat the part that did reach the file, and the resumed request
    // fetches the rest.
    pending_.clear();
    return ok;
  }

  std::uint64_t on_disk() const { return on_disk_; }

 private:
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = write_at(fd_, data, tmp_, start_ + on_disk_);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      // write(2) may take only part of the data. Advancing by `n` and counting it at once keeps
      // on_disk_ exact even when a later pass of the loop fails.
      data.remove_prefix(static_cast<std::size_t>(n));
      on_disk_ += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  static constexpr std::uint64_t kWriteBuffer = 262'144;
  const stdfs::path& tmp_;
  const std::size_t capacity_;
  int fd_ = -1;
  std::uint64_t start_ = 0;
  std::string pending_;
  std::uint64_t on_disk_ = 0;
};

// Makes a zero-byte file without any request or progress message. The digest is still checked, so
// the plan must carry the SHA-256 of empty content. There is no retry.
Status empty_file(const stdfs::path& tmp, const stdfs::path& destination, const PlanEntry& entry) {
  if (entry.sha256.empty()) return fail(missing_digest_text(entry));
  // Removed first and created exclusively: a link planted at the name cannot carry the write elsewhere.
  remove_tmp(tmp);
  fs::UniqueFd fd(open_tmp(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int errnum = errno;
    return fail(tmp_failure(
        entry, "creation fichier vide " + fs::path_to_lossy(tmp) + ": " + os_error_text(errnum), errnum));
  }
  fd.reset();
  if (Status v = verify_and_commit_file(tmp, destination, entry.sha256, 0); !v) {
    remove_tmp(tmp);
    return v;
  }
  return {};
}

// Each attempt starts again from byte 0 in a new temporary file; what an earlier attempt wrote is
// thrown away. Transfer and verification failures share the same kAttempts budget.
Status single_request(const stdfs::path& tmp, const stdfs::path& destination, const PlanEntry& entry,
                      const ProgressSender& progress, const TransferContext& context) {
  std::string last_error;
  for (int k = 0; k < kAttempts; ++k) {
    if (k > 0) context.clock->sleep_for(backoff(k));
    // Checked after the wait, so a stop requested during the backoff is seen before another
    // request goes out.
    if (stop_requested(context.stop)) {
      remove_tmp(tmp);
      return fail(kTransferStopped);
    }
    if (Status created = create_fresh_tmp(tmp, entry); !created) {
      if (created.error().kind == ErrorKind::DiskFull) return created;
      last_error = created.error().text();
      continue;
    }
    std::atomic<std::uint64_t> shared{0};
    std::uint64_t written = 0;
    auto permit = context.requests->acquire();
    if (!permit) return fail(std::string("Semaphore: ") + kPoolClosed);
    Status got = http_get_range(tmp, 0, entry.size, *context.client, entry, progress, shared, written, k,
                                *context.clock, context.stop);
    // Given back before hashing and before the next backoff, so neither holds a request slot that
    // another transfer could use.
    permit->release();
    // A stop counts only when the request failed: a body that arrived whole is still verified and
    // committed.
    if (!got && stop_requested(context.stop)) {
      remove_tmp(tmp);
      return fail(kTransferStopped);
    }
    if (!got && got.error().kind == ErrorKind::DiskFull) {
      remove_tmp(tmp);
      return got;
    }
    if (!got) {
      last_error = got.error().text();
      continue;
    }
    if (entry.sha256.empty()) {
      remove_tmp(tmp);
      return fail(missing_digest_text(entry));
    }
    Status verified = verify_and_commit_file(tmp, destination, entry.sha256, entry.size);
    if (verified) return {};
    remove_tmp(tmp);
    // Only a digest or commit failure on the last attempt gets this text. If an earlier attempt
    // failed verification and the last one failed in transfer, the loop ends with the general
    // message below.
    if (k == kAttempts - 1) return fail(invalid_after_text(verified.error().text()));
    last_error = verified.error().text();
  }
  remove_tmp(tmp);
  return fail(failed_after_text(entry, last_error));
}

// Two levels of retry work here. download_chunk_task retries and resumes its own range, so a chunk
// that still fails ends the file. This loop repeats only when the assembled file fails
// verification, and then fetches every range again, because a wrong digest does not tell which
// range is bad.
Status chunked(const stdfs::path& tmp, const stdfs::path& destination, const PlanEntry& entry,
               std::optional<std::uint32_t> concurrency, const ProgressSender& progress,
               const TransferContext& context) {
  const std::vector<ByteRange> ranges = chunk_ranges(entry.size, concurrency);
  std::string last_error;
  for (int k = 0; k < kAttempts; ++k) {
    if (k > 0) context.clock->sleep_for(backoff(k));
    if (stop_requested(context.stop)) {
      remove_tmp(tmp);
      return fail(kTransferStopped);
    }
    if (Status created = create_fresh_tmp(tmp, entry); !created) {
      if (created.error().kind == ErrorKind::DiskFull) return created;
      return fail(failed_after_text(entry, created.error().text()));
    }
    // A new counter for each pass, since every range starts over. The tasks hold it through a
    // shared pointer and copy their other inputs, so they do not depend on this loop's locals.
    auto shared = std::make_shared<std::atomic<std::uint64_t>>(0);
    const runtime::Clock::time_point began = context.clock->now();

    std::vector<std::future<Status>> chunks;
    chunks.reserve(ranges.size());
    for (const ByteRange& r : ranges) {
      try {
        chunks.push_back(context.chunk_tasks->submit([entry, tmp, progress, shared, r, context]() -> Status {
          return download_chunk_task(entry, tmp, progress, *shared, r.start, r.end, context);
        }));
      } catch (const std::exception&) {
        // A refused submit becomes a future that already holds the exception. Letting it escape
        // would leave this function while earlier chunks were still writing to the temporary file.
        std::promise<Status> never_started;
        never_started.set_exception(std::current_exception());
        chunks.push_back(never_started.get_future());
      }
    }
    // Every chunk ends before the file decides, also when an early one failed; the last failure is reported,
    // a full disk before any other.
    std::optional<Error> failure;
    const auto keep = [&failure](Error e) {
      // Once a DiskFull is held nothing replaces it. With a timeout, then a full disk, then
      // another timeout, the full disk is reported.
      if (!failure || failure->kind != ErrorKind::DiskFull) failure = std::move(e);
    };
    for (auto& chunk : chunks) {
      try {
        // get() waits for the task and rethrows what it threw, including the exception stored for
        // a chunk that was not submitted.
        if (Status s = chunk.get(); !s) keep(std::move(s).error());
      } catch (...) {
        keep(Error("chunk task panicked"));
      }
    }
    if (failure) {
      // Removing the file is right only now that no chunk is running: http_get_range opens with
      // O_CREAT, so a late chunk would create the name again.
      remove_tmp(tmp);
      if (stop_requested(context.stop)) return fail(kTransferStopped);
      if (failure->kind == ErrorKind::DiskFull) return fail(std::move(*failure));
      return fail(failed_after_text(entry, failure->text()));
    }
    // The chunks' messages can arrive out of order (each adds its piece, then sends): the file's last one says
    // it is whole.
    const double seconds = std::chrono::duration<double>(context.clock->now() - began).count();
    send_progress(progress, TransferProgress{entry.path, entry.size, entry.size,
                                             static_cast<double>(entry.size) / std::max(seconds, kMinElapsed)});
    if (entry.sha256.empty()) {
      remove_tmp(tmp);
      return fail(missing_digest_text(entry));
    }
    Status verified = verify_and_commit_file(tmp, destination, entry.sha256, entry.size);
    if (verified) return {};
    remove_tmp(tmp);
    last_error = verified.error().text();
  }
  return fail(invalid_after_text(last_error));
}

}  // namespace

// Splits [0, size) into adjacent half-open ranges in ascending order, with no gap or overlap. Size
// 0 gives none.
std::vector<ByteRange> chunk_ranges(std::uint64_t size, std::optional<std::uint32_t> concurrency) {
  std::uint64_t n = size > kEightChunksAbove ? 8 : 4;
  // The caller can lower the count but not raise it: from 4, a concurrency of 2 gives 2 and 20
  // still gives 4. Zero means not set, which also avoids a division by zero below.
  if (concurrency && *concurrency != 0) n = std::min<std::uint64_t>(n, *concurrency);
  // The division rounds down, so a remainder becomes one more short range: 100,000,003 bytes over
  // 4 gives four ranges of 25,000,000 and one of 3, provided kMinChunk is no larger than that.
  // When kMinChunk is the larger value, there are fewer ranges than `n`.
  const std::uint64_t c = std::max(size / n, kMinChunk);
  std::vector<ByteRange> ranges;
  for (std::uint64_t start = 0; start < size; start += c)
    ranges.push_back({start, std::min(start + c, size)});
  return ranges;
}

// Fetches [start, end) into the same offsets of `tmp` with one request and no retry. `written` is
// set on failure as well and counts the contiguous bytes from `start` that reached the file, which
// is what lets a caller resume.
Status http_get_range(const stdfs::path& tmp, std::uint64_t start, std::uint64_t end,
                      const http::Client& client, const PlanEntry& entry, const ProgressSender& progress,
                      std::atomic<std::uint64_t>& shared, std::uint64_t& written, int attempt,
                      runtime::Clock& clock, const std::atomic<bool>* stop) {
  written = 0;
  // Also reached on a resume when the last byte was written but the request still ended in error:
  // nothing is left to ask for, so the chunk is complete.
  if (start >= end) return {};
  // HTTP ranges include their last byte while `end` is exclusive: start 0 and end 100 ask for
  // bytes=0-99.
  const std::string range = fmt::format("bytes={}-{}", start, end - 1);
  const std::string where = entry.path + " [" + range + "]";
  auto url = http::Url::parse(entry.url);
  if (!url) return fail(fmt::format("GET {} (attempt {}): {}", where, attempt + 1, url.error().text()));

  fs::UniqueFd fd;
  std::uint64_t expected = end - start;
  PieceWriter writer(tmp, expected);
  std::uint64_t received = 0;
  runtime::Clock::time_point began = clock.now();

  http::Request request;
  request.stop = stop;
  request.headers.push_back({"range", range});
  request.on_head = [&](const http::ResponseHead& head) -> Status {
    if (head.status == 200) {
      // A 200 carries the file from its first byte, so writing it at a later offset would put the
      // wrong bytes there. It is accepted only for a range starting at 0, and the length checks
      // still refuse a body longer than that range.
      if (start != 0) return fail("le serveur ignore l'en-tête Range pour " + where);
      expected = end;
    } else if (head.status != 206) {
      return fail(fmt::format("HTTP {} for {}", head.status, where));
    }
    // Checked before the file is opened, so a wrong length writes nothing. A response without a
    // length passes here and is held to the count by on_body and by the final comparison.
    if (const auto announced = head.content_length(); announced && *announced != expected) {
      return fail(
          fmt::format("Content-Length invalide pour {}: attendu {}, reçu {}", where, expected, *announced));
    }
    // Restarted at the head, so the reported speed leaves out the time spent connecting and
    // waiting for the server.
    began = clock.now();
    // Never truncated (the other chunks write the same file) and never through a link planted at the name.
    fd.reset(open_tmp(tmp, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      const int errnum = errno;
      return fail(
          tmp_failure(entry, "open " + fs::path_to_lossy(tmp) + ": " + os_error_text(errnum), errnum));
    }
    // Each request has its own descriptor and therefore its own position, which lets chunks write
    // to one file in parallel. Seeking past the current end is allowed; the gap reads as zeros
    // until the other chunks fill it.
    if (::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0) {
      const std::string why = last_os_error_text();
      return fail(fmt::format("seek {}@{}: {}", fs::path_to_lossy(tmp), start, why));
    }
    writer.open(fd.get(), start);
    return {};
  };
  request.on_body = [&](std::string_view piece) -> Status {
    // Tested before anything is written, so an overlong body cannot spill into the range of the
    // next chunk.
    if (received + piece.size() > expected)
      return fail("réponse plus longue que la plage demandée pour " + where);
    if (!writer.add(piece)) return fail(write_failure("write", entry, tmp, errno));
    received += piece.size();
    const std::uint64_t so_far = shared.fetch_add(piece.size()) + piece.size();
    const double seconds = std::chrono::duration<double>(clock.now() - began).count();
    // The byte count covers the whole file but the speed covers this request only. Bytes received
    // but not written are counted again when refetched, so the sum can pass the file size and is
    // capped.
    send_progress(progress, TransferProgress{entry.path, std::min(so_far, entry.size), entry.size,
                                             static_cast<double>(received) / std::max(seconds, kMinElapsed)});
    return {};
  };

  // The callbacks refer to this function's locals, so those must stay alive until send returns.
  auto response = client.send(*url, std::move(request));
  // What arrived goes to the file whatever ended the request, so a cut chunk resumes after it; bytes a failed
  // write could not place are not counted and are asked for again. A full disk ends the file whatever else
  // ended the request.
  std::optional<Error> flush_failure;
  if (fd && !writer.flush()) flush_failure = write_failure("flush", entry, tmp, errno);
  written = writer.on_disk();
  if (flush_failure && flush_failure->kind == ErrorKind::DiskFull) return fail(std::move(*flush_failure));
  if (!response) {
    const http::Failure& f = response.error();
    // An error raised by on_head or on_body is returned as it was, which keeps its DiskFull kind
    // visible to the callers.
    if (f.kind == http::Failure::Kind::Aborted && f.caller_error) return fail(*f.caller_error);
    if (f.head_received) return fail("stream " + where + ": " + http::failure_text(f));
    return fail(fmt::format("GET {} (attempt {}): {}", where, attempt + 1, http::failure_text(f)));
  }
  if (flush_failure) return fail(std::move(*flush_failure));
  // Catches a response that ended without error but short, for instance one that announced no
  // length.
  if (written != expected) {
    return fail(fmt::format("Incomplete chunk for {}: wrote {} / {}", entry.path, written, expected));
  }
  return {};
}

// Fetches one range, keeping what earlier attempts wrote. For [1000, 2000), an attempt cut after
// 300 bytes is followed by a request for bytes=1300-1999. Progress does not renew the budget:
// kAttempts covers the whole range. The temporary file is left for the caller to remove, since
// other chunks may still be using it.
Status download_chunk_task(const PlanEntry& entry, const stdfs::path& tmp, const ProgressSender& progress,
                           std::atomic<std::uint64_t>& shared, std::uint64_t start, std::uint64_t end,
                           const TransferContext& context) {
  std::uint64_t done = 0;
  for (int k = 0; k < kAttempts; ++k) {
    if (k > 0) context.clock->sleep_for(backoff(k));
    if (stop_requested(context.stop)) return fail(kTransferStopped);
    auto permit = context.requests->acquire();
    if (!permit) return fail(std::string("Semaphore: ") + kPoolClosed);
    std::uint64_t written = 0;
    Status got = http_get_range(tmp, start + done, end, *context.client, entry, progress, shared, written, k,
                                *context.clock, context.stop);
    permit->release();
    // Added before the result is examined, because a failed request may have written bytes too.
    done += written;
    if (got) return {};
    if (stop_requested(context.stop)) return fail(kTransferStopped);
    if (got.error().kind == ErrorKind::DiskFull) return got;
    if (written > 0) {
      log::info(log::kTransfer, "{} [{}-{}]: coupure après {} octet(s), reprise à l'octet {}: {}", entry.path,
                start, end, written, start + done, got.error().text());
    }
    if (k == kAttempts - 1) return got;
  }
  return {};
}

// Resolves the destination before touching the disk, creates its parent folders, then picks the
// transfer by size. A failed resolution returns at once.
Status download_file_task(const stdfs::path& root, const PlanEntry& entry,
                          std::optional<std::uint32_t> concurrency, const ProgressSender& progress,
                          const TransferContext& context) {
  const stdfs::path destination = OV_TRY(context.destinations ? context.destinations->resolve(entry.path)
                                                               : resolve_destination(root, entry.path));
  if (const auto parent = fs::parent_of(destination)) {
    if (Status made = fs::create_dir_all(*parent); !made) {
      return fail("Creation dossier " + fs::path_to_lossy(*parent) + ": " + made.error().text());
    }
  }
  const stdfs::path tmp = OV_TRY(sibling_tmp_path(destination));
  if (entry.size == 0) return empty_file(tmp, destination, entry);
  if (entry.size <= kSingleRequestMax) return single_request(tmp, destination, entry, progress, context);
  return chunked(tmp, destination, entry, concurrency, progress, context);
}

// The checks run from cheap to costly: length, then digest, then the rename, so the destination
// name changes only after both match. On failure `tmp` stays in place and the caller removes it.
// Both paths must be on one filesystem, as rename(2) requires.
Status verify_and_commit_file(const stdfs::path& tmp, const stdfs::path& destination,
                              std::string_view expected_sha256, std::uint64_t expected_size) {
  struct stat st {};
  if (::stat(tmp.c_str(), &st) != 0) {
    const std::string why = last_os_error_text();
    return fail("metadata " + fs::path_to_lossy(tmp) + ": " + why);
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length != expected_size) {
    return fail(fmt::format("Taille invalide pour {}: attendu {}, obtenu {}", fs::path_to_lossy(tmp),
                            expected_size, length));
  }
  // The bytes hashed are those of the file at the name itself: a link there fails here, never verifies.
  fs::UniqueFd fd(::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const std::string why = last_os_error_text();
    return fail("open for verify " + fs::path_to_lossy(tmp) + ": " + why);
  }

  // One pass over the file in large reads.
  auto digest = sha256_fd_hex(fd.get());
  if (!digest) return fail("read verify: " + digest.error().text());
  fd.reset();
  const std::string& actual = *digest;
  // An exact text comparison, so the planned digest must use the same letter case as the computed
  // one.
  if (actual != expected_sha256) {
    return fail("SHA256 non conforme pour " + fs::path_to_lossy(tmp) + ": attendu " +
                std::string(expected_sha256) + ", obtenu " + actual);
  }
  // rename(2) replaces an existing destination in one step, so a reader of that name finds either
  // the old file or the complete new one.
  if (::rename(tmp.c_str(), destination.c_str()) != 0) {
    const std::string why = last_os_error_text();
    return fail("rename " + fs::path_to_lossy(tmp) + " -> " + fs::path_to_lossy(destination) + ": " + why);
  }
  return {};
}

#ifdef OV_TEST_PROFILE
void set_download_write_hook(DownloadWriteHook hook) {
  download_write_hook() = std::move(hook);
}

void set_download_open_hook(DownloadOpenHook hook) {
  download_open_hook() = std::move(hook);
}
#endif

}  // namespace ov::transfer
