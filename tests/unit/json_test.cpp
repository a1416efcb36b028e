/*
 * Holds the JSON code to tables of literal input and wanted output, in three groups: writing
 * strings and flat objects, laying out JSON text again, and decoding the two config fields. The
 * string cases fix how ill-formed UTF-8 turns into U+FFFD, one for each bad byte, and the body and
 * config cases expect the same count. The reindenting cases demand instead that string bytes pass
 * through untouched. In the decoding group a result that holds a value means failure, and fields
 * go in with known contents so that a change to them shows. Nesting is tested exactly at
 * kMaxJSONDepth and one level past it.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "api/json.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

// appendJSONString adds to whatever the string already holds, so this starts from an empty one and
// returns the quoted text alone.
std::string jsonString(std::string_view text) {
  std::string out;
  appendJSONString(out, text);
  return out;
}

// Builds the long and deeply nested inputs; with n of 0 it gives an empty string.
std::string repeat(std::string_view part, std::size_t n) {
  std::string out;
  out.reserve(part.size() * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += part;
  }
  return out;
}

TEST(JSONString, EscapesPerTable) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Where a hex escape is followed by a letter such as b, the literal is split in two, because the
  // escape would otherwise swallow that letter as another hex digit. The NUL case passes its
  // length of 6, since a string made from a bare literal would end at the first NUL. In the last
  // case the two bytes of the unfinished sequence give two replacements, and the "<" after them is
  // still read and escaped by itself.
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain / text ~\x7f", "\"plain / text ~\x7f\""},
      {"\"\\", R"("\"\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x0e\x1b\x1f", 6), R"("\u0000\u0001\u000b\u000e\u001b\u001f")"},
      {"<b>&amp;", R"("\u003cb\u003e\u0026amp;")"},
      {"https://v.example/watch?v=1&t=2", R"("https://v.example/watch?v=1\u0026t=2")"},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", R"("a\u2028b\u2029")"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\xc2\x85", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd\xc2\x85\""},
      {"\xff", R"("\ufffd")"},
      {"a\x80z", R"("a\ufffdz")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                          // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},                // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},      // above U+10FFFF
      {"end\xe2\x82", R"("end\ufffd\ufffd")"},                    // cut short at the end
      {"\xe2\x82<", R"("\ufffd\ufffd\u003c")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(jsonString(c.in), c.want);
  }
}

// The helper above starts with an empty string, so only this test shows that earlier text is kept.
TEST(JSONString, AppendsToExistingText) {
  std::string out = "x:";
  appendJSONString(out, "y");
  EXPECT_EQ(out, "x:\"y\"");
}

TEST(EncodeBody, CompactMembersInByteOrder) {
  EXPECT_EQ(encodeBody({}), "{}");
  // The members go in as url, lang and come out as lang, url: the order of the names decides, not
  // the order of the call.
  EXPECT_EQ(encodeBody({{"url", "https://v.example/?a=1&b=2"}, {"lang", "auto"}}),
            R"({"lang":"auto","url":"https://v.example/?a=1\u0026b=2"})");
  EXPECT_EQ(encodeBody({{"summary", "line 1\nline 2\xe2\x82"}}),
            R"({"summary":"line 1\nline 2\ufffd\ufffd"})");
  // Unsigned byte order: capitals, then "_", then small letters, then non-ASCII.
  EXPECT_EQ(encodeBody({{"\xc3\xa9", "1"}, {"a", "2"}, {"_", "3"}, {"B", "4"}}),
            "{\"B\":\"4\",\"_\":\"3\",\"a\":\"2\",\"\xc3\xa9\":\"1\"}");
}

TEST(Reindent, LaysOutValidJSON) {
  struct Case {
    std::string in;
    std::string want;
  };
  // White space before the value is dropped, while white space after it is kept as written, so
  // "[1] \r\n" still ends in " \r\n". An empty array or object closes on the same line even if the
  // input has blanks between its brackets.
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
    // quote makes control characters and ill-formed bytes readable in the failure text.
    SCOPED_TRACE(quote(c.in));
    const auto got = reindentJSON(c.in);
    // Must be an ASSERT: reading through an empty result on the next line would be undefined
    // behaviour.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Reindent, RejectsInvalidJSON) {
  // A string with a NUL inside needs its length given, and the no-break space is split from the
  // "1" after it because 1 is a hex digit.
  const std::vector<std::string> cases = {
      "", "   ", "\n", "\xef\xbb\xbf{}", "{}x", "{} {}", "1 2", "[1] [2]", "<html>", "'a'",
      // Structure
      "[1,]", "[,1]", "[1 2]", "{\"a\"}", "{\"a\":}", "{a:1}", "{\"a\":1,}", "{\"a\" 1}", "{,}",
      "[1}", "{]", "]", "}", ",", ":", "{\"a\":1:2}", "[\"a\":1]",
      // Truncated
      "[", "[1", "{\"a\":1", "{\"a\"", "{\"a\":", "\"abc", "\"\\", "\"\\u12", "tr", "[tru",
      // Strings
      "\"a\tb\"", "\"a\nb\"", std::string("\"\0\"", 3), "\"\x1f\"", "\"\\x41\"", "\"\\'\"",
      "\"\\U0041\"", "\"\\u12g4\"", "\"\\u12\"",
      // Numbers
      "01", "-", "-a", "1.", "1.e5", ".5", "1e", "1e+", "1E-", "+1", "0x10", "NaN", "Infinity",
      "-Infinity", "1.5.2", "--1", "- 1",
      // Literals
      "tru", "trux", "True", "nul", "nulll", "fals",
      // White space outside the four JSON ones
      "\v1", "\f1", "1\f", "\xc2\xa0" "1", "1\xc2\xa0",
  };
  for (const auto& in : cases) {
    SCOPED_TRACE(quote(in));
    // Both entry points get the same input, so that the validator and the reindenter cannot come
    // to disagree about what is valid.
    EXPECT_FALSE(reindentJSON(in).has_value());
    EXPECT_FALSE(isValidJSON(in));
  }
}

TEST(Reindent, WritesInBoundedPiecesThatJoinToTheWholeLayout) {
  // Mixes one long token, 300 letters plus two quotes, with deep nesting: the 0 sits inside the
  // object and 50 arrays, so its line is indented by 51 * 2 = 102 spaces. The blank and newline at
  // the end must survive into the output.
  const std::string text = "{\"a\":[1,{\"b\":\"" + repeat("x", 300) + "\"},[]],\"c\":" +
                           repeat("[", 50) + "0" + repeat("]", 50) + "} \n";
  ASSERT_TRUE(isValidJSON(text));
  // The second argument of writeReindentedJSON is text to follow the layout, so the expected whole
  // ends with it too, after the input's own trailing white space.
  const std::string whole = *reindentJSON(text) + "\n";
  // A chunk of 1 cuts as often as possible, 64 cuts now and then, and 1 << 20 is larger than the
  // whole layout and so must give a single piece.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{64}, std::size_t{1} << 20}) {
    SCOPED_TRACE(chunk);
    std::string joined;
    std::size_t pieces = 0;
    // The size allowed beyond the chunk covers one more step of output: 120 is above the deepest
    // indent of 102 spaces, and 310 is above the 302 bytes of the longest token.
    Status s = writeReindentedJSON(text, "\n", [&](std::string_view piece) -> Status {
      // A piece stops growing at the first token that takes it past the chunk size.
      EXPECT_LE(piece.size(), chunk + 2 * 60 + 310);
      joined.append(piece);
      ++pieces;
      return {};
    }, chunk);
    // A Status converts to true when it carries an error, so false is success here.
    EXPECT_FALSE(s);
    EXPECT_EQ(joined, whole);
    if (chunk == (std::size_t{1} << 20)) {
      EXPECT_EQ(pieces, 1u);
    }
  }

  int calls = 0;
  // With a chunk of 16 the layout needs many pieces, so a count of one call proves that the first
  // error stops the writing. The message has to come back unchanged.
  Status s = writeReindentedJSON(text, "\n", [&](std::string_view) -> Status {
    ++calls;
    return Error{"write /dev/stdout: no space left on device"};
  }, 16);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message, "write /dev/stdout: no space left on device");
  EXPECT_EQ(calls, 1);
}

TEST(Reindent, NestingLimitIsTenThousand) {
  const std::size_t limit = kMaxJSONDepth;
  // With a limit of 3 this would be "[[[]]]", laid out as 6 brackets, 4 newlines and 8 spaces, 18
  // bytes in all. The sum below equals 2 * limit * limit, so the memory this test takes grows with
  // the square of the limit.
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

// The test framework builds a new fixture for each test, so a change to fields in one test does
// not reach another.
class ConfigDecode : public ::testing::Test {
 protected:
  static constexpr const char* kDefaultBase = "https://default.example";
  ConfigFields fields{kDefaultBase, ""};
};

TEST_F(ConfigDecode, ReadsKnownMembers) {
  struct Case {
    std::string in;
    std::string base;
    std::string key;
  };
  const std::string d = kDefaultBase;
  const std::vector<Case> cases = {
      {"{}", d, ""},
      {"null", d, ""},
      {" \r\n\tnull\n", d, ""},
      {R"({"base_url":"https://b.example","api_key":"k1"})", "https://b.example", "k1"},
      {"{\n  \"base_url\": \"b\",\n  \"api_key\": \"k\"\n}\n", "b", "k"},
      // Names under simple case folding, after their escapes are resolved.
      {R"({"BASE_URL":"b","API_KEY":"k"})", "b", "k"},
      {R"({"Base_Url":"b","aPi_kEy":"k"})", "b", "k"},
      {R"({"\u0062ase\u005Furl":"b","api_\u004bey":"k"})", "b", "k"},
      {"{\"ba\xc5\xbf" "e_url\":\"b\",\"api_\xe2\x84\xaa" "ey\":\"k\"}", "b", "k"},  // U+017F, U+212A
      {R"({"BA\u017fE_URL":"b","API_\u212aEY":"k"})", "b", "k"},
      // Near misses are other members.
      {"{\"ap\xc4\xb0_key\":\"k\",\"ap\xc4\xb1_key\":\"k\"}", d, ""},  // U+0130, U+0131
      {R"({" base_url":"b","base_url ":"b","base_urls":"b","baseurl":"b","api-key":"k","":"k"})", d, ""},
      {"{\"api_key\xff\":\"k\"}", d, ""},
      // null leaves a field, the last string wins, unknown members of any kind are skipped.
      {R"({"base_url":null,"api_key":null})", d, ""},
      {R"({"base_url":""})", "", ""},
      {R"({"base_url":"   "})", "   ", ""},
      {R"({"api_key":"a","API_KEY":"b"})", d, "b"},
      {R"({"api_key":"a","api_key":null})", d, "a"},
      {R"({"x":1,"y":true,"z":[{"api_key":5}],"w":{"base_url":{"api_key":[]}},"api_key":"k"})", d, "k"},
      // String values: escapes resolved, surrogates paired, everything else ill-formed to U+FFFD.
      {R"({"api_key":"a\"\\\/\b\f\n\r\t\u00e9\u20AC"})", d, "a\"\\/\b\f\n\r\t\xc3\xa9\xe2\x82\xac"},
      {R"({"api_key":"\ud83d\ude00"})", d, "\xf0\x9f\x98\x80"},
      {R"({"api_key":"\ud83dx"})", d, "\xef\xbf\xbdx"},
      {R"({"api_key":"\ude00\ud83d"})", d, "\xef\xbf\xbd\xef\xbf\xbd"},
      {R"({"api_key":"\ud83d\u0041"})", d, "\xef\xbf\xbd" "A"},
      {R"({"api_key":"\ud83d\ud83d\ude00"})", d, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {R"({"api_key":"\ud83d\n"})", d, "\xef\xbf\xbd\n"},
      {R"({"api_key":"\u0000"})", d, std::string("\0", 1)},
      {"{\"api_key\":\"a\xff" "b\xe2\x82\"}", d, "a\xef\xbf\xbd" "b\xef\xbf\xbd\xef\xbf\xbd"},
      {"{\"api_key\":\"\xed\xa0\x80\xc0\x80\"}", d,
       repeat("\xef\xbf\xbd", 5)},
      {"{\"api_key\":\" \xc3\xa9\xe2\x80\xa8\xef\xbf\xbd\x7f \"}", d, " \xc3\xa9\xe2\x80\xa8\xef\xbf\xbd\x7f "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.in));
    // Fresh fields for each case, as the decoder leaves members it does not find unchanged and an
    // earlier value would carry over.
    ConfigFields got{kDefaultBase, ""};
    const Status st = decodeConfigJSON(c.in, got);
    // The message is read only if the assertion fails, which is when the Status has one.
    ASSERT_FALSE(st.has_value()) << st->message;
    EXPECT_EQ(got.baseURL, c.base);
    EXPECT_EQ(got.apiKey, c.key);
  }
}

TEST_F(ConfigDecode, KeepsFieldsGivenOnEntry) {
  ConfigFields got{"https://kept.example", "kept-key"};
  ASSERT_FALSE(decodeConfigJSON(R"({"other":"x"})", got).has_value());
  EXPECT_EQ(got.baseURL, "https://kept.example");
  EXPECT_EQ(got.apiKey, "kept-key");
}

TEST_F(ConfigDecode, FailsWithItsOwnDescription) {
  struct Case {
    std::string in;
    std::string message;
  };
  // The whole text is checked for syntax before a wrong kind is reported, and of several wrong
  // kinds the first one counts. The depth error wins over the missing closing brackets. In the
  // last case each repeated part opens two levels, so half the limit of them plus one more brace
  // goes past it.
  const std::vector<Case> cases = {
      {"", "unexpected end of JSON input"},
      {" \n\t\r", "unexpected end of JSON input"},
      {R"({"api_key":"secret")", "unexpected end of JSON input"},
      {R"({"api_key":5,)", "unexpected end of JSON input"},  // syntax errors come first
      {"\xef\xbb\xbf{}", R"(invalid character '\xef' looking for beginning of value)"},
      {"{} x", "invalid character 'x' after top-level value"},
      {"{}{}", "invalid character '{' after top-level value"},
      {"null null", "invalid character 'n' after top-level value"},
      {R"({"api_key":"secret" x})", "invalid character 'x' after object key:value pair"},
      {R"({"api_key":"secret","base_url":"u")", "unexpected end of JSON input"},
      {"{\"api_key\":\"sec\tret\"}", "invalid control character in string literal"},
      {R"({"api_key":"sec\qret"})", "invalid character in string escape code"},
      {"{\"api_key\":\"sec\\u00zret\"}", "invalid character in \\u hexadecimal character escape"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{\"a\":'x'}", R"(invalid character '\'' looking for beginning of value)"},
      {"{\"a\":\x01}", R"(invalid character '\x01' looking for beginning of value)"},
      {"{\"a\":tru}", "invalid character '}' in literal true (expecting 'e')"},
      {"{\"a\":nUll}", "invalid character 'U' in literal null (expecting 'u')"},
      {"{\"a\":-}", "invalid character '}' in numeric literal"},
      {"{\"a\":1.}", "invalid character '}' after decimal point in numeric literal"},
      {"{\"a\":1e+}", "invalid character '}' in exponent of numeric literal"},
      {"{\"a\":01}", "invalid character '1' after object key:value pair"},
      // Values of the wrong kind for a known member, or at the top.
      {R"({"api_key":5})", "cannot decode number into api_key"},
      {R"({"base_url":true})", "cannot decode boolean into base_url"},
      {R"({"API_KEY":false})", "cannot decode boolean into api_key"},
      {R"({"Base_URL":{"x":"y"}})", "cannot decode object into base_url"},
      {R"({"api_key":["secret"]})", "cannot decode array into api_key"},
      {R"({"base_url":"u","api_key":1,"base_url":2})", "cannot decode number into api_key"},
      {"[]", "cannot decode array into config"},
      {R"("secret")", "cannot decode string into config"},
      {"1", "cannot decode number into config"},
      {"true", "cannot decode boolean into config"},
      {repeat("[", kMaxJSONDepth + 1), "exceeded max depth"},
      {repeat("{\"a\":[", kMaxJSONDepth / 2) + "{", "exceeded max depth"},
  };
  for (const auto& c : cases) {
    // The depth cases are thousands of characters long, so the trace shows only the first 60.
    SCOPED_TRACE(quote(c.in.substr(0, 60)));
    // The key starts as "old" so that clearing it would be noticed. Some inputs hold a good string
    // before the error, so the decoder may not store a value until the whole text has passed.
    ConfigFields got{kDefaultBase, "old"};
    const Status st = decodeConfigJSON(c.in, got);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->message, c.message);
    // Inputs carry the word secret as a value to show that messages do not repeat config values.
    EXPECT_EQ(st->message.find("secret"), std::string::npos);
    EXPECT_EQ(got.baseURL, kDefaultBase);  // a failed decode leaves the fields alone
    EXPECT_EQ(got.apiKey, "old");
  }
}

TEST_F(ConfigDecode, NestingLimitAppliesToSkippedMembers) {
  const std::size_t inner = kMaxJSONDepth - 1;  // the top-level object is one level
  // The object and the arrays together reach the limit exactly. The api_key after them shows that
  // decoding goes on once the skipped member ends.
  const std::string ok = "{\"x\":" + repeat("[", inner) + repeat("]", inner) + ",\"api_key\":\"k\"}";
  ASSERT_FALSE(decodeConfigJSON(ok, fields).has_value());
  EXPECT_EQ(fields.apiKey, "k");
  const std::string deep = "{\"x\":" + repeat("[", inner + 1) + repeat("]", inner + 1) + "}";
  const Status st = decodeConfigJSON(deep, fields);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->message, "exceeded max depth");
}

}  // namespace
}  // namespace zol
