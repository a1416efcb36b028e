/*
 * Checks the scanner by draining whole texts into lists of tokens and comparing them with expected
 * lists, so order, bytes and nesting depth are tested together. A second test looks at what
 * remains readable after the last token: the end of the value, the error message and the repeated
 * final token.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/scanner.hpp"
#include "text/text.hpp"

namespace zol::json {
namespace {

// One token as the scanner reports it: its kind, its bytes (for scalars and keys) and the depth
// after it.
struct Seen {
  Token token;
  std::string span;
  std::size_t depth;
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print mismatched tokens
// readably; the kind appears as its number in the enum.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << static_cast<int>(s.token) << ", " << quote(s.span) << ", " << s.depth << "}";
}

// Stops at the first End or Error and includes it in the list, so each expected list must finish
// with one of them.
std::vector<Seen> scanAll(Scanner& scanner) {
  std::vector<Seen> seen;
  for (;;) {
    const Token t = scanner.next();
    const bool spanned = t == Token::Key || t == Token::String || t == Token::Number || t == Token::True ||
                         t == Token::False || t == Token::Null;
    // The span is recorded only for tokens that set it, since brackets and End leave the previous
    // one in place: after "-0.5" a closing ']' would still show "-0.5".
    seen.push_back({t, spanned ? std::string(scanner.span()) : "", scanner.depth()});
    if (t == Token::End || t == Token::Error) return seen;
  }
}

TEST(JSONScanner, YieldsTokensWithTheirBytesAndDepth) {
  struct Case {
    std::string in;
    std::vector<Seen> want;
  };
  const std::vector<Case> cases = {
      {" 1e5 ", {{Token::Number, "1e5", 0}, {Token::End, "", 0}}},
      {R"({"a\"b" : "x\u0041", "n":[true,false,null,-0.5]})",
       {{Token::BeginObject, "", 1},
        {Token::Key, R"("a\"b")", 1},  // the name with its quotes, without the colon
        {Token::String, R"("x\u0041")", 1},
        {Token::Key, R"("n")", 1},
        {Token::BeginArray, "", 2},
        {Token::True, "true", 2},
        {Token::False, "false", 2},
        {Token::Null, "null", 2},
        {Token::Number, "-0.5", 2},
        {Token::EndArray, "", 1},
        {Token::EndObject, "", 0},
        {Token::End, "", 0}}},
      {"[[],{}]",
       {{Token::BeginArray, "", 1},
        {Token::BeginArray, "", 2},
        {Token::EndArray, "", 1},
        {Token::BeginObject, "", 2},
        {Token::EndObject, "", 1},
        {Token::EndArray, "", 0},
        {Token::End, "", 0}}},
      // A fault ends the tokens at once, whatever came before.
      {"[1,]", {{Token::BeginArray, "", 1}, {Token::Number, "1", 1}, {Token::Error, "", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.in));
    // The scanner only views the string, which lives in cases for the whole loop.
    Scanner scanner(c.in);
    EXPECT_EQ(scanAll(scanner), c.want);
  }
}

TEST(JSONScanner, EndAndErrorRepeatOnEveryLaterCall) {
  Scanner done("[0] \n");
  // Called for its effect: it brings the scanner to End, before which valueEnd() is not yet
  // meaningful.
  scanAll(done);
  EXPECT_EQ(done.valueEnd(), 3u);  // where the white space after the value begins
  EXPECT_EQ(done.next(), Token::End);
  EXPECT_EQ(done.next(), Token::End);

  // The stray 'x' comes after a complete member, so the fault lies outside any string and the
  // message may quote the byte.
  Scanner failed(R"({"api_key":"secret" x})");
  EXPECT_EQ(scanAll(failed).back().token, Token::Error);
  EXPECT_EQ(failed.error(), "invalid character 'x' after object key:value pair");
  EXPECT_EQ(failed.next(), Token::Error);
  EXPECT_EQ(failed.error(), "invalid character 'x' after object key:value pair");
}

}  // namespace
}  // namespace zol::json
