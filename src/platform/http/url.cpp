/*
 * Wraps curl's URL handle and caches its parts as strings. parse and resolve both refuse ambiguous
 * characters, let curl fill a handle, then call load_parts, so a Url they return has its text and
 * scheme set. The handle and the cached parts describe the same URL and have to change together.
 */
#include "platform/http/url.hpp"

#include <curl/curl.h>

#include <charconv>

#include "platform/text/ascii.hpp"

namespace ov::http {

namespace {

struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
using CurlString = std::unique_ptr<char, CurlFree>;

std::optional<std::string> get_part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  // curl allocates the part; the owner frees it even if the string copy throws.
  CurlString owned(out);
  return std::string(owned.get());
}

Status url_error(CURLUcode rc) {
  return fail(std::string(curl_url_strerror(rc)));
}

}  // namespace

void Url::Deleter::operator()(CURLU* u) const {
  curl_url_cleanup(u);
}

bool has_ambiguous_url_chars(std::string_view text) {
  // Unsigned, since a signed char would make UTF-8 bytes negative and so match the c <= 0x20 test.
  for (unsigned char c : text) {
    if (c == '\\' || c <= 0x20 || c == 0x7f) return true;
  }
  return false;
}

Url::Url(std::unique_ptr<CURLU, Deleter> handle) : handle_(std::move(handle)) {}

Url::Url(const Url& other)
    : handle_(curl_url_dup(other.handle_.get())),
      text_(other.text_),
      scheme_(other.scheme_),
      host_(other.host_),
      port_(other.port_) {
  // curl_url_dup reports a lack of memory as null; throwing keeps a copy from existing without a
  // handle.
  if (!handle_) throw std::bad_alloc();
}

Url& Url::operator=(const Url& other) {
  // The copy is complete before it is moved in, so a failed copy leaves this object unchanged.
  if (this != &other) *this = Url(other);
  return *this;
}

Url::~Url() = default;

Result<Url> Url::parse(std::string_view text) {
  if (has_ambiguous_url_chars(text)) return fail("URL with a backslash, white space or a control character");
  std::unique_ptr<CURLU, Deleter> handle(curl_url());
  if (!handle) return fail("out of memory");
  // curl needs a terminated string, which a view does not promise. A NUL inside the text was
  // refused above, so nothing is cut off.
  const std::string owned(text);
  if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), 0); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  Url url(std::move(handle));
  OV_TRY_VOID(url.load_parts());
  return url;
}

Result<Url> Url::resolve(std::string_view reference) const {
  if (has_ambiguous_url_chars(reference)) {
    return fail("URL with a backslash, white space or a control character");
  }
  // Works on a duplicate, so this URL stays as it was even when the reference is refused.
  std::unique_ptr<CURLU, Deleter> handle(curl_url_dup(handle_.get()));
  if (!handle) return fail("out of memory");
  const std::string owned(reference);
  // Setting a URL on a handle that holds one resolves it as a reference against it.
  if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), 0); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  Url url(std::move(handle));
  OV_TRY_VOID(url.load_parts());
  return url;
}

Status Url::load_parts() {
  CURLU* u = handle_.get();
  auto text = get_part(u, CURLUPART_URL);
  auto scheme = get_part(u, CURLUPART_SCHEME);
  if (!text || !scheme) return url_error(CURLUE_MALFORMED_INPUT);
  text_ = std::move(*text);
  scheme_ = text::ascii_lower(*scheme);
  if (auto host = get_part(u, CURLUPART_HOST)) {
    host_ = text::ascii_lower(*host);
  }
  // Without a flag asking for defaults, curl reports just a port that the URL names; otherwise
  // port_ stays empty.
  if (auto port = get_part(u, CURLUPART_PORT)) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (ec != std::errc() || end != port->data() + port->size() || value > 65535) {
      return url_error(CURLUE_BAD_PORT_NUMBER);
    }
    port_ = static_cast<uint16_t>(value);
  }
  return {};
}

std::string Url::origin() const {
  uint16_t port = scheme_ == "https" ? 443 : scheme_ == "http" ? 80 : 0;
  if (port_) port = *port_;
  return scheme_ + "://" + host_ + ":" + std::to_string(port);
}

}  // namespace ov::http
