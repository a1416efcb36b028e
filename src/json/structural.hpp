// Finding where the tokens of a JSON text begin, 64 bytes at a time, so that the validity test
// visits each token once and the layout each structural character, instead of deciding byte by
// byte where each ends. Internal to the JSON code.
//
// Each block of 64 bytes becomes bitmasks (one bit a byte): quotes, backslashes, the six
// structural characters {}[]:, and white space. From them, without a branch per byte: which bytes
// a backslash escapes (the odd runs of backslashes), which bytes lie inside strings (a running
// XOR of the quotes that no backslash escapes), and so where each token begins: a structural
// character outside strings, a string's opening quote, the first byte of a number or literal. The
// positions go to an index of 32-bit offsets, a chunk of the text at a time, so that the index
// stays small whatever the answer's size; the layout takes the structural characters outside
// strings from each block's masks as it goes.
//
// For a valid text the index is exact: between one token's start and the next there are only the
// token's own bytes and white space. For an invalid text it can be anything, but then the
// validity test finds a token out of place, or the bytes it checks are wrong, in every case; the
// fuzz target compares the indexed test with the byte-by-byte one on every input.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "json/bytes.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZOL_JSON_WIDE 1
#endif

// Every 64-bit ARM processor has NEON (Advanced SIMD).
#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define ZOL_JSON_NEON 1
#endif

// Where a block of 64 bytes is classified with vectors (SSE2 or NEON), the validity test and the
// layout go block by block; elsewhere byte by byte, which is faster there.
#if defined(ZOL_JSON_SSE2) || defined(ZOL_JSON_NEON)
#define ZOL_JSON_BLOCKS 1
#endif

namespace zol::json {

// How much text one index covers: 64 KiB of text makes at most 64 Ki positions (256 KiB).
inline constexpr std::size_t kIndexChunkBytes = std::size_t{64} << 10;
// The index's size: a chunk's positions, those a chunk carries into the next (one), an end
// marker, and room for the unrolled writes of the last block.
inline constexpr std::size_t kIndexCapacity = kIndexChunkBytes + 2 + 64;

// The bitmasks of one block of 64 bytes, bit k for byte k.
struct BlockMasks {
  std::uint64_t quote = 0;      // "
  std::uint64_t backslash = 0;  // \ (backslash)
  std::uint64_t op = 0;         // { } [ ] : ,
  std::uint64_t space = 0;      // space, tab, line feed, carriage return
  std::uint64_t control = 0;    // bytes 0x00 to 0x1F
};

// The running XOR of x from bit 0 up: bit k is the parity of bits 0 to k.
constexpr std::uint64_t prefixXor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

#ifdef ZOL_JSON_NEON
// The 64 bits of four vectors of 16 bytes each 0x00 or 0xFF, bit k for byte k (NEON has no
// instruction that gathers one bit a byte: each byte keeps the bit of its place among eight,
// and pairwise additions fold them together).
ZOL_JSON_INLINE std::uint64_t neonBits(uint8x16_t a, uint8x16_t b, uint8x16_t c, uint8x16_t d) {
  const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t sum = vpaddq_u8(vandq_u8(a, weights), vandq_u8(b, weights));
  const uint8x16_t sum2 = vpaddq_u8(vandq_u8(c, weights), vandq_u8(d, weights));
  sum = vpaddq_u8(sum, sum2);
  sum = vpaddq_u8(sum, sum);
  return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
}
#endif

// Classifies the 64 bytes at p.
ZOL_JSON_INLINE BlockMasks classifyBlock(const char* p) {
  BlockMasks m;
#ifdef ZOL_JSON_SSE2
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // '[' and ']' are '{' and '}' without the bit 0x20; no other byte becomes either with it.
  const __m128i lowerBit = _mm_set1_epi8(0x20);
  const __m128i openBrace = _mm_set1_epi8('{');
  const __m128i closeBrace = _mm_set1_epi8('}');
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i carriageReturn = _mm_set1_epi8('\r');
  const __m128i control = _mm_set1_epi8(0x1F);
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i lower = _mm_or_si128(v, lowerBit);
    const __m128i op =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(lower, openBrace), _mm_cmpeq_epi8(lower, closeBrace)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, colon), _mm_cmpeq_epi8(v, comma)));
    const __m128i space =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, tab)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, lineFeed), _mm_cmpeq_epi8(v, carriageReturn)));
    const auto bits = [k](__m128i mask) {
      return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(mask))) << (16 * k);
    };
    m.quote |= bits(_mm_cmpeq_epi8(v, quote));
    m.backslash |= bits(_mm_cmpeq_epi8(v, backslash));
    m.op |= bits(op);
    m.space |= bits(space);
    m.control |= bits(_mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
  }
