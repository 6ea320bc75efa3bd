// Sending a support report archive to the launcher API for a support code.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::support {

inline constexpr std::uint64_t kUploadLimitBytes = 52'428'800;

struct SupportUploadResult {
  std::string code;
  std::string message;
};

nlohmann::ordered_json to_json(const SupportUploadResult& result);

struct UploadOptions {
  // The whole exchange: connection, upload and reply.
  std::chrono::milliseconds total_timeout{60'000};
};

// Posts the archive and its metadata as a two-part form to "/api/support/logs" and deletes the archive once
// the server gave its code. Only a report archive of the app data directory is sent.
Result<SupportUploadResult> upload_support_report(const Context& ctx, std::string_view zip_path,
                                                  const std::optional<std::string>& mc_username,
                                                  const UploadOptions& options = {});

}  // namespace ov::support
