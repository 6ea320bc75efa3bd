/*
 * Answers WebKit's requests for the application's own URI scheme from assets built into the
 * program. Registration hands WebKit the serve() callback; serve() checks that the address is one
 * of the application's pages, gets the body from a cache filled on demand, and passes it to
 * respond(), which sends it with the content security policy. Whatever cannot be found ends as a
 * 404.
 */
#include "shell/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <string>
#include <unordered_map>

#include "app/app_config.hpp"
#include "platform/log/log.hpp"
#include "shell/invoke_route.hpp"

namespace ov::shell {

namespace {

const std::string kTarget = log::module_target("shell");

// Copies share one GBytes without taking a reference: the cache entry keeps it alive. mime is only
// a view, so its characters must live as long as the cache.
struct Body {
  GBytes* bytes = nullptr;  // kept for the life of the process
  std::string_view mime;
};

// Decompressed once, on first request; the handler runs on the main thread only.
std::optional<Body> body_for(std::string_view path) {
  static std::unordered_map<std::string, Body> cache;
  if (auto hit = cache.find(std::string(path)); hit != cache.end()) return hit->second;
#ifdef OV_TEST_PROFILE
  // A one-byte resource for measuring a fetch from the scheme beside a bridge round trip.
  if (path == "/__test/one-byte") {
    Body body{g_bytes_new_static("1", 1), "text/plain"};
    cache.emplace(std::string(path), body);
    return body;
  }
#endif
  const app_config::Asset* asset = app_config::find_asset(path);
  // Failures are not cached, so an unknown path is looked up again at the next request, and a
  // broken asset is logged each time.
  if (asset == nullptr) return std::nullopt;
  std::optional<std::string> bytes = app_config::decompress(*asset);
  if (!bytes) {
    log::error(kTarget, "asset {} does not decompress to its size", path);
    return std::nullopt;
  }
  // The string moves to the heap so that GBytes can point into its buffer without copying; the
  // callback deletes it when the last reference goes.
  auto* owned = new std::string(std::move(*bytes));
  Body body{g_bytes_new_with_free_func(
                owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned),
            asset->mime};
  cache.emplace(std::string(path), body);
  return body;
}

// Borrows bytes: the stream takes its own reference, so the caller's stays valid. The policy
// header goes out with 404 answers too.
void respond(WebKitURISchemeRequest* request, int status, const char* reason, GBytes* bytes,
             std::string_view mime) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  // A string_view need not end in a NUL, so C functions get a temporary std::string, which lives
  // until the call returns.
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(app_config::content_security_policy()).c_str());
  soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
  // The response takes ownership of the headers, so they are not freed below, unlike the response
  // and the stream.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Body> body;
  // The null tests must come first, as neither pointer may be turned into a string_view when null.
  // A foreign address never reaches the lookup.
  if (uri != nullptr && path != nullptr && is_own_page(uri)) body = body_for(path);
  if (!body) {
    // Created once and kept, since respond() does not release it.
    static GBytes* empty = g_bytes_new_static("", 0);
    respond(request, 404, "Not Found", empty, "text/plain");
    return;
  }
  respond(request, 200, "OK", body->bytes, body->mime);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  const std::string scheme(app_config::uri_scheme());
  // serve() needs no user data, so there is nothing for WebKit to destroy either.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // Lets WebKit make CORS requests to the scheme, which it otherwise refuses for schemes it does
  // not know.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace ov::shell
