#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/url.hpp"
#include "testing/url_helpers.hpp"

namespace zol {
namespace {

using testing::mustParse;

TEST(URLParse, SplitsParts) {
  struct Case {
    std::string text;
    std::string scheme, opaque;
    std::optional<std::string> userinfo;
    std::string host, port;
    bool hasAuthority;
    std::string path;
    std::optional<std::string> query, fragment;
  };
  const std::optional<std::string> none;
  const Case cases[] = {
      {"https://api.example.com/api/transcripts?limit=5&q=a+b", "https", "", none, "api.example.com", "",
       true, "/api/transcripts", "limit=5&q=a+b", none},
      {"HTTP://Example.COM:8080", "http", "", none, "Example.COM", "8080", true, "", none, none},
      {"http://user:p%40ss@host/p#frag", "http", "", "user:p%40ss", "host", "", true, "/p", none, "frag"},
      // The last "@" ends the userinfo.
      {"http://a@b@host/", "http", "", "a@b", "host", "", true, "/", none, none},
      {"http://[::1]:8443/x", "http", "", none, "[::1]", "8443", true, "/x", none, none},
      {"http://[fe80::1%25en0]/", "http", "", none, "[fe80::1%25en0]", "", true, "/", none, none},
      {"http://host:/", "http", "", none, "host", "", true, "/", none, none},
      // Path and query keep their escapes and odd bytes exactly.
      {"http://h/a%2Fb/%7e?q=%zz&x=%20#", "http", "", none, "h", "", true, "/a%2Fb/%7e", "q=%zz&x=%20", ""},
      {"http://h/p?", "http", "", none, "h", "", true, "/p", "", none},
      {"http://h/a?b?c#d#e", "http", "", none, "h", "", true, "/a", "b?c", "d#e"},
      {"mailto:someone@example.com?subject=x", "mailto", "someone@example.com", none, "", "", false, "",
       "subject=x", none},
      {"http:/just/path", "http", "", none, "", "", false, "/just/path", none, none},
      {"http:///path", "http", "", none, "", "", true, "/path", none, none},
      {"//other.example/p", "", "", none, "other.example", "", true, "/p", none, none},
      {"/abs/path?x", "", "", none, "", "", false, "/abs/path", "x", none},
      {"rel/a:b", "", "", none, "", "", false, "rel/a:b", none, none},
      {"?only=query", "", "", none, "", "", false, "", "only=query", none},
      {"", "", "", none, "", "", false, "", none, none},
      // Without a scheme, "///" starts a path, not an empty authority.
      {"///x/y", "", "", none, "", "", false, "///x/y", none, none},
      // Bytes that end a scheme early make the text a relative reference.
      {"1http/x", "", "", none, "", "", false, "1http/x", none, none},
      {"h\xC3\xA9llo/x:y", "", "", none, "", "", false, "h\xC3\xA9llo/x:y", none, none},
      {"http://h\xC3\xA9.example/", "http", "", none, "h\xC3\xA9.example", "", true, "/", none, none},
      {"http://h/caf\xC3\xA9 au lait", "http", "", none, "h", "", true, "/caf\xC3\xA9 au lait", none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = parseURL(c.text);
    ASSERT_TRUE(u.ok()) << u.error().message;
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->opaque, c.opaque);
    EXPECT_EQ(u->userinfo, c.userinfo);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->hasAuthority, c.hasAuthority);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->query, c.query);
    EXPECT_EQ(u->fragment, c.fragment);
  }
}

