/*
 * Checks how a proxy is picked for a request and how its login is kept out of URLs and messages.
 * The tests walk tables of rows: each parses its URL texts with mustParse, wraps a map as the
 * environment where one is needed, and compares the result with exact expected text. The NO_PROXY
 * matcher is tested alone first, then through proxyFor, which adds variable lookup, default ports
 * and the loopback rule. Refusals have their own tests, because proxyFor reports them as errors
 * and not as a direct connection. The tests share no changing state and can run in any order.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/proxy.hpp"
#include "testing/url_helpers.hpp"

namespace zol {
namespace {

using testing::mustParse;

TEST(NoProxy, Matching) {
  const struct {
    // The raw value as the variable would hold it, with its commas, blanks and empty entries,
    // since splitting and trimming are the matcher's work.
    const char* noProxy;
    // Written without brackets, and with a zone still escaped as "%25", which is the form
    // URL::hostname() gives. Some rows keep upper-case letters, which hostname() would have
    // lowered, to show that the matcher ignores case by itself.
    const char* host;
    // The port in effect, as text. An entry with a port matches only that port: "example.com:8080"
    // covers 8080 but not 80, while "example.com:" with nothing after the colon still matches port
    // 80.
    const char* port;
    bool matches;
  } cases[] = {
      {"", "example.com", "80", false},
      {"*", "anything.example", "443", true},
      {"a.example, *", "b.example", "443", true},
      // Host names match themselves and their subdomains, not look-alikes.
      {"example.com", "example.com", "80", true},
      {"example.com", "api.example.com", "80", true},
      {"example.com", "evilexample.com", "80", false},
      {"example.com", "example.com.evil.net", "80", false},
      {".example.com", "example.com", "80", false},
      {".example.com", "api.example.com", "80", true},
      {"*.example.com", "example.com", "80", false},
      {"*.example.com", "a.b.example.com", "80", true},
      // Lists, white space and case.
      {"foo.test ,  Example.COM\t, bar.test", "API.example.com", "443", true},
      {"foo.test,,bar.test", "example.com", "443", false},
      {" , ", "example.com", "443", false},
      // Ports.
      {"example.com:8080", "example.com", "8080", true},
      {"example.com:8080", "example.com", "80", false},
      {".example.com:443", "api.example.com", "443", true},
      {"example.com:", "example.com", "80", true},
      {":80", "example.com", "80", false},
      // IP addresses, with and without ports.
      {"10.1.2.3", "10.1.2.3", "80", true},
      {"10.1.2.3", "10.1.2.4", "80", false},
      {"10.1.2.3:8080", "10.1.2.3", "8080", true},
      {"10.1.2.3:8080", "10.1.2.3", "80", false},
      {"2001:db8::1", "2001:DB8:0:0::1", "443", true},
      {"[2001:db8::1]", "2001:db8::1", "443", true},
      {"[2001:db8::1]:443", "2001:db8::1", "443", true},
      {"[2001:db8::1]:443", "2001:db8::1", "80", false},
      {"::ffff:10.1.2.3", "10.1.2.3", "80", true},
      {"010.1.2.3", "10.1.2.3", "80", false},
      // CIDR blocks.
      {"10.0.0.0/8", "10.200.3.4", "80", true},
      {"10.0.0.0/8", "11.0.0.1", "80", false},
      {"192.168.1.0/24", "192.168.1.255", "80", true},
      {"192.168.1.0/24", "192.168.2.1", "80", false},
      {"0.0.0.0/0", "8.8.8.8", "80", true},
      {"10.0.0.0/8", "example.com", "80", false},
      {"2001:db8::/32", "2001:db8:ffff::1", "443", true},
      {"2001:db8::/32", "2001:db9::1", "443", false},
      {"10.0.0.0/33", "10.0.0.1", "80", false},
      {"::/0", "10.0.0.1", "80", true},
      // IPv6 spellings, checked through single-address blocks.
      {"1::/128", "1:0:0:0:0:0:0:0", "80", true},
      {"::1.2.3.4/128", "::102:304", "80", true},
      {"1:2:3:4:5:6:1.2.3.4/128", "1:2:3:4:5:6:102:304", "80", true},
      {"1:2:3:4:5:6:7::/128", "1:2:3:4:5:6:7:0", "80", true},
      {"1:2:3:4:5:6:7:8:9/128", "1:2:3:4:5:6:7:8", "80", false},
      {"1::2::3/128", "1:0:2:0:0:0:0:3", "80", false},
      {"1:2:3:4::5:6:7:8/128", "1:2:3:4:5:6:7:8", "80", false},
      {"12345::/16", "1234::", "80", false},
      {"1:2:3:4:5:1.2.3.4/128", "1:2:3:4:5:0:102:304", "80", false},
      // An address is matched by address entries only; an IPv6 zone is no host name, however
      // it reads.
      {"example.com", "1000::%25.example.com", "123", false},
      {".example.com", "1000::%25.example.com", "123", false},
      {"*.example.com:123", "1000::%25.example.com", "123", false},
      {"com", "1000::%25.Example.COM", "123", false},
      {"1000::", "1000::%25.example.com", "123", true},
      {"[1000::]:123", "1000::%25.example.com", "123", true},
      {"[1000::]:124", "1000::%25.example.com", "123", false},
      {"1000::/16", "1000::%25.example.com", "123", true},
      {"example.com,*", "1000::%25.example.com", "123", true},
      {"eth0", "fe80::1%25eth0", "80", false},
      {"3.4", "1.2.3.4", "80", false},
      {"3.4", "::ffff:1.2.3.4", "80", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.noProxy) + " | " + c.host + ":" + c.port);
    EXPECT_EQ(matchesNoProxy(c.noProxy, c.host, c.port), c.matches);
  }
}

// Shared by the table of choices and the table of direct connections below. Rows are filled by
// position, so reordering the fields means rewriting every row.
struct ProxyCase {
  const char* url;
  // A name left out is an unset variable, while a name with "" is set but empty; the rows expect
  // an empty upper-case variable to give way to its lower-case twin. The transparent std::less<>
  // allows lookup by string_view without building a std::string.
  std::map<std::string, std::string, std::less<>> env;
  std::optional<std::string> proxy;  // the chosen proxy's text; nothing for a direct connection
};

// Rows here must succeed, with or without a proxy. The default port matters for NO_PROXY
// "api.example.com:443": an https URL without a port counts as 443 and goes direct, a plain http
// one counts as 80 and uses the proxy, and http with ":443" written out goes direct again. The
// last rows show that the CGI refusal needs both a readable proxy value and a REQUEST_METHOD that
// is not empty.
TEST(ProxyChoice, FromEnvironment) {
  const ProxyCase cases[] = {
      {"https://api.example.com/", {}, std::nullopt},
      {"https://api.example.com/", {{"HTTPS_PROXY", "http://p:3128"}}, "http://p:3128"},
      {"https://api.example.com/", {{"https_proxy", "http://p:3128"}}, "http://p:3128"},
      {"https://api.example.com/",
       {{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}},
       "http://upper:1"},
      {"https://api.example.com/",
       {{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower:2"}},
       "http://lower:2"},
      // Each scheme has its own variables.
      {"https://api.example.com/", {{"HTTP_PROXY", "http://p:3128"}}, std::nullopt},
      {"http://api.example.com/", {{"HTTPS_PROXY", "http://p:3128"}}, std::nullopt},
      {"http://api.example.com/", {{"http_proxy", "http://p:3128"}}, "http://p:3128"},
      {"ftp://api.example.com/", {{"HTTP_PROXY", "http://p:3128"}}, std::nullopt},
      // Values without a scheme are http proxies; unreadable ones are ignored.
      {"https://api.example.com/", {{"HTTPS_PROXY", "p.example:3128"}}, "http://p.example:3128"},
      {"https://api.example.com/", {{"HTTPS_PROXY", "10.0.0.1:3128"}}, "http://10.0.0.1:3128"},
      {"https://api.example.com/", {{"HTTPS_PROXY", "[fd00::1]:3128"}}, "http://[fd00::1]:3128"},
      {"https://api.example.com/", {{"HTTPS_PROXY", "proxy"}}, "http://proxy"},
      {"https://api.example.com/", {{"HTTPS_PROXY", "u:p@proxy:1"}}, "http://u:p@proxy:1"},
      {"https://api.example.com/", {{"HTTPS_PROXY", "https://p:443"}}, "https://p:443"},
      {"https://api.example.com/", {{"HTTPS_PROXY", "socks5://p:1080"}}, "socks5://p:1080"},
      {"https://api.example.com/", {{"HTTPS_PROXY", "SOCKS5H://p:1080"}}, "socks5h://p:1080"},
      {"https://api.example.com/", {{"HTTPS_PROXY", "http://"}}, std::nullopt},
      {"https://api.example.com/", {{"HTTPS_PROXY", "http://bad host:1"}}, std::nullopt},
      {"https://api.example.com/", {{"HTTPS_PROXY", "bad host:1"}}, std::nullopt},
      {"https://api.example.com/", {{"HTTPS_PROXY", "p:port"}}, std::nullopt},
      // An unreadable upper-case value still hides the lower-case one.
      {"https://api.example.com/", {{"HTTPS_PROXY", "p:port"}, {"https_proxy", "http://p:1"}}, std::nullopt},
      // localhost and loopback addresses go direct, whatever NO_PROXY says.
      {"http://localhost:8080/", {{"HTTP_PROXY", "http://p:1"}}, std::nullopt},
      {"http://LocalHost/", {{"HTTP_PROXY", "http://p:1"}}, std::nullopt},
      {"http://127.0.0.1:8080/", {{"HTTP_PROXY", "http://p:1"}}, std::nullopt},
      {"http://127.9.8.7/", {{"HTTP_PROXY", "http://p:1"}}, std::nullopt},
      {"https://[::1]:8443/", {{"HTTPS_PROXY", "http://p:1"}}, std::nullopt},
      {"https://[::ffff:127.0.0.1]/", {{"HTTPS_PROXY", "http://p:1"}}, std::nullopt},
      {"http://128.0.0.1/", {{"HTTP_PROXY", "http://p:1"}}, "http://p:1"},
      {"http://localhost.example/", {{"HTTP_PROXY", "http://p:1"}}, "http://p:1"},
      // NO_PROXY, its lower-case twin, and the scheme's default port.
      {"https://api.example.com/",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}},
       std::nullopt},
      {"https://api.example.com/",
       {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "example.com"}},
       std::nullopt},
      {"https://api.example.com/",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "other.test"}, {"no_proxy", "example.com"}},
       "http://p:1"},
      {"https://api.example.com/",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ""}, {"no_proxy", "example.com"}},
       std::nullopt},
      {"https://api.example.com/",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "api.example.com:443"}},
       std::nullopt},
      {"http://api.example.com/",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "api.example.com:443"}},
       "http://p:1"},
      {"http://api.example.com:443/",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "api.example.com:443"}},
       std::nullopt},
      {"https://[2001:db8::5]/",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "2001:db8::/64"}},
       std::nullopt},
      // An IPv6 address with a zone is an address: host-name entries never let it go direct,
      // address entries do, and a loopback address stays direct whatever its zone.
      {"http://[1000::%25.example.com]:123/",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}},
       "http://p:1"},
      {"https://[1000::%25.example.com]:123/",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ".example.com,localhost"}},
       "http://p:1"},
      {"http://[1000::%25.example.com]:123/",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.com,1000::/8"}},
       std::nullopt},
      {"http://[::1%25lo]:8080/", {{"HTTP_PROXY", "http://p:1"}}, std::nullopt},
      {"http://[::1%25.example.com]/", {{"HTTP_PROXY", "http://p:1"}}, std::nullopt},
      // The CGI rule concerns plain http only.
      {"https://api.example.com/", {{"HTTPS_PROXY", "http://p:1"}, {"REQUEST_METHOD", "GET"}}, "http://p:1"},
      {"http://api.example.com/",
       {{"HTTP_PROXY", "unreadable:port"}, {"REQUEST_METHOD", "GET"}},
       std::nullopt},
      {"http://api.example.com/", {{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", ""}}, "http://p:1"},
  };
  for (const ProxyCase& c : cases) {
    std::string trace = c.url;
    for (const auto& [name, value] : c.env) trace += " " + name + "=" + value;
    SCOPED_TRACE(trace);
    auto chosen = proxyFor(mustParse(c.url), envFromMap(c.env));
    // Must be an ASSERT: the lines below look inside the result, which holds a value only on
    // success. It ends the whole test, so later rows do not run after an unexpected error.
    ASSERT_TRUE(chosen.ok()) << chosen.error().message;
    EXPECT_EQ(chosen->has_value(), c.proxy.has_value());
    // The result has two layers: *chosen is the optional, **chosen the URL. The check above does
    // not stop the test on a mismatch, so both sides are tested again before either is
    // dereferenced.
    if (chosen->has_value() && c.proxy) {
      EXPECT_EQ((*chosen)->toString(), *c.proxy);
    }
  }
}

TEST(ProxyChoice, RefusesAProxySchemeItCannotSpeak) {
  // Refused, not bypassed: going direct would skip the proxy without a word.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {"ftp://p:21", "\"ftp\""},       {"socks4://p:1080", "\"socks4\""}, {"socks4a://p:1080", "\"socks4a\""},
      {"SOCKS://p:1080", "\"socks\""}, {"file://p/x", "\"file\""},        {"x-y.z+w://p", "\"x-y.z+w\""},
  };
  for (const auto& [value, scheme] : refused) {
    for (const char* url : {"https://api.example.com/", "http://api.example.com/"}) {
      SCOPED_TRACE(std::string(url) + " " + value);
      // Both variables get the same value, so the https and the http request each find it under
      // their own scheme's name.
      auto chosen = proxyFor(mustParse(url), envFromMap({{"HTTP_PROXY", value}, {"HTTPS_PROXY", value}}));
      ASSERT_FALSE(chosen.ok());
      EXPECT_EQ(chosen.error().message, std::string("unsupported proxy scheme ") + scheme);
    }
  }
  // Only where the proxy would be used: NO_PROXY and loopback still mean a direct connection.
  const ProxyCase direct[] = {
      {"https://api.example.com/",
       {{"HTTPS_PROXY", "ftp://p:21"}, {"NO_PROXY", "example.com"}},
       std::nullopt},
      {"https://localhost/", {{"HTTPS_PROXY", "ftp://p:21"}}, std::nullopt},
      {"http://127.0.0.1/", {{"HTTP_PROXY", "socks4://p:1"}}, std::nullopt},
      // A value that is no URL with a host stays ignored.
      {"https://api.example.com/", {{"HTTPS_PROXY", "ftp://"}}, std::nullopt},
      {"https://api.example.com/", {{"HTTPS_PROXY", "ftp://bad host:1"}}, std::nullopt},
  };
  for (const ProxyCase& c : direct) {
    // The parentheses make the inner sum a std::string first; without them two C strings would be
    // added, which does not compile. The map is sorted and HTTPS_PROXY comes before NO_PROXY, so
    // begin() is the proxy value. A row with an empty environment would break this line.
    SCOPED_TRACE(c.url + (" " + c.env.begin()->second));
    auto chosen = proxyFor(mustParse(c.url), envFromMap(c.env));
    ASSERT_TRUE(chosen.ok()) << chosen.error().message;
    EXPECT_FALSE(chosen->has_value());
  }
}

TEST(ProxyChoice, RefusesAPortPast65535InItsOwnWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://u:SECRET@p:65536",
       "proxy http://u:***@p:65536 (from HTTPS_PROXY) has an invalid port \"65536\""},
      {"u:SECRET@p:99999", "proxy http://u:***@p:99999 (from HTTPS_PROXY) has an invalid port \"99999\""},
      {"socks5h://p:4294967377",
       "proxy socks5h://p:4294967377 (from HTTPS_PROXY) has an invalid port \"4294967377\""},
  };
  for (const auto& [value, message] : cases) {
    SCOPED_TRACE(value);
    auto chosen = proxyFor(mustParse("https://api.example.com/"), envFromMap({{"HTTPS_PROXY", value}}));
    ASSERT_FALSE(chosen.ok());
    EXPECT_EQ(chosen.error().message, message);
  }
  // The accepted edge: 65535 is the highest port, "00080" is judged by its value and not its
  // length, and an empty or absent port is no error.
  for (const char* value : {"http://p:65535", "http://p:00080", "http://p:", "http://p"}) {
    SCOPED_TRACE(value);
    auto chosen = proxyFor(mustParse("https://api.example.com/"), envFromMap({{"HTTPS_PROXY", value}}));
    ASSERT_TRUE(chosen.ok()) << chosen.error().message;
  }
}

TEST(LibraryProxy, KeepsTheLoginOutOfTheURL) {
  const struct {
    const char* proxy;
    const char* url;
    std::optional<std::string> user;
    std::optional<std::string> password;
  } cases[] = {
      {"http://p:3128", "http://p:3128", std::nullopt, std::nullopt},
      {"http://u:pw@p:3128/path?q", "http://p:3128", "u", "pw"},
      // The last "@" ends the user information; escapes stay for libcurl to decode, the port's
      // zeros are dropped.
      {"http://u:p@SECRET@p:03128", "http://p:3128", "u", "p@SECRET"},
      {"socks5h://us%65r:a%3Ab%40c@[::1]:1080", "socks5h://[::1]:1080", "us%65r", "a%3Ab%40c"},
      {"https://u@p", "https://p", "u", std::nullopt},
      {"http://u:@p:1", "http://p:1", "u", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    // The parsed URL is a temporary that is gone after this statement; the result can be read
    // afterwards because its fields are strings of their own.
    const LibraryProxy proxy = libraryProxy(mustParse(c.proxy));
    EXPECT_EQ(proxy.url, c.url);
    EXPECT_EQ(proxy.user, c.user);
    EXPECT_EQ(proxy.password, c.password);
  }
}

TEST(LibraryProxy, MasksThePasswordAsWrittenAndDecoded) {
  const URL proxy = mustParse("http://u:SE%40CRET@p:1");
  // The password is "SE%40CRET" as written and "SE@CRET" decoded, and both forms must go. Two
  // occurrences side by side become two masks, hence the six stars.
  EXPECT_EQ(withoutProxyPassword("bad 'http://u:SE%40CRET@p:1' and SE@CRET, SE@CRETSE@CRET", proxy),
            "bad 'http://u:***@p:1' and ***, ******");
  // Without a password the text comes back unchanged; the user name "u" is not masked even where
  // it appears.
  EXPECT_EQ(withoutProxyPassword("u said nothing", mustParse("http://u@p:1")), "u said nothing");
  // An empty password has to be left out of the search, since empty text is found at every
  // position and would put stars all through the message.
  EXPECT_EQ(withoutProxyPassword("no password", mustParse("http://u:@p:1")), "no password");
}

// CGI passes a request's "Proxy" header on as HTTP_PROXY, so there the value may come from the
// request and not from the user's settings. The refusal depends on the scheme of the requested
// URL, not the proxy's, so a socks5 value is refused too. The message says HTTP_PROXY even though
// these rows set the lower-case name.
TEST(ProxyChoice, RefusesHttpProxyInCGI) {
  for (const char* value : {"http://p:1", "p:3128", "socks5://p:1080"}) {
    SCOPED_TRACE(value);
    auto chosen = proxyFor(mustParse("http://api.example.com/"),
                           envFromMap({{"http_proxy", value}, {"REQUEST_METHOD", "POST"}}));
    ASSERT_FALSE(chosen.ok());
    EXPECT_EQ(chosen.error().message, "refusing to use HTTP_PROXY value in CGI environment");
  }
}

}  // namespace
}  // namespace zol
