// What the HttpClient decides between hops, over a fake transport.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "http/http.hpp"
#include "testing/fake_transport.hpp"

namespace zol {
namespace {

using testing::FakeTransport;
using Outcome = HopResult::Outcome;

// Drives an HttpClient over a scripted transport: a test queues answers or failures, calls send,
// then checks the returned answer or message and the hops the transport recorded. Each hop uses up
// the next queued item, and a hop beyond the script gets the fake's own successful answer, which
// the redirect tests rely on for their last hop. Recorded hops pile up across sends, so loops that
// count or index them clear them first.
const std::string kKey = "zol_live_secret";

// The order of the headers matters: one test compares the whole list, and another reaches
// Authorization as headers[0].
HttpRequest request(std::string method, std::string url, std::optional<std::string> body = std::nullopt) {
  HttpRequest r{std::move(method),
                std::move(url),
                {{"Authorization", "Bearer " + kKey}, {"Accept", "application/json"}},
                std::move(body),
                {}};
  // Looks at r.body because the parameter body has been moved from by now. An empty string still
  // counts as a body here; only nullopt leaves Content-Type out.
  if (r.body) r.headers.push_back({"Content-Type", "application/json"});
  return r;
}

// GoogleTest builds a new fixture for each test, so scripts and hops don't leak between them. The
// transport is declared before client, which keeps a reference to it. The empty environment keeps
// proxy variables of the machine running the tests out of the results.
struct Fixture : ::testing::Test {
  FakeTransport transport;
  HttpClient client{transport, HttpLimits{}, envFromMap({})};
};

using HttpClientTest = Fixture;

TEST_F(HttpClientTest, SendsHeadersAndReturnsFinalAnswer) {
  transport.answer(201, "{\"a\":1}", {{"Content-Type", "application/json"}});
  // The port and the escaped slash must reach the transport as written: decoding %2F would change
  // the query. The cap of 100 bytes is well above the 7-byte answer.
  auto answer = client.send(request("POST", "http://h:8080/api/transcripts?x=%2F", "{}"), 100);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, "{\"a\":1}");
  ASSERT_EQ(transport.hops.size(), 1u);
  EXPECT_EQ(transport.hops[0].url, "http://h:8080/api/transcripts?x=%2F");
  EXPECT_EQ(transport.hops[0].body, "{}");
  // Comparing the whole list also catches extra headers, such as a Referer on a first hop.
  EXPECT_EQ(transport.hops[0].headers, (Headers{{"Authorization", "Bearer " + kKey},
                                                {"Accept", "application/json"},
                                                {"Content-Type", "application/json"}}));
}

// The scheme is checked before the host, so a bare path, which lacks both, is reported for its
// scheme. A control byte already fails in parsing, which is why that message starts with "parse"
// and names no method. User information is shown with its password masked.
TEST_F(HttpClientTest, RefusesBeforeSending) {
  struct Case {
    std::string url;
    std::string message;
  } cases[] = {
      {"/api/transcript-access", "Get \"/api/transcript-access\": unsupported protocol scheme \"\""},
      {"ftp://h/x", "Get \"ftp://h/x\": unsupported protocol scheme \"ftp\""},
      {"http:///x", "Get \"http:///x\": http: no Host in request URL"},
      {"http://u:pw@/x", "Get \"http://u:***@/x\": http: no Host in request URL"},
      {"http://h/\x01", "parse \"http://h/\\x01\": invalid control character in URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto answer = client.send(request("GET", c.url), 100);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, c.message);
  }
  // One check after the loop covers all the cases, since hops are not cleared in between.
  EXPECT_TRUE(transport.hops.empty());
}

TEST_F(HttpClientTest, RefusesControlBytesInHeaderValuesWithoutShowingThem) {
  HttpRequest r = request("GET", "http://h/x");
  // A line feed would end the header line early and let what follows pass for another header, so
  // the value is refused. The message names the header but not its value.
  r.headers[0].value += "\n";
  auto answer = client.send(r, 100);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "Get \"http://h/x\": invalid header field value for \"Authorization\"");
  EXPECT_EQ(answer.error().message.find(kKey), std::string::npos);
  EXPECT_TRUE(transport.hops.empty());
}

// Failures before the headers are wrapped with method and URL; failures while reading the body
// stand alone. A timeout has its own wording in each phase. The four failures are queued up front
// and each send must use exactly one: a client that retried would take the next one and shift the
// messages.
TEST_F(HttpClientTest, FailureForms) {
  transport.fail(Outcome::failedRequest, "connection refused");
  transport.fail(Outcome::failedRequest, "", true);
  transport.fail(Outcome::failedBody, "connection reset");
  transport.fail(Outcome::failedBody, "", true);
  const std::string expected[] = {
      "Put \"http://u:***@h/x\": connection refused",
      "Put \"http://u:***@h/x\": request canceled (Client.Timeout exceeded while awaiting headers)",
      "connection reset",
      "request canceled (Client.Timeout or context cancellation while reading body)",
  };
  for (const std::string& message : expected) {
    auto answer = client.send(request("PUT", "http://u:pw@h/x", "{}"), 100);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, message);
  }
}

