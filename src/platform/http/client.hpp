// An HTTP client over libcurl: one fixed configuration, requests from any thread, redirects followed hop by
// hop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/error.hpp"
#include "platform/http/url.hpp"

namespace ov::http {

// Answers whether a redirect to `target` may be followed; `visited` holds the URLs already requested, the
// first request's URL first. An error stops the request; its text becomes the failure's detail.
using RedirectPolicy = std::function<Status(const Url& target, const std::vector<std::string>& visited)>;

struct ClientConfig {
  std::string user_agent;  // empty: no User-Agent header
  // Establishing a connection, TLS handshake included. Unset: curl's default.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Bounds the wait for the response head and each wait for the next piece of the body; restarted by every
  // piece received, so a transfer may last as long as data keeps arriving.
  std::optional<std::chrono::milliseconds> read_timeout;
  // The whole request: every hop, from the start of its connection to the end of the last body.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Called before each redirect is followed. Unset: a redirect is answered as it is.
  RedirectPolicy redirect_policy;
  // Idle connections kept for reuse, per host (each pooled curl handle holds at most one per host). Unset:
  // every handle is kept, so the pool grows to the peak of concurrent requests.
  std::optional<std::size_t> max_idle_per_host;
  bool tcp_nodelay = true;
  // Size of curl's receive buffer, which is also the largest piece handed to a body callback. 0: curl's
  // default.
  std::size_t receive_buffer = 0;
};

struct Header {
  std::string name;
  std::string value;
};

enum class Method { Get, Head, Post };

struct ResponseHead {
  int status = 0;
  std::vector<Header> headers;  // as received, in order
  std::string url;              // the URL that answered (the last hop)

  // The first header of that name, compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  // The announced Content-Length, when there is exactly one well-formed value.
  std::optional<uint64_t> content_length() const;
};

struct Response : ResponseHead {
  std::string body;  // empty when the request streamed its body to on_body
};

struct Request {
  Method method = Method::Get;
  std::vector<Header> headers;  // sent on every hop; "Authorization" and "Cookie" only to the first origin
  std::string body;             // sent with Post
  // Receives the final response's head before any of its body. An error stops the transfer; the request then
  // fails with Failure::Kind::Aborted carrying that error.
  std::function<Status(const ResponseHead&)> on_head;
  // Receives the final response's body piece by piece, in place of Response::body. An error stops the
  // transfer as on_head's does.
  std::function<Status(std::string_view piece)> on_body;
  // Read while the transfer waits or moves (about once a second at least); once true the request fails
  // with Failure::Kind::Aborted carrying kRequestStopped.
  const std::atomic<bool>* stop = nullptr;
};

inline constexpr const char* kRequestStopped = "requête arrêtée";

struct Failure {
  enum class Kind {
    Setup,     // the request could not be started (bad header, out of memory)
    Connect,   // name resolution or connection
    Tls,       // handshake or certificate
    Timeout,   // connect, read-stall or total timeout
    Redirect,  // a redirect refused by the policy, or one that cannot be followed
    Transfer,  // the exchange broke (connection cut, malformed answer)
    Aborted,   // on_head or on_body returned an error
  };
  Kind kind = Kind::Transfer;
  // The final response's head had arrived: the failure is one of its body stream.
  bool head_received = false;
  std::string url;                    // the URL being fetched (for Redirect, the refused target)
  std::string detail;                 // curl's description, or the policy's text
  std::optional<Error> caller_error;  // Kind::Aborted: the callback's error
};

// The text callers embed after their own prefix. For Aborted, the callback's error text unchanged.
std::string failure_text(const Failure& failure);

template <class T>
using HttpResult = tl::expected<T, Failure>;

class Client {
 public:
  // Fails only when libcurl cannot be initialised.
  static Result<std::shared_ptr<Client>> create(ClientConfig config);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Safe from any number of threads at once. The URL handed in is the URL fetched.
  HttpResult<Response> send(const Url& url, Request request) const;
  HttpResult<Response> get(const Url& url) const { return send(url, Request{}); }

  const ClientConfig& config() const { return config_; }

 private:
  struct Pool;
  explicit Client(ClientConfig config);

  ClientConfig config_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace ov::http