TEST(URLParse, RoundTripsAsWritten) {
  for (const char* text : {"https://api.example.com/api/transcripts/a%2Fb?limit=5&q=climate+change",
                           "http://u:p@h:81/p?q#f", "http://[::1]:80/", "http://h/p?", "http://h#",
                           "mailto:a@b", "http:/p", "//h/p", "../x?y", "", "//:/x"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(mustParse(text).toString(), text);
  }
  EXPECT_EQ(mustParse("HTTPS://h/").toString(), "https://h/");
}

TEST(URLParse, RefusesWithReason) {
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {"http://h/\n", "invalid control character in URL"},
      {std::string("http://h/\0", 10), "invalid control character in URL"},
      {"http://h/\x7F", "invalid control character in URL"},
      {"http://h/#\x01", "invalid control character in URL"},
      {"\thttp://h/", "invalid control character in URL"},
      {"://h/", "missing protocol scheme"},
      {":", "missing protocol scheme"},
      {"a_b:c/d", "first path segment in URL cannot contain colon"},
      {"h\xC3\xA9llo://x", "first path segment in URL cannot contain colon"},
      {"1http://h/", "first path segment in URL cannot contain colon"},
      {"bad host:80", "first path segment in URL cannot contain colon"},
      {"127.0.0.1:3128", "first path segment in URL cannot contain colon"},
      {"http://h:x/", "invalid port \":x\" after host"},
      {"http://h:80a", "invalid port \":80a\" after host"},
      {"http://a:b:c/", "invalid port \":c\" after host"},
      {"http://[::1]x/", "invalid port \"x\" after host"},
      {"http://[::1]:z/", "invalid port \":z\" after host"},
      {"http://[::1/", "missing ']' in host"},
      // A colon outside brackets would move when written out again: "u:pHx.]:061:" read as
      // host "u:pHx.]:061" and an empty port once came back as host "u:pHx.]", port "061".
      {"http://a:b:80/", "invalid character \":\" in host name"},
      {"http://u:pHx.]:061:", "invalid character \":\" in host name"},
      {"http://u:p@a:b:/", "invalid character \":\" in host name"},
      {"http://a b/", "invalid character \" \" in host name"},
      {"http://a{b}/", "invalid character \"{\" in host name"},
      {"http://a^b/", "invalid character \"^\" in host name"},
      {"http://user@a|b/", "invalid character \"|\" in host name"},
      {"http://h/%zz", "invalid URL escape \"%zz\""},
      {"http://h/a%2", "invalid URL escape \"%2\""},
      {"http://h/a%", "invalid URL escape \"%\""},
      {"http://h/#%g1", "invalid URL escape \"%g1\""},
      {"http://h%zz/", "invalid URL escape \"%zz\""},
      // A host may escape only non-ASCII bytes.
      {"http://h%41/", "invalid URL escape \"%41\""},
      {"http://u%x@h/", "invalid URL escape \"%x\""},
      {"http://u s@h/", "invalid userinfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = parseURL(c.text);
    ASSERT_FALSE(u.ok()) << u->toString();
    EXPECT_EQ(u.error().message, c.reason);
  }
  // A query is not examined: its bytes are the caller's.
  EXPECT_TRUE(parseURL("http://h/p?%zz").ok());
  EXPECT_TRUE(parseURL("http://h%C3%A9/").ok());
}

TEST(URLForms, ShowsAndSends) {
  const struct {
    std::string text;
    std::string hostPort, hostname, redacted, wire, target;
  } cases[] = {
      {"https://user:secret@Api.Example.com:8443/v1/x?a=1#frag", "Api.Example.com:8443", "api.example.com",
       "https://user:***@Api.Example.com:8443/v1/x?a=1#frag", "https://Api.Example.com:8443/v1/x?a=1",
       "/v1/x?a=1"},
      {"http://user@h/p", "h", "h", "http://user@h/p", "http://h/p", "/p"},
      {"http://user:@h/p", "h", "h", "http://user:***@h/p", "http://h/p", "/p"},
      {"http://u:p:q@h", "h", "h", "http://u:***@h", "http://h", "/"},
      {"http://[::1]:80", "[::1]:80", "::1", "http://[::1]:80", "http://[::1]:80", "/"},
      {"http://[FE80::1]", "[FE80::1]", "fe80::1", "http://[FE80::1]", "http://[FE80::1]", "/"},
      {"http://h?", "h", "h", "http://h?", "http://h?", "/?"},
      {"http://h/a%20b?q=%2F", "h", "h", "http://h/a%20b?q=%2F", "http://h/a%20b?q=%2F", "/a%20b?q=%2F"},
      // Bytes no request line carries raw go out escaped; escapes already there stay.
      {"http://h/a b/\xc3\xa9%2F{x}?q=a b|\"", "h", "h", "http://h/a b/\xc3\xa9%2F{x}?q=a b|\"",
       "http://h/a%20b/%C3%A9%2F%7Bx%7D?q=a%20b%7C%22", "/a%20b/%C3%A9%2F%7Bx%7D?q=a%20b%7C%22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const URL u = mustParse(c.text);
    EXPECT_EQ(u.hostPort(), c.hostPort);
    EXPECT_EQ(u.hostname(), c.hostname);
    EXPECT_EQ(u.redacted(), c.redacted);
    EXPECT_EQ(u.wireURL(), c.wire);
    EXPECT_EQ(u.requestTarget(), c.target);
    EXPECT_EQ(u.toString(), c.text);
  }
}

std::string resolve(std::string_view base, std::string_view ref) {
  return resolveReference(mustParse(base), mustParse(ref)).toString();
}

TEST(URLResolve, RFC3986Examples) {
  const char* base = "http://a/b/c/d;p?q";
  const struct {
    const char* ref;
    const char* want;
  } cases[] = {
      // Normal examples.
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal examples.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(resolve(base, c.ref), c.want);
  }
}

TEST(URLResolve, Locations) {
  const struct {
    const char* base;
    const char* ref;
    const char* want;
  } cases[] = {
      {"https://api.example.com/api/x?y=1", "https://other.example:8443/z?w",
       "https://other.example:8443/z?w"},
      {"https://api.example.com/api/x", "//cdn.example/a/../b", "https://cdn.example/b"},
      {"https://u:p@api.example.com/api/x", "/moved", "https://u:p@api.example.com/moved"},
      {"https://api.example.com", "next", "https://api.example.com/next"},
      {"https://api.example.com/a/b?q=1#f", "", "https://api.example.com/a/b?q=1"},
      {"https://api.example.com/a/b?q=1#f", "?q=2", "https://api.example.com/a/b?q=2"},
      {"https://api.example.com/a/b#f", "c#g", "https://api.example.com/a/c#g"},
      {"http://h/a/b", "HTTPS://Other/./x/../y", "https://Other/y"},
      {"http://h/a/b", "///x", "http://h///x"},
      {"http://h/a/b", "%2e%2e/x", "http://h/a/%2e%2e/x"},
      {"http://h/a/b/", "../../../../..", "http://h/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.ref);
    EXPECT_EQ(resolve(c.base, c.ref), c.want);
  }
}

TEST(URLResolve, ResolvedURLsReadBackTheSame) {
  // A resolved URL is written out in messages and parsed again for the next hop; both must see
  // the same URL. Without care, removing dot segments leaves a path that starts with "//" where
  // there is no authority ("h://x" would name the host x), a scheme meets a rootless path ("h:x"
  // reads as opaque), or a relative path starts with a segment that reads as a scheme.
  const struct {
    const char* base;
    const char* ref;
    const char* want;
  } cases[] = {
      {"h:/a", "b/../..//x", "h:/.//x"},
      {"http://h/a", "h:/a/..//x", "h:/.//x"},
      {"h:/a/b", "..//x/./y", "h:/.//x/y"},
      {"h:", "x/y?q", "h:x/y?q"},
      {"ap:opaque/part", "http/x", "ap:http/x"},
      {"x", "./c:d", "./c:d"},
      {"a/b", "../c:d/e", "/c:d/e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.ref);
    const URL t = resolveReference(mustParse(c.base), mustParse(c.ref));
    EXPECT_EQ(t.toString(), c.want);
    const URL again = mustParse(t.toString());
    EXPECT_EQ(again.scheme, t.scheme);
    EXPECT_EQ(again.opaque, t.opaque);
    EXPECT_EQ(again.host, t.host);
    EXPECT_EQ(again.hasAuthority, t.hasAuthority);
    EXPECT_EQ(again.path, t.path);
    EXPECT_EQ(again.query, t.query);
  }
}

}  // namespace
}  // namespace zol
