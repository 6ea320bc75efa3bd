// The HTTP clients against the loopback HTTPS stand-in: redirects, timeouts, trust, ranges, streaming.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "app/build_settings.hpp"
#include "fixtures/https_stand_in.hpp"
#include "platform/http/clients.hpp"
#include "platform/http/test_routing.hpp"
#include "platform/http/trusted_hosts.hpp"

namespace ov::http {
namespace {

using test::HttpsStandIn;
using ::testing::HasSubstr;

// The fixed seed gives the same bytes in every run, so a failure can be repeated. Two calls with
// the same size return equal strings, and a shorter result is a prefix of a longer one.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(42);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// The index is not checked. The tests reach up to host(6), so the build settings must list at
// least seven trusted hosts, and their order matters: the redirect tests rely on which entries
// belong to the maker.
const std::string& host(std::size_t i) {
  return build_settings().trusted_hosts[i];
}
std::vector<std::string> maker_hosts() {
  return {host(0), host(1), host(2), host(3)};
}

// Failure is thrown because ASSERT macros only work in functions returning void; GoogleTest
// reports the exception as a failure of the calling test.
Url url(const std::string& text) {
  auto u = Url::parse(text);
  if (!u) throw std::runtime_error(u.error().text());
  return *u;
}

std::shared_ptr<Client> transfer_client() {
  auto c = build_http_client();
  if (!c) throw std::runtime_error(c.error().text());
  return *c;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the request log starts empty and the tests
  // can check exact counts and positions.
  HttpsStandIn server;
};

TEST_F(HttpClientTest, TransferClientFollowsFiveRedirectsAndRefusesTheSixth) {
  const std::string body = random_bytes(5000);
  server.write_file("pack/a.bin", body);
  const std::string target = HttpsStandIn::url(host(0), "/pack/a.bin");
  // The two chains end at the same file and differ only in length, which puts the limit exactly
  // between five and six hops.
  const std::string five = server.add_redirect_chain(maker_hosts(), "/five", 5, target);
  const std::string six = server.add_redirect_chain(maker_hosts(), "/six", 6, target);
  auto client = transfer_client();

  auto ok = client->get(url(five));
  ASSERT_TRUE(ok) << failure_text(ok.error());
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, body);
  EXPECT_EQ(ok->url, target);
  auto log = server.requests();
  // Five redirects and the final file make six requests, so index 5 is the target itself.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[1]["host"], host(1));  // the hops went across the maker's hosts
  EXPECT_EQ(log[5]["path"], "/pack/a.bin");
  EXPECT_EQ(log[0]["headers"]["user-agent"], "Ombrel Vale Launcher/2.0.31");
  // Without this header the server is not invited to compress, and the body can be compared byte
  // for byte with the file.
  EXPECT_FALSE(log[0]["headers"].contains("accept-encoding"));

  // The log is not cleared between the two calls, so the entries of this chain follow the first
  // six.
  auto refused = client->get(url(six));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Failure::Kind::Redirect);
  EXPECT_EQ(refused.error().detail, "trop de redirections pendant le téléchargement modpack");
  EXPECT_THAT(failure_text(refused.error()),
              HasSubstr("trop de redirections pendant le téléchargement modpack"));
  log = server.requests();
  ASSERT_EQ(log.size(), 12u);  // the sixth target is never requested
  EXPECT_EQ(log.back()["path"], "/six/5");
}

TEST_F(HttpClientTest, RedirectsLeavingTheMakerHostsAreRefused) {
  server.write_file("f.bin", "data");
  // The first route leaves the maker's hosts, the second stays on one but drops from https to
  // http, and the third is relative. From "/relative", "../f.bin" resolves to "/f.bin", because a
  // step above the root is discarded.
  server.set_routes({
      {{"path", "/to-publisher"}, {"action", "redirect"}, {"location", HttpsStandIn::url(host(5), "/f.bin")}},
      {{"path", "/to-http"}, {"action", "redirect"}, {"location", "http://" + host(0) + "/f.bin"}},
      {{"path", "/relative"}, {"action", "redirect"}, {"status", 301}, {"location", "../f.bin"}},
  });
  auto transfer = transfer_client();
  for (const char* path : {"/to-publisher", "/to-http"}) {
    auto r = transfer->get(url(HttpsStandIn::url(host(0), path)));
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, Failure::Kind::Redirect);
    EXPECT_EQ(r.error().detail, "redirection de téléchargement hors des domaines autorisés") << path;
  }
  // The shared client keeps to the maker's hosts as well, and resolves relative locations.
  auto& shared = shared_http_client();
  auto r = shared.get(url(HttpsStandIn::url(host(1), "/to-publisher")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Failure::Kind::Redirect);
  auto rel = shared.get(url(HttpsStandIn::url(host(1), "/relative")));
  ASSERT_TRUE(rel) << failure_text(rel.error());
  EXPECT_EQ(rel->body, "data");

  const auto log = server.requests();
  // The publisher's host must not appear at all: the refusal has to come before the next request
  // is sent, not after its answer.
  for (const auto& entry : log) EXPECT_NE(entry["host"], host(5));
  // The shared client names itself differently from the transfer client, so this also shows which
  // of the two made the last request.
  EXPECT_EQ(log.back()["headers"]["user-agent"], "OmbrelValeLauncher/2.0.31");
}

