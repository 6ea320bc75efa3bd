// The gate of the modpack commands: a raw manifest is accepted only signed, verified and not below the floor.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "trust/manifest.hpp"

namespace ov {

class Context;

struct VerifiedManifest {
  ModpackManifest manifest;  // read from `raw`
  std::string raw;           // exactly as received, surrounding white space included
};

// Refuses a missing or unsigned manifest, verifies its Ed25519 signature with the build's manifest key, then
// applies the anti-replay floor. The error text is shown to the player unchanged.
Result<VerifiedManifest> verify_signed_manifest(const Context& ctx, const std::optional<std::string>& raw);

// The same with another key text in place of the build's (the key checks of a wrong build setting).
Result<VerifiedManifest> verify_signed_manifest(const Context& ctx, const std::optional<std::string>& raw,
                                                std::string_view public_key_hex);

}  // namespace ov
