// Re-indenting arbitrary bytes: never crashes, agrees with a plain recursive validator, keeps
// every token and the trailing white space, and is stable when applied to its own output. It
// also agrees exactly with the byte-at-a-time reference (tests/reference/reference_json.hpp): the
// same tokens and error messages from the scanner, the same verdicts, the same layout, and the same
// layout again when it is handed on in small pieces. The functions that skip bytes 16 at a time
// agree with one-byte-at-a-time loops from every start near the beginning and the end of the text.
// The validity test and the layout agree with the reference with the text moved across the index's
// 64-byte blocks and 64 KiB chunks, after runs of backslashes, and nested up to the limit; and the
// blocks' masks (escaped bytes, bytes inside strings, token starts) agree with a loop that follows
// the text byte by byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/blocks.hpp"
#include "json/check.hpp"
#include "json/layout.hpp"
#include "json/scanner.hpp"
#include "reference/reference_json.hpp"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A deliberately different validator: recursive descent straight from the RFC 8259 grammar.
// Recursion is fine here because fuzz inputs are short.
class Reference {
 public:
  explicit Reference(std::string_view s) : s_(s) {}

  bool valid() {
    if (!value()) {
      return false;
    }
    space();
    return i_ == s_.size();
  }

 private:
  void space() {
    while (i_ < s_.size() && isSpace(s_[i_])) {
      ++i_;
    }
  }
  bool eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool digits() {
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      ++i_;
    }
    return i_ > start;
  }
  bool value() {
    space();
    if (i_ >= s_.size()) {
      return false;
    }
    switch (s_[i_]) {
      case '{':
      case '[':
        return container();
      case '"':
        return string();
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }
  bool container() {
    const char close = s_[i_] == '{' ? '}' : ']';
    ++i_;
    if (++depth_ > zol::kMaxJSONDepth) {
      return false;
    }
    space();
    if (!eat(close)) {
      do {
        if (close == '}') {
          space();
          if (!string()) {
            return false;
          }
          space();
          if (!eat(':')) {
            return false;
          }
        }
        if (!value()) {
          return false;
        }
        space();
      } while (eat(','));
      if (!eat(close)) {
        return false;
      }
    }
    --depth_;
    return true;
  }
  bool string() {
    if (!eat('"')) {
      return false;
    }
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') {
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return false;
      }
      if (c != '\\') {
        continue;
      }
      if (i_ >= s_.size()) {
        return false;
      }
      const char e = s_[i_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k) {
          if (i_ >= s_.size() ||
              std::string_view("0123456789abcdefABCDEF").find(s_[i_]) == std::string_view::npos) {
            return false;
          }
          ++i_;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) {
      return false;
    }
    i_ += w.size();
    return true;
  }
  bool number() {
    eat('-');
    if (!eat('0') && !digits()) {
      return false;
    }
    if (eat('.') && !digits()) {
      return false;
    }
    if (eat('e') || eat('E')) {
      if (!eat('+')) {
        eat('-');
      }
      if (!digits()) {
        return false;
      }
    }
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t depth_ = 0;
};