TEST_F(HttpClientTest, CredentialsStayWithTheirOriginAndSeeOtherTurnsPostIntoGet) {
  server.write_file("done.json", "{}");
  // The first hop is relative and stays on host(1), the second moves to host(0). The 303 turns the
  // POST into a GET, and the 307 then keeps whatever method it was given.
  server.set_routes({
      {{"path", "/post"}, {"action", "redirect"}, {"status", 303}, {"location", "/same-origin"}},
      {{"path", "/same-origin"},
       {"action", "redirect"},
       {"status", 307},
       {"location", HttpsStandIn::url(host(0), "/done.json")}},
  });
  Request req;
  req.method = Method::Post;
  req.body = R"({"a":1})";
  req.headers = {{"Authorization", "Bearer t0ken"}, {"Content-Type", "application/json"}};
  auto r = shared_http_client().send(url(HttpsStandIn::url(host(1), "/post")), req);
  ASSERT_TRUE(r) << failure_text(r.error());
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["body"], R"({"a":1})");
  EXPECT_EQ(log[1]["method"], "GET");
  // The first redirect stays within the origin, so the token is still sent.
  EXPECT_EQ(log[1]["headers"]["authorization"], "Bearer t0ken");
  EXPECT_FALSE(log[2]["headers"].contains("authorization"));  // another host
}

TEST_F(HttpClientTest, RangesAndStreamedBodies) {
  const std::string body = random_bytes(300000);
  server.write_file("big.bin", body);
  auto client = transfer_client();
  const Url file = url(HttpsStandIn::url(host(0), "/big.bin"));

  Request range;
  range.headers = {{"Range", "bytes=100000-"}};
  std::optional<ResponseHead> head;
  std::string streamed;
  // The head is kept here so that on_body can tell whether it came first. A piece arriving earlier
  // makes the sink fail, which fails the whole send.
  range.on_head = [&](const ResponseHead& h) -> Status {
    head = h;
    return {};
  };
  range.on_body = [&](std::string_view piece) -> Status {
    if (!head) return fail("body before head");
    streamed.append(piece);
    return {};
  };
  auto r = client->send(file, range);
  ASSERT_TRUE(r) << failure_text(r.error());
  EXPECT_EQ(r->status, 206);
  // The bytes went to on_body, so the response itself carries none.
  EXPECT_TRUE(r->body.empty());
  // Range positions are inclusive and start at 0: 300000 bytes end at 299999, and starting at
  // 100000 leaves 200000.
  EXPECT_EQ(head->header("content-range"), "bytes 100000-299999/300000");
  EXPECT_EQ(head->content_length(), 200000u);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing 200000 random bytes.
  EXPECT_TRUE(streamed == body.substr(100000));
  EXPECT_EQ(server.requests().back()["range"], "bytes=100000-");

  Request beyond;
  // The last valid position is 299999, so this start is the first one past the end. The 416 comes
  // back as an ordinary response, so callers must look at the status and not only at whether send
  // succeeded.
  beyond.headers = {{"Range", "bytes=300000-"}};
  auto unsat = client->send(file, beyond);
  ASSERT_TRUE(unsat);
  EXPECT_EQ(unsat->status, 416);
  EXPECT_EQ(unsat->header("Content-Range"), "bytes */300000");

  Request head_only;
  head_only.method = Method::Head;
  auto h = client->send(file, head_only);
  ASSERT_TRUE(h);
  // A HEAD answer announces the length of the file without sending it, so the client must not wait
  // for those bytes.
  EXPECT_EQ(h->content_length(), 300000u);
  EXPECT_TRUE(h->body.empty());

  // A sink's error stops the transfer and comes back unchanged.
  Request refusing;
  refusing.on_body = [](std::string_view) -> Status { return fail("disque plein"); };
  auto aborted = client->send(file, refusing);
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().kind, Failure::Kind::Aborted);
  // The sink is only called once a head has arrived, so the failure records that the server did
  // answer.
  EXPECT_TRUE(aborted.error().head_received);
  EXPECT_EQ(failure_text(aborted.error()), "disque plein");
}

