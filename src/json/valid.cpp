// The validity test of answers, whole or as they arrive. It accepts exactly what the scanner
// accepts, but only answers yes or no, so it runs as one tight loop: no tokens, spans or messages,
// the nesting in a fixed array, and each value's end found by the plain-run skipping of bytes.hpp.
// Answers dense in short tokens (word-level timings) spend their time here, token by token.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "json/bytes.hpp"
#include "json/reindent.hpp"
#include "json/scanner.hpp"

namespace zol {
namespace {

using json::skipSpaceBytes;

// What the token functions below return instead of a token's end: the bytes so far are not a
// valid token, or end before it does.
constexpr std::size_t kInvalid = 0;
constexpr std::size_t kShort = static_cast<std::size_t>(-1);

constexpr bool isDigit(char c) { return static_cast<unsigned char>(c) - unsigned{'0'} < 10; }

// Byte classes of a string's escapes: those that stand alone after a backslash, and hex digits.
inline constexpr std::array<std::uint8_t, 256> kEscape = [] {
  std::array<std::uint8_t, 256> t{};
  for (const char c : std::string_view("\"\\/bfnrt")) t[static_cast<unsigned char>(c)] = 1;
  for (const char c : std::string_view("0123456789abcdefABCDEF")) t[static_cast<unsigned char>(c)] |= 2;
  return t;
}();

// Where the string whose contents start at i ends (after its closing quote), kInvalid or kShort.
ZOL_JSON_INLINE std::size_t endOfString(const char* s, std::size_t i, std::size_t n) {
  for (;;) {
    i = json::skipStringBytes(s, i, n);
    if (i >= n) return kShort;
    if (s[i] == '"') return i + 1;
    if (s[i] != '\\') return kInvalid;  // a control byte
    if (n - i < 2) return kShort;
    const std::uint8_t e = kEscape[static_cast<unsigned char>(s[i + 1])];
    if ((e & 1) != 0) {
      i += 2;
      continue;
    }
    if (s[i + 1] != 'u') return kInvalid;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      if (k >= n) return kShort;
      if ((kEscape[static_cast<unsigned char>(s[k])] & 2) == 0) return kInvalid;
    }
    i += 6;
  }
}

// Where the number starting at i ends, kInvalid or kShort; s[i] is a minus sign or a digit. A
// number that runs to the end of a text not yet whole may go on.
ZOL_JSON_INLINE std::size_t endOfNumber(const char* s, std::size_t i, std::size_t n, bool whole) {
  if (s[i] == '-') {
    if (++i >= n) return kShort;
    if (!isDigit(s[i])) return kInvalid;
  }
  i = s[i] == '0' ? i + 1 : json::skipDigits(s, i + 1, n);
  if (i < n && s[i] == '.') {
    if (++i >= n) return kShort;
    if (!isDigit(s[i])) return kInvalid;
    i = json::skipDigits(s, i + 1, n);
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    if (++i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n) return kShort;
    if (!isDigit(s[i])) return kInvalid;
    i = json::skipDigits(s, i + 1, n);
  }
  return i == n && !whole ? kShort : i;
}

// Where the value of the member whose name starts at i begins (after the colon and white space),
// kInvalid or kShort.
ZOL_JSON_INLINE std::size_t afterMemberName(const char* s, std::size_t i, std::size_t n) {
  if (i >= n) return kShort;
  if (s[i] != '"') return kInvalid;
  i = endOfString(s, i + 1, n);
  if (i == kInvalid || i == kShort) return i;
  if (i < n && json::isJSONSpace(s[i])) i = skipSpaceBytes(s, i, n);
  if (i >= n) return kShort;
  if (s[i] != ':') return kInvalid;
  return skipSpaceBytes(s, i + 1, n);
}

// Where the literal word that starts at i ends, kInvalid or kShort.
std::size_t endOfWord(const char* s, std::size_t i, std::size_t n, std::string_view word) {
  const std::size_t have = std::min(n - i, word.size());
  if (std::memcmp(s + i, word.data(), have) != 0) return kInvalid;
  return have < word.size() ? kShort : i + word.size();
}

}  // namespace

JSONCheck::JSONCheck() : inObject_(new bool[kMaxJSONDepth]) {}

// A state machine over the text from pos_ on, its states the labels below; a token cut short by
// the end of the text is left for the next call (or, when the text is whole, makes it invalid).
bool JSONCheck::run(std::string_view text, bool whole) {
  const char* s = text.data();
  const std::size_t n = text.size();
  bool* const inObject = inObject_.get();
  std::size_t depth = depth_;
  std::size_t i = pos_;
  std::size_t start = 0;  // where the token being tested begins
  At at = at_;
  bool object = false;
  char c = 0;
  switch (at) {
    case At::Value:
      goto value;
    case At::Member:
      goto member;
    case At::After:
      goto after;
    case At::Trailing:
      goto trailing;
    case At::Invalid:
      return false;
  }

value:
  if (i < n && json::isJSONSpace(s[i])) i = skipSpaceBytes(s, i, n);
  start = i;
  at = At::Value;
  if (i >= n) goto cut;
  c = s[i];
  if (c == '"') {
    i = endOfString(s, i + 1, n);
  } else if (isDigit(c) || c == '-') {
    i = endOfNumber(s, i, n, whole);
  } else if (c == '{' || c == '[') {
    if (depth >= kMaxJSONDepth) goto invalid;
    object = c == '{';
    i = skipSpaceBytes(s, i + 1, n);
    if (i >= n) {
      i = start;  // empty or not, the next byte will tell
      goto cut;
    }
    if (s[i] == (object ? '}' : ']')) {
      ++i;
      goto after;
    }
    inObject[depth++] = object;
    if (object) goto member;
    goto value;
  } else if (c == 't') {
    i = endOfWord(s, i, n, "true");
  } else if (c == 'f') {
    i = endOfWord(s, i, n, "false");
  } else if (c == 'n') {
    i = endOfWord(s, i, n, "null");
  } else {
    goto invalid;
  }
  if (i == kInvalid) goto invalid;
  if (i == kShort) {
    i = start;
    goto cut;
  }

after:
  // After a value: close what it ends, until a comma says what comes next.
  if (depth == 0) goto trailing;
  if (i < n && json::isJSONSpace(s[i])) i = skipSpaceBytes(s, i, n);
  if (i >= n) {
    at = At::After;
    goto cut;
  }
  object = inObject[depth - 1];
  if (s[i] == ',') {
    i = skipSpaceBytes(s, i + 1, n);
    if (object) goto member;
    goto value;
  }
  if (s[i] != (object ? '}' : ']')) goto invalid;
  --depth;
  ++i;
  goto after;

member:
  if (i < n && json::isJSONSpace(s[i])) i = skipSpaceBytes(s, i, n);
  start = i;
  i = afterMemberName(s, i, n);
  if (i == kInvalid) goto invalid;
  if (i == kShort) {
    i = start;
    at = At::Member;
    goto cut;
  }
  goto value;

trailing:
  // The top-level value is complete: only white space may follow.
  i = skipSpaceBytes(s, i, n);
  if (i < n) goto invalid;
  at = At::Trailing;
  if (whole) return true;
  goto cut;

cut:
  if (whole) goto invalid;
  at_ = at;
  pos_ = i;
  depth_ = depth;
  return true;

invalid:
  at_ = At::Invalid;
  return false;
}

bool isValidJSON(std::string_view text) { return JSONCheck().finish(text); }

}  // namespace zol
