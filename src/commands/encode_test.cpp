/*
 * Checks the path and query encoders against tables of chosen cases and, outside Windows, against
 * Python on random bytes. For the second check all inputs are written as hex tokens, one request
 * per line with segments before queries, and the script runs once over them. Answers are matched
 * by position, so requests and checks must keep the same order. Where Python cannot be executed,
 * that check is skipped.
 */
#include "commands/encode.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace zol {
namespace {

// A percent sign is escaped even when it begins a valid escape, so "%20" becomes %2520. The row
// with a zero byte gives its length, because a plain literal would end at that byte.
TEST(EscapePathSegment, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"abcXYZ019", "abcXYZ019"},
      {"a/b", "a%2Fb"},
      {"a?b", "a%3Fb"},
      {"50%", "50%25"},
      {"a b", "a%20b"},
      {" a ", "%20a%20"},
      {"\xc3\xa9", "%C3%A9"},
      {"a;b,c", "a%3Bb%2Cc"},
      {"a+b:c=d$e&f~g", "a+b:c=d$e&f~g"},
      {"user@host", "user@host"},
      {"-._~", "-._~"},
      {"a%20b", "a%2520b"},
      {"#[]!'()*<>\"\\`|^{}", "%23%5B%5D%21%27%28%29%2A%3C%3E%22%5C%60%7C%5E%7B%7D"},
      {std::string("\x00\x1f\x7f\x80\xff", 5), "%00%1F%7F%80%FF"},
      {"\n\t\r", "%0A%09%0D"},
      {"--limit", "--limit"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(escapePathSegment(in), want);
  }
}

// Names are sorted but the values of one name keep their order, as in A=1&a+b=x&a+b=y. An empty
// value still gives "q=", while a name without values adds nothing.
TEST(EncodeQuery, Table) {
  const std::vector<std::pair<QueryParams, std::string>> cases = {
      {{}, ""},
      {{{"limit", {"20"}}}, "limit=20"},
      {{{"q", {"climate change"}}, {"limit", {"5"}}}, "limit=5&q=climate+change"},
      {{{"limit", {"20"}}, {"q", {"climate --limit 5"}}}, "limit=20&q=climate+--limit+5"},
      {{{"q", {"a  b"}}}, "q=a++b"},
      {{{"q", {"a+b&c=d"}}}, "q=a%2Bb%26c%3Dd"},
      {{{"q", {"caf\xc3\xa9"}}}, "q=caf%C3%A9"},
      {{{"q", {"-"}}}, "q=-"},
      {{{"q", {"$:@/?#%~._"}}}, "q=%24%3A%40%2F%3F%23%25~._"},
      {{{"q", {std::string("\x00\x7f\xff", 3)}}}, "q=%00%7F%FF"},
      {{{"q", {""}}}, "q="},
      {{{"", {""}}}, "="},
      {{{"a b", {"x", "y"}}, {"A", {"1"}}}, "A=1&a+b=x&a+b=y"},
      // byte order, not locale or signed-char order: 0xC3 sorts after every ASCII name
      {{{"\xc3\xa9", {"1"}}, {"z", {"2"}}, {"Z", {"3"}}}, "Z=3&z=2&%C3%A9=1"},
      {{{"k", {}}}, ""},
  };
  for (const auto& [params, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(encodeQuery(params), want);
  }
}

// ---- against Python's urllib.parse as an independent oracle ------------------------------------
// Run where the host's Python is at hand; the Windows build runs the same code under Wine.
#ifndef _WIN32

constexpr const char* kPython = "/usr/bin/python3";

// Reads lines of the input file: "p x<hex>" asks for a path segment, "q x<name> x<value> ..." for
// a query string built from the pairs in that order.
constexpr const char* kOracle = R"PY(
import sys
from urllib.parse import quote, quote_plus
def unhex(t):
    return bytes.fromhex(t[1:])
for line in open(sys.argv[1]):
    kind, *toks = line.split()
    if kind == "p":
        print(quote(unhex(toks[0]), safe="$&+:=@"))
    else:
        values = {}
        for i in range(0, len(toks), 2):
            values.setdefault(unhex(toks[i]), []).append(unhex(toks[i + 1]))
        print("&".join(quote_plus(k, safe="") + "=" + quote_plus(v, safe="")
                       for k in sorted(values) for v in values[k]))
)PY";

