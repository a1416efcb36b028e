#include "config/decode.hpp"

#include <optional>
#include <string>
#include <utility>

#include "json/blocks.hpp"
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

// Where the scanner's next token begins, from the end of the token before: past white space and
// the one comma or colon that may stand between them.
std::size_t nextTokenStart(std::string_view text, std::size_t from) {
  const auto skip = [&text](std::size_t i) {
    while (i < text.size() && json::isJSONSpace(text[i])) ++i;
    return i;
  };
  from = skip(from);
  if (from < text.size() && (text[from] == ',' || text[from] == ':')) from = skip(from + 1);
  return from;
}

bool hasSpan(Token t) {
  return t == Token::Key || t == Token::String || t == Token::Number || t == Token::True ||
         t == Token::False || t == Token::Null;
}

// The description of a fault at offset: its line and column, then what is wrong.
Error faultAt(std::string_view content, std::size_t offset, std::string_view what) {
  const TextPosition at = positionAt(content, offset);
  return Error{"line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ": " +
               std::string(what)};
}

}  // namespace

TextPosition positionAt(std::string_view text, std::size_t offset) {
  TextPosition at;
  const std::string_view before = text.substr(0, offset);
  for (const char c : before) {
    if (c == '\n') {
      ++at.line;
      at.column = 1;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++at.column;
    }
  }
  return at;
}

Status decodeConfigJSON(std::string_view content, Settings& settings) {
  Scanner scanner(content);
  Settings result = settings;
  // A wrong kind of value is reported only once the whole text has passed the syntax check,
  // so a syntax error anywhere takes precedence.
  std::optional<std::string> kindError;
  std::size_t kindErrorAt = 0;
  // Where the last token ends, to tell where the next one, or the fault, begins.
  std::size_t cursor = 0;
  bool top = true;
  bool memberValueNext = false;
  std::string* target = nullptr;  // the field the pending member sets, if any
  const char* targetName = "";
  std::string name;
  for (;;) {
    const Token t = scanner.next();
    if (t == Token::Error) {
      // A member name refused for what follows it has been read as a span already.
      const std::string_view span = scanner.span();
      if (!span.empty()) {
        const auto spanEnd = static_cast<std::size_t>(span.data() - content.data()) + span.size();
        if (spanEnd > cursor) cursor = spanEnd;
      }
      return faultAt(content, nextTokenStart(content, cursor), scanner.error());
    }
    if (t == Token::End) {
      break;
    }
    std::size_t start = 0;
    if (hasSpan(t)) {
      start = static_cast<std::size_t>(scanner.span().data() - content.data());
      cursor = start + scanner.span().size();
    } else {
      start = nextTokenStart(content, cursor);
      cursor = start + 1;
    }
    if (top) {
      top = false;
      if (t != Token::BeginObject && t != Token::Null) {
        kindError = std::string("cannot decode ") + kindName(t) + " into config";
        kindErrorAt = start;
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
        kindErrorAt = start;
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
    return faultAt(content, kindErrorAt, *kindError);
  }
  settings = std::move(result);
  return {};
}

}  // namespace zol
