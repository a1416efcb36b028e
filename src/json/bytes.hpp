// Skipping the bytes of a JSON text that need no attention, many at a time: the plain runs inside
// strings and the white space between tokens. Internal to the JSON code (the scanner and the
// layout). Every function answers exactly what a one-byte-at-a-time loop would; only the speed
// differs. SSE2 is part of every x86-64 processor; elsewhere the bytes are tested eight at a time
// in a plain 64-bit word.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZOL_JSON_SSE2 1
#endif

// Marks the few small functions of the hot loops that the compiler must inline, whatever its
// estimate of their size: each is called once per token.
#if defined(__GNUC__) || defined(__clang__)
#define ZOL_JSON_INLINE inline __attribute__((always_inline))
#define ZOL_JSON_INLINE_LAMBDA __attribute__((always_inline))
#else
#define ZOL_JSON_INLINE inline
#define ZOL_JSON_INLINE_LAMBDA
#endif

namespace zol::json {

// The four white-space bytes of JSON.
constexpr bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

namespace bytes_detail {

// Bytes that end a plain run inside a string being checked: the closing quote, the escape
// character and the raw control bytes, which a valid string may not hold.
inline constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (std::size_t b = 0; b < 0x20; ++b) t[b] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

#ifndef ZOL_JSON_SSE2
inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighs = 0x8080808080808080u;

// Whether some byte of w is below n (n at most 0x80). Exact as a yes or no, whatever the byte
// order; which byte it is, the caller finds one byte at a time.
constexpr std::uint64_t anyBelow(std::uint64_t w, std::uint8_t n) { return (w - kOnes * n) & ~w & kHighs; }
constexpr std::uint64_t anyEqual(std::uint64_t w, std::uint8_t b) { return anyBelow(w ^ (kOnes * b), 1); }

inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
#else
inline __m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline std::size_t firstSet(int mask) {
  return static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
}
#endif

}  // namespace bytes_detail

// Copies the 64 bytes at from to to, as four moves of 16 bytes: a plain memcpy of this size is
// sometimes compiled to a string instruction that costs many times more.
ZOL_JSON_INLINE void copy64(char* to, const char* from) {
#ifdef ZOL_JSON_SSE2
  for (int k = 0; k < 4; ++k) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * k),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * k)));
  }
#else
  std::memcpy(to, from, 64);
#endif
}

// The index of the first byte at or after i, before n, that ends the plain run of a string
// being checked (a quote, a backslash or a control byte), or n.
inline std::size_t skipStringBytes(const char* s, std::size_t i, std::size_t n) {
  using namespace bytes_detail;
#ifdef ZOL_JSON_SSE2
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (n - i >= 16) {
    const __m128i v = load16(s + i);
    // A byte is a control byte when it is its own minimum with 0x1F, compared without sign.
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    if (const int mask = _mm_movemask_epi8(stop); mask != 0) return i + firstSet(mask);
    i += 16;
  }
#else
  while (n - i >= 8) {
    const std::uint64_t w = load8(s + i);
    if ((anyEqual(w, '"') | anyEqual(w, '\\') | anyBelow(w, 0x20)) != 0) break;
    i += 8;
  }
#endif
  while (i < n && !kStringStop[static_cast<unsigned char>(s[i])]) ++i;
  return i;
}

// The index of the first quote or backslash at or after i, before n, or n: the end of a plain
// run inside a string already known to be valid.
inline std::size_t findQuoteOrBackslash(const char* s, std::size_t i, std::size_t n) {
  using namespace bytes_detail;
#ifdef ZOL_JSON_SSE2
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (n - i >= 16) {
    const __m128i v = load16(s + i);
    const __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    if (const int mask = _mm_movemask_epi8(stop); mask != 0) return i + firstSet(mask);
    i += 16;
  }
#else
  while (n - i >= 8) {
    const std::uint64_t w = load8(s + i);
    if ((anyEqual(w, '"') | anyEqual(w, '\\')) != 0) break;
    i += 8;
  }
#endif
  while (i < n && s[i] != '"' && s[i] != '\\') ++i;
  return i;
}

// The index of the first byte at or after i, before n, that is not a digit 0 to 9, or n. The runs
// of digits in timings and confidences are short and of varying length, so one comparison of 16
// bytes replaces a loop whose end the processor mispredicts.
inline std::size_t skipDigits(const char* s, std::size_t i, std::size_t n) {
#ifdef ZOL_JSON_SSE2
  using namespace bytes_detail;
  while (n - i >= 16) {
    const __m128i v = _mm_sub_epi8(load16(s + i), _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(9)), v);
    if (const int mask = _mm_movemask_epi8(digit) ^ 0xFFFF; mask != 0) return i + firstSet(mask);
    i += 16;
  }
#endif
  while (i < n && static_cast<unsigned char>(s[i]) - unsigned{'0'} < 10) ++i;
  return i;
}

// The index of the first comma, closing bracket or byte up to 0x20 (where white space is) at or
// after i, before n, or n: the end of a number or literal in a text already known to be valid.
inline std::size_t findScalarEnd(const char* s, std::size_t i, std::size_t n) {
#ifdef ZOL_JSON_SSE2
  using namespace bytes_detail;
  while (n - i >= 16) {
    const __m128i v = load16(s + i);
    const __m128i stop = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), _mm_cmpeq_epi8(v, _mm_set1_epi8(']'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('}')),
                     _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x20)), v)));
    if (const int mask = _mm_movemask_epi8(stop); mask != 0) return i + firstSet(mask);
    i += 16;
  }
#endif
  while (i < n && s[i] != ',' && s[i] != ']' && s[i] != '}' && static_cast<unsigned char>(s[i]) > 0x20) ++i;
  return i;
}

// The index of the first byte at or after i, before n, that is not JSON white space, or n.
inline std::size_t skipSpaceBytes(const char* s, std::size_t i, std::size_t n) {
  // Between the tokens of a compact answer there is none; an indented one has runs of blanks
  // (after a line feed, two per level).
  while (i < n && isJSONSpace(s[i])) {
    ++i;
#ifdef ZOL_JSON_SSE2
    using namespace bytes_detail;
    while (n - i >= 16) {
      const __m128i v = load16(s + i);
      const __m128i space = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
      if (const int mask = _mm_movemask_epi8(space) ^ 0xFFFF; mask != 0) return i + firstSet(mask);
      i += 16;
    }
#endif
  }
  return i;
}

}  // namespace zol::json
