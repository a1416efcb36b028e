#include "json/reindent.hpp"

#include <algorithm>
#include <utility>

#include "json/scanner.hpp"

namespace zol {
namespace {

using json::Scanner;
using json::Token;

void appendNewline(std::string& out, std::size_t level) {
  out.push_back('\n');
  out.append(2 * level, ' ');
}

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
    return failed.ok();
  };
  if (!layOut(text, buf, chunkBytes, flush)) return failed;
  buf.append(suffix);
  return sink(buf);
}

}  // namespace zol
