// The validity test of whole answers. It accepts exactly what the scanner accepts, but only
// answers yes or no, so it runs as one tight loop: no tokens, spans or messages, the nesting in a
// fixed array, and each value's end found by the plain-run skipping of bytes.hpp. Answers dense in
// short tokens (word-level timings) spend their time here, token by token.
#include <array>
#include <cstddef>
#include <cstring>

#include "json/bytes.hpp"
#include "json/reindent.hpp"
#include "json/scanner.hpp"

namespace zol {
namespace {

using json::skipSpaceBytes;

constexpr bool isDigit(char c) { return static_cast<unsigned char>(c) - unsigned{'0'} < 10; }

// Byte classes of a string's escapes: those that stand alone after a backslash, and hex digits.
inline constexpr std::array<std::uint8_t, 256> kEscape = [] {
  std::array<std::uint8_t, 256> t{};
  for (const char c : std::string_view("\"\\/bfnrt")) t[static_cast<unsigned char>(c)] = 1;
  for (const char c : std::string_view("0123456789abcdefABCDEF")) t[static_cast<unsigned char>(c)] |= 2;
  return t;
}();

// Where the string whose contents start at i ends (after its closing quote), or 0 when it is not
// a valid string.
ZOL_JSON_INLINE std::size_t endOfString(const char* s, std::size_t i, std::size_t n) {
  for (;;) {
    i = json::skipStringBytes(s, i, n);
    if (i >= n) return 0;
    if (s[i] == '"') return i + 1;
    if (s[i] != '\\' || n - i < 2) return 0;  // a control byte, or a backslash at the end
    const std::uint8_t e = kEscape[static_cast<unsigned char>(s[i + 1])];
    if ((e & 1) != 0) {
      i += 2;
      continue;
    }
    if (s[i + 1] != 'u' || n - i < 6) return 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      if ((kEscape[static_cast<unsigned char>(s[k])] & 2) == 0) return 0;
    }
    i += 6;
  }
}

// Where the number starting at i ends, or 0 when it is not a valid number. s[i] is a minus sign
// or a digit.
ZOL_JSON_INLINE std::size_t endOfNumber(const char* s, std::size_t i, std::size_t n) {
  if (s[i] == '-' && (++i >= n || !isDigit(s[i]))) return 0;
  i = s[i] == '0' ? i + 1 : json::skipDigits(s, i + 1, n);
  if (i < n && s[i] == '.') {
    if (++i >= n || !isDigit(s[i])) return 0;
    i = json::skipDigits(s, i + 1, n);
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    if (++i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !isDigit(s[i])) return 0;
    i = json::skipDigits(s, i + 1, n);
  }
  return i;
}

// Where the value of the member whose name starts at i begins (after the colon and white space),
// or 0 when no name and colon are there.
ZOL_JSON_INLINE std::size_t afterMemberName(const char* s, std::size_t i, std::size_t n) {
  if (i >= n || s[i] != '"') return 0;
  i = endOfString(s, i + 1, n);
  if (i == 0) return 0;
  i = skipSpaceBytes(s, i, n);
  if (i >= n || s[i] != ':') return 0;
  return skipSpaceBytes(s, i + 1, n);
}

bool isWord(const char* s, std::size_t i, std::size_t n, std::string_view word) {
  return n - i >= word.size() && std::memcmp(s + i, word.data(), word.size()) == 0;
}

}  // namespace

bool isValidJSON(std::string_view text) {
  const char* s = text.data();
  const std::size_t n = text.size();
  // Whether each open level is an object (else an array).
  std::array<bool, kMaxJSONDepth> inObject;
  std::size_t depth = 0;
  std::size_t i = skipSpaceBytes(s, 0, n);
  for (;;) {
    // At the start of a value.
    if (i >= n) return false;
    const char c = s[i];
    if (c == '"') {
      i = endOfString(s, i + 1, n);
    } else if (isDigit(c) || c == '-') {
      i = endOfNumber(s, i, n);
    } else if (c == '{' || c == '[') {
      if (depth >= kMaxJSONDepth) return false;
      const bool object = c == '{';
      i = skipSpaceBytes(s, i + 1, n);
      if (i < n && s[i] == (object ? '}' : ']')) {
        ++i;  // empty
      } else {
        inObject[depth++] = object;
        if (object && (i = afterMemberName(s, i, n)) == 0) return false;
        continue;
      }
    } else if (c == 't' && isWord(s, i, n, "true")) {
      i += 4;
    } else if (c == 'f' && isWord(s, i, n, "false")) {
      i += 5;
    } else if (c == 'n' && isWord(s, i, n, "null")) {
      i += 4;
    } else {
      return false;
    }
    if (i == 0) return false;
    // After a value: close what it ends, until a comma says what comes next.
    for (;;) {
      if (depth == 0) return skipSpaceBytes(s, i, n) == n;
      if (i < n && json::isJSONSpace(s[i])) i = skipSpaceBytes(s, i, n);
      if (i >= n) return false;
      const bool object = inObject[depth - 1];
      if (s[i] == ',') {
        i = skipSpaceBytes(s, i + 1, n);
        if (object && (i = afterMemberName(s, i, n)) == 0) return false;
        break;
      }
      if (s[i] != (object ? '}' : ']')) return false;
      --depth;
      ++i;
    }
  }
}

}  // namespace zol
