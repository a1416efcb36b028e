#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reindent.hpp"
#include "json/scanner.hpp"
#include "json/structural.hpp"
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
    if (c.valid) {
      EXPECT_EQ(*alone, json::reindentValidJSONBytewise(c.text));
    }
    for (const std::size_t end : {std::size_t{64}, std::size_t{128}, json::kIndexChunkBytes}) {
      for (std::size_t into = 0; into <= std::min(c.text.size(), end); ++into) {
        const std::string moved = std::string(end - into, ' ') + c.text;
        EXPECT_EQ(isValidJSON(moved), c.valid) << "end " << end << ", moved by " << end - into;
        EXPECT_EQ(isValidJSONBytewise(moved), c.valid);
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
TEST(Reindent, BytewiseLayoutStopsInsideATextCutAfterABackslash) {
  for (const std::string_view text : {"\"\\", "[\"a\\", "{\"k\":\"\\u00e9\\", "[\"\\\\\\"}) {
    SCOPED_TRACE(quote(text));
    const std::unique_ptr<char[]> exact(new char[text.size()]);
    std::copy(text.begin(), text.end(), exact.get());
    (void)json::reindentValidJSONBytewise({exact.get(), text.size()});
  }
}

// Every comma of a valid text outside strings, with the nesting level there.
std::vector<LayoutSplit> everyComma(std::string_view text) {
  std::vector<LayoutSplit> commas;
  std::size_t level = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++level;
    } else if (c == '}' || c == ']') {
      --level;
    } else if (c == ',') {
      commas.push_back({i, level});
    }
  }
  return commas;
}

// The layout of text cut at splits, joined from its pieces, and the status it ended with.
std::pair<std::string, Status> layOutInParts(std::string_view text, const std::vector<LayoutSplit>& splits,
                                             std::size_t chunk, std::size_t failAt = 0,
                                             std::size_t threads = 2) {
  std::string joined;
  std::size_t pieces = 0;
  Status status = writeReindentedJSON(
      text, "\n",
      [&](std::string_view piece) -> Status {
        if (++pieces == failAt) return Error{"write /dev/stdout: broken pipe"};
        joined.append(piece);
        return {};
      },
      splits, chunk, threads);
  return {joined, status};
}

TEST(Reindent, InPartsOnSeveralThreadsLaysOutTheSame) {
  std::string timings = "{\"id\":\"t\",\"segments\":[";
  for (int k = 0; k < 600; ++k) {
    if (k > 0) timings += ',';
    timings += R"({"w":"w\"o,r[d{)" + std::to_string(k) +
               R"(","s":1.25,"e":[],"c":null,"x":{ },"y" : [ 1 , {"z":[]} ]})";
  }
  timings += "]} \n";
  // Deep nesting: the helper's parts lay out to more than it may hold (lines of 5000 blanks), and
  // are laid out by the other thread instead.
  const std::string deep = repeat("[", 2500) + "1" + repeat(",2", 1500) + repeat("]", 2500);
  struct Case {
    std::string text;
    std::vector<std::size_t> everies;  // splits at every so many commas
    std::vector<std::size_t> chunks;
  };
  const Case cases[] = {
      {timings, {1, 7, 97, 1000}, {7, 4096, kLayoutPieceBytes}},
      {*reindentJSON(timings), {1, 97}, {7, kLayoutPieceBytes}},
      {deep, {3, 1000}, {kLayoutPieceBytes}},
      {"[1,2]", {1}, {1, kLayoutPieceBytes}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(isValidJSON(c.text));
    const std::string whole = *reindentJSON(c.text) + "\n";
    const std::vector<LayoutSplit> commas = everyComma(c.text);
    for (const std::size_t every : c.everies) {
      std::vector<LayoutSplit> splits;
      for (std::size_t k = 0; k < commas.size(); k += every) splits.push_back(commas[k]);
      for (const std::size_t chunk : c.chunks) {
        // Two threads, three (more helpers than one at a time), and the most there may be.
        for (const std::size_t threads : {std::size_t{2}, std::size_t{3}, kMaxLayoutThreads}) {
          SCOPED_TRACE(testing::Message() << c.text.size() << " bytes, every " << every << ". comma, chunk "
                                          << chunk << ", " << threads << " threads");
          const auto [joined, status] = layOutInParts(c.text, splits, chunk, 0, threads);
          EXPECT_TRUE(status.ok());
          EXPECT_TRUE(joined == whole);
        }
      }
    }
  }
}

