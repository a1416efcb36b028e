/*
 * Pins the exact bytes the JSON encoder produces. The string tests go through a helper that starts
 * from an empty output, except one that checks existing output is kept. The body tests compare
 * whole objects, so they cover member order, separators and escaping together.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/encode.hpp"

namespace zol {
namespace {

std::string jsonString(std::string_view text) {
  std::string out;
  appendJSONString(out, text);
  return out;
}

TEST(JSONString, EscapesPerTable) {
  struct Case {
    // A std::string, not a C string, because one input begins with a NUL byte and needs its
    // explicit length of 6.
    std::string in;
    std::string want;
  };
  // The literal holding U+2028 is split before its b because a hex escape takes every hex digit
  // that follows, and \xa8b would be one escape.
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain / text ~\x7f", "\"plain / text ~\x7f\""},
      {"\"\\", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x0e\x1b\x1f", 6), R"("\u0000\u0001\u000b\u000e\u001b\u001f")"},
      {"<b>&amp;", R"("\u003cb\u003e\u0026amp;")"},
      {"https://v.example/watch?v=1&t=2", R"("https://v.example/watch?v=1\u0026t=2")"},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       R"("a\u2028b\u2029")"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\xc2\x85",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\xc2\x85\""},
      {"\xff", R"("\ufffd")"},
      {"a\x80z", R"("a\ufffdz")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"end\xe2\x82", R"("end\ufffd\ufffd")"},                // cut short at the end
      {"\xe2\x82<", R"("\ufffd\ufffd\u003c")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(jsonString(c.in), c.want);
  }
}

TEST(JSONString, AppendsToExistingText) {
  std::string out = "x:";
  appendJSONString(out, "y");
  EXPECT_EQ(out, "x:\"y\"");
}

TEST(EncodeBody, CompactMembersInByteOrder) {
  EXPECT_EQ(encodeBody({}), "{}");
  // The url member is listed first but expected second, since the map orders names by bytes.
  EXPECT_EQ(encodeBody({{"url", "https://v.example/?a=1&b=2"}, {"lang", "auto"}}),
            R"({"lang":"auto","url":"https://v.example/?a=1\u0026b=2"})");
  EXPECT_EQ(encodeBody({{"summary", "line 1\nline 2\xe2\x82"}}),
            R"({"summary":"line 1\nline 2\ufffd\ufffd"})");
  // Unsigned byte order: capitals, then "_", then small letters, then non-ASCII.
  EXPECT_EQ(encodeBody({{"\xc3\xa9", "1"}, {"a", "2"}, {"_", "3"}, {"B", "4"}}),
            "{\"B\":\"4\",\"_\":\"3\",\"a\":\"2\",\"\xc3\xa9\":\"1\"}");
}

}  // namespace
}  // namespace zol
