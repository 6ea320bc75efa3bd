#include "sync/sync_progress.hpp"

#include <algorithm>
#include <cmath>

#include "platform/http/trusted_hosts.hpp"

namespace ov {

namespace {

nlohmann::ordered_json finite_or_null(double d) {
  return std::isfinite(d) ? nlohmann::ordered_json(d) : nlohmann::ordered_json(nullptr);
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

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
  if (starts_with(u, "http://") || starts_with(u, "https://")) {
    candidate = u;
  } else if (starts_with(u, "/")) {
    candidate = http::url_origin(base_url) + std::string(u);
  } else {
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