TEST(Reindent, LaysOutOnAThreadAProcessorForLargeTexts) {
  struct Case {
    std::size_t size;
    unsigned processors;
    std::size_t threads;
  };
  const Case cases[] = {
      {kParallelLayoutFrom - 1, 16, 1},  // too small to be worth a thread
      {kParallelLayoutFrom, 1, 1},      {kParallelLayoutFrom, 3, 3},
      {std::size_t{25} << 20, 2, 2},    {std::size_t{25} << 20, 64, kMaxLayoutThreads},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layoutThreadsFor(c.size, c.processors), c.threads) << c.size << " bytes, " << c.processors;
  }
  // Without a count, as many as the machine has, within the same bounds.
  EXPECT_GE(layoutThreadsFor(kParallelLayoutFrom), 1u);
  EXPECT_LE(layoutThreadsFor(kParallelLayoutFrom), kMaxLayoutThreads);
}

TEST(Reindent, InPartsIgnoresSplitsThatAreNotItsCommas) {
  const std::string text = R"({"a":[1,2,3],"b":{"c":"x,y","d":null}})";
  const std::string whole = *reindentJSON(text) + "\n";
  const std::vector<LayoutSplit> wrong[] = {
      {{7, 2}, {9, 2}, {text.size() + 4, 1}},  // past the end
      {{9, 2}, {7, 2}},                        // out of order
      {{7, 2}, {22, 2}},                       // inside a string, not a comma
      {{7, 2}, {9, 0}},                        // a level of none
  };
  for (const auto& splits : wrong) {
    const auto [joined, status] = layOutInParts(text, splits, 7);
    EXPECT_TRUE(status.ok());
    EXPECT_EQ(joined, whole);
  }
}

TEST(Reindent, InPartsStopsAtTheFirstFailedWrite) {
  std::string text = "[";
  for (int k = 0; k < 20000; ++k) text += k > 0 ? ",{\"a\":[1,2]}" : "{\"a\":[1,2]}";
  text += "]";
  const std::vector<LayoutSplit> splits = everyComma(text);
  for (const std::size_t failAt : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{50}}) {
    for (const std::size_t threads : {std::size_t{2}, kMaxLayoutThreads}) {
      const auto [joined, status] = layOutInParts(text, splits, 64, failAt, threads);
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message, "write /dev/stdout: broken pipe");
    }
  }
}

TEST(Reindent, InPartsLetsWhatTheSinkThrowsThrough) {
  // A sink that runs out of memory: the failure reaches the caller, the helpers stopped.
  std::string text = "[";
  for (int k = 0; k < 20000; ++k) text += k > 0 ? ",{\"a\":[1,2]}" : "{\"a\":[1,2]}";
  text += "]";
  const std::vector<LayoutSplit> splits = everyComma(text);
  for (const std::size_t threads : {std::size_t{2}, kMaxLayoutThreads}) {
    std::size_t pieces = 0;
    const LayoutSink sink = [&](std::string_view) -> Status {
      if (++pieces == 3) throw std::bad_alloc();
      return {};
    };
    EXPECT_THROW((void)writeReindentedJSON(text, "\n", sink, splits, 64, threads), std::bad_alloc);
  }
}

