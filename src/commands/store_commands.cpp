/*
 * Passes the page's key/value and token requests to the store subsystem and wraps the results as
 * JSON. The key/value commands go through process_local_store(); the token commands work on text,
 * and the two that inspect a token also pass in the current time.
 */
#include "commands/store_commands.hpp"

#include <chrono>
#include <cstdint>

#include "store/local_store.hpp"
#include "store/token_vault.hpp"

namespace ov::commands {

namespace {

// Wall-clock time in whole seconds, the unit JWT time claims use; the fraction is cut off.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Result<nlohmann::ordered_json> local_store_get(Context& ctx, const Args& args) {
  return nlohmann::ordered_json(OV_TRY(process_local_store().get(ctx, args.string("key"))));
}

Result<nlohmann::ordered_json> local_store_set(Context& ctx, const Args& args) {
  OV_TRY_VOID(process_local_store().set(ctx, args.string("key"), args.json("value")));
  return nullptr;
}

Result<nlohmann::ordered_json> local_store_delete(Context& ctx, const Args& args) {
  OV_TRY_VOID(process_local_store().remove(ctx, args.string("key")));
  return nullptr;
}

Result<nlohmann::ordered_json> local_store_clear(Context& ctx, const Args&) {
  OV_TRY_VOID(process_local_store().clear(ctx));
  return nullptr;
}

Result<nlohmann::ordered_json> encrypt_token(Context& ctx, const Args& args) {
  return nlohmann::ordered_json(OV_TRY(encrypt_token_text(ctx, args.string("token"))));
}

Result<nlohmann::ordered_json> decrypt_token(Context& ctx, const Args& args) {
  return nlohmann::ordered_json(OV_TRY(decrypt_encrypted_blob(ctx, args.string("encrypted"))));
}

Result<nlohmann::ordered_json> validate_custom_token(Context& ctx, const Args& args) {
  const TokenStatus status = OV_TRY(decode_jwt_claims(ctx, args.string("encryptedToken"), unix_now()));
  return token_status_json(status);
}

// Decodes as validate_custom_token does, from the same argument; just the answer differs, a label
// here and an object there.
Result<nlohmann::ordered_json> get_token_status(Context& ctx, const Args& args) {
  const TokenStatus status = OV_TRY(decode_jwt_claims(ctx, args.string("encryptedToken"), unix_now()));
  return nlohmann::ordered_json(token_status_label(status));
}

}  // namespace ov::commands
