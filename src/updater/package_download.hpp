// The update package download: into a private folder of the app data directory, under a size cap, then the
// completeness, digest and second signature checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/http/client.hpp"
#include "updater/descriptor.hpp"

namespace ov {
class Context;
}

namespace ov::updater {

inline constexpr std::uint64_t MAX_UPDATE_DOWNLOAD_BYTES = std::uint64_t{1} << 30;
inline constexpr std::string_view kUpdateDownloadDirName = "ombrel-update";

// The installation's own client: 600 s a request, `update_redirect_policy`, no user agent.
Result<std::shared_ptr<http::Client>> build_update_install_client();

// "<app data>/cache/ombrel-update"
Result<std::filesystem::path> update_download_dir(const Context& ctx);

// The folder is emptied (links removed, never followed) and made again with mode 0700; the file is created
// new, never through a link. Refused packages are removed; `cap` is MAX_UPDATE_DOWNLOAD_BYTES but in tests.
Result<std::filesystem::path> download_update_package(const Context& ctx, const http::Client& client,
                                                      const ServerUpdate& update,
                                                      std::uint64_t cap = MAX_UPDATE_DOWNLOAD_BYTES);

// SHA-256 of the file in 1 MiB reads, 64 lowercase hexadecimal characters.
Result<std::string> hash_update_file(const std::filesystem::path& path);

}  // namespace ov::updater