// Hex keeps spaces and line feeds in the data from breaking the line format. The leading x makes
// an empty string a token too; without it split() would drop it and shift the pairs after it.
std::string hexToken(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "x";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0F]);
  }
  return out;
}

std::string randomBytes(std::mt19937& rng) {
  // Half the bytes come from printable ASCII, where the two rules differ most.
  std::uniform_int_distribution<int> len(0, 24);
  std::uniform_int_distribution<int> any(0, 255);
  std::uniform_int_distribution<int> printable(0x20, 0x7e);
  std::bernoulli_distribution pickPrintable(0.5);
  std::string s;
  // The length may be 0, so empty segments, names and values turn up as well.
  for (int n = len(rng); n > 0; --n) {
    s.push_back(static_cast<char>(pickPrintable(rng) ? printable(rng) : any(rng)));
  }
  return s;
}

std::string writeTemp(const std::string& content) {
  // mkstemp replaces the X characters in place, so this has to be a writable array. It also
  // creates the file, which the caller must remove.
  char name[] = "/tmp/zol_encode_oracle_XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return {};
  (void)close(fd);
  std::ofstream(name, std::ios::binary) << content;
  return name;
}

// Runs the oracle over input and returns its output lines.
std::vector<std::string> runOracle(const std::string& input) {
  std::string script = writeTemp(kOracle);
  std::string data = writeTemp(input);
  std::vector<std::string> lines;
  // No lines come back when a file could not be created, and the caller's count check then fails.
  if (script.empty() || data.empty()) return lines;
  std::string cmd = std::string(kPython) + " " + script + " " + data;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    std::string all;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
    (void)pclose(p);
    std::size_t start = 0;
    // Empty lines are kept, since the answer for an empty segment is one and dropping it would
    // shift all later answers.
    for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(all.substr(start, nl - start));
    }
  }
  (void)unlink(script.c_str());
  (void)unlink(data.c_str());
  return lines;
}

TEST(EncodeOracle, MatchesPythonOnRandomBytes) {
  if (access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not available";

  // The fixed seed gives the same inputs on each run with the same library, so a failure can be
  // repeated.
  std::mt19937 rng(20240611);
  std::vector<std::string> segments;
  std::vector<QueryParams> queries;
  std::string input;

  // Every single byte once, then random strings.
  for (int b = 0; b < 256; ++b) segments.emplace_back(1, static_cast<char>(b));
  for (int i = 0; i < 500; ++i) segments.push_back(randomBytes(rng));
  for (const std::string& s : segments) input += "p " + hexToken(s) + "\n";

  std::uniform_int_distribution<int> count(1, 4);
  for (int i = 0; i < 300; ++i) {
    QueryParams params;
    std::string line = "q";
    for (int n = count(rng); n > 0; --n) {
      // A name drawn twice, the empty one for instance, gets its new values added to the same
      // entry.
      std::vector<std::string>& values = params[randomBytes(rng)];
      // count / 2 is 0 to 2 and the loop includes 0, so each draw adds one to three values.
      for (int v = count(rng) / 2; v >= 0; --v) values.push_back(randomBytes(rng));
    }
    // The oracle gets the names in descending order, so the sorting is left to it.
    for (auto it = params.rbegin(); it != params.rend(); ++it) {
      for (const std::string& value : it->second) {
        line += " " + hexToken(it->first) + " " + hexToken(value);
      }
    }
    queries.push_back(std::move(params));
    input += line + "\n";
  }

  std::vector<std::string> want = runOracle(input);
  // Expects 256 + 500 segments and 300 queries, 1056 lines. It has to stop here on a mismatch,
  // because the loops below index want without a check.
  ASSERT_EQ(want.size(), segments.size() + queries.size()) << "the oracle did not answer";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    SCOPED_TRACE("segment " + hexToken(segments[i]));
    EXPECT_EQ(escapePathSegment(segments[i]), want[i]);
  }
  for (std::size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE("query #" + std::to_string(i));
    // The answers for the queries follow those for all the segments, hence the offset.
    EXPECT_EQ(encodeQuery(queries[i]), want[segments.size() + i]);
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace zol
