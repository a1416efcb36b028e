// The validity test and the layout on the cases where a block classifier and short copies can go
// wrong: escapes carried from one 64-byte block into the next, invalid numbers with room to read
// past them, names and values of every length around 16 bytes at every alignment, and the nesting
// limit reached through each kind of bracket and across the index's chunks.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/blocks.hpp"
#include "json/check.hpp"
#include "json/layout.hpp"
#include "json/scanner.hpp"
#include "testing/json_helpers.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

// Each test runs once for every kind of vector this processor offers (json::widestVectors).
class JSONEveryWidth : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { json::widestVectors = GetParam(); }
  void TearDown() override { json::widestVectors = 2; }
};
INSTANTIATE_TEST_SUITE_P(Vectors, JSONEveryWidth, ::testing::Values(0, 1, 2));

// Whether the scanner, which reads the configuration, takes text as one whole value.
bool scannerAccepts(std::string_view text) {
  json::Scanner scanner(text);
  for (;;) {
    const json::Token t = scanner.next();
    if (t == json::Token::End) return true;
    if (t == json::Token::Error) return false;
  }
}

TEST_P(JSONEveryWidth, AnEscapeCarriedIntoTheNextBlockIsTestedAndLaidOut) {
  // A backslash at every offset of a block, the last one included, so that the byte it escapes
  // opens the next block; that block and the one after hold no quote or backslash.
  struct Escape {
    std::string escaped;  // what follows the backslash
    bool valid;
  };
  const std::vector<Escape> escapes = {
      {"n", true},  {"u00e9", true},  {"/", true},      {"\"", true}, {"\\", true},
      {"x", false}, {"u00g9", false}, {"U00e9", false}, {"'", false}, {"\x01", false},
  };
  for (const Escape& e : escapes) {
    for (std::size_t lead = 0; lead < 130; ++lead) {
      for (const std::string_view open : {"[\"", "{\"k\":\""}) {
        const std::string string = std::string(lead, 'a') + "\\" + e.escaped + std::string(140, 'b');
        const std::string close = open[0] == '[' ? "\"]" : "\"}";
        const std::string text = std::string(open) + string + close;
        SCOPED_TRACE(quote(text.substr(0, 80)) + ", backslash at " + std::to_string(open.size() + lead));
        ASSERT_EQ(isValidJSON(text), e.valid);
        ASSERT_EQ(scannerAccepts(text), e.valid);
        const std::optional<std::string> laidOut = reindentJSON(text);
        ASSERT_EQ(laidOut.has_value(), e.valid);
        if (!e.valid) continue;
        const std::string want =
            open[0] == '[' ? "[\n  \"" + string + "\"\n]" : "{\n  \"k\": \"" + string + "\"\n}";
        ASSERT_EQ(*laidOut, want);
      }
    }
  }
}

TEST_P(JSONEveryWidth, NumbersAreTestedWholeWithTextAfterThem) {
  // Each number as an array's member, followed by at least 16 bytes (a long string), moved across
  // a block's offsets; and alone, followed by white space.
  struct Number {
    std::string_view text;
    bool valid;
  };
  const std::vector<Number> numbers = {
      {"0", true},
      {"10", true},
      {"0.98", true},
      {"-0", true},
      {"-0.5e+10", true},
      {"1E5", true},
      {"123456789012345", true},
      {"1234567890123456", true},
      {"12345678901234567", true},
      {"1.234567890123456", true},
      {"01", false},
      {"00", false},
      {"-01", false},
      {"00.5", false},
      {"012345678901234", false},
      {"0123456789012345", false},
      {"-", false},
      {"1.", false},
      {"-.5", false},
      {"1.e5", false},
      {"1e", false},
      {"1e+", false},
      {"1.5.2", false},
      {"1..2", false},
      {"12.", false},
      {"--1", false},
      {"-a", false},
      {"1x", false},
      {"0x10", false},
      {"1.2a", false},
  };
  const std::string after(20, 'z');
  for (const Number& number : numbers) {
    for (std::size_t lead = 0; lead < 70; ++lead) {
      for (const std::string_view between : {"", " ", "\n  "}) {
        const std::string text = std::string(lead, ' ') + "[" + std::string(number.text) +
                                 std::string(between) + ",\"" + after + "\"]";
        SCOPED_TRACE(quote(text));
        ASSERT_EQ(isValidJSON(text), number.valid);
        ASSERT_EQ(scannerAccepts(text), number.valid);
        const auto laidOut = reindentJSON(text);
        ASSERT_EQ(laidOut.has_value(), number.valid);
        if (number.valid) {
          ASSERT_EQ(*laidOut, "[\n  " + std::string(number.text) + ",\n  \"" + after + "\"\n]");
        }
      }
    }
    const std::string alone = std::string(number.text) + std::string(20, ' ');
    EXPECT_EQ(isValidJSON(alone), number.valid) << quote(alone);
    EXPECT_EQ(reindentJSON(alone).has_value(), number.valid) << quote(alone);
  }
}