#elif defined(ZOL_JSON_NEON)
  uint8x16_t quote[4], backslash[4], op[4], space[4], control[4];
  for (int k = 0; k < 4; ++k) {
    const uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p) + 16 * k);
    // '[' and ']' are '{' and '}' without the bit 0x20; no other byte becomes either with it.
    const uint8x16_t lower = vorrq_u8(v, vdupq_n_u8(0x20));
    quote[k] = vceqq_u8(v, vdupq_n_u8('"'));
    backslash[k] = vceqq_u8(v, vdupq_n_u8('\\'));
    op[k] = vorrq_u8(vorrq_u8(vceqq_u8(lower, vdupq_n_u8('{')), vceqq_u8(lower, vdupq_n_u8('}'))),
                     vorrq_u8(vceqq_u8(v, vdupq_n_u8(':')), vceqq_u8(v, vdupq_n_u8(','))));
    space[k] = vorrq_u8(vorrq_u8(vceqq_u8(v, vdupq_n_u8(' ')), vceqq_u8(v, vdupq_n_u8('\t'))),
                        vorrq_u8(vceqq_u8(v, vdupq_n_u8('\n')), vceqq_u8(v, vdupq_n_u8('\r'))));
    control[k] = vcleq_u8(v, vdupq_n_u8(0x1F));
  }
  m.quote = neonBits(quote[0], quote[1], quote[2], quote[3]);
  m.backslash = neonBits(backslash[0], backslash[1], backslash[2], backslash[3]);
  m.op = neonBits(op[0], op[1], op[2], op[3]);
  m.space = neonBits(space[0], space[1], space[2], space[3]);
  m.control = neonBits(control[0], control[1], control[2], control[3]);
#else
  for (int k = 0; k < 64; ++k) {
    const char c = p[k];
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (c == '"') m.quote |= bit;
    if (c == '\\') m.backslash |= bit;
    if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',') m.op |= bit;
    if (isJSONSpace(c)) m.space |= bit;
    if (static_cast<unsigned char>(c) < 0x20) m.control |= bit;
  }
#endif
  return m;
}

#ifdef ZOL_JSON_WIDE
// Processors since about 2013 have 32-byte vectors (AVX2), a carry-less multiply (PCLMUL) that
// makes the running XOR one instruction, and one for counting bits: the functions marked so are
// compiled for them and chosen at run time (hasWideVectors).
#define ZOL_JSON_WIDE_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt,pclmul")))

inline bool hasWideVectors() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
                          __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("pclmul");
  return has;
}

constexpr std::uint64_t bits32(int mask) { return static_cast<std::uint32_t>(mask); }

// classifyBlock with two vectors of 32 bytes.
ZOL_JSON_WIDE_TARGET inline BlockMasks classifyBlockWide(const char* p) {
  BlockMasks m;
  const __m256i lowerBit = _mm256_set1_epi8(0x20);
  for (int k = 0; k < 2; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    const __m256i lower = _mm256_or_si256(v, lowerBit);
    const __m256i op = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(lower, _mm256_set1_epi8('{')),
                                                       _mm256_cmpeq_epi8(lower, _mm256_set1_epi8('}'))),
                                       _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(':')),
                                                       _mm256_cmpeq_epi8(v, _mm256_set1_epi8(','))));
    const __m256i space = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')),
                                                          _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t'))),
                                          _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')),
                                                          _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r'))));
    const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v);
    const int shift = 32 * k;
    m.quote |= bits32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')))) << shift;
    m.backslash |= bits32(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')))) << shift;
    m.op |= bits32(_mm256_movemask_epi8(op)) << shift;
    m.space |= bits32(_mm256_movemask_epi8(space)) << shift;
    m.control |= bits32(_mm256_movemask_epi8(control)) << shift;
  }
  return m;
}

