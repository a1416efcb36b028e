/*
 * Turns JSON text into tokens with a small state machine: expect_ says what the grammar allows
 * next, stack_ holds the open brackets, and pos_ is the first byte not yet consumed. Each call of
 * next() skips white space, looks at one byte and hands a value to the scan functions. Those look
 * ahead with a local index and move pos_ only once the whole token is accepted, through scalar().
 * An error parks the machine in Expect::Failed, so later calls return Error without reading
 * further.
 */
#include "json/scanner.hpp"

#include <array>
#include <utility>

#include "json/blocks.hpp"
#include "text/ascii.hpp"
#include "text/text.hpp"

namespace zol::json {
namespace {

// The offending byte as it appears in a syntax error: in single quotes, escaped like %q.
std::string quoteChar(char c) {
  // Both quote characters are spelled out because the general path only swaps the outer quotes and
  // leaves the escaping between them as quote() made it.
  if (c == '\'') {
    return "'\\''";
  }
  if (c == '"') {
    return "'\"'";
  }
  std::string q = quote(std::string_view(&c, 1));
  q.front() = '\'';
  q.back() = '\'';
  return q;
}

}  // namespace

void Scanner::skipSpace() { pos_ = skipSpaceBytes(text_.data(), pos_, text_.size()); }

Token Scanner::fail(std::string message) {
  error_ = std::move(message);
  expect_ = Expect::Failed;
  return Token::Error;
}

Token Scanner::failAt(char c, std::string_view context) {
  std::string message = "invalid character ";
  message += quoteChar(c);
  message += ' ';
  message += context;
  return fail(std::move(message));
}

// Here end is one past the token's last byte. The span must be cut before pos_ moves, since pos_
// still marks the token's start.
Token Scanner::scalar(Token t, std::size_t end) {
  span_ = text_.substr(pos_, end - pos_);
  pos_ = end;
  expect_ = Expect::AfterValue;
  return t;
}

Token Scanner::open(char bracket) {
  // Tested before the push, so 10000 open brackets pass and the 10001st fails.
  if (stack_.size() >= kMaxJSONDepth) {
    return fail("exceeded max depth");
  }
  stack_.push_back(bracket);
  ++pos_;
  expect_ = bracket == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
  return bracket == '{' ? Token::BeginObject : Token::BeginArray;
}

// The caller must already have matched the bracket to the top of stack_, which must not be empty.
Token Scanner::close() {
  const bool object = stack_.back() == '{';
  stack_.pop_back();
  ++pos_;
  expect_ = Expect::AfterValue;
  return object ? Token::EndObject : Token::EndArray;
}

Token Scanner::next() {
  for (;;) {
    if (expect_ == Expect::Failed) {
      return Token::Error;
    }
    if (expect_ == Expect::Done) {
      return Token::End;
    }
    // Handled before the general end test below, because here the end of the text means success.
    // valueEnd_ is taken before the white space is skipped: for "1" and two spaces it is 1, while
    // pos_ ends at 3.
    if (expect_ == Expect::AfterValue && stack_.empty()) {
      valueEnd_ = pos_;
      skipSpace();
      if (!atEnd()) {
        return failAt(text_[pos_], "after top-level value");
      }
      expect_ = Expect::Done;
      return Token::End;
    }
    skipSpace();
    // Running out here is an error: a value is still due or a container is open. Empty text ends
    // up here too.
    if (atEnd()) {
      return failEOF();
    }
    const char c = text_[pos_];
    switch (expect_) {
      // Only open() sets this state. After a comma the state is Value, so the bracket in "[1,]"
      // reaches scanValue() and is refused.
      case Expect::ValueOrClose:
        if (c == ']') {
          return close();
        }
        return scanValue(c);
      case Expect::Value:
        return scanValue(c);
      case Expect::KeyOrClose:
        if (c == '}') {
          return close();
        }
        [[fallthrough]];
      case Expect::Key: {
        if (c != '"') {
          return failAt(c, "looking for beginning of object key string");
        }
        const std::size_t end = scanString();
        // Zero can't be a real end, as a string ends at least two bytes after pos_.
        if (end == 0) {
          return Token::Error;
        }
        span_ = text_.substr(pos_, end - pos_);
        pos_ = end;
        skipSpace();
        if (atEnd()) {
          return failEOF();
        }
        if (text_[pos_] != ':') {
          return failAt(text_[pos_], "after object key");
        }
        ++pos_;
        expect_ = Expect::Value;
        return Token::Key;
      }
      case Expect::AfterValue: {
        const bool object = stack_.back() == '{';
        if (c == ',') {
          // A comma yields no token, so the loop goes round again in the new state.
          ++pos_;
          expect_ = object ? Expect::Key : Expect::Value;
          continue;
        }
        if (c == (object ? '}' : ']')) {
          return close();
        }
        return failAt(c, object ? "after object key:value pair" : "after array element");
      }
      case Expect::Done:
      case Expect::Failed:
        break;
    }
    return Token::Error;  // not reached: both states return at the top of the loop
  }
}

Token Scanner::scanValue(char c) {
  switch (c) {
    case '{':
    case '[':
      return open(c);
    case '"': {
      const std::size_t end = scanString();
      return end == 0 ? Token::Error : scalar(Token::String, end);
    }
    case 't':
      return scanLiteral("true", Token::True);
    case 'f':
      return scanLiteral("false", Token::False);
    case 'n':
      return scanLiteral("null", Token::Null);
    default:
      if (c == '-' || isDigitASCII(c)) {
        return scanNumber();
      }
      return failAt(c, "looking for beginning of value");
  }
}

std::size_t Scanner::scanString() {
  const std::size_t n = text_.size();
  std::size_t i = pos_ + 1;
  for (;;) {
    // What follows relies on this stopping only at a quote, a backslash or a control byte:
    // whatever isn't one of the first two is reported as a control character.
    i = skipStringBytes(text_.data(), i, n);
    if (i >= n) {
      failEOF();
      return 0;
    }
    const char c = text_[i];
    if (c == '"') {
      return i + 1;
    }
    if (c != '\\') {
      fail("invalid control character in string literal");
      return 0;
    }
    if (i + 1 >= n) {
      failEOF();
      return 0;
    }
    switch (text_[i + 1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        i += 2;
        break;
      case 'u':
        for (std::size_t k = i + 2; k < i + 6; ++k) {
          if (k >= n) {
            failEOF();
            return 0;
          }
          if (hexValue(text_[k]) < 0) {
            fail("invalid character in \\u hexadecimal character escape");
            return 0;
          }
        }
        i += 6;
        break;
      default:
        fail("invalid character in string escape code");
        return 0;
    }
  }
}

Token Scanner::scanNumber() {
  const std::size_t n = text_.size();
  std::size_t i = pos_;
  if (text_[i] == '-') {
    ++i;
    if (i >= n) {
      return failEOF();
    }
    if (!isDigitASCII(text_[i])) {
      return failAt(text_[i], "in numeric literal");
    }
  }
  // A leading zero stands alone: "01" gives the Number 0, and the following next() rejects the 1.
  if (text_[i] == '0') {
    ++i;
  } else {
    while (i < n && isDigitASCII(text_[i])) {
      ++i;
    }
  }
  if (i < n && text_[i] == '.') {
    ++i;
    if (i >= n) {
      return failEOF();
    }
    if (!isDigitASCII(text_[i])) {
      return failAt(text_[i], "after decimal point in numeric literal");
    }
    while (i < n && isDigitASCII(text_[i])) {
      ++i;
    }
  }
  if (i < n && (text_[i] == 'e' || text_[i] == 'E')) {
    ++i;
    if (i < n && (text_[i] == '+' || text_[i] == '-')) {
      ++i;
    }
    if (i >= n) {
      return failEOF();
    }
    if (!isDigitASCII(text_[i])) {
      return failAt(text_[i], "in exponent of numeric literal");
    }
    while (i < n && isDigitASCII(text_[i])) {
      ++i;
    }
  }
  return scalar(Token::Number, i);
}

Token Scanner::scanLiteral(std::string_view word, Token t) {
  // Starts at 1 because scanValue() has matched the first letter. "nulx" fails at k = 3, expecting
  // 'l'; "nullx" returns Null, and the next call rejects the x.
  for (std::size_t k = 1; k < word.size(); ++k) {
    const std::size_t i = pos_ + k;
    if (i >= text_.size()) {
      return failEOF();
    }
    if (text_[i] != word[k]) {
      std::string context = "in literal ";
      context += word;
      context += " (expecting '";
      context += word[k];
      context += "')";
      return failAt(text_[i], context);
    }
  }
  return scalar(t, pos_ + word.size());
}

}  // namespace zol::json