TEST_P(JSONEveryWidth, NamesAndValuesOfEveryLengthAtEveryAlignment) {
  // Names and values from empty to well past the 16 bytes the layout copies at once, at every
  // offset of a block, compact and with white space around them, and last in the text (where
  // fewer than 16 bytes follow).
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string word;
    for (std::size_t k = 0; k < length; ++k) word += static_cast<char>('a' + k % 26);
    const std::string name = "\"" + word + "\"";
    const std::string number = length == 0 ? "0" : std::string(length, '7');
    const std::vector<std::string> values = {name, number, length % 3 == 0 ? "true" : "null"};
    for (const std::string& value : values) {
      const std::string want = "{\n  " + name + ": " + value + ",\n  \"x\": [\n    " + value + ",\n    " +
                               name + "\n  ],\n  " + name + ": " + value + "\n}";
      for (const bool spaced : {false, true}) {
        const std::string sp = spaced ? " " : "";
        const std::string body = "{" + sp + name + sp + ":" + sp + value + sp + "," + sp + "\"x\"" + sp +
                                 ":" + sp + "[" + sp + value + sp + "," + sp + name + sp + "]" + sp + "," +
                                 sp + name + sp + ":" + sp + value + sp + "}";
        for (std::size_t lead = 0; lead < 66; ++lead) {
          const std::string text = std::string(lead, '\n') + body;
          SCOPED_TRACE(quote(text));
          const auto laidOut = reindentJSON(text);
          ASSERT_TRUE(laidOut.has_value());
          ASSERT_EQ(*laidOut, want);
        }
      }
    }
    // Alone: the whole text is one value, and whatever white space follows it stays.
    for (const std::string& value : values) {
      EXPECT_EQ(reindentJSON(value + " \n"), value + " \n");
      EXPECT_EQ(reindentJSON("[" + value + "]"), "[\n  " + value + "\n]");
    }
  }
}

TEST_P(JSONEveryWidth, NestingLimitOnEveryPath) {
  // Arrays, objects and both mixed; empty and holding a value innermost; compact and spread with
  // white space, and with long names that carry the nesting across the index's 64 KiB chunks.
  const std::size_t limit = kMaxJSONDepth;
  struct Shape {
    std::string_view name;
    std::string_view open;   // one level's opening
    std::string_view close;  // one level's closing
    std::string_view inner;  // what the innermost level holds
  };
  const std::vector<Shape> shapes = {
      {"arrays", "[", "]", ""},
      {"arrays of one", "[", "]", "1"},
      {"spread arrays", "[ \n", " ]", "\"x\""},
      {"objects", "{\"a\":", "}", "{}"},
      {"objects with long names", "{\"aaaaaaaaaaaaaaaaaaaaaaaaaaa\":", "}", "0"},
      {"mixed", "[{\"b\":", "}]", "[]"},
  };
  for (const Shape& shape : shapes) {
    // Levels are counted as brackets: a "mixed" step opens two.
    const std::size_t perStep = shape.open.size() > 1 && shape.open[0] == '[' && shape.open[1] == '{' ? 2 : 1;
    const bool innerOpens = !shape.inner.empty() && (shape.inner[0] == '[' || shape.inner[0] == '{');
    for (const std::size_t depth : {limit - 1, limit, limit + 1}) {
      const std::size_t bracketsWanted = depth - (innerOpens ? 1 : 0);
      if (bracketsWanted % perStep != 0) continue;
      const std::size_t steps = bracketsWanted / perStep;
      const std::string text =
          repeat(shape.open, steps) + std::string(shape.inner) + repeat(shape.close, steps);
      SCOPED_TRACE(std::string(shape.name) + ", depth " + std::to_string(depth));
      const bool want = depth <= limit;
      EXPECT_EQ(isValidJSON(text), want);
      EXPECT_EQ(scannerAccepts(text), want);
      const auto laidOut = reindentJSON(text);
      EXPECT_EQ(laidOut.has_value(), want);
      // The layout of the deepest text reaches the limit's indentation.
      if (want && depth == limit) {
        EXPECT_NE(laidOut->find("\n" + std::string(2 * (limit - 1), ' ')), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace zol