// prefixXor as one carry-less multiply by all ones.
ZOL_JSON_WIDE_TARGET inline std::uint64_t prefixXorWide(std::uint64_t x) {
  const __m128i product =
      _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
}
#endif

// Whether the 64 bytes at p hold no quote, backslash or control byte: inside a string, a block of
// plain text, which needs no further look (most blocks of an answer of long texts).
ZOL_JSON_INLINE bool isPlainStringBlock(const char* p) {
#ifdef ZOL_JSON_SSE2
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  __m128i stop = _mm_setzero_si128();
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    stop =
        _mm_or_si128(stop, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                        _mm_cmpeq_epi8(_mm_min_epu8(v, control), v)));
  }
  return _mm_movemask_epi8(stop) == 0;
#elif defined(ZOL_JSON_NEON)
  uint8x16_t stop = vdupq_n_u8(0);
  for (int k = 0; k < 4; ++k) {
    const uint8x16_t v = vld1q_u8(reinterpret_cast<const std::uint8_t*>(p) + 16 * k);
    stop = vorrq_u8(stop, vorrq_u8(vorrq_u8(vceqq_u8(v, vdupq_n_u8('"')), vceqq_u8(v, vdupq_n_u8('\\'))),
                                   vcleq_u8(v, vdupq_n_u8(0x1F))));
  }
  return vmaxvq_u8(stop) == 0;
#else
  for (int k = 0; k < 64; ++k) {
    if (p[k] == '"' || p[k] == '\\' || static_cast<unsigned char>(p[k]) < 0x20) return false;
  }
  return true;
#endif
}

#ifdef ZOL_JSON_WIDE
ZOL_JSON_WIDE_TARGET inline bool isPlainStringBlockWide(const char* p) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i control = _mm256_set1_epi8(0x1F);
  __m256i stop = _mm256_setzero_si256();
  for (int k = 0; k < 2; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
    stop = _mm256_or_si256(
        stop, _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)),
                              _mm256_cmpeq_epi8(_mm256_min_epu8(v, control), v)));
  }
  return _mm256_testz_si256(stop, stop) != 0;
}
#endif

#ifdef ZOL_JSON_WIDE
// Processors with 64-byte vectors (AVX-512, with byte compares and masks) classify a block in one
// vector and write its token starts with compressing stores, without a branch on their number.
#define ZOL_JSON_WIDEST_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx2,bmi,bmi2,popcnt,pclmul")))

inline bool hasWidestVectors() {
  static const bool has = hasWideVectors() && __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  return has;
}

ZOL_JSON_WIDEST_TARGET inline BlockMasks classifyBlockWidest(const char* p) {
  BlockMasks m;
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i lower = _mm512_or_si512(v, _mm512_set1_epi8(0x20));
  m.quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
  m.backslash = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\'));
  m.op = _mm512_cmpeq_epi8_mask(lower, _mm512_set1_epi8('{')) |
         _mm512_cmpeq_epi8_mask(lower, _mm512_set1_epi8('}')) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(':')) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(','));
  m.space =
      _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' ')) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t')) |
      _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
  m.control = _mm512_cmple_epu8_mask(v, _mm512_set1_epi8(0x1F));
  return m;
}

ZOL_JSON_WIDEST_TARGET inline bool isPlainStringBlockWidest(const char* p) {
  const __m512i v = _mm512_loadu_si512(p);
  return (_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"')) |
          _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\')) |
          _mm512_cmple_epu8_mask(v, _mm512_set1_epi8(0x1F))) == 0;
}

