#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/check.hpp"
#include "json/layout.hpp"
#include "json/scanner.hpp"
#include "testing/json_helpers.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

TEST(Reindent, LaysOutValidJSON) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"({"a":1})", "{\n  \"a\": 1\n}"},
      {"{\"a\":1}\n", "{\n  \"a\": 1\n}\n"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[ ]", "[]"},
      {"{ \r\n\t}", "{}"},
      {" \t\r\n\"s\"", "\"s\""},
      {"1", "1"},
      {"-0.5e+10", "-0.5e+10"},
      {"null", "null"},
      {"true \n\t\r ", "true \n\t\r "},
      {"[1] \r\n", "[\n  1\n] \r\n"},
      {R"( { "a" : [ 1 , 2 ] , "b" : { } } )", "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {}\n} "},
      {R"({"a":[1,{"b":null},[]],"c":{"d":[true,false]}})",
       "{\n  \"a\": [\n    1,\n    {\n      \"b\": null\n    },\n    []\n  ],\n"
       "  \"c\": {\n    \"d\": [\n      true,\n      false\n    ]\n  }\n}"},
      // Tokens are copied byte for byte: escapes and number forms stay as written.
      {R"(["\u00E9\/\"",1E5,-0,0.10,1e-007])",
       "[\n  \"\\u00E9\\/\\\"\",\n  1E5,\n  -0,\n  0.10,\n  1e-007\n]"},
      // Bytes inside strings are not checked for UTF-8.
      {"[\"\xff\xc0\x80\",\"\xef\xbb\xbf\"]", "[\n  \"\xff\xc0\x80\",\n  \"\xef\xbb\xbf\"\n]"},
      {"[[[]]]", "[\n  [\n    []\n  ]\n]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.in));
    const auto got = reindentJSON(c.in);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Reindent, RejectsInvalidJSON) {
  const std::vector<std::string> cases = {
      "",
      "   ",
      "\n",
      "\xef\xbb\xbf{}",
      "{}x",
      "{} {}",
      "1 2",
      "[1] [2]",
      "<html>",
      "'a'",
      // Structure
      "[1,]",
      "[,1]",
      "[1 2]",
      "{\"a\"}",
      "{\"a\":}",
      "{a:1}",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{,}",
      "[1}",
      "{]",
      "]",
      "}",
      ",",
      ":",
      "{\"a\":1:2}",
      "[\"a\":1]",
      // Truncated
      "[",
      "[1",
      "{\"a\":1",
      "{\"a\"",
      "{\"a\":",
      "\"abc",
      "\"\\",
      "\"\\u12",
      "tr",
      "[tru",
      // Strings
      "\"a\tb\"",
      "\"a\nb\"",
      std::string("\"\0\"", 3),
      "\"\x1f\"",
      "\"\\x41\"",
      "\"\\'\"",
      "\"\\U0041\"",
      "\"\\u12g4\"",
      "\"\\u12\"",
      // Numbers
      "01",
      "-",
      "-a",
      "1.",
      "1.e5",
      ".5",
      "1e",
      "1e+",
      "1E-",
      "+1",
      "0x10",
      "NaN",
      "Infinity",
      "-Infinity",
      "1.5.2",
      "--1",
      "- 1",
      // Literals
      "tru",
      "trux",
      "True",
      "nul",
      "nulll",
      "fals",
      // White space outside the four JSON ones
      "\v1",
      "\f1",
      "1\f",
      "\xc2\xa0"
      "1",
      "1\xc2\xa0",
  };
  for (const auto& in : cases) {
    SCOPED_TRACE(quote(in));
    EXPECT_FALSE(reindentJSON(in).has_value());
    EXPECT_FALSE(isValidJSON(in));
  }
}

