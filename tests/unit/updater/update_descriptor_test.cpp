// The update descriptor's reader, the RFC 2822 date reader and the clock check, and the status texts.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/time/rfc2822.hpp"
#include "updater/descriptor.hpp"

namespace ov::updater {
namespace {

using namespace std::chrono;

// Covers the steps of an update check that need no network: building the request address, wording
// a bad status, comparing the server's date with the local clock, and reading the descriptor.
// Parsers are driven by tables of accepted and refused inputs, and refused ones must also carry an
// error text. The clock check receives the current time as an argument, which lets its limits be
// tested to the millisecond.
TEST(UpdateDescriptor, ReadsTheRecordsAsReceived) {
  const auto r = parse_server_update_response(R"({"data": {"version": " 2.1.0 ", "url": "https://x/é",
      "changelog": "Notes", "size": 18446744073709551615, "sha256": " ab ", "signature": "c2ln",
      "signatures": [{}, {"keyId": "k", "sig": "s", "more": [1, {"a": 2}]}, ["only"], []],
      "minVersion": " 2.0 ", "critical": true, "extra": {"nested": null}}, "other": 1} )");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->data);
  const ServerUpdate& u = *r->data;
  // Text members keep their surrounding spaces, so trimming is left to whoever uses them.
  EXPECT_EQ(u.version, " 2.1.0 ");
  EXPECT_EQ(u.url, "https://x/é");
  EXPECT_EQ(u.changelog, "Notes");
  // This is the largest 64-bit unsigned value; the body table shows that one more is refused.
  EXPECT_EQ(u.size, 18446744073709551615u);
  EXPECT_EQ(u.sha256, " ab ");
  EXPECT_EQ(u.signature, "c2ln");
  // Four shapes of signature are accepted: an empty object, an object with an unknown member, an
  // array holding just the key id, and an empty array. Whatever is left out reads as empty text.
  ASSERT_EQ(u.signatures.size(), 4u);
  EXPECT_EQ(u.signatures[0].key_id, "");
  EXPECT_EQ(u.signatures[1].sig, "s");
  EXPECT_EQ(u.signatures[2].key_id, "only");
  EXPECT_EQ(u.signatures[2].sig, "");
  EXPECT_EQ(u.min_version, " 2.0 ");
  EXPECT_EQ(u.critical, true);

  // The array forms: nine members in declared order.
  const auto a = parse_server_update_response(
      R"([["1", "u", null, 5, "h", null, [["k", "s"]], null, false]])");
  ASSERT_TRUE(a) << a.error().text();
  // Both levels are arrays here. The outer one holds data alone; the inner one runs version, url,
  // changelog, size, sha256, signature, signatures, minVersion, critical, so the fourth member, 5,
  // is the size.
  EXPECT_EQ(a->data->size, 5u);
  EXPECT_EQ(a->data->critical, false);
  EXPECT_EQ(a->data->changelog, std::nullopt);
  EXPECT_EQ(a->data->signatures.at(0).sig, "s");