// flattenBits with four compressing stores of 16 positions each; writes up to 16 positions
// beyond the end.
ZOL_JSON_WIDEST_TARGET inline std::uint32_t* flattenBitsWidest(std::uint32_t* out, std::uint32_t base,
                                                               std::uint64_t mask) {
  if (mask == 0) return out;
  __m512i at = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(base)),
                                _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  for (int k = 0; k < 4; ++k) {
    const auto lanes = static_cast<__mmask16>(mask >> (16 * k));
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(lanes, at));
    out += std::popcount(static_cast<unsigned>(lanes));
    at = _mm512_add_epi32(at, _mm512_set1_epi32(16));
  }
  return out;
}
#endif

// What one block's masks say, given what the blocks before it left (StructuralScanner's state).
struct BlockTokens {
  std::uint64_t starts = 0;    // where tokens begin
  std::uint64_t escaped = 0;   // bytes that a backslash escapes
  std::uint64_t inString = 0;  // bytes from an opening quote up to (not with) its closing quote
};

// The carries from one block to the next.
struct ScanState {
  std::uint64_t escapedFirst = 0;  // 1 when the next block's first byte is escaped
  std::uint64_t inString = 0;      // all ones when the next block begins inside a string
  std::uint64_t afterScalar = 0;   // 1 when the last byte was part of a number or literal
};

template <std::uint64_t (*PrefixXor)(std::uint64_t) = prefixXor>
ZOL_JSON_INLINE BlockTokens scanBlock(const BlockMasks& m, ScanState& state) {
  BlockTokens t;
  // Escapes: a backslash that is not itself escaped escapes the byte after it. In a run of
  // backslashes that starts at an even bit, the ones at even bits escape (and those at odd bits
  // are escaped), and the other way round; subtracting the run's starts from the odd bits sets
  // the carries that tell the two apart.
  constexpr std::uint64_t kOddBits = 0xAAAAAAAAAAAAAAAAu;
  if (m.backslash == 0) {
    t.escaped = state.escapedFirst;
    state.escapedFirst = 0;
  } else {
    const std::uint64_t potential = m.backslash & ~state.escapedFirst;
    const std::uint64_t code = (((potential << 1) | kOddBits) - potential) ^ kOddBits;
    t.escaped = code ^ (m.backslash | state.escapedFirst);
    state.escapedFirst = (code & m.backslash) >> 63;
  }
  const std::uint64_t quote = m.quote & ~t.escaped;
  t.inString = PrefixXor(quote) ^ state.inString;
  state.inString = static_cast<std::uint64_t>(static_cast<std::int64_t>(t.inString) >> 63);
  // A number or literal begins at a byte that is neither white space nor structural and does
  // not follow another such byte (a closing quote does not count: a byte right after a string
  // begins a token of its own, which the validity test then finds out of place).
  const std::uint64_t scalar = ~(m.op | m.space);
  const std::uint64_t nonQuoteScalar = scalar & ~quote;
  const std::uint64_t followsScalar = (nonQuoteScalar << 1) | state.afterScalar;
  state.afterScalar = nonQuoteScalar >> 63;
  // Inside strings nothing begins, except at the opening quote; the closing quote ends its string.
  const std::uint64_t stringTail = t.inString ^ quote;
  t.starts = (m.op | (scalar & ~followsScalar)) & ~stringTail;
  return t;
}

// Writes the positions of the bits of mask, each plus base, at out; returns the new end. Writes up
// to 16 positions beyond the end when mask has fewer bits: the index has room for them.
ZOL_JSON_INLINE std::uint32_t* flattenBits(std::uint32_t* out, std::uint32_t base, std::uint64_t mask) {
  if (mask == 0) return out;
  const int count = std::popcount(mask);
  std::uint32_t* const end = out + count;
  // Most blocks of a dense answer hold 8 to 16 token starts: fixed runs of eight writes spare the
  // processor a loop whose end it cannot predict.
  for (int k = 0; k < 8; ++k) {
    out[k] = base + static_cast<std::uint32_t>(std::countr_zero(mask));
    mask &= mask - 1;
  }
  if (count > 8) {
    for (int k = 8; k < 16; ++k) {
      out[k] = base + static_cast<std::uint32_t>(std::countr_zero(mask));
      mask &= mask - 1;
    }
    for (int k = 16; mask != 0; ++k) {
      out[k] = base + static_cast<std::uint32_t>(std::countr_zero(mask));
      mask &= mask - 1;
    }
  }
  return end;
}

