// The manifest commands: the cached signed manifest and the bootstrap manifest, thin bodies over src/trust.
#pragma once

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::commands {

// Argument "platform"; see ov::load_cached_signed_manifest.
Result<nlohmann::ordered_json> load_cached_signed_manifest(Context& ctx, const Args& args);

// No arguments; against the build's launcher API.
Result<nlohmann::ordered_json> fetch_bootstrap_manifest(Context& ctx, const Args& args);

}  // namespace ov::commands
