#include "config/decode.hpp"

#include <optional>
#include <string>
#include <utility>

#include "json/scanner.hpp"
#include "text/ascii.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

using json::Scanner;
using json::Token;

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
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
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
    case Token::BeginObject:
      return "object";
    case Token::BeginArray:
      return "array";
    case Token::String:
      return "string";
    case Token::Number:
      return "number";
    case Token::True:
    case Token::False:
      return "boolean";
    default:
      return "null";
  }
}

}  // namespace

Status decodeConfigJSON(std::string_view content, Settings& settings) {
  Scanner scanner(content);
  Settings result = settings;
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
  settings = std::move(result);
  return {};
}

}  // namespace zol
