/*
 * Sends an HTTP request through libcurl and follows redirects itself, as a chain of separate
 * transfers. Client::send borrows a handle from the pool and, for each hop, sets the options
 * afresh, runs the transfer and lets the callbacks record what happens in a shared Hop. When the
 * blank line after the final head arrives, finish_head decides whether the body is dropped or kept
 * for the caller. Callbacks stop a transfer by returning an error value to curl, and
 * transfer_failure then finds the reason in the Hop. A redirect to be followed passes through
 * redirect_target, which prepares the request for the next round.
 */
#include "platform/http/client.hpp"

#include <curl/curl.h>

#include <charconv>
#include <mutex>

#include "platform/http/test_routing.hpp"
#include "platform/text/ascii.hpp"

namespace ov::http {

namespace {

using Clock = std::chrono::steady_clock;

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The characters HTTP allows in a header name. The ranges are written out so that the locale has
// no influence, and a space or colon in a name is refused.
bool is_token_char(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A header that would end the line early or smuggle a second header is refused, not sent.
bool valid_header(const Header& h) {
  if (h.name.empty()) return false;
  for (unsigned char c : h.name) {
    if (!is_token_char(c)) return false;
  }
  for (unsigned char c : h.value) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

bool is_sensitive_header(std::string_view name) {
  return text::equals_ignoring_ascii_case(name, "authorization") ||
         text::equals_ignoring_ascii_case(name, "cookie") ||
         text::equals_ignoring_ascii_case(name, "proxy-authorization");
}

// Other 3xx answers, 304 for example, reach the caller as ordinary responses.
bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Status global_init() {
  // The static makes curl's global set-up run once even when several threads arrive together; a
  // failure is remembered and returned to later callers too.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) return fail(std::string("curl initialisation failed: ") + curl_easy_strerror(rc));
  return {};
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

bool append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (!next) return false;
  // curl returns the head of the same list, so the old pointer is released and not freed; reset
  // alone would free the nodes just extended. On failure above, the list still owns what it had.
  list.release();
  list.reset(next);
  return true;
}

// What the callbacks of one hop share.
struct Hop {
  const Request* request = nullptr;
  bool may_follow = false;  // the client has a redirect policy
  ResponseHead head;
  bool head_done = false;     // the final head has arrived
  bool body_without_head = false;
  bool discard_body = false;  // a redirect that will be followed: its body is nobody's
  // Points at the body of the Response in send; filled only when the request has no on_body.
  std::string* body = nullptr;
  // Set when the caller's callback or the stop flag ends the transfer; transfer_failure looks at
  // it before curl's own code.
  std::optional<Error> caller_error;

  std::optional<Clock::duration> read_timeout;
  // Keeps the read-stall clock off during name lookup, connecting and the TLS handshake.
  bool request_sent = false;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_upload = 0;
  bool stalled = false;
};

// Reads three digits after the first space: "HTTP/1.1 200 OK" has it at 8 and gives 200, and
// "HTTP/2 200" is just long enough. Anything malformed gives 0, which on_header does not accept as
// a final status.
int parse_status(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int code = 0;
  const char* first = line.data() + space + 1;
  const auto [end, ec] = std::from_chars(first, first + 3, code);
  return ec == std::errc() && end == first + 3 ? code : 0;
}

// Ends the final head: decides whether its body is discarded, else hands the head to the caller.
bool finish_head(Hop& hop) {
  hop.head_done = true;
  // A redirect status without a Location header cannot be followed, so it goes to the caller like
  // any other answer.
  if (hop.may_follow && is_redirect_status(hop.head.status) && hop.head.header("location")) {
    hop.discard_body = true;
    return true;
  }
  if (hop.request->on_head) {
    if (Status s = hop.request->on_head(hop.head); !s) {
      hop.caller_error = std::move(s).error();
      return false;
    }
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t len = size * count;
  hop.last_activity = Clock::now();
  if (hop.head_done) return len;  // trailers of a chunked body
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new block: interim (1xx) answers come before the final one.
    hop.head.status = parse_status(line);
    // Headers of an interim answer must not mix with those of the final one.
    hop.head.headers.clear();
    return len;
  }
  if (line.empty()) {
    // The blank line after a 1xx block fails this test, so a 103 followed by a 200 ends the head
    // once, at the 200. Returning 0 for a non-empty line makes curl stop the transfer.
    if (hop.head.status >= 200 && !finish_head(hop)) return 0;
    return len;
  }
  // A line that starts with white space continues the previous value: "X: a" followed by "  b"
  // becomes "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !hop.head.headers.empty()) {
    hop.head.headers.back().value += " ";
    hop.head.headers.back().value += trim_ows(line);
    return len;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  hop.head.headers.push_back(
      Header{std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
  return len;
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t len = size * count;
  hop.last_activity = Clock::now();
  // Reporting the bytes as taken lets the transfer end normally, which leaves the connection fit
  // for reuse by the next hop.
  if (hop.discard_body) return len;
  // Body bytes before a final head (after an interim answer only) are not a response: end the transfer.
  if (!hop.head_done) {
    hop.body_without_head = true;
    return 0;
  }
  if (hop.request->on_body) {
    if (Status s = hop.request->on_body(std::string_view(data, len)); !s) {
      hop.caller_error = std::move(s).error();
#ifdef CURL_WRITEFUNC_ERROR
      return CURL_WRITEFUNC_ERROR;
#else
      return 0;
#endif
    }
    return len;
  }
  hop.body->append(data, len);
  return len;
}

// curl calls this once the connection is ready and just before the request goes out, so the time
// spent connecting is not counted as a read stall.
int on_prereq(void* user, char*, char*, int, int) {
  auto& hop = *static_cast<Hop*>(user);
  hop.request_sent = true;
  hop.last_activity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// The read-stall clock: curl calls this at least once a second while a transfer waits.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto& hop = *static_cast<Hop*>(user);
  // Tested ahead of the stall conditions, so a stop also works while connecting and when no read
  // timeout is set.
  if (hop.request->stop && hop.request->stop->load()) {
    hop.caller_error = Error(kRequestStopped);
    return 1;
  }
  if (!hop.read_timeout || !hop.request_sent) return 0;
  const auto now = Clock::now();
  // Upload progress counts as activity, so a long POST is not taken for a stall; received bytes
  // are noted in on_header and on_data.
  if (ulnow != hop.last_upload) {
    hop.last_upload = ulnow;
    hop.last_activity = now;
    return 0;
  }
  if (now - hop.last_activity > *hop.read_timeout) {
    hop.stalled = true;
    return 1;
  }
  return 0;
}

// Sorts curl's codes by the stage that failed. A code not listed, such as a connection lost while
// receiving, counts as Transfer.
Failure::Kind classify(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return Failure::Kind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return Failure::Kind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return Failure::Kind::Tls;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_NOT_BUILT_IN:
      return Failure::Kind::Setup;
    default:
      return Failure::Kind::Transfer;
  }
}

Failure setup_failure(const Url& url, std::string detail) {
  return Failure{Failure::Kind::Setup, false, url.text(), std::move(detail), std::nullopt};
}

// What curl reads during one hop, kept until the transfer ends.
struct HopSetup {
  Slist headers;
  Slist connect_to;  // test builds: the test host names on loopback
  char errbuf[CURL_ERROR_SIZE] = {0};
};

// The request's headers as curl's list; false when there is no memory for it.
bool header_list(const Request& request, Method method, Slist& list) {
  bool ok = true;
  for (const auto& header : request.headers) {
    // "Name:" alone would tell curl to drop its own header; "Name;" sends an empty value.
    ok = ok && append(list, header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // An empty value removes the "Expect: 100-continue" that curl may add by itself, and with it the
  // wait for an interim answer before the body is sent.
  if (method == Method::Post) ok = ok && append(list, "Expect:");
  return ok;
}

#ifdef OV_TEST_PROFILE
// Test builds trust the test CA alone and reach the test host names on loopback.
std::optional<Failure> route_to_test_hosts(CURL* h, const Url& url, HopSetup& setup) {
  const auto routing = testing::routing();
  for (const auto& name : routing->hosts) {
    // The empty field after the name matches every port of that host. Only the connection is
    // redirected; the URL, the Host header and the certificate check keep the name.
    if (!append(setup.connect_to, name + "::127.0.0.1:" + std::to_string(routing->port))) {
      return setup_failure(url, "out of memory");
    }
  }
  if (setup.connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, setup.connect_to.get());
  curl_easy_setopt(h, CURLOPT_CAINFO,
                   routing->ca_file.empty() ? "/nonexistent/ov-no-test-ca.pem" : routing->ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  return std::nullopt;
}
#endif

// Sets every option of one hop on a reset handle. A failure ends the request before anything is sent: no
// memory for the header lists, or the total timeout already spent.
std::optional<Failure> set_up_hop(CURL* h, const ClientConfig& config,
                                  std::optional<Clock::time_point> deadline, const Url& url, Method method,
                                  const Request& request, Hop& hop, HopSetup& setup) {
  if (!header_list(request, method, setup.headers)) return setup_failure(url, "out of memory");

  // Clears options left by an earlier hop or request, including pointers to their Hop and lists,
  // but keeps the live connections that make pooling worthwhile.
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_CURLU, url.handle());
  // Keeps curl from using signals for its timeouts, which would be unsuitable in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Otherwise a proxy's reply to CONNECT would reach on_header, and its 200 would be taken for the
  // final head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The body is delivered as it was sent; a gzip answer stays compressed.
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_TCP_NODELAY, config.tcp_nodelay ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, setup.errbuf);
  if (!config.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, config.user_agent.c_str());
  if (config.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout->count()));
  }
  if (deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    // The cast drops fractions, so 0.4 ms left becomes 0 and ends here. Passed on to curl, 0 would
    // mean no time limit at all.
    if (left.count() <= 0) {
      return Failure{
          Failure::Kind::Timeout, false, url.text(),
          "operation timed out after " + std::to_string(config.total_timeout->count()) + " milliseconds",
          std::nullopt};
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }
  if (config.receive_buffer)
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(config.receive_buffer));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_prereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &hop);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
  // curl does not call the progress function by default; without this neither the stop flag nor
  // the read timeout would work.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (setup.headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, setup.headers.get());
  switch (method) {
    case Method::Get:
      break;
    case Method::Head:
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
      break;
    case Method::Post:
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      // curl keeps this pointer and does not copy the body, so request.body must stay unchanged
      // until the transfer ends. The explicit size lets it contain zero bytes.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      break;
  }

#ifdef OV_TEST_PROFILE
  return route_to_test_hosts(h, url, setup);
#else
  return std::nullopt;
#endif
}

// Why a hop's transfer ended early: the caller's callback, a body before any head, the read stall, or curl.
Failure transfer_failure(CURLcode rc, Hop& hop, const Url& url, const char* errbuf) {
  Failure f;
  f.url = url.text();
  // The head of a redirect being followed was not shown to the caller, so it does not count as
  // received.
  f.head_received = hop.head_done && !hop.discard_body;
  if (hop.caller_error) {
    f.kind = Failure::Kind::Aborted;
    f.detail = hop.caller_error->text();
    f.caller_error = std::move(hop.caller_error);
  } else if (hop.body_without_head) {
    f.kind = Failure::Kind::Transfer;
    f.detail = "no response head";
  } else if (rc == CURLE_ABORTED_BY_CALLBACK && hop.stalled) {
    f.kind = Failure::Kind::Timeout;
    f.detail =
        "no data received for " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*hop.read_timeout).count()) +
        " milliseconds";
  } else {
    f.kind = classify(rc);
    // curl does not fill the buffer for every error; its general text for the code stands in then.
    f.detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  }
  return f;
}

// A redirect's next hop is our own decision, taken under the client's policy. Once allowed, the method and
// body change as the status asks, credentials stay with the first origin, and the target joins `visited`.
HttpResult<Url> redirect_target(const ClientConfig& config, const Url& current, const ResponseHead& head,
                                Method& method, Request& request, std::vector<std::string>& visited) {
  // The header is present here: finish_head sets discard_body only after finding it, and send
  // calls this only when that is set.
  const std::string location = *head.header("location");
  auto target = current.resolve(location);
  if (!target) {
    return tl::unexpected(
        Failure{Failure::Kind::Redirect, false, location, "invalid location: " + target.error().text(), {}});
  }
  if (target->scheme() != "https" && target->scheme() != "http") {
    return tl::unexpected(
        Failure{Failure::Kind::Redirect, false, target->text(), "scheme other than http or https", {}});
  }
  // The policy sees the URLs requested so far, without the new target. send has no hop limit of
  // its own, so a limit or a loop check has to come from here.
  if (Status allowed = config.redirect_policy(*target, visited); !allowed) {
    return tl::unexpected(
        Failure{Failure::Kind::Redirect, false, target->text(), allowed.error().text(), {}});
  }
  const int status = head.status;
  // A POST answered with 301, 302 or 303 goes on as a GET without a body; 307 and 308 repeat it
  // unchanged. HEAD stays HEAD in every case.
  if ((status == 303 && method != Method::Head) ||
      ((status == 301 || status == 302) && method == Method::Post)) {
    method = Method::Get;
    request.body.clear();
  }
  if (target->origin() != current.origin()) {
    // The headers are removed from the request itself, so a chain that goes from A to B and back
    // to A does not send them again.
    std::erase_if(request.headers, [](const Header& x) { return is_sensitive_header(x.name); });
  }
  visited.push_back(target->text());
  return std::move(*target);
}

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (text::equals_ignoring_ascii_case(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// Repeated headers must agree: 5 and 5 give 5, while 5 and 6 give nothing. A value that is empty,
// overflows 64 bits or has other text in it, such as "5, 5", gives nothing as well.
std::optional<uint64_t> ResponseHead::content_length() const {
  std::optional<uint64_t> found;
  for (const auto& h : headers) {
    if (!text::equals_ignoring_ascii_case(h.name, "content-length")) continue;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(h.value.data(), h.value.data() + h.value.size(), value);
    if (ec != std::errc() || end != h.value.data() + h.value.size() || h.value.empty()) return std::nullopt;
    if (found && *found != value) return std::nullopt;
    found = value;
  }
  return found;
}

std::string failure_text(const Failure& f) {
  switch (f.kind) {
    case Failure::Kind::Aborted:
      return f.caller_error ? f.caller_error->text() : f.detail;
    case Failure::Kind::Redirect:
      return "error following redirect to " + f.url + ": " + f.detail;
    default:
      return (f.head_received ? "error reading response body from " : "error sending request to ") + f.url +
             ": " + f.detail;
  }
}

// Idle curl handles, with the mutex guarding the list. A handle leaves the list while in use, so
// no two requests share one.
struct Client::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;
  // Nothing means no limit; 0 means that no handle is kept.
  std::optional<std::size_t> max_idle;

  // Last returned first: its connections are the warmest.
  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  void give(CURL* h) {
    {
      std::lock_guard lock(mutex);
      if (!max_idle || idle.size() < *max_idle) {
        idle.push_back(h);
        return;
      }
    }
    // Done after the lock is released, so closing connections does not hold up other threads.
    curl_easy_cleanup(h);
  }

  ~Pool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
};

Client::Client(ClientConfig config) : config_(std::move(config)), pool_(std::make_unique<Pool>()) {
  // The limit applies to idle handles in the whole pool, whichever hosts they served.
  pool_->max_idle = config_.max_idle_per_host;
}

// Defined here because destroying the pool needs the complete Pool type.
Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::create(ClientConfig config) {
  OV_TRY_VOID(global_init());
#ifdef OV_TEST_PROFILE
  if (config.read_timeout) {
    if (auto shortened = testing::read_timeout_override()) config.read_timeout = shortened;
  }
#endif
  std::shared_ptr<Client> client(new Client(std::move(config)));
  // A first handle proves that curl can make one; it stays in the pool.
  CURL* h = client->pool_->take();
  if (!h) return fail("curl could not create a transfer handle");
  client->pool_->give(h);
  return client;
}

HttpResult<Response> Client::send(const Url& first, Request request) const {
  for (const auto& h : request.headers) {
    if (!valid_header(h)) return tl::unexpected(setup_failure(first, "invalid header " + h.name));
  }

  // Gives the handle back on every way out of send, early failures included.
  struct Lease {
    Pool& pool;
    CURL* handle;
    ~Lease() {
      if (handle) pool.give(handle);
    }
  } lease{*pool_, pool_->take()};
  CURL* h = lease.handle;
  if (!h) return tl::unexpected(setup_failure(first, "curl could not create a transfer handle"));

  // One deadline covers the whole chain: with a total of 10 seconds and 4 spent on the first hop,
  // the second gets 6.
  std::optional<Clock::time_point> deadline;
  if (config_.total_timeout) deadline = Clock::now() + *config_.total_timeout;

  std::vector<std::string> visited{first.text()};
  // Owns the URL of a followed redirect, while current points at it or at the caller's first URL.
  std::optional<Url> hop_url;
  const Url* current = &first;
  Method method = request.method;

  for (;;) {
    Response response;
    Hop hop;
    hop.request = &request;
    hop.may_follow = static_cast<bool>(config_.redirect_policy);
    hop.head.url = current->text();
    hop.body = &response.body;
    hop.read_timeout = config_.read_timeout;

    HopSetup setup;
    if (auto refused = set_up_hop(h, config_, deadline, *current, method, request, hop, setup)) {
      return tl::unexpected(std::move(*refused));
    }
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) return tl::unexpected(transfer_failure(rc, hop, *current, setup.errbuf));
    if (!hop.head_done) {
      return tl::unexpected(Failure{Failure::Kind::Transfer, false, current->text(), "no response head", {}});
    }
    if (!hop.discard_body) {
      // Assigns only the head part; on_data has already filled the body in place.
      static_cast<ResponseHead&>(response) = std::move(hop.head);
      return response;
    }

    auto target = redirect_target(config_, *current, hop.head, method, request, visited);
    if (!target) return tl::unexpected(std::move(target).error());
    // Replaced only after redirect_target has returned, since current may still point at the old
    // value while the new location is resolved.
    hop_url = std::move(*target);
    current = &*hop_url;
  }
}

}  // namespace ov::http
