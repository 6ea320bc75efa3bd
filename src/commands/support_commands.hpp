// The support report commands: build the redacted archive, upload it for a support code.
#pragma once

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::commands {

// SupportReportResult of a fresh report in the app data directory.
Result<nlohmann::ordered_json> generate_support_report(Context& ctx, const Args& args);

// SupportUploadResult of sending the archive at `zipPath`, with `mcUsername` in its metadata.
Result<nlohmann::ordered_json> upload_support_report(Context& ctx, const Args& args);

}  // namespace ov::commands
