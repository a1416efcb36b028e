// The JSON scanner shared by the re-indenter and the configuration decoder. Internal to the JSON
// code and its users inside zol: both must keep every token byte for byte or follow rules that
// general-purpose JSON libraries do not (numbers and escapes rewritten, member names folded).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zol {

// Deepest nesting of objects and arrays that a text may have and still count as valid JSON.
inline constexpr std::size_t kMaxJSONDepth = 10000;

namespace json {

// What one call of Scanner::next() found.
enum class Token {
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
  Key,  // a member name; the colon after it has been consumed
  String,
  Number,
  True,
  False,
  Null,
  End,  // the top-level value is complete and only white space follows it
  Error,
};

// A pull scanner over one JSON text. Each call of next() yields one token and checks it against
// the grammar; nesting lives in an explicit stack, so deep input costs memory, not call depth.
// Errors inside strings never quote the offending byte, because a string may hold the API key.
class Scanner {
 public:
  // Scans text, which must outlive the scanner.
  explicit Scanner(std::string_view text) : text_(text) {}

  // The next token; after End or Error, the same again on every call.
  Token next();

  // The bytes of the last Key, String, Number or literal token (strings with their quotes).
  std::string_view span() const { return span_; }
  // How many objects and arrays are open after the last token.
  std::size_t depth() const { return stack_.size(); }
  // After End: where the white space that follows the top-level value begins.
  std::size_t valueEnd() const { return valueEnd_; }
  // After Error: the one-line description of the fault.
  const std::string& error() const { return error_; }

 private:
  enum class Expect { Value, ValueOrClose, Key, KeyOrClose, AfterValue, Done, Failed };

  bool atEnd() const { return pos_ >= text_.size(); }
  void skipSpace();
  Token fail(std::string message);
  Token failEOF() { return fail("unexpected end of JSON input"); }
  Token failAt(char c, std::string_view context);
  Token scalar(Token t, std::size_t end);
  Token open(char bracket);
  Token close();

  Token scanValue(char c);
  // Scans the string starting at pos_; returns its end (after the closing quote) or 0 on error.
  std::size_t scanString();
  Token scanNumber();
  Token scanLiteral(std::string_view word, Token t);

  std::string_view text_;
  std::size_t pos_ = 0;
  Expect expect_ = Expect::Value;
  std::vector<char> stack_;
  std::string_view span_;
  std::size_t valueEnd_ = 0;
  std::string error_;
};

}  // namespace json
}  // namespace zol
