// ASCII character helpers shared by the parsers and encoders. Locale-free on purpose: every
// format zol reads or writes defines its letters, digits and hex digits as ASCII bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zol {

// Whether c is one of the digits 0 to 9.
constexpr bool isDigitASCII(char c) { return c >= '0' && c <= '9'; }

// Whether c is a letter A to Z or a to z.
constexpr bool isAlphaASCII(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// c with A to Z turned into a to z; every other byte unchanged.
constexpr char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// s with A to Z turned into a to z.
inline std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerASCII(c);
  return out;
}

// The value of hexadecimal digit c (either case), or -1 when c is none.
constexpr int hexValue(char c) {
  if (isDigitASCII(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class HexCase { lower, upper };

// Appends the lowest `digits` hexadecimal digits of v to out, most significant first.
inline void appendHex(std::string& out, std::uint32_t v, int digits, HexCase hexCase = HexCase::lower) {
  const char* alphabet = hexCase == HexCase::lower ? "0123456789abcdef" : "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(alphabet[(v >> shift) & 0xF]);
}

}  // namespace zol
