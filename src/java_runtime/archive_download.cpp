/*
 * Fetches one provider's archive into a partial file, renames it and reports success only when its
 * SHA-256 matches. fetch_verified_java_archive runs the steps in order, and download_java_archive
 * does the transfer through two callbacks handed to the HTTP client. The head callback opens the
 * file and starts the timing; the body callback writes, measures the rate and sends progress
 * events. Both work on locals of download_java_archive captured by reference, so those must
 * outlive the send call. An error raised inside a callback is kept aside and returned with its own
 * text instead of the client's.
 */
#include "java_runtime/archive_download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <optional>
#include <system_error>

#include <fmt/core.h>

#include "files/file_hash.hpp"
#include "platform/fs/dirs.hpp"
#include "platform/fs/paths.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/http/client.hpp"
#include "platform/http/status.hpp"
#include "platform/log/log.hpp"
#include "platform/os_error.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace ov::java_runtime {

namespace {

namespace fsys = std::filesystem;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

const std::string kArchiveDownloadLog = log::module_target("java_runtime");

constexpr double kBytesPerMb = 9.5367431640625e-07;
constexpr std::size_t kMaxRedirects = 10;

void remove_quietly(const fsys::path& path) {
  std::error_code ec;
  fsys::remove(path, ec);
}

double seconds_between(runtime::Clock::time_point a, runtime::Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The bytes received at moments of the transfer, enough of them to know the average over the last window.
class RateWindow {
 public:
  RateWindow(runtime::Clock::duration window, std::uint64_t min_rate) : window_(window), min_rate_(min_rate) {}
  void start(runtime::Clock::time_point now) {
    samples_.clear();
    samples_.push_back({now, 0});
  }
  // False once a whole window has passed with fewer bytes than the rate asks for.
  bool keeps_up(runtime::Clock::time_point now, std::uint64_t received) {
    // A zero or negative window turns the check off, and so does a missing start().
    if (window_ <= runtime::Clock::duration::zero() || samples_.empty()) return true;
    // Samples lie at least 1/64 of the window apart, which keeps the queue near 64 entries however
    // many small pieces arrive. For a 300 s window that is one sample per 4.7 s at most.
    if (now - samples_.back().at >= window_ / 64) samples_.push_back({now, received});
    while (samples_.size() > 1 && now - samples_[1].at >= window_) samples_.pop_front();
    // The front is now the newest sample that is at least a full window old. If none is that old,
    // it is the one from start(), and the transfer is not judged yet.
    const Sample& from = samples_.front();
    if (now - from.at < window_) return true;
    const double seconds = std::chrono::duration<double>(now - from.at).count();
    // Uses the real time since the sample, which may exceed the window a little. At 65,536 bytes a
    // second over 300 s, at least 19,660,800 bytes must have arrived.
    return static_cast<double>(received - from.received) >= static_cast<double>(min_rate_) * seconds;
  }

 private:
  // `received` is the running total at that moment, not the size of one piece, so a difference of
  // two samples gives the bytes between them.
  struct Sample {
    runtime::Clock::time_point at;
    std::uint64_t received;
  };
  runtime::Clock::duration window_;
  std::uint64_t min_rate_;
  std::deque<Sample> samples_;
};

}  // namespace

Status java_vendor_redirects(const http::Url& target, const std::vector<std::string>& visited) {
  // A list of 10 visited entries passes and one of 11 is refused.
  if (visited.size() > kMaxRedirects) return fail("too many redirects");
  if (target.scheme() != "https") return fail("redirect to a non-https URL refused");
  return {};
}

std::string java_download_message(double percentage, std::uint64_t received, std::uint64_t total) {
  return fmt::format("Téléchargement Java {:.0f}% ({:.1f} MB / {:.1f} MB)", percentage,
                     static_cast<double>(received) * kBytesPerMb, static_cast<double>(total) * kBytesPerMb);
}

fsys::path java_archive_part_path(const fsys::path& archive) {
  fsys::path part = archive;
  // `jdk.zip` gives `jdk.part` and `jdk.tar.gz` gives `jdk.tar.part`. The folder stays the same,
  // so the later rename stays within it.
  part.replace_extension("part");
  return part;
}

Status download_java_archive(const ProgressEmitter& emit, const std::string& provider, const http::Url& url,
                             std::uint64_t size, const fsys::path& part, const DownloadLimits& limits) {
  JavaDownloadProgress connecting;
  connecting.total = size;
  connecting.status = "connecting";
  connecting.message = "Connexion à " + provider + "…";
  connecting.provider = provider;
  // An event that cannot be delivered ends the attempt before any request is sent.
  OV_TRY_VOID(emit(connecting));

  http::ClientConfig config;
  config.read_timeout = limits.stall;
  config.total_timeout = limits.total;
  config.redirect_policy = java_vendor_redirects;
  Result<std::shared_ptr<http::Client>> client = http::Client::create(std::move(config));
  if (!client) return fail("Failed to create download client: " + client.error().text());

  runtime::Clock& clock = *limits.clock;
  std::optional<Error> own_error;  // a failure of ours inside the transfer, returned as it is
  fs::UniqueFd fd;
  std::uint64_t transfer_total = size;
  std::uint64_t received = 0;
  runtime::Clock::time_point start{};
  runtime::Clock::time_point last_event{};
  RateWindow rate(limits.rate_window, limits.min_rate);
  const auto stop = [&](Error e) -> Status {
    // Copied before the move below empties `e`. The stored copy is what the caller gets, while the
    // returned one makes the callback fail.
    own_error = e;
    return fail(std::move(e));
  };

  http::Request request;
  request.on_head = [&](const http::ResponseHead& head) -> Status {
    // Tested before the file is opened, so an HTTP error reply never creates or truncates `part`.
    if (head.status < 200 || head.status > 299) {
      return stop(Error("Download failed (" + provider + "): HTTP " + http::status_text(head.status)));
    }
    // The declared length wins over the vendor's figure for percentages and remaining time.
    transfer_total = head.content_length().value_or(size);
    if (const std::optional<fsys::path> parent = fs::parent_of(part)) {
      if (Status made = fs::create_dir_all(*parent); !made) {
        return stop(Error("Cannot create download dir: " + made.error().text()));
      }
    }
    const int opened = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (opened < 0) return stop(Error("Cannot create temp file: " + os_error_text(errno)));
    fd.reset(opened);
    // Timing starts with the response head, so connecting and redirects do not lower the measured
    // speed.
    start = last_event = clock.now();
    rate.start(start);
    return {};
  };
  request.on_body = [&](std::string_view piece) -> Status {
    // The room left is compared with the piece, as adding the piece to `received` first could
    // overflow. With a limit of 100 and 90 received, a piece of 10 passes and one of 11 is refused
    // before any of it is written.
    if (piece.size() > limits.max_bytes - std::min(received, limits.max_bytes)) {
      return stop(Error(fmt::format("Download error ({}): archive de plus de {} octets refusée", provider,
                                    limits.max_bytes)));
    }
    if (Status wrote = write_all_bytes(fd.get(), piece.data(), piece.size()); !wrote) {
      return stop(Error("Write error: " + wrote.error().text()));
    }
    received += piece.size();
    const runtime::Clock::time_point now = clock.now();
    // The rate is judged when a piece arrives. A transfer that falls silent does not get here and
    // is left to the timeouts set in `config`.
    if (!rate.keeps_up(now, received)) {
      return stop(Error(fmt::format("Download error ({}): transfert trop lent (moins de {} Kio/s en moyenne sur {} s)",
                                    provider, limits.min_rate / 1024,
                                    duration_cast<std::chrono::seconds>(limits.rate_window).count())));
    }
    // Limits events to one per 100 ms, the first no sooner than 100 ms after the head. A clock
    // reading earlier than the last event also skips the event.
    if (now < last_event || duration_cast<milliseconds>(now - last_event).count() < 100) return {};
    last_event = now;
    JavaDownloadProgress p;
    // The 1 ms floor keeps the speed division away from zero.
    p.elapsed = std::max(seconds_between(start, clock.now()), 0.001);
    p.speed = static_cast<double>(received) / p.elapsed;
    // Stays at 0 when more arrives than announced, where the unsigned subtraction would wrap to a
    // huge value.
    const std::uint64_t left = received > transfer_total ? 0 : transfer_total - received;
    p.remaining = p.speed > 0 ? static_cast<double>(left) / p.speed : 0;
    // 50 of 200 bytes gives 25; an unknown total of 0 gives 0 instead of a division by zero.
    p.percentage = transfer_total ? static_cast<double>(received) / static_cast<double>(transfer_total) * 100 : 0;
    p.downloaded = received;
    p.total = transfer_total;
    p.status = "downloading";
    p.message = java_download_message(p.percentage, received, transfer_total);
    p.provider = provider;
    if (Status sent = emit(p); !sent) return stop(sent.error());
    return {};
  };

  http::HttpResult<http::Response> response = (*client)->send(url, std::move(request));
  if (!response) {
    // Our own error takes precedence, because the client's failure would merely be the result of
    // the callback stopping the transfer.
    if (own_error) return fail(*own_error);
    const http::Failure& f = response.error();
    // The wording tells the two phases apart: "failed" before a response head arrived, "error"
    // once the transfer had begun.
    return fail(std::string(f.head_received ? "Download error (" : "Download failed (") + provider +
                "): " + http::failure_text(f));
  }
  // Sent outside the 100 ms limit, so even a very short download ends with a 100% event. Whether
  // the content is right is settled later by the checksum.
  JavaDownloadProgress done;
  done.percentage = 100;
  done.downloaded = received;
  done.total = transfer_total;
  done.elapsed = seconds_between(start, clock.now());
  done.status = "downloading";
  done.message = "Téléchargement terminé.";
  done.provider = provider;
  OV_TRY_VOID(emit(done));
  return {};
}

Result<bool> verify_archive_sha256(const fsys::path& file, std::string_view expected) {
  const int opened = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened < 0) return fail("Cannot open for verification: " + os_error_text(errno));
  const fs::UniqueFd fd(opened);
  const Result<std::string> hex = sha256_fd_hex(fd.get());
  if (!hex) return fail("Read error: " + hex.error().text());
  // Spaces around `expected` would make this false, so fetch_verified_java_archive trims the value
  // first.
  return text::equals_ignoring_ascii_case(expected, *hex);
}

