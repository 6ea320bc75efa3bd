// A URL parsed once by curl's URL API; the same parsed handle is what a transfer fetches.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

typedef struct Curl_URL CURLU;

namespace ov::http {

class Url {
 public:
  // Absolute URLs only. Refuses texts holding a backslash, white space or a control character: on those, URL
  // parsers disagree about the host, so a check made by one could be bypassed by a fetch made by another.
  static Result<Url> parse(std::string_view text);

  // Resolves a reference (a redirect's Location) against this URL, under the same refusals.
  Result<Url> resolve(std::string_view reference) const;

  Url(const Url& other);
  Url& operator=(const Url& other);
  Url(Url&&) noexcept = default;
  Url& operator=(Url&&) noexcept = default;
  ~Url();

  // The whole URL as curl writes it back.
  const std::string& text() const { return text_; }
  // Lowercase, as curl's parser gives it.
  const std::string& scheme() const { return scheme_; }
  // The host alone (no user information, no port), with its ASCII letters lower-cased; IPv6 in brackets.
  const std::string& host() const { return host_; }
  std::optional<uint16_t> port() const { return port_; }
  // scheme "://" host ":" port, the port made explicit, for comparing origins across redirects.
  std::string origin() const;

  // Owned by this Url; valid while it lives. Handed to CURLOPT_CURLU.
  CURLU* handle() const { return handle_.get(); }

 private:
  struct Deleter {
    void operator()(CURLU* u) const;
  };
  explicit Url(std::unique_ptr<CURLU, Deleter> handle);
  Status load_parts();

  std::unique_ptr<CURLU, Deleter> handle_;
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<uint16_t> port_;
};

// True when the text holds a backslash, an ASCII white space or control character, or DEL.
bool has_ambiguous_url_chars(std::string_view text);

}  // namespace ov::http