// Loads the 64 bytes at p, of which only count (fewer than 64) are the text's: the rest become
// spaces, which change nothing (inside a string they are not checked, outside they separate).
inline void padBlock(char (&block)[64], const char* p, std::size_t count) {
  std::memset(block, ' ', sizeof block);
  std::memcpy(block, p, count);
}

// Byte classes of a string's escapes: those that stand alone after a backslash, and hex digits.
inline constexpr std::array<std::uint8_t, 256> kEscape = [] {
  std::array<std::uint8_t, 256> t{};
  for (const char c : std::string_view("\"\\/bfnrt")) t[static_cast<unsigned char>(c)] = 1;
  for (const char c : std::string_view("0123456789abcdefABCDEF")) t[static_cast<unsigned char>(c)] |= 2;
  return t;
}();

// Asks for the text of n bytes at s well ahead of the block at offset at: with only the processor's
// own prefetching, a pass over the blocks waits on memory for answers of long texts, where it has
// little else to do.
ZOL_JSON_INLINE void prefetchAhead([[maybe_unused]] const char* s, [[maybe_unused]] std::size_t at,
                                   [[maybe_unused]] std::size_t n) {
#if defined(__GNUC__) || defined(__clang__)
  constexpr std::size_t kAhead = 1024;
  if (n - at > kAhead) __builtin_prefetch(s + at + kAhead);
#endif
}

// The vector width a function is compiled for (SSE2 or none, AVX2, AVX-512): a template argument,
// chosen at run time by the caller (hasWideVectors, hasWidestVectors).
enum class Width { base, wide, widest };

// Classifies and scans the block at p, of which count bytes are the text's (the rest spaces), into
// masks and tokens; false, with nothing changed, when the block lies inside a string with nothing
// to see (no quote, backslash or control byte, the first byte not escaped): then nothing begins in
// it and the bytes after it are still inside the string.
template <Width W>
ZOL_JSON_INLINE bool scanTextBlock(const char* p, std::size_t count, ScanState& state, BlockMasks& masks,
                                   BlockTokens& tokens) {
  if (state.inString != 0 && state.escapedFirst == 0 && count == 64) {
#ifdef ZOL_JSON_WIDE
    if constexpr (W == Width::widest) {
      if (isPlainStringBlockWidest(p)) return false;
    } else if constexpr (W == Width::wide) {
      if (isPlainStringBlockWide(p)) return false;
    } else
#endif
    {
      if (isPlainStringBlock(p)) return false;
    }
  }
#ifdef ZOL_JSON_WIDE
  if constexpr (W == Width::widest) {
    masks = classifyBlockWidest(p);
    tokens = scanBlock<prefixXorWide>(masks, state);
  } else if constexpr (W == Width::wide) {
    masks = classifyBlockWide(p);
    tokens = scanBlock<prefixXorWide>(masks, state);
  } else
#endif
  {
    masks = classifyBlock(p);
    tokens = scanBlock(masks, state);
  }
  return true;
}

// Indexes a text from a given offset on, a chunk at a time, into index (kIndexCapacity positions,
// offsets from where it began). With Validate, it also tests on the way what the validity test
// would otherwise find byte by byte inside strings: no control bytes, and only the escapes JSON has.
template <bool Validate>
class StructuralIndex {
 public:
  StructuralIndex(std::string_view text, std::size_t from, std::uint32_t* index)
      : s_(text.data()), n_(text.size()), origin_(from), scanned_(from), index_(index) {}

  bool done() const { return scanned_ == n_; }
  // Whether the text ends inside a string (once done).
  bool endsInString() const { return state_.inString != 0; }