tl::expected<void, DownloadFailure> fetch_verified_java_archive(const ProgressEmitter& emit,
                                                                const std::string& provider, const http::Url& url,
                                                                std::uint64_t size, std::string_view sha256,
                                                                const fsys::path& archive,
                                                                const DownloadLimits& limits) {
  const fsys::path part = java_archive_part_path(archive);
  // Leftovers of an earlier attempt go first, so they cannot be taken for this provider's
  // download.
  remove_quietly(part);
  remove_quietly(archive);
  // Marks the failure as not fatal and puts the provider's name in front, so the reason can stand
  // in a list beside those of others.
  const auto provider_failure = [&](std::string reason) {
    return tl::unexpected(DownloadFailure{false, provider + ": " + std::move(reason)});
  };
  if (Status got = download_java_archive(emit, provider, url, size, part, limits); !got) {
    log::error(kArchiveDownloadLog, "Download failed ({}): {}", provider, got.error().text());
    remove_quietly(part);
    return provider_failure(got.error().text());
  }
  // The archive gets its final name before it is verified. Callers must rely on the successful
  // return, not on the file's existence.
  if (::rename(part.c_str(), archive.c_str()) != 0) {
    // Read before the log and remove calls, which may change errno.
    const std::string e = os_error_text(errno);
    log::error(kArchiveDownloadLog, "Rename .part→archive failed ({}): {}", provider, e);
    remove_quietly(part);
    return provider_failure("Rename archive temporaire échoué: " + e);
  }
  // A failure here is the one marked fatal: an undelivered event says nothing about the provider,
  // so trying another would not help.
  if (Status sent = emit(finished_step("verifying", "Vérification de l'intégrité…", provider, size)); !sent) {
    return tl::unexpected(DownloadFailure{true, sent.error().text()});
  }
  // A checksum made of blanks alone counts as missing, and the archive is then deleted without
  // being hashed.
  const std::string_view expected = text::trim(sha256);
  if (expected.empty()) {
    log::error(kArchiveDownloadLog, "No checksum provided by {}; refusing unverified download", provider);
    remove_quietly(archive);
    return provider_failure("aucun checksum fourni (téléchargement non vérifié refusé)");
  }
  // An unreadable file and a mismatch are reported differently, but both delete the archive.
  Result<bool> matches = verify_archive_sha256(archive, expected);
  if (!matches) {
    log::error(kArchiveDownloadLog, "SHA256 check error ({}): {}", provider, matches.error().text());
    remove_quietly(archive);
    return provider_failure("erreur de vérification SHA-256: " + matches.error().text());
  }
  if (!*matches) {
    log::error(kArchiveDownloadLog, "SHA256 mismatch for {}", provider);
    remove_quietly(archive);
    return provider_failure("échec de la vérification SHA-256");
  }
  log::info(kArchiveDownloadLog, "SHA256 verified for {}", provider);
  return {};
}

}  // namespace ov::java_runtime
