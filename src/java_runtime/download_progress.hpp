// The progress record of a managed Java install and its event "java_download_progress".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::java_runtime {

struct JavaDownloadProgress {
  double percentage = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  double speed = 0;
  double elapsed = 0;
  double remaining = 0;
  std::string status;  // "connecting", "downloading", "verifying", "extracting" or "completed"
  std::optional<std::string> message;
  std::optional<std::string> provider;
};

// The keys in the record's order.
nlohmann::ordered_json to_json(const JavaDownloadProgress& progress);

// Delivers one progress event; its error is the delivery's text.
using ProgressEmitter = std::function<Status(const JavaDownloadProgress&)>;

// Broadcasts "java_download_progress" to every window.
Status emit_java_download_progress(Context& ctx, const JavaDownloadProgress& progress);
ProgressEmitter context_emitter(Context& ctx);

// A finished step of `provider` (verifying, extracting, completed): 100 %, S of S, no speed or time.
JavaDownloadProgress finished_step(std::string status, std::string message, std::string provider,
                                   std::uint64_t size);

}  // namespace ov::java_runtime