TEST(Reindent, WritesInBoundedPiecesThatJoinToTheWholeLayout) {
  const std::string text = "{\"a\":[1,{\"b\":\"" + repeat("x", 300) + "\"},[]],\"c\":" + repeat("[", 50) +
                           "0" + repeat("]", 50) + "} \n";
  ASSERT_TRUE(isValidJSON(text));
  const std::string whole = *reindentJSON(text) + "\n";
  for (std::size_t chunk : {std::size_t{1}, std::size_t{64}, std::size_t{1} << 20}) {
    SCOPED_TRACE(chunk);
    std::string joined;
    std::size_t pieces = 0;
    Status s = writeReindentedJSON(
        text, "\n",
        [&](std::string_view piece) -> Status {
          // A piece stops growing at the first token that takes it past the chunk size.
          EXPECT_LE(piece.size(), chunk + 2 * 60 + 310);
          joined.append(piece);
          ++pieces;
          return {};
        },
        chunk);
    EXPECT_TRUE(s.ok());
    EXPECT_EQ(joined, whole);
    if (chunk == (std::size_t{1} << 20)) {
      EXPECT_EQ(pieces, 1u);
    }
  }

  int calls = 0;
  Status s = writeReindentedJSON(
      text, "\n",
      [&](std::string_view) -> Status {
        ++calls;
        return Error{"write /dev/stdout: no space left on device"};
      },
      16);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "write /dev/stdout: no space left on device");
  EXPECT_EQ(calls, 1);
}

TEST(Reindent, NestingLimitIsTenThousand) {
  const std::size_t limit = kMaxJSONDepth;
  const std::string deepest = repeat("[", limit) + repeat("]", limit);
  const auto got = reindentJSON(deepest);
  ASSERT_TRUE(got.has_value());
  // 2*limit brackets on 2*limit-1 lines; the lines of level l carry 2*l spaces: an opening and a
  // closing line for levels 0..limit-2, and the innermost "[]" line at level limit-1.
  EXPECT_EQ(got->size(), 2 * limit + 2 * (limit - 1) + 2 * (limit - 1) * (limit - 1));
  EXPECT_EQ(got->substr(0, 6), "[\n  [\n");
  EXPECT_EQ(got->substr(got->size() - 5), "  ]\n]");

  EXPECT_FALSE(reindentJSON(repeat("[", limit + 1) + repeat("]", limit + 1)).has_value());
}

TEST(Reindent, SameWhereverTheIndexsBlocksAndChunksEnd) {
  // The index of token starts is built 64 bytes and 64 KiB at a time: each text is moved by white
  // space so that each of its bytes in turn is the first after such an end. The verdict and the
  // layout stay those of the text alone, and those of the byte-by-byte test and layout.
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {R"(["a\\\\",1])", true},
      {R"(["\\\"",2,"\\"])", true},
      {R"({"k":["\u00e9x",true,null,-1.5e3,{}]})", true},
      {"[1 ,\"x\"\t,[ ] ]", true},
      // White space longer than a block around names, values and an empty array.
      {"{\"a\" :" + std::string(100, ' ') + "1 ," + std::string(70, '\n') + "\"b\":[" + std::string(65, ' ') +
           "], \"c\" : \"x y\"" + std::string(64, '\t') + "}",
       true},
      {R"(["\u00g9"])", false},
      {R"(["\x"])", false},
      {"[\"a\tb\"]", false},
      {R"(["ab\"])", false},
      {"[tru e]", false},
      {R"(["ab"c])", false},
      {R"([1"a"])", false},
      {R"({"a" "b":1})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.text));
    const std::optional<std::string> alone = reindentJSON(c.text);
    ASSERT_EQ(alone.has_value(), c.valid);
    for (const std::size_t end : {std::size_t{64}, std::size_t{128}, std::size_t{64} << 10}) {
      for (std::size_t into = 0; into <= std::min(c.text.size(), end); ++into) {
        const std::string moved = std::string(end - into, ' ') + c.text;
        EXPECT_EQ(isValidJSON(moved), c.valid) << "end " << end << ", moved by " << end - into;
        if (c.valid) {
          EXPECT_EQ(reindentJSON(moved), alone);
        }
      }
    }
  }
}

// The layout is given only texts found valid, but a text cut short after a backslash inside a
// string, which a fuzzer hands it, must stop it without a read past its end: the texts sit in
// memory of exactly their size, where the sanitizers see such a read.
TEST(Reindent, LayoutStopsInsideATextCutAfterABackslash) {
  for (const std::string_view text : {"\"\\", "[\"a\\", "{\"k\":\"\\u00e9\\", "[\"\\\\\\"}) {
    SCOPED_TRACE(quote(text));
    const std::unique_ptr<char[]> exact(new char[text.size()]);
    std::copy(text.begin(), text.end(), exact.get());
    (void)writeReindentedJSON({exact.get(), text.size()}, "", [](std::string_view) { return Status{}; });
  }
}

}  // namespace
}  // namespace zol
