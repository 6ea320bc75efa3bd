// The store commands: the page's key/value store and the token vault, thin bodies over src/store.
#pragma once

#include <nlohmann/json.hpp>

#include "commands/command_args.hpp"
#include "platform/error.hpp"

namespace ov {
class Context;
}

namespace ov::commands {

// Over process_local_store(). Arguments: "key" (string) for get, set and delete, "value" (any JSON value) for
// set; clear reads none. Set, delete and clear answer null.
Result<nlohmann::ordered_json> local_store_get(Context& ctx, const Args& args);
Result<nlohmann::ordered_json> local_store_set(Context& ctx, const Args& args);
Result<nlohmann::ordered_json> local_store_delete(Context& ctx, const Args& args);
Result<nlohmann::ordered_json> local_store_clear(Context& ctx, const Args& args);

// Arguments: "token" (encrypt_token), "encrypted" (decrypt_token), "encryptedToken" (validate_custom_token,
// get_token_status). They answer the blob text, the token, the TokenStatus object and the status label.
Result<nlohmann::ordered_json> encrypt_token(Context& ctx, const Args& args);
Result<nlohmann::ordered_json> decrypt_token(Context& ctx, const Args& args);
Result<nlohmann::ordered_json> validate_custom_token(Context& ctx, const Args& args);
Result<nlohmann::ordered_json> get_token_status(Context& ctx, const Args& args);

}  // namespace ov::commands