// The text with the white space between tokens removed: what re-indenting must not change.
std::string tokens(std::string_view s) {
  std::string out;
  bool inString = false;
  bool escaped = false;
  for (const char c : s) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (isSpace(c)) {
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::string_view trailingSpace(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && isSpace(s[n - 1])) {
    --n;
  }
  return s.substr(n);
}

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

// Both scanners yield the same tokens, spans, depths and error message.
void sameTokens(std::string_view in) {
  zol::json::Scanner now(in);
  zol::reference::Scanner before(in);
  for (;;) {
    const zol::json::Token t = now.next();
    check(t == before.next());
    check(now.depth() == before.depth());
    if (t == zol::json::Token::Error) {
      check(now.error() == before.error());
      return;
    }
    if (t == zol::json::Token::End) {
      check(now.valueEnd() == before.valueEnd());
      return;
    }
    if (t != zol::json::Token::BeginObject && t != zol::json::Token::BeginArray &&
        t != zol::json::Token::EndObject && t != zol::json::Token::EndArray) {
      check(now.span() == before.span());
    }
  }
}

// The layout handed on in pieces of chunk bytes joins to the whole layout and its suffix.
void samePieces(std::string_view in, const std::string& whole, std::size_t chunk) {
  std::string joined;
  const zol::Status s = zol::writeReindentedJSON(
      in, "\n",
      [&](std::string_view piece) {
        check(piece.size() <= chunk);
        joined.append(piece);
        return zol::Status{};
      },
      chunk);
  check(s.ok());
  check(joined == whole + "\n");
}

bool stopsString(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool endsScalar(char c) { return c == ',' || c == ']' || c == '}' || static_cast<unsigned char>(c) <= 0x20; }

// The first index at or after i where stop holds, or n: what each skipping function must answer.
template <typename Stop>
std::size_t firstWhere(std::string_view in, std::size_t i, Stop stop) {
  while (i < in.size() && !stop(in[i])) ++i;
  return i;
}

void sameSkips(std::string_view in) {
  const char* s = in.data();
  const std::size_t n = in.size();
  for (std::size_t i = 0; i <= n; ++i) {
    if (i == 80 && n > 160) i = n - 80;
    check(zol::json::skipStringBytes(s, i, n) == firstWhere(in, i, stopsString));
    check(zol::json::findQuoteOrBackslash(s, i, n) ==
          firstWhere(in, i, [](char c) { return c == '"' || c == '\\'; }));
    check(zol::json::skipDigits(s, i, n) == firstWhere(in, i, [](char c) { return !isDigit(c); }));
    check(zol::json::findScalarEnd(s, i, n) == firstWhere(in, i, endsScalar));
    check(zol::json::skipSpaceBytes(s, i, n) == firstWhere(in, i, [](char c) { return !isSpace(c); }));
  }
}

std::size_t hashOf(std::string_view in) {
  std::size_t hash = 0;
  for (const char c : in) hash = hash * 31 + static_cast<unsigned char>(c);
  return hash;
}

std::string repeat(char c, std::size_t count) { return std::string(count, c); }

// How much text the validity test indexes at a time.
constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

// The validity test and the layout against the reference, on in and on texts built around it.
void sameAround(std::string_view in) {
  // Both verdicts, and both layouts of a valid text (not for the deep nests, whose layouts run to
  // hundreds of megabytes).
  const auto same = [](const std::string& text, bool layout = true) {
    const bool verdict = zol::isValidJSON(text);
    check(verdict == zol::reference::isValidJSON(text));
    if (verdict && layout) check(zol::reindentJSON(text) == zol::reference::reindentJSON(text));
  };
  const std::size_t hash = hashOf(in);
  const std::string text(in);
  // Each byte of in at each place in a block.
  same(repeat(' ', hash % 64) + text);
  same(repeat('[', 1 + hash % 64) + text);
  // The texts of a chunk's size cost much under the sanitizers: one input in four gets them.
  if (hash % 4 != 0) return;
  // A chunk's end inside in (or just before it).
  const std::size_t intoIn = in.empty() ? 0 : hash % (in.size() + 1);
  same(repeat(' ', kChunkBytes - intoIn) + text);
  // in after a string that crosses a chunk's end, so that in starts inside the next chunk's
  // first blocks; and inside such a string, after a run of backslashes.
  const std::size_t longString = kChunkBytes - 3 - hash % 130;
  same("[\"" + repeat('a', longString) + "\"," + text + "]");
  same("[\"" + repeat('a', longString) + repeat('\\', hash % 7) + text + "\"]");
  same("[\"" + repeat('\\', hash % 67) + text);
  // Nesting at and past the limit around in.
  const std::size_t depth = zol::kMaxJSONDepth - hash % 3;
  same(repeat('[', depth) + text + repeat(']', depth), false);
  same(repeat('[', depth - 1) + "{\"a\":" + text + "}" + repeat(']', depth - 1), false);
}

// What the index says of each byte, followed byte by byte: whether a backslash escapes it,
// whether it lies inside a string (from the opening quote up to, not with, the closing one), and
// whether a token starts there.
void sameMasks(std::string_view in) {
  using namespace zol::json;
  const std::size_t blocks = (in.size() + 63) / 64;
  std::string text(in);
  text.resize(blocks * 64, ' ');
  ScanState state;
  bool escapedNext = false;
  bool inString = false;
  bool afterScalar = false;
  for (std::size_t b = 0; b < blocks; ++b) {
    const char* p = text.data() + 64 * b;
    const BlockMasks masks = classifyBlock(p);
    const BlockTokens got = scanBlock(masks, state);
    for (std::size_t k = 0; k < 64; ++k) {
      const char c = p[k];
      const bool escaped = escapedNext;
      escapedNext = c == '\\' && !escaped;
      const bool quote = c == '"' && !escaped;
      const bool wasInString = inString;
      if (quote) inString = !inString;
      const bool op = c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',';
      const bool scalar = !op && !isSpace(c);
      const bool start =
          !(wasInString && inString) && !(quote && wasInString) && (op || (scalar && !afterScalar));
      afterScalar = scalar && !quote;
      const std::uint64_t bit = std::uint64_t{1} << k;
      check(((got.escaped & bit) != 0) == escaped);
      check(((got.inString & bit) != 0) == inString);
      check(((got.starts & bit) != 0) == start);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  sameTokens(in);
  const auto out = zol::reindentJSON(in);
  check(out == zol::reference::reindentJSON(in));
  check(out.has_value() == zol::isValidJSON(in));
  check(out.has_value() == Reference(in).valid());
  check(out.has_value() == zol::reference::isValidJSON(in));
  sameSkips(in);
  sameAround(in);
  sameMasks(in);
  if (!out) {
    return 0;
  }
  samePieces(in, *out, 1);
  samePieces(in, *out, 7);
  check(out->empty() || !isSpace(out->front()));
  check(tokens(*out) == tokens(in));
  check(trailingSpace(*out) == trailingSpace(in));
  const auto again = zol::reindentJSON(*out);
  check(again.has_value() && *again == *out);
  return 0;
}