// A POST answered with 301, 302 or 303 goes on as a GET without body or Content-Type, while 307
// and 308 repeat method and body unchanged.
TEST_F(HttpClientTest, RedirectsChangeMethodAndBodyByStatus) {
  struct Case {
    int status;
    std::string method;
    std::optional<std::string> body;
    bool contentType;
  } cases[] = {
      {301, "GET", std::nullopt, false},    {302, "GET", std::nullopt, false},
      {303, "GET", std::nullopt, false},    {307, "POST", "{\"a\":\"b\"}", true},
      {308, "POST", "{\"a\":\"b\"}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    transport.hops.clear();
    transport.answer(c.status, "moved", {{"Location", "/next?q=1"}});
    auto answer = client.send(request("POST", "http://h/api/transcripts", "{\"a\":\"b\"}"), 100);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    ASSERT_EQ(transport.hops.size(), 2u);
    // The body "moved" is not wanted, because this answer only leads to the next hop.
    EXPECT_FALSE(transport.hops[0].wantedBody);
    const auto& hop = transport.hops[1];
    // The Location is only a path, so scheme and host come from the URL that redirected.
    EXPECT_EQ(hop.url, "http://h/next?q=1");
    EXPECT_EQ(hop.method, c.method);
    EXPECT_EQ(hop.body, c.body);
    EXPECT_EQ(findHeader(hop.headers, "Content-Type") != nullptr, c.contentType);
    ASSERT_NE(findHeader(hop.headers, "Referer"), nullptr);
    EXPECT_EQ(*findHeader(hop.headers, "Referer"), "http://h/api/transcripts");
  }
}

TEST_F(HttpClientTest, OtherStatusesAndMissingLocationAreFinal) {
  // 301 comes without a Location, 302 with an empty one: neither names a place to go.
  for (int status : {300, 304, 305, 306, 301, 302}) {
    SCOPED_TRACE(status);
    transport.hops.clear();
    Headers headers;
    // Statuses 300, 304, 305 and 306 do get a usable Location, which shows that they are final by
    // status alone.
    if (status != 301) headers.push_back({"Location", status == 302 ? "" : "/elsewhere"});
    transport.answer(status, "text", headers);
    auto answer = client.send(request("GET", "http://h/x"), 100);
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->status, status);
    EXPECT_EQ(answer->body, "text");
    EXPECT_EQ(transport.hops.size(), 1u);
  }
}

// The requests are /x and then /r1 to /r9, ten in all, which is the default maxRequests. The tenth
// answer points to /r10, which is not requested; the message shows that Location as it was
// written, not resolved against the host.
TEST_F(HttpClientTest, StopsAfterTenRequests) {
  for (int i = 1; i <= 10; ++i) transport.answer(302, "", {{"Location", "/r" + std::to_string(i)}});
  auto answer = client.send(request("GET", "http://h/x"), 100);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "Get \"/r10\": stopped after 10 redirects");
  EXPECT_EQ(transport.hops.size(), 10u);
}

// Byte 7f is a control character, so no next URL can be formed. The failure therefore names the
// URL that sent the redirect, with the bad byte escaped.
TEST_F(HttpClientTest, BadLocationFailsTheExchange) {
  transport.answer(302, "", {{"Location", "http://h/\x7f"}});
  auto answer = client.send(request("GET", "http://h/x"), 100);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message,
            "Get \"http://h/x\": failed to parse Location header \"http://h/\\x7f\": invalid control "
            "character in URL");
}