  // Version and url are enough. An absent size reads as 0, absent signatures as an empty list, and
  // an absent critical stays unset instead of becoming false.
  const auto bare = parse_server_update_response(R"({"data": {"version": "1", "url": "u"}})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->data->size, 0u);
  EXPECT_TRUE(bare->data->signatures.empty());
  EXPECT_EQ(bare->data->critical, std::nullopt);
  // For critical, null means the same as absent. Size and signatures differ: the body table has
  // null refused for both.
  const auto null_critical = parse_server_update_response(R"({"data": {"version": "1", "url": "u", "critical": null}})");
  ASSERT_TRUE(null_critical);
  EXPECT_EQ(null_critical->data->critical, std::nullopt);
}

TEST(UpdateDescriptor, BodyTable) {
  struct Case {
    const char* body;
    bool ok;
    // Tells a reply that carries an update from a valid one that has none; it is compared only
    // when the body parses.
    bool offered = false;
  };
  // An empty object, a null data and [null] are valid replies without an update, while [] fails
  // because the array form needs its one member. Size must be written as a plain unsigned integer,
  // so 1.0 and 1e3 are refused although their values are whole. One refused member fails the whole
  // body.
  const Case cases[] = {
      {"{}", true},
      {R"({"data": null})", true},
      {"[null]", true},
      {R"({"data": ["1", "u", null, 0, null, null, [], null, null]})", true, true},
      {"", false},
      {"null", false},
      {"[]", false},
      {"[null, null]", false},
      {R"({"data": null} x)", false},
      {R"({"data": 5})", false},
      {R"({"data": "x"})", false},
      {R"({"data": true})", false},
      {R"({"data": {"url": "u"}})", false},                                  // no version
      {R"({"data": {"version": "1"}})", false},                              // no url
      {R"({"data": {"version": null, "url": "u"}})", false},
      {R"({"data": {"version": "1", "url": "u", "size": null}})", false},
      {R"({"data": {"version": "1", "url": "u", "size": -1}})", false},
      {R"({"data": {"version": "1", "url": "u", "size": 1.0}})", false},
      {R"({"data": {"version": "1", "url": "u", "size": 1e3}})", false},
      {R"({"data": {"version": "1", "url": "u", "size": 18446744073709551616}})", false},
      {R"({"data": {"version": "1", "url": "u", "size": "1"}})", false},
      {R"({"data": {"version": "1", "url": "u", "signatures": null}})", false},
      {R"({"data": {"version": "1", "url": "u", "signatures": {}}})", false},
      {R"({"data": {"version": "1", "url": "u", "signatures": [["a", "b", "c"]]}})", false},
      {R"({"data": {"version": "1", "url": "u", "critical": "true"}})", false},
      {R"({"data": {"version": 1, "url": "u"}})", false},
      {R"({"data": ["1", "u", null, 0, null, null, [], null]})", false},  // eight members
      {R"({"data": ["1", "u", null, 0, null, null, [], null, null, 1]})", false},
      // A key given twice, at each level, also inside skipped members.
      {R"({"data": null, "data": null})", false},
      {R"({"data": {"version": "1", "version": "2", "url": "u"}})", false},
      {R"({"data": {"version": "1", "url": "u", "signatures": [{"sig": "a", "sig": "b"}]}})", false},
      {R"({"data": {"version": "1", "url": "u", "x": {"k": 1, "k": 2}}})", false},
      {R"({"other": [{"k": 1, "k": 1}], "data": null})", false},
  };
  for (const Case& c : cases) {
    const auto r = parse_server_update_response(c.body);
    // The error text is fetched only on failure, since a successful result has no error to read.
    EXPECT_EQ(r.has_value(), c.ok) << c.body << (r ? "" : " -> " + r.error().text());
    if (r) {
      EXPECT_EQ(r->data.has_value(), c.offered) << c.body;
    } else {
      EXPECT_FALSE(r.error().text().empty());
    }
  }
}

TEST(UpdateDescriptor, Rfc2822Dates) {
  const sys_seconds base = sys_days(year(2026) / December / 16) + hours(4) + minutes(10) + seconds(5);
  struct Case {
    const char* text;
    // Left empty for texts the reader must refuse.
    std::optional<sys_seconds> at;
  };
  // Accepted rows reduce to the same UTC instant: 06:10:05 at +0200 is two hours ahead of
  // 04:10:05, and 23:10:05 EST on the 15th plus five hours falls on the 16th. Without seconds the
  // time is 04:10:00, five seconds before base. The two-digit year 26 reads as 2026, and month and
  // weekday names ignore case. A weekday that contradicts the date is refused, as is a missing
  // zone.
  const Case cases[] = {
      {"Wed, 16 Dec 2026 04:10:05 GMT", base},
      {"16 Dec 2026 04:10:05 +0000", base},
      {"Wed, 16 Dec 2026 06:10:05 +0200", base},
      {"Tue, 15 Dec 2026 23:10:05 EST", base},
      {"wed, 16 dec 2026 04:10 UT", base - seconds(5)},
      {"Wed,16 Dec 26 04:10:05 Z", base},
      {"Thu, 16 Dec 2026 04:10:05 GMT", std::nullopt},  // wrong weekday
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"yesterday", std::nullopt},
      {"Wed, 16 Dec 2026 04:10:05", std::nullopt},  // no zone
      {"Wed, 16 Dec 2026 04:10:05 GMT junk", std::nullopt},
      {"Wed, 32 Dec 2026 04:10:05 GMT", std::nullopt},
      {"Wed, 16 Dec 2026 24:10:05 GMT", std::nullopt},
      {"Wed, 16 Foo 2026 04:10:05 GMT", std::nullopt},
      {"Wed, 16 Dec 2026 04:10:05 +02", std::nullopt},
      {"2026-12-16T04:10:05Z", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = time::parse_rfc2822(c.text);
    if (c.at) {
      // Asserted because the next line dereferences the result; a failure here ends the whole
      // table.
      ASSERT_TRUE(r) << c.text << ": " << r.error().text();
      EXPECT_EQ(*r, *c.at) << c.text;
    } else {
      EXPECT_FALSE(r) << c.text;
      // The expectation above does not stop the test, so the error is read only if there is one.
      if (!r) {
        EXPECT_FALSE(r.error().text().empty());
      }
    }
  }
}

TEST(UpdateDescriptor, ClockSkewAtTheEdges) {
  const system_clock::time_point now = sys_days(year(2026) / December / 16) + hours(4);
  // An absent date leaves the header out altogether, which is a different case from a header with
  // an empty value. The content type placed ahead of it means the date cannot be picked by
  // position.
  const auto with_date = [](std::optional<std::string> date) {
    http::ResponseHead head;
    head.status = 200;
    head.headers.push_back({"Content-Type", "application/json"});
    if (date) head.headers.push_back({"date", *date});
    return head;
  };
  const std::string at = "Wed, 16 Dec 2026 04:00:00 GMT";
  // The count is an absolute number of seconds, so a clock that is fast and one that is slow by
  // the same amount give the same text.
  const auto skew_text = [](int n) {
    return "Horloge système décalée de plus de 5 minutes (" + std::to_string(n) +
           "s). Corrigez la date/heure Windows/macOS avant de vérifier ou installer les mises à jour.";
  };
  EXPECT_EQ(check_update_clock_skew(with_date(at), now), std::nullopt);
  // The limit is inclusive in both directions: 300 seconds pass and 301 do not.
  EXPECT_EQ(check_update_clock_skew(with_date(at), now + seconds(300)), std::nullopt);
  EXPECT_EQ(check_update_clock_skew(with_date(at), now - seconds(300)), std::nullopt);
  EXPECT_EQ(check_update_clock_skew(with_date(at), now + seconds(301)), skew_text(301));
  EXPECT_EQ(check_update_clock_skew(with_date(at), now - seconds(301)), skew_text(301));
  // Truncated toward zero: 301.9 s is 301, 300.9 s passes.
  EXPECT_EQ(check_update_clock_skew(with_date(at), now + milliseconds(300'900)), std::nullopt);
  EXPECT_EQ(check_update_clock_skew(with_date(at), now - milliseconds(301'900)), skew_text(301));
  // Without a date there is nothing to compare, so even a clock five hours off passes.
  EXPECT_EQ(check_update_clock_skew(with_date(std::nullopt), now + hours(5)), std::nullopt);
  // Bytes outside ASCII make the value count as absent, not as invalid; otherwise this would
  // return a text.
  EXPECT_EQ(check_update_clock_skew(with_date("Wed, 16 Dec 2026 04:00:00 GMT\xc3\xa9"), now + hours(5)),
            std::nullopt);
  // The clock matches the date here, so this shows only that a tab in the value raises no
  // complaint.
  EXPECT_EQ(check_update_clock_skew(with_date("Wed,\t16 Dec 2026 04:00:00 GMT"), now), std::nullopt);
  // A header that is present but empty is reported as invalid, even though a missing one is let
  // through.
  const auto empty = check_update_clock_skew(with_date(""), now);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->rfind("Header Date serveur invalide: ", 0), 0u) << *empty;
  const auto bad = check_update_clock_skew(with_date("not a date"), now);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->rfind("Header Date serveur invalide: ", 0), 0u) << *bad;
}

TEST(UpdateDescriptor, StatusTexts) {
  // No message means the status is acceptable, checked here at 200 and at 299.
  EXPECT_EQ(update_status_message(200, "linux-x64"), std::nullopt);
  EXPECT_EQ(update_status_message(299, "linux-x64"), std::nullopt);
  EXPECT_EQ(update_status_message(404, "linux-rpm"),
            "Plateforme non supportée : aucun build n'est disponible pour linux-rpm (le serveur a répondu 404).");
  EXPECT_EQ(update_status_message(503, "linux-x64"),
            "Le serveur de mise à jour a répondu avec une erreur (HTTP 503).");
  // A redirect status gets the same general wording as a server error; 404 alone among these has a
  // text naming the platform.
  EXPECT_EQ(update_status_message(301, "linux-x64"),
            "Le serveur de mise à jour a répondu avec une erreur (HTTP 301).");
  EXPECT_EQ(update_descriptor_url("https://api.example", "linux-deb"),
            "https://api.example/api/updates?platform=linux-deb");
}

}  // namespace
}  // namespace ov::updater
