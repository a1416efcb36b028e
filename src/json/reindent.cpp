#include "json/reindent.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "json/bytes.hpp"
#include "json/scanner.hpp"

namespace zol {
namespace {

using json::Scanner;
using json::Token;

// Where the layout goes: a buffer of bounded size, handed to sink whenever it is full. A token
// longer than the buffer is split between pieces; the layout is one byte stream. The buffer's
// bytes are never cleared: only those written are handed on.
class LayoutOut {
 public:
  LayoutOut(std::size_t expected, std::size_t chunkBytes, const LayoutSink& sink)
      : capacity_(std::max<std::size_t>(1, std::min(expected, chunkBytes))),
        buf_(new char[capacity_]),
        chunkBytes_(std::max<std::size_t>(1, chunkBytes)),
        sink_(sink) {}

  // Appends data; false once sink has failed.
  bool put(std::string_view data) {
    for (;;) {
      const std::size_t n = std::min(data.size(), capacity_ - size_);
      if (n > 0) std::memcpy(buf_.get() + size_, data.data(), n);
      size_ += n;
      if (n == data.size()) return true;
      data.remove_prefix(n);
      if (!makeRoom()) return false;
    }
  }
  bool put(char c) { return put(std::string_view(&c, 1)); }

  // A line feed and the indentation of level.
  bool newline(std::size_t level) {
    static constexpr std::string_view kSpaces =
        "\n                                                                "
        "                                                                ";
    std::size_t width = 2 * level + 1;
    std::string_view piece = kSpaces.substr(0, std::min(width, kSpaces.size()));
    for (;;) {
      if (!put(piece)) return false;
      width -= piece.size();
      if (width == 0) return true;
      piece = kSpaces.substr(1, std::min(width, kSpaces.size() - 1));
    }
  }

  // Hands what is left to sink.
  Status finish() {
    if (!failed_.ok()) return failed_;
    return sink_(view());
  }
  Status failure() const { return failed_; }

 private:
  std::string_view view() const { return {buf_.get(), size_}; }

  // Makes room once the buffer is full: a buffer smaller than a chunk grows (so that a layout
  // under one chunk goes out in one piece), a full chunk goes to sink.
  bool makeRoom() {
    if (capacity_ < chunkBytes_) {
      const std::size_t grown = std::min(chunkBytes_, 2 * capacity_);
      std::unique_ptr<char[]> bigger(new char[grown]);
      std::memcpy(bigger.get(), buf_.get(), size_);
      buf_ = std::move(bigger);
      capacity_ = grown;
      return true;
    }
    failed_ = sink_(view());
    size_ = 0;
    return failed_.ok();
  }

  std::size_t capacity_;
  std::unique_ptr<char[]> buf_;
  std::size_t size_ = 0;
  std::size_t chunkBytes_;
  const LayoutSink& sink_;
  Status failed_;
};

// Lays out text, which must be valid JSON (isValidJSON), anew into out; false when out's sink
// failed. Since the text is known to be valid, this pass only finds where tokens end, and a
// string's end is the next quote that no backslash escapes: the plain runs between escapes are
// skipped in bulk and each token is copied whole. Indentation grows with depth, so a deeply
// nested answer lays out to far more than its own size: out hands it on in bounded pieces, so
// memory stays bounded whatever the answer. Given invalid text it stops at the first thing out
// of place (what it wrote then means nothing) and never reads outside text.
bool layOutValid(std::string_view text, LayoutOut& out) {
  const char* s = text.data();
  const std::size_t n = text.size();
  std::size_t level = 0;
  std::size_t i = json::skipSpaceBytes(s, 0, n);
  for (;;) {
    // At the start of a value, or of a member's name (laid out like a string value).
    if (i >= n) return false;
    const char c = s[i];
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      const std::size_t next = json::skipSpaceBytes(s, i + 1, n);
      if (next < n && s[next] == close) {
        // Empty, also with white space between the brackets.
        if (!out.put(c) || !out.put(close)) return false;
        i = next + 1;
      } else {
        if (!out.put(c) || !out.newline(++level)) return false;
        i = next;
        continue;
      }
    } else if (c == '"') {
      std::size_t end = i + 1;
      for (;;) {
        end = json::findQuoteOrBackslash(s, end, n);
        if (end >= n) return false;
        if (s[end] == '"') break;
        end += 2;  // a backslash and the byte it escapes; \u's four digits are plain bytes
      }
      if (!out.put(text.substr(i, end + 1 - i))) return false;
      i = end + 1;
    } else {
      // A number or a literal: up to the next delimiter.
      std::size_t end = i + 1;
      while (end < n && s[end] != ',' && s[end] != ']' && s[end] != '}' && !json::isJSONSpace(s[end])) ++end;
      if (!out.put(text.substr(i, end - i))) return false;
      i = end;
    }
    // After a value: close what it ends, until a comma or a colon says what comes next.
    for (;;) {
      if (level == 0) {
        // The top-level value is complete: the white space after it stays as it was.
        return out.put(text.substr(i));
      }
      i = json::skipSpaceBytes(s, i, n);
      if (i >= n) return false;
      const char after = s[i];
      if (after == '}' || after == ']') {
        if (!out.newline(--level) || !out.put(after)) return false;
        ++i;
      } else if (after == ',') {
        if (!out.put(',') || !out.newline(level)) return false;
        i = json::skipSpaceBytes(s, i + 1, n);
        break;
      } else if (after == ':') {
        if (!out.put(": ")) return false;
        i = json::skipSpaceBytes(s, i + 1, n);
        break;
      } else {
        return false;
      }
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
  if (!isValidJSON(text)) return std::nullopt;
  std::optional<std::string> result(std::in_place);
  // Compact answers grow by their indentation; half again as much covers typical ones in one
  // allocation, and the rest grows geometrically.
  result->reserve(text.size() + text.size() / 2 + 16);
  const LayoutSink sink = [&](std::string_view piece) {
    result->append(piece);
    return Status{};
  };
  // The sink cannot fail, and the text is valid: the layout always completes.
  (void)writeReindentedJSON(text, "", sink, std::size_t{1} << 20);
  return result;
}

Status writeReindentedJSON(std::string_view text, std::string_view suffix, const LayoutSink& sink,
                           std::size_t chunkBytes) {
  LayoutOut out(text.size() + text.size() / 2 + suffix.size() + 16, chunkBytes, sink);
  if (!layOutValid(text, out)) return out.failure();
  if (!out.put(suffix)) return out.failure();
  return out.finish();
}

}  // namespace zol
