/*
 * Checks the three decisions made between hops, each a function of its arguments alone: whether a
 * status is followed and with which body, whether Authorization goes along, and what Referer is
 * sent. No requests are made; URLs are parsed from text and passed in directly. The last two share
 * the rule that a hop from https to http carries nothing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/redirect.hpp"
#include "testing/url_helpers.hpp"

namespace zol {
namespace {

using testing::mustParse;

TEST(RedirectPolicy, Kinds) {
  for (int status : {301, 302, 303}) {
    EXPECT_EQ(redirectKind(status, true), RedirectKind::dropBody) << status;
  }
  for (int status : {307, 308}) {
    EXPECT_EQ(redirectKind(status, true), RedirectKind::keepBody) << status;
  }
  // Neighbours of the followed codes, such as 300, 304 and 309, guard against the switch being
  // widened to a range.
  for (int status : {200, 204, 300, 304, 305, 306, 309, 399, 404}) {
    EXPECT_EQ(redirectKind(status, true), RedirectKind::none) << status;
  }
  // A missing Location is decided before the status, so even a followed code becomes a final
  // answer.
  for (int status : {301, 302, 303, 307, 308}) {
    EXPECT_EQ(redirectKind(status, false), RedirectKind::none) << status;
  }
}

// Equal host and port pass at once, then equal host names with any port, then subdomains. For
// "api.example.com" under "example.com" the lengths are 15 and 11, so the byte at index 3 must be
// a dot; in "evilexample.com" it is "l", and the header is dropped.
TEST(RedirectPolicy, AuthorizationCarry) {
  const struct {
    const char* first;
    // Matters only for its scheme, in the https to http check; the host comparison uses first and
    // next.
    const char* previous;
    const char* next;
    bool keeps;
  } cases[] = {
      {"https://example.com/a", "https://example.com/a", "https://example.com/b", true},
      {"https://example.com/a", "https://example.com/a", "https://example.com:8443/b", true},
      {"https://example.com:8443/a", "https://example.com:8443/a", "https://example.com/b", true},
      {"https://example.com/a", "https://example.com/a", "https://api.example.com/b", true},
      {"https://example.com/a", "https://example.com/a", "https://a.b.example.com/b", true},
      {"https://Example.COM/a", "https://Example.COM/a", "https://API.example.com/b", true},
      {"https://example.com/a", "https://example.com/a", "https://evilexample.com/b", false},
      {"https://example.com/a", "https://example.com/a", "https://example.com.evil.net/", false},
      {"https://api.example.com/a", "https://api.example.com/a", "https://example.com/", false},
      {"https://example.com/a", "https://example.com/a", "https://other.net/", false},
      // Never from https to http, even to the same host.
      {"https://example.com/a", "https://example.com/a", "http://example.com/a", false},
      {"https://example.com/a", "https://example.com/a", "http://api.example.com/", false},
      // The first request's host decides, not the previous hop's.
      {"http://example.com/a", "http://api.example.com/", "http://x.api.example.com/", true},
      {"http://example.com/", "http://example.com/", "https://example.com/", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/", "http://127.0.0.1:9090/", true},
      {"http://[::1]:80/", "http://[::1]:80/", "http://[::1]:81/", true},
      {"http://[::1]/", "http://[::1]/", "http://[fe80::1]/", false},
      // Addresses are no domain names: an IPv6 zone never makes a subdomain, and an IP address
      // has none.
      {"http://localhost/", "http://localhost/", "http://[::1%25.localhost]/", false},
      {"http://example.com/", "http://example.com/", "http://[1000::%25.example.com]:123/", false},
      {"http://[::1%25lo]/", "http://[::1%25lo]/", "http://[::1%25lo]:81/", true},
      {"http://1.2.3.4/", "http://1.2.3.4/", "http://5.1.2.3.4/", false},
      {"http://3.4/", "http://3.4/", "http://1.2.3.4/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.previous + " -> " + c.next);
    EXPECT_EQ(keepsAuthorization(mustParse(c.first), mustParse(c.previous), mustParse(c.next)), c.keeps);
  }
}

// Userinfo and fragment are cut while the query stays, and a URL without a path gains no slash.
// The last case has the same host on both sides, so only the change of scheme can suppress the
// header.
TEST(RedirectPolicy, Referer) {
  EXPECT_EQ(refererFor(mustParse("https://u:p@a.example/x/y?q=1#frag"), mustParse("https://b.example/")),
            "https://a.example/x/y?q=1");
  EXPECT_EQ(refererFor(mustParse("http://a.example"), mustParse("https://b.example/")), "http://a.example");
  EXPECT_EQ(refererFor(mustParse("http://a.example/"), mustParse("http://b.example/")), "http://a.example/");
  EXPECT_EQ(refererFor(mustParse("https://a.example/x"), mustParse("http://a.example/x")), std::nullopt);
}

}  // namespace
}  // namespace zol
