// The clients the launcher's network code builds: the shared API client, the transfer client, per-call
// clients.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/http/client.hpp"

namespace ov::http {

// The user agents the launcher's clients send, set by the start-up before any request and never again; none
// until then.
struct UserAgents {
  std::string shared;    // the shared client's
  std::string transfer;  // each transfer client's
};
void set_user_agents(UserAgents agents);

// The transfer client's redirect rule: at most five redirects (the sixth refused), each to https on one of
// the maker's four hosts. The count is tested before the host.
Status redirect_policy(const Url& target, const std::vector<std::string>& visited);

// The HTTP client's default: up to `max` redirects followed to any http or https URL, then "too many
// redirects".
RedirectPolicy follow_redirects_up_to(std::size_t max);
// The same, to https URLs only: "redirect to a URL that is not https refused" for any other.
RedirectPolicy follow_https_redirects_up_to(std::size_t max);

// One per process, built on first use (concurrent first callers wait for the one build), then shared: short
// API calls, 15 seconds in all per request. Its redirects, up to 10, go only to https URLs on the maker's
// four hosts: it carries the player's tokens. Throws std::runtime_error("Failed to create HTTP client") when
// it cannot be built, which aborts the operation that asked for it.
Client& shared_http_client();

// A new transfer client for one phase of a download run: connect 20 s, read stall 60 s, no total timeout, 20
// idle connections per host, TCP no-delay, `redirect_policy`. The error is the HTTP client's text, no prefix.
Result<std::shared_ptr<Client>> build_http_client();

// A client built for one call with the HTTP client's defaults but for what is given: no user agent unless
// set, up to 10 redirects followed to any http or https URL.
struct PlainClientOptions {
  std::optional<std::chrono::milliseconds> total_timeout;
  std::string user_agent;
};
Result<std::shared_ptr<Client>> build_plain_http_client(PlainClientOptions options);

}  // namespace ov::http
