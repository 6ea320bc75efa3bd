/*
 * Turns the state of a running sync into events for the interface, and planned files into download
 * jobs. The emitters first raise the shared percentage, then copy it into a fresh record, so the
 * bar does not move back from one phase to the next; the final check's callback is the exception,
 * showing a fixed 99 without touching the state. Both callbacks keep references to the context and
 * the state, which must outlive them. Job addresses are assembled from the manifest and then pass
 * one common host check.
 */
#include "sync/sync_progress.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

#include "app/context.hpp"
#include "platform/http/trusted_hosts.hpp"

namespace ov {

namespace {

nlohmann::ordered_json finite_or_null(double d) {
  // JSON has no NaN or infinity, so such a value is sent as null.
  return std::isfinite(d) ? nlohmann::ordered_json(d) : nlohmann::ordered_json(nullptr);
}

// substr shortens itself to the text's length, so a text shorter than the prefix simply compares
// unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

constexpr auto kEventInterval = std::chrono::milliseconds(100);

DownloadProgress phase_event(const SyncProgress& state, std::string status) {
  DownloadProgress p;
  p.percentage = state.percentage;
  p.total_files = state.platform_files;
  p.status = std::move(status);
  return p;
}

}  // namespace

double SyncProgress::raise(double value) {
  if (!std::isnan(value)) percentage = std::max(percentage, value);
  return percentage;
}

double SyncProgress::elapsed(const runtime::Clock& clock) const {
  const auto now = clock.now();
  return now < start ? 0.0 : std::chrono::duration<double>(now - start).count();
}

Status emit_download_progress(const Context& ctx, const DownloadProgress& progress) {
  return ctx.emit("download_progress", download_progress_to_json(progress));
}

void emit_launcher_error(const Context& ctx, std::string_view message) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["message"] = message;
  (void)ctx.emit("launcher_error", payload);
}

Status emit_download_complete(const Context& ctx) { return ctx.emit("download_complete", true); }

Status emit_plan_progress(const Context& ctx, SyncProgress& state) {
  // A plan made only of empty files has no bytes either and goes straight to "applying".
  const bool bytes = state.total_bytes > 0;
  state.raise(bytes ? 10 : 99);
  DownloadProgress p = phase_event(state, bytes ? "preparing" : "applying");
  p.total = state.total_bytes;
  p.completed_files = state.skipped;
  return emit_download_progress(ctx, p);
}

Status emit_staged_progress(const Context& ctx, SyncProgress& state, std::uint32_t planned_files) {
  state.raise(99);
  DownloadProgress p = phase_event(state, "applying");
  p.downloaded = state.total_bytes;
  p.total = state.total_bytes;
  p.elapsed = state.elapsed(ctx.clock());
  // Added in 64 bits so that two large 32-bit counts cannot wrap, then capped for the 32-bit
  // field.
  const std::uint64_t done = std::uint64_t{planned_files} + state.skipped;
  p.completed_files = static_cast<std::uint32_t>(std::min<std::uint64_t>(done, UINT32_MAX));
  return emit_download_progress(ctx, p);
}

Status emit_completed_progress(const Context& ctx, SyncProgress& state) {
  state.raise(100);
  DownloadProgress p = phase_event(state, "completed");
  p.downloaded = state.total_bytes;
  p.total = state.total_bytes;
  p.elapsed = state.elapsed(ctx.clock());
  p.completed_files = state.platform_files;
  return emit_download_progress(ctx, p);
}

HashProgress verifying_progress_callback(const Context& ctx, SyncProgress& state) {
  // Shared, so that copies of the callback throttle against the same last emission. It starts
  // empty, which lets the first report through.
  auto last = std::make_shared<std::optional<runtime::Clock::time_point>>();
  return [&ctx, &state, last](std::uint64_t hashed, std::uint64_t total) {
    if (total == 0) return;
    const auto now = ctx.clock().now();
    // Reports at 0, 40 and 100 ms give events at 0 and 100. A clock that reads earlier than the
    // last emission also drops the report, unless it is the completing one.
    if (*last && hashed < total && (now < **last || now - **last < kEventInterval)) return;
    *last = now;
    // The first check owns the range from 0 to 10, so half the bytes give 5. The cap at 1.0 holds
    // the range if more bytes are reported than the total.
    state.raise(10 * std::min(1.0, static_cast<double>(hashed) / static_cast<double>(total)));
    // `elapsed` stays 0 in these events, as the start time is taken only after this check.
    DownloadProgress p = phase_event(state, "verifying");
    p.downloaded = std::min(hashed, total);
    p.total = total;
    (void)emit_download_progress(ctx, p);
  };
}

HashProgress applying_progress_callback(const Context& ctx, const SyncProgress& state) {
  return [&ctx, &state](std::uint64_t hashed, std::uint64_t total) {
    if (total == 0) return;
    DownloadProgress p = phase_event(state, "applying");
    p.percentage = 99;
    p.downloaded = std::min(hashed, total);
    p.total = total;
    p.elapsed = state.elapsed(ctx.clock());
    (void)emit_download_progress(ctx, p);
  };
}

nlohmann::ordered_json download_progress_to_json(const DownloadProgress& p) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["currentFile"] = p.current_file;
  out["percentage"] = finite_or_null(p.percentage);
  out["downloaded"] = p.downloaded;
  out["total"] = p.total;
  out["speed"] = finite_or_null(p.speed);
  out["elapsed"] = finite_or_null(p.elapsed);
  out["remaining"] = finite_or_null(p.remaining);
  out["completedFiles"] = p.completed_files;
  out["totalFiles"] = p.total_files;
  out["status"] = p.status;
  return out;
}

Result<transfer::PlanEntry> resolve_file_url(std::string_view base_url, const ManifestFile& file) {
  const std::string_view u = file.url;
  std::string candidate;
  // This only decides how the address is assembled; all three forms go through the same host check
  // below, absolute ones included.
  if (starts_with(u, "http://") || starts_with(u, "https://")) {
    candidate = u;
  } else if (starts_with(u, "/")) {
    candidate = http::url_origin(base_url) + std::string(u);
  } else {
    // Trailing slashes are stripped and one is put back, so a base ending in "pack//" with
    // "mods/a.jar" ends in "pack/mods/a.jar".
    std::string_view base = base_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    candidate = std::string(base) + "/" + std::string(u);
  }
  std::string path = file.path;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (!http::is_allowed_https_url(candidate, http::trusted_hosts(), http::kMakerHostCount)) {
    return fail("URL refusée (hors whitelist domaines de confiance) pour " + path + ": " + candidate);
  }
  return transfer::PlanEntry{std::move(candidate), std::move(path), file.sha256, file.size};
}

Result<std::vector<transfer::PlanEntry>> collect_download_urls(const std::vector<ManifestFile>& plan,
                                                               const ModpackManifest& manifest) {
  std::vector<transfer::PlanEntry> jobs;
  jobs.reserve(plan.size());
  for (const ManifestFile& file : plan) jobs.push_back(OV_TRY(resolve_file_url(manifest.base_url, file)));
  return jobs;
}

}  // namespace ov
