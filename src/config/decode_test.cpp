#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/decode.hpp"
#include "json/scanner.hpp"
#include "testing/json_helpers.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

class ConfigDecode : public ::testing::Test {
 protected:
  static constexpr const char* kDefaultBase = "https://default.example";
  // Used by the nesting test. The table tests start each row from a Settings of their own, so that
  // no value carries over from the row before.
  Settings fields{kDefaultBase, ""};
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
      {"{\"ba\xc5\xbf"
       "e_url\":\"b\",\"api_\xe2\x84\xaa"
       "ey\":\"k\"}",
       "b", "k"},  // U+017F, U+212A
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
      {R"({"api_key":"\ud83d\u0041"})", d,
       "\xef\xbf\xbd"
       "A"},
      {R"({"api_key":"\ud83d\ud83d\ude00"})", d, "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {R"({"api_key":"\ud83d\n"})", d, "\xef\xbf\xbd\n"},
      {R"({"api_key":"\u0000"})", d, std::string("\0", 1)},
      {"{\"api_key\":\"a\xff"
       "b\xe2\x82\"}",
       d,
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd\xef\xbf\xbd"},
      {"{\"api_key\":\"\xed\xa0\x80\xc0\x80\"}", d, repeat("\xef\xbf\xbd", 5)},
      {"{\"api_key\":\" \xc3\xa9\xe2\x80\xa8\xef\xbf\xbd\x7f \"}", d,
       " \xc3\xa9\xe2\x80\xa8\xef\xbf\xbd\x7f "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.in));
    Settings got{kDefaultBase, ""};
    const Status st = decodeConfigJSON(c.in, got);
    ASSERT_TRUE(st.ok()) << st.error().message;
    // An empty base_url stays empty at this level.
    EXPECT_EQ(got.baseURL, c.base);
    EXPECT_EQ(got.apiKey, c.key);
  }
}

// Decoding works on a copy of the settings it is given, so fields the text does not mention keep
// their values, whether or not these are the defaults.
TEST_F(ConfigDecode, KeepsFieldsGivenOnEntry) {
  Settings got{"https://kept.example", "kept-key"};
  ASSERT_TRUE(decodeConfigJSON(R"({"other":"x"})", got).ok());
  EXPECT_EQ(got.baseURL, "https://kept.example");
  EXPECT_EQ(got.apiKey, "kept-key");
}

