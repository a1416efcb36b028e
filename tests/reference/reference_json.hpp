// The JSON scanner, validity test and re-indenter taken one byte at a time, with none of the
// shipped code's blocks, vectors or short copies: the reference that the fuzz targets, the unit
// tests under tests/reference and the differential test hold the shipped code to, token by token,
// message by message, verdict by verdict and byte by byte. Only tests build it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/scanner.hpp"

namespace zol::reference {

using json::Token;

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

// Whether text is exactly one JSON value (the scanner reaches its end without an error).
bool isValidJSON(std::string_view text);

// The layout of text, two spaces per level, or nothing when text is not valid.
std::optional<std::string> reindentJSON(std::string_view text);

}  // namespace zol::reference
