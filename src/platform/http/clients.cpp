/*
 * Builds the shared, transfer and per-call clients, and the redirect rules they are given. The
 * agent strings sit in one static that is read without a lock, and the shared and transfer
 * builders copy theirs into the configuration when the client is created, so set_user_agents has
 * to run first. A redirect rule judges a hop by how many URLs were already requested and, in the
 * stricter rules, by the target's scheme or host.
 */
#include "platform/http/clients.hpp"

#include <stdexcept>

#include "platform/http/trusted_hosts.hpp"

namespace ov::http {

namespace {

constexpr std::size_t kTransferMaxVisited = 6;  // the first URL and five redirect targets
constexpr std::size_t kDefaultMaxRedirects = 10;

UserAgents& user_agents() {
  static UserAgents agents;
  return agents;
}

}  // namespace

void set_user_agents(UserAgents agents) {
  user_agents() = std::move(agents);
}

Status redirect_policy(const Url& target, const std::vector<std::string>& visited) {
  // The first URL counts too: the fifth redirect sees 5 visited URLs and passes, the sixth sees 6
  // and is refused.
  if (visited.size() >= kTransferMaxVisited)
    return fail("trop de redirections pendant le téléchargement modpack");
  if (!is_allowed_https_url(target, trusted_hosts(), kMakerHostCount)) {
    return fail("redirection de téléchargement hors des domaines autorisés");
  }
  return {};
}

RedirectPolicy follow_redirects_up_to(std::size_t max) {
  return [max](const Url&, const std::vector<std::string>& visited) -> Status {
    // With max 10, the tenth redirect sees 10 visited URLs and passes; the eleventh sees 11 and
    // fails.
    if (visited.size() > max) return fail("too many redirects");
    return {};
  };
}

RedirectPolicy follow_https_redirects_up_to(std::size_t max) {
  return [max](const Url& target, const std::vector<std::string>& visited) -> Status {
    if (visited.size() > max) return fail("too many redirects");
    if (target.scheme() != "https") return fail("redirect to a URL that is not https refused");
    return {};
  };
}

Client& shared_http_client() {
  // When the lambda throws, the static stays uninitialised, so the next call tries the build
  // again.
  static const std::shared_ptr<Client> client = [] {
    ClientConfig config;
    config.user_agent = user_agents().shared;
    config.total_timeout = std::chrono::seconds(15);
    config.redirect_policy = [](const Url& target, const std::vector<std::string>& visited) -> Status {
      if (visited.size() > kDefaultMaxRedirects) return fail("too many redirects");
      if (!is_allowed_https_url(target, trusted_hosts(), kMakerHostCount)) {
        return fail("redirection hors des domaines autorisés");
      }
      return {};
    };
    auto built = Client::create(std::move(config));
    if (!built) throw std::runtime_error("Failed to create HTTP client");
    return std::move(*built);
  }();
  return *client;
}

Result<std::shared_ptr<Client>> build_http_client() {
  ClientConfig config;
  config.user_agent = user_agents().transfer;
  // total_timeout stays unset, so a large file may take as long as its data keeps arriving.
  config.connect_timeout = std::chrono::seconds(20);
  config.read_timeout = std::chrono::seconds(60);
  config.max_idle_per_host = 20;
  config.tcp_nodelay = true;
  config.redirect_policy = redirect_policy;
  return Client::create(std::move(config));
}

Result<std::shared_ptr<Client>> build_plain_http_client(PlainClientOptions options) {
  ClientConfig config;
  config.user_agent = std::move(options.user_agent);
  config.total_timeout = options.total_timeout;
  config.redirect_policy = follow_redirects_up_to(kDefaultMaxRedirects);
  return Client::create(std::move(config));
}

}  // namespace ov::http
