// The download plan: which platform files a sync fetches, with the player's own files respected.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "sync/local_install_check.hpp"
#include "sync/local_install_manifest.hpp"
#include "sync/manifest_delta.hpp"
#include "trust/manifest.hpp"

namespace ov {

struct DownloadPlanInputs {
  const std::vector<ManifestFile>* platform_files = nullptr;
  const VerifyReport* report = nullptr;  // the run's first check
  bool repair = false;
  bool delta_updates = true;
  const ManifestDelta* delta = nullptr;                // none: no delta obtained
  const PreviousInstallIndex* previous = nullptr;      // none: unreadable record or another modpack's
  std::filesystem::path install_root;
};

// Copies of the planned files in platform-file order; a planned file without a SHA-256 refuses the whole plan.
Result<std::vector<ManifestFile>> plan_downloads(const DownloadPlanInputs& in);

}  // namespace ov