// The rows show in turn: another port or a subdomain keeps the header; another host loses it, and
// returning to the first host doesn't restore it; "evilapi.example.com" ends with the same text as
// the first host but is no subdomain; going from https to http loses it even on the same host, and
// going back to https doesn't restore it.
TEST_F(HttpClientTest, AuthorizationStaysOnTheFirstHostAndNeverComesBack) {
  struct Case {
    std::vector<std::string> locations;
    std::vector<bool> carried;  // per hop, the first included
  } cases[] = {
      {{"http://api.example.com:9/a", "http://sub.api.example.com/b"}, {true, true, true}},
      {{"http://other.example/a", "http://api.example.com:8080/b"}, {true, false, false}},
      {{"http://evilapi.example.com/a"}, {true, false}},
      {{"https://api.example.com:8080/a", "http://api.example.com:8080/b", "https://api.example.com:8080/c"},
       {true, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locations.back());
    transport.hops.clear();
    // 307 is used for each redirect, and the last location gets the fake's own answer, so there is
    // one hop more than there are locations.
    for (const std::string& location : c.locations) transport.answer(307, "", {{"Location", location}});
    auto answer = client.send(request("GET", "http://api.example.com:8080/x"), 100);
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    ASSERT_EQ(transport.hops.size(), c.carried.size());
    for (std::size_t i = 0; i < c.carried.size(); ++i) {
      EXPECT_EQ(findHeader(transport.hops[i].headers, "Authorization") != nullptr, c.carried[i])
          << "hop " << i;
    }
  }
}

TEST_F(HttpClientTest, NoRefererFromHttpsToHttp) {
  transport.answer(302, "", {{"Location", "http://h/b"}});
  auto answer = client.send(request("GET", "https://u:pw@h/a?q=1"), 100);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(findHeader(transport.hops[1].headers, "Referer"), nullptr);

  transport.hops.clear();
  transport.answer(302, "", {{"Location", "https://h/b"}});
  answer = client.send(request("GET", "http://u:pw@h/a?q=1#f"), 100);
  ASSERT_TRUE(answer.ok());
  ASSERT_NE(findHeader(transport.hops[1].headers, "Referer"), nullptr);
  EXPECT_EQ(*findHeader(transport.hops[1].headers, "Referer"), "http://h/a?q=1");
}

TEST_F(HttpClientTest, ProxyComesFromTheEnvironmentAndLoopbackGoesDirect) {
  HttpClient proxied(transport, HttpLimits{}, envFromMap({{"HTTP_PROXY", "proxy.example:3128"}}));
  ASSERT_TRUE(proxied.send(request("GET", "http://h/x"), 100).ok());
  ASSERT_TRUE(proxied.send(request("GET", "http://127.0.0.1/x"), 100).ok());
  ASSERT_EQ(transport.hops.size(), 2u);
  EXPECT_EQ(transport.hops[0].proxy, "http://proxy.example:3128");
  EXPECT_EQ(transport.hops[1].proxy, std::nullopt);
}

TEST_F(HttpClientTest, FailuresThroughAProxyNameItAndItsVariable) {
  struct Case {
    std::string url;
    std::map<std::string, std::string, std::less<>> env;
    HopResult::Outcome outcome;
    bool timedOut;
    std::string message;
  };
  // An empty HTTPS_PROXY counts as unset, so the lower-case name is used and reported. An http URL
  // ignores HTTPS_PROXY.
  const Case cases[] = {
      {"https://h/x",
       {{"HTTPS_PROXY", "http://u:pw@p:3128"}},
       Outcome::failedRequest,
       false,
       "Get \"https://h/x\": through proxy http://u:***@p:3128 (from HTTPS_PROXY): refused"},
      {"https://h/x",
       {{"HTTPS_PROXY", ""}, {"https_proxy", "p:3128"}},
       Outcome::failedRequest,
       false,
       "Get \"https://h/x\": through proxy http://p:3128 (from https_proxy): refused"},
      {"http://h/x",
       {{"HTTPS_PROXY", "http://q:1"}, {"http_proxy", "socks5h://p:1080"}},
       Outcome::failedRequest,
       true,
       "Get \"http://h/x\": through proxy socks5h://p:1080 (from http_proxy): request canceled "
       "(Client.Timeout exceeded while awaiting headers)"},
      // Not through the proxy: the body's reading keeps its own message, and a direct connection
      // says nothing of a proxy that is set.
      {"https://h/x", {{"HTTPS_PROXY", "http://p:3128"}}, Outcome::failedBody, false, "refused"},
      {"https://h/x",
       {{"HTTPS_PROXY", "http://p:3128"}, {"NO_PROXY", "h"}},
       Outcome::failedRequest,
       false,
       "Get \"https://h/x\": refused"},
      {"http://localhost/x",
       {{"HTTP_PROXY", "http://p:3128"}},
       Outcome::failedRequest,
       false,
       "Get \"http://localhost/x\": refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    HttpClient proxied(transport, HttpLimits{}, envFromMap(c.env));
    // The cause is "refused" in each row, so the row that timed out also shows that the timeout
    // wording replaces the transport's cause.
    transport.fail(c.outcome, "refused", c.timedOut);
    auto answer = proxied.send(request("GET", c.url), 100);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, c.message);
  }
}

TEST_F(HttpClientTest, NoFailureRepeatsTheProxyPassword) {
  // Whatever the transport's library says, as the URL was written or decoded.
  HttpClient proxied(transport, HttpLimits{}, envFromMap({{"HTTPS_PROXY", "http://u:p@SE%21@p:3128"}}));
  // The password is everything between the first colon and the last @ of the user information:
  // p@SE%21 as written, p@SE! once decoded. Both forms must be masked, since a library may report
  // either.
  transport.fail(Outcome::failedRequest, "bad proxy 'http://u:p@SE%21@p:3128' (p@SE!)");
  auto answer = proxied.send(request("GET", "https://h/x"), 100);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message,
            "Get \"https://h/x\": through proxy http://u:***@p:3128 (from HTTPS_PROXY): bad proxy "
            "'http://u:***@p:3128' (***)");
  // A body failure doesn't name the proxy, yet its text must be masked too.
  transport.fail(Outcome::failedBody, "reading from p@SE! failed");
  answer = proxied.send(request("GET", "https://h/x"), 100);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, "reading from *** failed");
}

// These words open the exchange failures, as in Get "URL": cause, so changing them changes the
// messages expected above.
TEST(MethodForMessage, CapitalisesOnlyTheFirstLetter) {
  EXPECT_EQ(methodForMessage("GET"), "Get");
  EXPECT_EQ(methodForMessage("POST"), "Post");
  EXPECT_EQ(methodForMessage("PUT"), "Put");
}

}  // namespace
}  // namespace zol
