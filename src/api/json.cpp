#include "api/json.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "text/ascii.hpp"
#include "text/text.hpp"

namespace zol {

namespace {

// Bytes that end the fast copy of a string's body: the closing quote, the escape character
// and the raw control bytes, which a valid string may not hold.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (std::size_t b = 0; b < 0x20; ++b) {
    t[b] = true;
  }
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The offending byte as it appears in a syntax error: in single quotes, escaped like %q.
std::string quoteChar(char c) {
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
  explicit Scanner(std::string_view text) : text_(text) {}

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
  void skipSpace() {
    while (pos_ < text_.size() && isJSONSpace(text_[pos_])) {
      ++pos_;
    }
  }
  Token fail(std::string message) {
    error_ = std::move(message);
    expect_ = Expect::Failed;
    return Token::Error;
  }
  Token failEOF() { return fail("unexpected end of JSON input"); }
  Token failAt(char c, std::string_view context) {
    std::string message = "invalid character ";
    message += quoteChar(c);
    message += ' ';
    message += context;
    return fail(std::move(message));
  }
  Token scalar(Token t, std::size_t end) {
    span_ = text_.substr(pos_, end - pos_);
    pos_ = end;
    expect_ = Expect::AfterValue;
    return t;
  }
  Token open(char bracket) {
    if (stack_.size() >= kMaxJSONDepth) {
      return fail("exceeded max depth");
    }
    stack_.push_back(bracket);
    ++pos_;
    expect_ = bracket == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
    return bracket == '{' ? Token::BeginObject : Token::BeginArray;
  }
  Token close() {
    const bool object = stack_.back() == '{';
    stack_.pop_back();
    ++pos_;
    expect_ = Expect::AfterValue;
    return object ? Token::EndObject : Token::EndArray;
  }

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

Token Scanner::next() {
  for (;;) {
    if (expect_ == Expect::Failed) {
      return Token::Error;
    }
    if (expect_ == Expect::Done) {
      return Token::End;
    }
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
    if (atEnd()) {
      return failEOF();
    }
    const char c = text_[pos_];
    switch (expect_) {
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
    while (i < n && !kStringStop[static_cast<unsigned char>(text_[i])]) {
      ++i;
    }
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

void appendNewline(std::string& out, std::size_t level) {
  out.push_back('\n');
  out.append(2 * level, ' ');
}

// Resolves the escapes of a scanned string token (quotes included) into out. A surrogate pair of
// two \u escapes becomes one character; a lone surrogate and every byte outside well-formed
// UTF-8 become U+FFFD.
void decodeString(std::string_view token, std::string& out) {
  out.clear();
  const std::string_view s = token.substr(1, token.size() - 2);
  const auto hex4 = [&s](std::size_t at) {
    char32_t v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      v = (v << 4) | static_cast<char32_t>(hexValue(s[k]));
    }
    return v;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\\') {
      const char e = s[i + 1];
      i += 2;
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          char32_t r = hex4(i);
          i += 4;
          if (r >= 0xD800 && r <= 0xDFFF) {
            // The scanner has checked every escape, so a "\u" here is followed by four digits.
            if (r <= 0xDBFF && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
              const char32_t low = hex4(i + 2);
              if (low >= 0xDC00 && low <= 0xDFFF) {
                r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
              } else {
                r = 0xFFFD;
              }
            } else {
              r = 0xFFFD;
            }
          }
          appendRune(out, r);
          break;
        }
        default:  // \" \\ \/
          out.push_back(e);
      }
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    const DecodedRune d = decodeRune(s.substr(i));
    if (d.valid) {
      out.append(s.substr(i, d.size));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += d.size;
  }
}

// Whether name equals the lower-case ASCII word under Unicode simple case folding. Only three
// kinds of characters fold onto an ASCII letter: the ASCII capitals, U+017F (long s, to 's')
// and U+212A (Kelvin sign, to 'k').
bool foldEquals(std::string_view name, std::string_view word) {
  std::size_t j = 0;
  std::size_t i = 0;
  while (i < name.size()) {
    if (j >= word.size()) {
      return false;
    }
    const DecodedRune d = decodeRune(name.substr(i));
    char32_t r = d.rune;
    if (r >= U'A' && r <= U'Z') {
      r = r - U'A' + U'a';
    } else if (r == 0x017F) {
      r = U's';
    } else if (r == 0x212A) {
      r = U'k';
    }
    if (r != static_cast<unsigned char>(word[j])) {
      return false;
    }
    i += d.size;
    ++j;
  }
  return j == word.size();
}

const char* kindName(Token t) {
  switch (t) {
    case Token::BeginObject: return "object";
    case Token::BeginArray: return "array";
    case Token::String: return "string";
    case Token::Number: return "number";
    case Token::True:
    case Token::False: return "boolean";
    default: return "null";
  }
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  std::size_t run = 0;  // start of the bytes not yet copied
  const auto flush = [&] { out.append(text.substr(run, i - run)); };
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      const char* escape = nullptr;
      switch (b) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '\b': escape = "\\b"; break;
        case '\t': escape = "\\t"; break;
        case '\n': escape = "\\n"; break;
        case '\f': escape = "\\f"; break;
        case '\r': escape = "\\r"; break;
        case '<': escape = "\\u003c"; break;
        case '>': escape = "\\u003e"; break;
        case '&': escape = "\\u0026"; break;
        default:
          if (b >= 0x20) {
            ++i;
            continue;
          }
      }
      flush();
      if (escape != nullptr) {
        out += escape;
      } else {
        out += "\\u00";
        appendHex(out, b, 2);
      }
      run = ++i;
      continue;
    }
    const DecodedRune d = decodeRune(text.substr(i));
    if (!d.valid) {
      flush();
      out += "\\ufffd";
      run = ++i;
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      flush();
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      run = i += d.size;
    } else {
      i += d.size;
    }
  }
  flush();
  out.push_back('"');
}

