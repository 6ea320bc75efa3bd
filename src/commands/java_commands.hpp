// The Java runtime commands: thin bodies over src/java_runtime.
#pragma once

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::commands {

// JavaDetectionReport for the request's configured path, the environment and the managed runtime folder.
Result<nlohmann::ordered_json> detect_java_runtimes(Context& ctx, const Args& args);

// JavaInstallResult: the managed Java 21, reused or freshly provisioned; progress as "java_download_progress".
Result<nlohmann::ordered_json> install_java_runtime(Context& ctx, const Args& args);

}  // namespace ov::commands