TEST_F(HttpClientTest, StallsEndWithTheReadTimeoutAndCutsFailTheBody) {
  server.write_file("big.bin", random_bytes(200000));
  server.set_routes({
      {{"path", "/stall-head"}, {"action", "stall"}},
      {{"path", "/stall-body"}, {"action", "file"}, {"file", "big.bin"}, {"stall_after", 1000}},
      {{"path", "/cut"}, {"action", "file"}, {"file", "big.bin"}, {"cut_after", 1000}},
  });
  // The override is cleared again before any request is sent, so it only has to be in force while
  // the client is built. Clearing it at once keeps it from reaching clients built later.
  testing::set_read_timeout_override(std::chrono::milliseconds(1500));
  auto client = transfer_client();
  testing::set_read_timeout_override(std::nullopt);

  struct Case {
    const char* path;
    Failure::Kind kind;
    bool head_received;
  };
  for (const Case& c :
       {Case{"/stall-head", Failure::Kind::Timeout, false}, Case{"/stall-body", Failure::Kind::Timeout, true},
        Case{"/cut", Failure::Kind::Transfer, true}}) {
    std::size_t received = 0;
    Request req;
    req.on_body = [&](std::string_view piece) -> Status {
      received += piece.size();
      return {};
    };
    const auto start = std::chrono::steady_clock::now();
    auto r = client->send(url(HttpsStandIn::url(host(0), c.path)), req);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path << ": " << failure_text(r.error());
    EXPECT_EQ(r.error().head_received, c.head_received) << c.path;
    EXPECT_EQ(received, c.head_received ? 1000u : 0u) << c.path;
    EXPECT_LT(took, std::chrono::seconds(20)) << c.path;
    if (c.kind == Failure::Kind::Timeout) {
      // The lower bound shows that the client really waited. A cut connection is noticed without
      // waiting, so that case has no such bound.
      EXPECT_GE(took, std::chrono::milliseconds(1500)) << c.path;
    }
  }
}

TEST_F(HttpClientTest, BodyAfterAnInterimAnswerOnlyIsNotAResponse) {
  // Status 101 is an interim answer, so no final head ever follows. The large body must not be
  // taken for content, and neither callback may run.
  server.add_route({{"path", "/interim"}, {"action", "respond"}, {"status", 101},
                    {"body", std::string(300000, 'x')}});
  auto client = transfer_client();
  bool head_seen = false;
  std::size_t received = 0;
  Request req;
  req.on_head = [&](const ResponseHead&) -> Status {
    head_seen = true;
    return {};
  };
  req.on_body = [&](std::string_view piece) -> Status {
    received += piece.size();
    return {};
  };
  auto r = client->send(url(HttpsStandIn::url(host(0), "/interim")), req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Failure::Kind::Transfer) << failure_text(r.error());
  EXPECT_FALSE(head_seen);
  EXPECT_EQ(received, 0u);
}

TEST_F(HttpClientTest, TotalTimeoutBoundsASlowBody) {
  server.write_file("slow.bin", random_bytes(20000));
  // 20000 bytes in pieces of 100 make 200 pieces, and 200 pauses of 100 ms make 20 s. Data keeps
  // arriving all the while, so a limit on silence alone would not end this transfer; the total
  // limit must.
  server.add_route(
      {{"path", "/slow"}, {"action", "file"}, {"file", "slow.bin"}, {"chunk", 100}, {"delay_ms", 100}});
  // The body lasts 20 s; the bound leaves a loaded machine time for the handshake and the head.
  auto client = build_plain_http_client({std::chrono::milliseconds(3000), ""});
  ASSERT_TRUE(client);
  auto r = (*client)->get(url(HttpsStandIn::url(host(6), "/slow")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Failure::Kind::Timeout);
  // The stand-in logs the request on its own thread.
  std::vector<nlohmann::json> logged = server.requests();
  // The wait ends with the first logged request and gives up after 100 rounds of 50 ms, about 5 s.
  for (int i = 0; logged.empty() && i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    logged = server.requests();
  }
  ASSERT_FALSE(logged.empty());
  EXPECT_FALSE(logged.back()["headers"].contains("user-agent"));
}

TEST_F(HttpClientTest, OnlyTheTestCaIsTrusted) {
  // A second stand-in with a CA of its own, while the HTTP layer still trusts the first one's.
  HttpsStandIn rogue(HttpsStandIn::Options{{}, true, server.ca_file()});
  rogue.write_file("f.bin", "x");
  auto r = transfer_client()->get(url(HttpsStandIn::url(host(0), "/f.bin")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Failure::Kind::Tls) << failure_text(r.error());
  // The handshake fails on the certificate, so no request, and none of its headers, reaches the
  // second server.
  EXPECT_TRUE(rogue.requests().empty());
}

TEST_F(HttpClientTest, OneClientServesManyThreads) {
  const std::string body = random_bytes(70000);
  server.write_file("f.bin", body);
  auto client = transfer_client();
  const Url file = url(HttpsStandIn::url(host(0), "/f.bin"));
  // The threads only count successes and leave the check to the main thread, since an ASSERT
  // inside the lambda would leave only the lambda.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto r = client->get(file);
        if (r && r->status == 200 && r->body == body) ++good;
      }
    });
  }
  // Joining comes before the count is read, and before the locals that the threads hold by
  // reference go out of scope. Eight threads with ten requests each give 80.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
}

}  // namespace
}  // namespace ov::http