TEST(JSONCheck, FindsSplitsAtCommasAboutEvenlyApart) {
  std::string text = "{\"words\":[";
  for (int k = 0; text.size() < 3 * JSONCheck::kSplitBytes + 1000; ++k) {
    text +=
        (k > 0 ? ",{\"w\":\"a,b\",\"s\":" : "{\"w\":\"a,b\",\"s\":") + std::to_string(k) + ",\"n\":[1,[2]]}";
  }
  text += "]}";
  const std::vector<LayoutSplit> commas = everyComma(text);
  const auto isComma = [&](const LayoutSplit& split) {
    return std::any_of(commas.begin(), commas.end(), [&](const LayoutSplit& c) {
      return c.comma == split.comma && c.level == split.level;
    });
  };
  // The same splits whether the text is tested whole or as it arrives.
  JSONCheck whole;
  ASSERT_TRUE(whole.finish(text));
  JSONCheck arriving;
  for (std::size_t cut = 1000; cut < text.size(); cut += 4099)
    arriving.advance(std::string_view(text).substr(0, cut));
  ASSERT_TRUE(arriving.finish(text));
  for (const JSONCheck* check : {&whole, &arriving}) {
    const std::vector<LayoutSplit>& splits = check->splits();
    ASSERT_EQ(splits.size(), 3u);
    std::size_t last = 0;
    for (const LayoutSplit& split : splits) {
      EXPECT_TRUE(isComma(split)) << split.comma;
      EXPECT_GE(split.comma, last + JSONCheck::kSplitBytes);
      EXPECT_LT(split.comma, last + JSONCheck::kSplitBytes + 64);
      last = split.comma;
    }
  }
  std::vector<LayoutSplit> bytewise;
  ASSERT_TRUE(isValidJSONBytewise(text, &bytewise));
  for (const JSONCheck* check : {&whole, &arriving}) {
    ASSERT_EQ(check->splits().size(), bytewise.size());
    for (std::size_t k = 0; k < bytewise.size(); ++k) {
      EXPECT_EQ(check->splits()[k].comma, bytewise[k].comma);
      EXPECT_EQ(check->splits()[k].level, bytewise[k].level);
    }
  }
}

// Tests text piece by piece, cut at each of cuts (ascending), then whole.
bool checkInPieces(std::string_view text, const std::vector<std::size_t>& cuts) {
  JSONCheck check;
  for (const std::size_t cut : cuts) check.advance(text.substr(0, cut));
  return check.finish(text);
}

TEST(JSONCheck, InPiecesAgreesWithTheWholeTest) {
  // Each text is cut at every byte, then once at each place alone: a cut inside each kind of
  // token, inside escapes, between a bracket and its white space, and in trailing white space.
  const std::vector<std::string> texts = {
      R"({"a":[1,-2.5e+10,true,false,null,"x\"\\\u00e9y",{},[ ],{ "b" : [] }]})",
      " [ 0 , 12 , 3.25 , -0 , 1E5 ] \r\n",
      "{ \"a\" : 1 ,\t\"b\"\n:\n2 }",
      R"({"w":"the","s":1.23,"e":1.45,"c":null})",
      "\"\\\\\\\"\"",
      "123",
      "-",
      "1.",
      "[1,]",
      "{\"a\" 1}",
      "[tru]",
      "[nul",
      "\"\\u12g4\"",
      "\"a\x01\"",
      "{} x",
      "[1] [2]",
      "[{\"a\":1}}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(quote(text));
    const bool want = isValidJSON(text);
    std::vector<std::size_t> every;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) every.push_back(cut);
    EXPECT_EQ(checkInPieces(text, every), want);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      EXPECT_EQ(checkInPieces(text, {cut}), want) << "cut at " << cut;
    }
  }
}

TEST(JSONCheck, InPiecesKeepsTheNestingLimitAndLongTokens) {
  const std::size_t limit = kMaxJSONDepth;
  const std::string deepest = repeat("[", limit) + repeat("]", limit);
  const std::string deeper = repeat("[", limit + 1) + repeat("]", limit + 1);
  EXPECT_TRUE(checkInPieces(deepest, {1, limit - 1, limit, limit + 1}));
  EXPECT_FALSE(checkInPieces(deeper, {1, limit, limit + 1, limit + 2}));

  // A long string and a long number, cut inside, and again and again a byte further on.
  const std::string text = "[\"" + repeat("ab", 1 << 20) + "\"," + repeat("7", 3 << 20) + "]";
  for (const std::size_t tail : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    const std::string t = text.substr(0, text.size() - tail);
    std::vector<std::size_t> cuts = {10, 1 << 20, (2 << 20) + 5, 3 << 20, 4 << 20};
    for (std::size_t cut = (4 << 20) + 1; cut < (4 << 20) + 4096; ++cut) cuts.push_back(cut);
    cuts.push_back(t.size());
    EXPECT_EQ(checkInPieces(t, cuts), tail == 0);
  }
}

TEST(JSONCheck, BeginsAgainWhenTheTextStartsOver) {
  // A shorter text than the one tested so far is another text: what was tested of the first
  // says nothing about it.
  JSONCheck check;
  check.advance("[1,2,3,4,5,6,");
  EXPECT_TRUE(check.finish("{}"));
  JSONCheck other;
  other.advance("{\"a\":[[[[[[[");
  other.advance("[");
  EXPECT_FALSE(other.finish("]"));
}

}  // namespace
}  // namespace zol
