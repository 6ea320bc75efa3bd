// The manifest signature: canonical bytes, key and signature texts, Ed25519, and the check the cache and the
// launch use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json/value.hpp"
#include "trust/manifest.hpp"

namespace ov {

// The bytes a manifest signature covers: the value without its top-level `signature` and `signatures`
// (when it is an object), every object's members in ascending key order, no white space. Fails only on a
// number the writer cannot write.
Result<std::string> canonical_manifest_bytes(json::Value value);

// A copy without any Unicode White_Space character.
std::string strip_whitespace(std::string_view text);

// Hexadecimal digits of either case to bytes: "Odd number of digits", or "Invalid character 'x' at
// position N" for the first character that is not one.
Result<std::string> decode_public_key_hex(std::string_view text);

// The signature member's text to bytes: trimmed, white space removed anywhere, then strict Base64 (the
// decoder's own texts). The length is the caller's to check.
Result<std::string> decode_signature_text(std::string_view text);

// The key ids in list order, empty ones included.
std::vector<std::string> collect_signature_key_ids(const std::vector<ManifestSignatureEntry>& entries);

// Standard Ed25519 of a 64-byte signature with a 32-byte key. The identity point and the all-zero key are
// refused here: OpenSSL verifies a forgery under them.
bool verify_ed25519(std::string_view public_key, std::string_view signature, std::string_view message);

// Refuses every unsigned manifest and verifies the top-level `signature` over the canonical bytes, then
// answers the manifest read from the whole raw text. The error's text is its message alone; some carry the
// decoder's or reader's error as cause.
Result<ModpackManifest> verify_manifest_signature(std::string_view raw, std::string_view public_key_hex);

}  // namespace ov