TEST_F(ConfigDecode, FailsWithItsOwnDescription) {
  struct Case {
    std::string in;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "line 1, column 1: unexpected end of JSON input"},
      {" \n\t\r", "line 2, column 3: unexpected end of JSON input"},
      {R"({"api_key":"secret")", "line 1, column 20: unexpected end of JSON input"},
      {R"({"api_key":5,)", "line 1, column 14: unexpected end of JSON input"},  // syntax errors come first
      {"\xef\xbb\xbf{}", R"(line 1, column 1: invalid character '\xef' looking for beginning of value)"},
      {"{} x", "line 1, column 4: invalid character 'x' after top-level value"},
      {"{}{}", "line 1, column 3: invalid character '{' after top-level value"},
      {"null null", "line 1, column 6: invalid character 'n' after top-level value"},
      {R"({"api_key":"secret" x})", "line 1, column 21: invalid character 'x' after object key:value pair"},
      {R"({"api_key":"secret","base_url":"u")", "line 1, column 35: unexpected end of JSON input"},
      {"{\"api_key\":\"sec\tret\"}", "line 1, column 12: invalid control character in string literal"},
      {R"({"api_key":"sec\qret"})", "line 1, column 12: invalid character in string escape code"},
      {"{\"api_key\":\"sec\\u00zret\"}",
       "line 1, column 12: invalid character in \\u hexadecimal character escape"},
      {R"({"a" 1})", "line 1, column 6: invalid character '1' after object key"},
      {"{1:2}", "line 1, column 2: invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "line 1, column 8: invalid character '}' looking for beginning of object key string"},
      {"[1 2]", "line 1, column 4: invalid character '2' after array element"},
      {"{\"a\":'x'}", R"(line 1, column 6: invalid character '\'' looking for beginning of value)"},
      {"{\"a\":\x01}", R"(line 1, column 6: invalid character '\x01' looking for beginning of value)"},
      {"{\"a\":tru}", "line 1, column 6: invalid character '}' in literal true (expecting 'e')"},
      {"{\"a\":nUll}", "line 1, column 6: invalid character 'U' in literal null (expecting 'u')"},
      {"{\"a\":-}", "line 1, column 6: invalid character '}' in numeric literal"},
      {"{\"a\":1.}", "line 1, column 6: invalid character '}' after decimal point in numeric literal"},
      {"{\"a\":1e+}", "line 1, column 6: invalid character '}' in exponent of numeric literal"},
      {"{\"a\":01}", "line 1, column 7: invalid character '1' after object key:value pair"},
      // Values of the wrong kind for a known member, or at the top.
      {R"({"api_key":5})", "line 1, column 12: cannot decode number into api_key"},
      {R"({"base_url":true})", "line 1, column 13: cannot decode boolean into base_url"},
      {R"({"API_KEY":false})", "line 1, column 12: cannot decode boolean into api_key"},
      {R"({"Base_URL":{"x":"y"}})", "line 1, column 13: cannot decode object into base_url"},
      {R"({"api_key":["secret"]})", "line 1, column 12: cannot decode array into api_key"},
      {R"({"base_url":"u","api_key":1,"base_url":2})",
       "line 1, column 27: cannot decode number into api_key"},
      {"[]", "line 1, column 1: cannot decode array into config"},
      {R"("secret")", "line 1, column 1: cannot decode string into config"},
      {"1", "line 1, column 1: cannot decode number into config"},
      {"true", "line 1, column 1: cannot decode boolean into config"},
      // Lines end at line feeds; a column counts characters, not bytes.
      {"{\n  \"api_key\": \"k\",\n  \"base_url\": 5\n}\n",
       "line 3, column 15: cannot decode number into base_url"},
      {"{\r\n  \"base_url\": \"u\",\r\n}\r\n",
       "line 3, column 1: invalid character '}' looking for beginning of object key string"},
      {"{\"caf\xc3\xa9\" x}", "line 1, column 9: invalid character 'x' after object key"},
      {"{\n\t\"api_key\": \"k\"\n", "line 3, column 1: unexpected end of JSON input"},
      {repeat("[", kMaxJSONDepth + 1), "line 1, column 10001: exceeded max depth"},
      {repeat("{\"a\":[", kMaxJSONDepth / 2) + "{", "line 1, column 30001: exceeded max depth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.in.substr(0, 60)));
    Settings got{kDefaultBase, "old"};
    const Status st = decodeConfigJSON(c.in, got);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, c.message);
    EXPECT_EQ(st.error().message.find("secret"), std::string::npos);
    EXPECT_EQ(got.baseURL, kDefaultBase);  // a failed decode leaves the fields alone
    EXPECT_EQ(got.apiKey, "old");
  }
}

TEST(TextPosition, CountsLinesAtLineFeedsAndColumnsInCharacters) {
  struct Case {
    std::string text;
    std::size_t offset;
    std::size_t line;
    std::size_t column;
  };
  const std::vector<Case> cases = {
      {"", 0, 1, 1},
      {"ab\ncd", 4, 2, 2},
      {"a\n", 2, 2, 1},
      {"a\r\nb", 3, 2, 1},
      {"\xc3\xa9\tx", 3, 1, 3},           // é is two bytes, one character
      {"\n\n\xe2\x82\xac\xff", 6, 3, 3},  // a stray byte counts as one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.text));
    const TextPosition at = positionAt(c.text, c.offset);
    EXPECT_EQ(at.line, c.line);
    EXPECT_EQ(at.column, c.column);
  }
}

TEST_F(ConfigDecode, NestingLimitAppliesToSkippedMembers) {
  const std::size_t inner = kMaxJSONDepth - 1;  // the top-level object is one level
  const std::string ok = "{\"x\":" + repeat("[", inner) + repeat("]", inner) + ",\"api_key\":\"k\"}";
  ASSERT_TRUE(decodeConfigJSON(ok, fields).ok());
  EXPECT_EQ(fields.apiKey, "k");
  const std::string deep = "{\"x\":" + repeat("[", inner + 1) + repeat("]", inner + 1) + "}";
  const Status st = decodeConfigJSON(deep, fields);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message,
            "line 1, column " + std::to_string(5 + kMaxJSONDepth) + ": exceeded max depth");
}

}  // namespace
}  // namespace zol
