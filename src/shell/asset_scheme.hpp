// The program's own URI scheme: the embedded asset table served from memory under the content-security
// policy.
#pragma once

#include <webkit2/webkit2.h>

namespace ov::shell {

// Registers the scheme as secure and CORS-enabled and serves its own origin's paths from the asset table;
// every other request is answered 404.
void register_asset_scheme(WebKitWebContext* context);

}  // namespace ov::shell