  // Moves the positions from keepFrom up to count (those still needed) to the front of the index,
  // indexes the next chunk after them, and returns the number of positions now held; after the
  // last chunk an end marker (the text's size, less where indexing began) follows them. Returns
  // kBad when a string holds a control byte or a wrong escape (only with Validate).
  static constexpr std::size_t kBad = static_cast<std::size_t>(-1);
  std::size_t next(std::size_t keepFrom, std::size_t count) {
#ifdef ZOL_JSON_WIDE
    if (hasWidestVectors()) return nextWidest(keepFrom, count);
    if (hasWideVectors()) return nextWide(keepFrom, count);
#endif
    return nextImpl<Width::base>(keepFrom, count);
  }

 private:
#ifdef ZOL_JSON_WIDE
  ZOL_JSON_WIDE_TARGET std::size_t nextWide(std::size_t keepFrom, std::size_t count) {
    return nextImpl<Width::wide>(keepFrom, count);
  }
  ZOL_JSON_WIDEST_TARGET std::size_t nextWidest(std::size_t keepFrom, std::size_t count) {
    return nextImpl<Width::widest>(keepFrom, count);
  }
#endif

  template <Width W>
  ZOL_JSON_INLINE std::size_t nextImpl(std::size_t keepFrom, std::size_t count) {
    const std::size_t keep = count - keepFrom;
    if (keep > 0 && keepFrom > 0) std::memmove(index_, index_ + keepFrom, keep * sizeof *index_);
    std::uint32_t* out = index_ + keep;
    const std::size_t to = std::min(n_, scanned_ + kIndexChunkBytes);
    std::size_t at = scanned_;
    for (; to - at >= 64; at += 64) {
      prefetchAhead(s_, at, n_);
      if (!block<W>(s_ + at, at, 64, out)) return kBad;
    }
    if (at < to) {
      char padded[64];
      padBlock(padded, s_ + at, to - at);
      if (!block<W>(padded, at, to - at, out)) return kBad;
    }
    scanned_ = to;
    if (done()) *out++ = static_cast<std::uint32_t>(n_ - origin_);
    return static_cast<std::size_t>(out - index_);
  }

  template <Width W>
  ZOL_JSON_INLINE bool block(const char* p, std::size_t at, std::size_t count, std::uint32_t*& out) {
    BlockMasks masks;
    BlockTokens tokens;
    if (!scanTextBlock<W>(p, count, state_, masks, tokens)) return true;
    if constexpr (Validate) {
      const std::uint64_t inText = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
      if ((masks.control & tokens.inString & inText) != 0) return false;
      if (std::uint64_t escaped = tokens.escaped & inText; escaped != 0 && !escapes(at, escaped))
        return false;
    }
#ifdef ZOL_JSON_WIDE
    if constexpr (W == Width::widest) {
      out = flattenBitsWidest(out, static_cast<std::uint32_t>(at - origin_), tokens.starts);
      return true;
    }
#endif
    out = flattenBits(out, static_cast<std::uint32_t>(at - origin_), tokens.starts);
    return true;
  }

  // Whether the bytes that backslashes escape (the bits of escaped, from at) are those JSON
  // allows. Four hex digits cut short by the text's end are left to the string, which the test
  // finds cut short too.
  bool escapes(std::size_t at, std::uint64_t escaped) const {
    do {
      const std::size_t i = at + static_cast<std::size_t>(std::countr_zero(escaped));
      escaped &= escaped - 1;
      const std::uint8_t e = kEscape[static_cast<unsigned char>(s_[i])];
      if ((e & 1) != 0) continue;
      if (s_[i] != 'u') return false;
      for (std::size_t k = i + 1; k < i + 5 && k < n_; ++k) {
        if ((kEscape[static_cast<unsigned char>(s_[k])] & 2) == 0) return false;
      }
    } while (escaped != 0);
    return true;
  }

  const char* s_;
  std::size_t n_;
  std::size_t origin_;
  std::size_t scanned_;
  std::uint32_t* index_;
  ScanState state_;
};

// The layout of text, which must be valid JSON, made byte by byte without the blocks' masks, as
// on processors without SSE2 or NEON: the fuzz target holds the layout by blocks to it.
std::string reindentValidJSONBytewise(std::string_view text);

}  // namespace zol::json
