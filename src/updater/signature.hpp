// The update descriptor's Ed25519 signature in its three message forms, and the signed minimum version.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "updater/descriptor.hpp"

namespace ov::updater {

// The messages a signature may cover, compact JSON: the current form with the control plane
// (critical, minVersion, sha256, url, version), the three-field form (sha256, url, version), and the old
// form (version, url, sha256). sha256 and minVersion trimmed; a blank minVersion is null.
std::string update_message_v2(const ServerUpdate& update);
std::string update_message_canonical(const ServerUpdate& update);
std::string update_message_legacy(const ServerUpdate& update);

// True when the 64 signature bytes verify over `message` under the key; the key text is decoded on every
// call, and an unusable key logs a warning and never verifies.
bool verify_with_update_key(std::string_view message, std::string_view signature, std::string_view public_key_hex);

// Success carries whether the control plane (critical, minVersion) is signed: true only for the current form.
Result<bool> verify_update_manifest(const ServerUpdate& update, std::string_view public_key_hex);

// Refuses only a signed minVersion above the running version; an unsigned one is logged and ignored.
Status check_min_version(const ServerUpdate& update, std::string_view running, bool signed_control_plane);

}  // namespace ov::updater