std::string encodeBody(const BodyRecord& body) {
  std::string out;
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : body) {
    if (!first) {
      out.push_back(',');
    }
    first = false;
    appendJSONString(out, name);
    out.push_back(':');
    appendJSONString(out, value);
  }
  out.push_back('}');
  return out;
}

namespace {

// Lays text out anew into buf, calling flush whenever buf has grown to chunkBytes; flush may
// empty buf. Returns false when text is not valid JSON or flush returned false. Indentation
// grows with depth, so a deeply nested answer lays out to far more than its own size: with a
// bounded chunk, memory stays bounded whatever the answer.
template <class Flush>
bool layOut(std::string_view text, std::string& buf, std::size_t chunkBytes, Flush&& flush) {
  Scanner scanner(text);
  std::size_t level = 0;
  bool justOpened = false;  // the last token was "{" or "[", so a closer now makes "{}" or "[]"
  bool afterKey = false;    // a member's value follows its "name": on the same line
  for (;;) {
    if (buf.size() >= chunkBytes && !flush()) return false;
    const Token t = scanner.next();
    switch (t) {
      case Token::Error:
        return false;
      case Token::End:
        buf.append(text.substr(scanner.valueEnd()));
        return true;
      case Token::EndObject:
      case Token::EndArray:
        --level;
        if (justOpened) {
          justOpened = false;
        } else {
          appendNewline(buf, level);
        }
        buf.push_back(t == Token::EndObject ? '}' : ']');
        continue;
      default:
        break;
    }
    if (afterKey) {
      afterKey = false;
    } else if (level > 0) {
      if (!justOpened) {
        buf.push_back(',');
      }
      appendNewline(buf, level);
    }
    justOpened = false;
    switch (t) {
      case Token::BeginObject:
        buf.push_back('{');
        ++level;
        justOpened = true;
        break;
      case Token::BeginArray:
        buf.push_back('[');
        ++level;
        justOpened = true;
        break;
      case Token::Key:
        buf.append(scanner.span());
        buf += ": ";
        afterKey = true;
        break;
      default:
        buf.append(scanner.span());
    }
  }
}

}  // namespace

bool isValidJSON(std::string_view text) {
  Scanner scanner(text);
  for (;;) {
    switch (scanner.next()) {
      case Token::Error:
        return false;
      case Token::End:
        return true;
      default:
        break;
    }
  }
}

std::optional<std::string> reindentJSON(std::string_view text) {
  // The text is built in place inside the result, so returning it moves nothing.
  std::optional<std::string> result(std::in_place);
  // Compact answers grow by their indentation; half again as much covers typical ones in one
  // allocation, and the rest grows geometrically.
  result->reserve(text.size() + text.size() / 2 + 16);
  if (!layOut(text, *result, std::string::npos, [] { return true; })) return std::nullopt;
  return result;
}

Status writeReindentedJSON(std::string_view text, std::string_view suffix,
                           const std::function<Status(std::string_view)>& sink, std::size_t chunkBytes) {
  std::string buf;
  buf.reserve(std::min(text.size() + text.size() / 2, chunkBytes) + suffix.size() + 16);
  Status failed;
  auto flush = [&] {
    failed = sink(buf);
    buf.clear();
    return !failed;
  };
  if (!layOut(text, buf, chunkBytes, flush)) return failed;
  buf.append(suffix);
  return sink(buf);
}

Status decodeConfigJSON(std::string_view content, ConfigFields& fields) {
  Scanner scanner(content);
  ConfigFields result = fields;
  // A wrong kind of value is reported only once the whole text has passed the syntax check,
  // so a syntax error anywhere takes precedence.
  std::optional<std::string> kindError;
  bool top = true;
  bool memberValueNext = false;
  std::string* target = nullptr;  // the field the pending member sets, if any
  const char* targetName = "";
  std::string name;
  for (;;) {
    const Token t = scanner.next();
    if (t == Token::Error) {
      return Error{scanner.error()};
    }
    if (t == Token::End) {
      break;
    }
    if (top) {
      top = false;
      if (t != Token::BeginObject && t != Token::Null) {
        kindError = std::string("cannot decode ") + kindName(t) + " into config";
      }
      continue;
    }
    if (memberValueNext) {
      memberValueNext = false;
      if (target == nullptr || t == Token::Null) {
        continue;
      }
      if (t == Token::String) {
        decodeString(scanner.span(), *target);
      } else if (!kindError) {
        kindError = std::string("cannot decode ") + kindName(t) + " into " + targetName;
      }
      continue;
    }
    if (t == Token::Key && scanner.depth() == 1) {
      memberValueNext = true;
      decodeString(scanner.span(), name);
      if (foldEquals(name, "base_url")) {
        target = &result.baseURL;
        targetName = "base_url";
      } else if (foldEquals(name, "api_key")) {
        target = &result.apiKey;
        targetName = "api_key";
      } else {
        target = nullptr;
      }
    }
  }
  if (kindError) {
    return Error{std::move(*kindError)};
  }
  fields = std::move(result);
  return {};
}

}  // namespace zol
