/*
 * Feeds hand-written answers to HeaderParser line by line and checks the events, status and fields
 * that come out, then checks the gzip and Content-Length helpers on field lists built by hand. The
 * parser keeps state from one line to the next, so the tests depend on the order of the lines, and
 * a new answer needs a new parser. Most tests are tables whose loop puts the case into the failure
 * message with SCOPED_TRACE. The trailer bound and the tunnel flag are instead checked step by
 * step, because the moment at which they change is what matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/header_parser.hpp"

namespace zol {
namespace {

// One event per line fed: '.' none, 'T' tunnel opened, 'F' final block complete, 'L' trailers
// too large.
char eventChar(HeaderEvent e) {
  switch (e) {
    case HeaderEvent::trailersTooLarge:
      return 'L';
    case HeaderEvent::none:
      return '.';
    case HeaderEvent::tunnelOpened:
      return 'T';
    case HeaderEvent::finalBlock:
      return 'F';
  }
  // Reached only by a value outside the enumerators. Since no expected string contains '?', such
  // an event fails the comparison instead of passing for another one.
  return '?';
}

// Each case runs a whole answer through one parser and compares the events, then the state left
// after the last line. In the case with a second status line inside a block, "HTTP/1.1 500
// Internal Server Error" has no colon and is dropped, while "HTTP/x: y" becomes a field, so the
// status stays 200.
TEST(HeaderParser, ReadsBlocksAsTheyArrive) {
  struct Case {
    const char* name;
    bool expectTunnel;
    std::vector<std::string> lines;
    // One character for each entry of lines, in the same order, so the position of a letter tells
    // which line caused the event.
    std::string events;
    // The status after the last line. It is 0 once a CONNECT answer's block has ended, accepted or
    // refused, because feed clears the status and the fields there.
    int status;
    Headers headers;
    bool final;
  };
  const std::vector<Case> cases = {
      {"one block",
       false,
       {"HTTP/1.1 200 OK\r\n", "Content-Type: application/json\r\n", "X-Empty:\r\n", "\r\n"},
       "...F",
       200,
       {{"Content-Type", "application/json"}, {"X-Empty", ""}},
       true},
      {"HTTP/2 status line, bare line feeds",
       false,
       {"HTTP/2 404\n", "a: b\n", "\n"},
       "..F",
       404,
       {{"a", "b"}},
       true},
      {"values trimmed of blanks only",
       false,
       {"HTTP/1.1 200 OK\r\n", "A: \t b c \t\r\n", "B:\xc2\xa0x\r\n", "\r\n"},
       "...F",
       200,
       {{"A", "b c"}, {"B", "\xc2\xa0x"}},
       true},
      {"interim answers and their fields are forgotten",
       false,
       {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 103 Early Hints\r\n", "Link: </a>\r\n", "\r\n",
        "HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "\r\n"},
       ".......F",
       302,
       {{"Location", "/b"}},
       true},
      {"a status line only at the start of a block",
       false,
       {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 500 Internal Server Error\r\n", "HTTP/x: y\r\n", "\r\n"},
       "...F",
       200,
       {{"HTTP/x", "y"}},
       true},
      {"continuation lines join the previous value",
       false,
       {"HTTP/1.1 200 OK\r\n", "X-Long: one\r\n", "   two  \r\n", "\tthree\r\n", "Y: 1\r\n", "\r\n"},
       ".....F",
       200,
       {{"X-Long", "one two three"}, {"Y", "1"}},
       true},
      {"lines without a colon are skipped",
       false,
       {"HTTP/1.1 200 OK\r\n", "garbage\r\n", "Z: 2\r\n", "\r\n"},
       "...F",
       200,
       {{"Z", "2"}},
       true},
      {"trailers change nothing",
       false,
       {"HTTP/1.1 200 OK\r\n", "Content-Encoding: identity\r\n", "\r\n", "Content-Encoding: gzip\r\n",
        "HTTP/1.1 500 x\r\n", "\r\n", "Location: /elsewhere\r\n", "\r\n"},
       "..F.....",
       200,
       {{"Content-Encoding", "identity"}},
       true},
      {"the proxy's CONNECT answer is a block of its own",
       true,
       {"HTTP/1.1 200 Connection established\r\n", "Via: proxy\r\n", "\r\n", "HTTP/2 201\r\n", "x: y\r\n",
        "\r\n"},
       "..T..F",
       201,
       {{"x", "y"}},
       true},
      {"a 2xx CONNECT answer opens the tunnel, not the final answer",
       true,
       {"HTTP/1.1 200 Connection established\r\n", "\r\n"},
       ".T",
       0,
       {},
       false},
      {"a refused CONNECT is no answer of the server",
       true,
       {"HTTP/1.1 407 Proxy Authentication Required\r\n", "Proxy-Authenticate: Basic\r\n", "\r\n"},
       "...",
       0,
       {},
       false},
      {"a block without a status line is not final",
       false,
       {"a: b\r\n", "\r\n"},
       "..",
       0,
       {{"a", "b"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser is built inside the loop because nothing resets it: after a final block it would
    // count the next case's lines as trailers.
    HeaderParser parser(c.expectTunnel);
    std::string events;
    for (const std::string& line : c.lines) events += eventChar(parser.feed(line));
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(parser.status(), c.status);
    EXPECT_EQ(parser.headers(), c.headers);
    EXPECT_EQ(parser.finalHeaders(), c.final);
  }
}

// The digits must follow the first space directly, so two spaces before 200 give 0. A fourth
// character is allowed unless it is a digit: "200OK" reads as 200, "2000" as 0.
TEST(HeaderParser, StatusIsExactlyThreeDigits) {
  // Anything but three digits after the first space is no status, so the block never counts as
  // a final answer; "HTTP/ 5QQ" once read as status 5.
  const std::pair<const char*, int> cases[] = {
      {"HTTP/1.1 200 OK\r\n", 200}, {"HTTP/2 404\r\n", 404},     {"HTTP/1.1 302\n", 302},
      {"HTTP/1.0 999 x\r\n", 999},  {"HTTP/1.1 200OK\r\n", 200}, {"HTTP/ 5QQ\n", 0},
      {"HTTP/1.1 5\r\n", 0},        {"HTTP/1.1 20\r\n", 0},      {"HTTP/1.1 -12\r\n", 0},
      {"HTTP/1.1 +20 x\r\n", 0},    {"HTTP/1.1 2000\r\n", 0},    {"HTTP/1.1  200\r\n", 0},
      {"HTTP/1.1\r\n", 0},          {"HTTP/1.1 2x0\r\n", 0},
  };
  for (const auto& [line, status] : cases) {
    SCOPED_TRACE(line);
    HeaderParser parser;
    // A malformed status line raises no event of its own. It shows only in the status of 0 and in
    // the blank line below, which then completes no final block.
    EXPECT_EQ(parser.feed(line), HeaderEvent::none);
    EXPECT_EQ(parser.status(), status);
    // The blank line ends the block, and only a status of 200 or more makes it final. The 999 case
    // shows that there is no upper limit.
    EXPECT_EQ(parser.feed("\r\n"), status >= 200 ? HeaderEvent::finalBlock : HeaderEvent::none);
  }
}

TEST(HeaderParser, BoundsTheTrailersAfterTheBody) {
  // The header block's own lines do not count; the trailers' lines do, line ends included, up to
  // exactly the bound. Past it every further line is refused too, and the answer stays as it was.
  const std::size_t limit = HeaderParser::kMaxTrailerBytes;
  HeaderParser parser;
  for (const char* line : {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked\r\n"}) {
    EXPECT_EQ(parser.feed(line), HeaderEvent::none);
  }
  const std::string big(limit, 'h');
  // This line alone is longer than the trailer bound, yet the final block has not ended, so the
  // trailer count stays at 0.
  EXPECT_EQ(parser.feed("X-Big: " + big + "\r\n"), HeaderEvent::none);  // the block's, not counted
  EXPECT_EQ(parser.feed("\r\n"), HeaderEvent::finalBlock);

  const std::string line = "X-T: " + std::string(93, 'a') + "\r\n";  // 100 bytes
  std::size_t sent = 0;
  // The bound is 307200 bytes, so the loop stops after 3071 lines with 307100 sent. The strict
  // comparison leaves between 1 and 100 bytes for the next line to fill, here 100. ASSERT ends the
  // test at the first wrong event instead of repeating the failure for thousands of lines.
  for (; sent + line.size() < limit; sent += line.size()) ASSERT_EQ(parser.feed(line), HeaderEvent::none);
  // 98 letters and the two bytes of the line end bring the count to 307200. The parser reports
  // only a count greater than the bound, so this line still passes.
  EXPECT_EQ(parser.feed(std::string(limit - sent - 2, 'b') + "\r\n"), HeaderEvent::none);  // exactly at it
  EXPECT_EQ(parser.feed("\n"), HeaderEvent::trailersTooLarge);                             // one byte past
  // The count is never reset, so once past the bound the parser keeps reporting it.
  EXPECT_EQ(parser.feed("\r\n"), HeaderEvent::trailersTooLarge);
  EXPECT_EQ(parser.status(), 200);
  // The trailer lines named X-T must not show up here: feed returns before it parses them.
  EXPECT_EQ(parser.headers(), (Headers{{"Transfer-Encoding", "chunked"}, {"X-Big", big}}));

  // A bound per answer: a second parser starts from nothing.
  HeaderParser fresh;
  for (const char* l : {"HTTP/1.1 200 OK\r\n", "\r\n"}) (void)fresh.feed(l);
  // One line without a line end fills the whole bound, which shows that raw bytes are counted and
  // not lines.
  EXPECT_EQ(fresh.feed(std::string(limit, 'c')), HeaderEvent::none);
  EXPECT_EQ(fresh.feed("c"), HeaderEvent::trailersTooLarge);
}

TEST(HeaderParser, AwaitsTheTunnelUntilTheProxyAccepts) {
  HeaderParser direct;
  EXPECT_FALSE(direct.awaitingTunnel());

  HeaderParser refused(true);
  for (const char* line : {"HTTP/1.1 403 Forbidden\r\n", "\r\n"}) (void)refused.feed(line);
  // 403 lies outside 200 to 299, so the end of the block leaves the flag set. That is how a caller
  // can tell a refused CONNECT from an opened tunnel.
  EXPECT_TRUE(refused.awaitingTunnel());

  HeaderParser accepted(true);
  EXPECT_TRUE(accepted.awaitingTunnel());
  (void)accepted.feed("HTTP/1.1 200 OK\r\n");
  // The status line alone does not open the tunnel; the flag falls with the blank line that ends
  // the proxy's block.
  EXPECT_TRUE(accepted.awaitingTunnel());
  EXPECT_EQ(accepted.feed("\r\n"), HeaderEvent::tunnelOpened);
  EXPECT_FALSE(accepted.awaitingTunnel());
}

// The whole value is compared, ignoring case, so a list such as "gzip, identity" does not count as
// gzip.
TEST(HeaderParser, GzipUnderEitherName) {
  const std::vector<std::pair<Headers, bool>> cases = {
      {{{"Content-Encoding", "gzip"}}, true},
      {{{"content-encoding", "GZip"}}, true},
      {{{"Content-Encoding", "x-gzip"}}, true},
      {{{"CONTENT-ENCODING", "X-GZIP"}}, true},
      {{{"Content-Encoding", "deflate"}}, false},
      {{{"Content-Encoding", "gzip, identity"}}, false},
      {{{"Content-Encoding", ""}}, false},
      {{{"Transfer-Encoding", "gzip"}}, false},
      {{}, false},
      // The first Content-Encoding field decides, as findHeader gives it.
      {{{"Content-Encoding", "identity"}, {"Content-Encoding", "gzip"}}, false},
  };
  for (const auto& [headers, gzip] : cases) {
    // The case without fields needs its own label, since front() on an empty list is undefined.
    SCOPED_TRACE(headers.empty() ? "none" : headers.front().value);
    EXPECT_EQ(isGzipEncoded(headers), gzip);
  }
}

// The limit is 9223372036854775807, the largest signed 64-bit value; one more is invalid, but
// leading zeros do no harm. A value with no elements at all, such as " , ", is invalid too, and
// one bad element spoils a list whose other elements are good.
TEST(HeaderParser, ContentLengthsThatAreNoLengths) {
  const std::vector<std::pair<Headers, bool>> cases = {
      {{}, false},
      {{{"Content-Type", "0x7"}, {"X-Content-Length", "-1"}}, false},
      {{{"Content-Length", "0"}}, false},
      {{{"Content-Length", "7"}, {"content-length", "7, 7,"}}, false},
      {{{"Content-Length", "0007"}}, false},
      {{{"Content-Length", "9223372036854775807"}}, false},
      {{{"Content-Length", "09223372036854775807"}}, false},
      {{{"Content-Length", "9223372036854775808"}}, true},
      {{{"Content-Length", "99999999999999999999999"}}, true},
      {{{"Content-Length", "0x7"}}, true},
      {{{"Content-Length", "3 7"}}, true},
      {{{"Content-Length", "+7"}}, true},
      {{{"Content-Length", "-1"}}, true},
      {{{"Content-Length", "7.0"}}, true},
      {{{"Content-Length", "\xd9\xa7"}}, true},  // a digit, but not an ASCII one
      {{{"Content-Length", ""}}, true},
      {{{"Content-Length", " , "}}, true},
      {{{"Content-Length", "7"}, {"CONTENT-LENGTH", "7, x"}}, true},
  };
  for (const auto& [headers, invalid] : cases) {
    std::string trace;
    for (const Header& h : headers) trace += h.name + ": " + h.value + " | ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(invalidContentLength(headers), invalid);
  }
}

// Elements are compared with the first one found in any Content-Length field, as text and without
// checking that they are numbers, so "7" and "x" conflict. In "7, 3, 7" the 3 sets the result and
// the last 7 cannot take it back.
TEST(HeaderParser, ContentLengthsThatDiffer) {
  const std::vector<std::pair<Headers, bool>> cases = {
      {{}, false},
      {{{"Content-Length", "7"}}, false},
      {{{"Content-Length", "7"}, {"content-length", "7"}}, false},
      {{{"Content-Length", "7, 7"}}, false},
      {{{"Content-Length", "7,7 ,\t7"}, {"CONTENT-LENGTH", "7"}}, false},
      {{{"Content-Length", "7,"}, {"Content-Length", ", 7"}}, false},  // empty elements skipped
      {{{"Content-Length", ""}, {"Content-Length", "7"}}, false},
      {{{"Content-Length", "7"}, {"X-Content-Length", "3"}, {"Content-Type", "3"}}, false},
      {{{"Content-Length", "7"}, {"Content-Length", "3"}}, true},
      {{{"content-length", "3"}, {"Content-Length", "7"}}, true},
      {{{"Content-Length", "7, 3"}}, true},
      {{{"Content-Length", "7,7,3"}}, true},
      {{{"Content-Length", "7"}, {"Content-Length", "7, 30"}}, true},
      {{{"Content-Length", "7"}, {"Content-Length", "07"}}, true},  // as written
      {{{"Content-Length", "7"}, {"Content-Length", "7 3"}}, true},
      {{{"Content-Length", "7"}, {"Content-Length", "x"}}, true},
      // A value that differs and a later one that agrees again: the difference still counts.
      {{{"Content-Length", "7, 3, 7"}}, true},
      {{{"Content-Length", "7"}, {"Content-Length", "8, 7"}}, true},
      {{{"Content-Length", "7"}, {"Content-Length", "3"}, {"Content-Length", "7"}}, true},
      {{{"Content-Length", "7, 7"}, {"Content-Length", "7, 8"}, {"Content-Length", "7"}}, true},
  };
  for (const auto& [headers, conflicting] : cases) {
    std::string trace;
    for (const Header& h : headers) trace += h.name + ": " + h.value + " | ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(conflictingContentLength(headers), conflicting);
  }
}

}  // namespace
}  // namespace zol
