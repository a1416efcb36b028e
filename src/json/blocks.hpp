// The bytes of a JSON text many at a time: a small vector type for each kind of processor, and,
// written once against it, the classifier of 64-byte blocks that the validity test and the layout
// work from and the scans that skip the bytes needing no attention (plain runs inside strings,
// white space, digits). Internal to the JSON code.
//
// The vector type, Vec, is 16 bytes with equal-to, at-most (without sign), the bitwise operators
// and the bit masks: SSE2 on x86-64 (part of every such processor), NEON on 64-bit ARM (part of
// every such processor), and otherwise (or with ZOL_JSON_SCALAR defined) a plain array of bytes,
// which answers the same. On x86-64, Vec256 (AVX2) and Vec512 (AVX-512) offer the few operations
// the block classifier needs, for the callers to choose at run time (hasAvx2, hasAvx512): the
// classifier and the scans over it are templates over the vector type, written once. Every
// function here answers exactly what a one-byte-at-a-time loop would; only the speed differs.
//
// Each block becomes bitmasks (one bit a byte): quotes, backslashes, the six structural characters
// {}[]:, and white space. From them, without a branch per byte: which bytes a backslash escapes
// (the odd runs of backslashes), which bytes lie inside strings (a running XOR of the quotes that
// no backslash escapes), and so where each token begins: a structural character outside strings,
// a string's opening quote, the first byte of a number or literal.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if !defined(ZOL_JSON_SCALAR) && (defined(__SSE2__) || defined(_M_X64))
#include <emmintrin.h>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif
#define ZOL_JSON_VEC_SSE2 1
#elif !defined(ZOL_JSON_SCALAR) && defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define ZOL_JSON_VEC_NEON 1
#endif

// Marks the few small functions of the hot loops that the compiler must inline, whatever its
// estimate of their size: each is called once per token or block.
#if defined(__GNUC__) || defined(__clang__)
#define ZOL_JSON_INLINE inline __attribute__((always_inline))
#define ZOL_JSON_INLINE_LAMBDA __attribute__((always_inline))
#else
#define ZOL_JSON_INLINE inline
#define ZOL_JSON_INLINE_LAMBDA
#endif

namespace zol::json {

// The name of the vector type in use, for benchmarks and test names.
#if defined(ZOL_JSON_VEC_SSE2)
inline constexpr std::string_view kVectorKind = "sse2";
#elif defined(ZOL_JSON_VEC_NEON)
inline constexpr std::string_view kVectorKind = "neon";
#else
inline constexpr std::string_view kVectorKind = "scalar";
#endif

// The widest vectors that the validity test and the layout may choose where the processor has
// them: 2 for AVX-512, 1 for AVX2, 0 for Vec alone. Only tests lower it, to hold every kind to the
// same answers on one machine.
inline int widestVectors = 2;

// 16 bytes; the results of comparisons hold 0xFF where true and 0x00 where false.
struct Vec {
#if defined(ZOL_JSON_VEC_SSE2)
  __m128i v;
  using Mask = Vec;
  static constexpr std::size_t kBytes = 16;

  static ZOL_JSON_INLINE Vec load(const char* p) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
  }
  static ZOL_JSON_INLINE Vec splat(std::uint8_t c) { return {_mm_set1_epi8(static_cast<char>(c))}; }
  ZOL_JSON_INLINE void store(char* p) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  ZOL_JSON_INLINE Vec operator==(Vec o) const { return {_mm_cmpeq_epi8(v, o.v)}; }
  // Bytes at most o's, compared without sign: those that are their own minimum with o.
  ZOL_JSON_INLINE Vec atMost(Vec o) const { return {_mm_cmpeq_epi8(_mm_min_epu8(v, o.v), v)}; }
  ZOL_JSON_INLINE Vec operator|(Vec o) const { return {_mm_or_si128(v, o.v)}; }
  ZOL_JSON_INLINE Vec operator&(Vec o) const { return {_mm_and_si128(v, o.v)}; }
  ZOL_JSON_INLINE Vec operator-(Vec o) const { return {_mm_sub_epi8(v, o.v)}; }
  ZOL_JSON_INLINE Vec operator~() const { return {_mm_xor_si128(v, _mm_set1_epi8(-1))}; }
  // Bit k for byte k.
  ZOL_JSON_INLINE std::uint32_t mask16() const { return static_cast<std::uint16_t>(_mm_movemask_epi8(v)); }
  // The index of the first true byte, or 16.
  ZOL_JSON_INLINE std::size_t first() const {
    return static_cast<std::size_t>(std::countr_zero(mask16() | 0x10000u));
  }
  ZOL_JSON_INLINE bool none() const { return _mm_movemask_epi8(v) == 0; }
  // The 64 bits of a block's four results, bit k for byte k.
  static ZOL_JSON_INLINE std::uint64_t bits(const Vec (&m)[4]) {
    return std::uint64_t{m[0].mask16()} | std::uint64_t{m[1].mask16()} << 16 |
           std::uint64_t{m[2].mask16()} << 32 | std::uint64_t{m[3].mask16()} << 48;
  }
  static ZOL_JSON_INLINE bool none(Vec m) { return m.none(); }
#elif defined(ZOL_JSON_VEC_NEON)
  uint8x16_t v;
  using Mask = Vec;
  static constexpr std::size_t kBytes = 16;

  static ZOL_JSON_INLINE Vec load(const char* p) {
    return {vld1q_u8(reinterpret_cast<const std::uint8_t*>(p))};
  }
  static ZOL_JSON_INLINE Vec splat(std::uint8_t c) { return {vdupq_n_u8(c)}; }
  ZOL_JSON_INLINE void store(char* p) const { vst1q_u8(reinterpret_cast<std::uint8_t*>(p), v); }
  ZOL_JSON_INLINE Vec operator==(Vec o) const { return {vceqq_u8(v, o.v)}; }
  ZOL_JSON_INLINE Vec atMost(Vec o) const { return {vcleq_u8(v, o.v)}; }
  ZOL_JSON_INLINE Vec operator|(Vec o) const { return {vorrq_u8(v, o.v)}; }
  ZOL_JSON_INLINE Vec operator&(Vec o) const { return {vandq_u8(v, o.v)}; }
  ZOL_JSON_INLINE Vec operator-(Vec o) const { return {vsubq_u8(v, o.v)}; }
  ZOL_JSON_INLINE Vec operator~() const { return {vmvnq_u8(v)}; }
  // NEON has no instruction that gathers one bit a byte: each byte keeps the bit of its place
  // among eight, and pairwise additions fold them together.
  ZOL_JSON_INLINE std::uint32_t mask16() const {
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t sum = vandq_u8(v, weights);
    sum = vpaddq_u8(sum, sum);
    sum = vpaddq_u8(sum, sum);
    sum = vpaddq_u8(sum, sum);
    return vgetq_lane_u16(vreinterpretq_u16_u8(sum), 0);
  }
  // Four bits a byte, from narrowing each pair of bytes by a shift: the first true byte is the
  // first set nibble.
  ZOL_JSON_INLINE std::size_t first() const {
    const std::uint64_t nibbles =
        vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(v), 4)), 0);
    return nibbles == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(nibbles)) / 4;
  }
  ZOL_JSON_INLINE bool none() const { return vmaxvq_u8(v) == 0; }
  static ZOL_JSON_INLINE std::uint64_t bits(const Vec (&m)[4]) {
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t sum = vpaddq_u8(vandq_u8(m[0].v, weights), vandq_u8(m[1].v, weights));
    const uint8x16_t sum2 = vpaddq_u8(vandq_u8(m[2].v, weights), vandq_u8(m[3].v, weights));
    sum = vpaddq_u8(sum, sum2);
    sum = vpaddq_u8(sum, sum);
    return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
  }
  static ZOL_JSON_INLINE bool none(Vec m) { return m.none(); }
#else
  std::array<std::uint8_t, 16> v;
  using Mask = Vec;
  static constexpr std::size_t kBytes = 16;

  template <typename F>
  static ZOL_JSON_INLINE Vec each(F f) {
    Vec r{};
    for (std::size_t k = 0; k < 16; ++k) r.v[k] = f(k);
    return r;
  }
  static ZOL_JSON_INLINE Vec load(const char* p) {
    Vec r{};
    std::memcpy(r.v.data(), p, 16);
    return r;
  }
  static ZOL_JSON_INLINE Vec splat(std::uint8_t c) {
    return each([c](std::size_t) { return c; });
  }
  ZOL_JSON_INLINE void store(char* p) const { std::memcpy(p, v.data(), 16); }
  static constexpr std::uint8_t truth(bool b) { return b ? 0xFF : 0x00; }
  ZOL_JSON_INLINE Vec operator==(Vec o) const {
    return each([&](std::size_t k) { return truth(v[k] == o.v[k]); });
  }
  ZOL_JSON_INLINE Vec atMost(Vec o) const {
    return each([&](std::size_t k) { return truth(v[k] <= o.v[k]); });
  }
  ZOL_JSON_INLINE Vec operator|(Vec o) const {
    return each([&](std::size_t k) { return static_cast<std::uint8_t>(v[k] | o.v[k]); });
  }
  ZOL_JSON_INLINE Vec operator&(Vec o) const {
    return each([&](std::size_t k) { return static_cast<std::uint8_t>(v[k] & o.v[k]); });
  }
  ZOL_JSON_INLINE Vec operator-(Vec o) const {
    return each([&](std::size_t k) { return static_cast<std::uint8_t>(v[k] - o.v[k]); });
  }
  ZOL_JSON_INLINE Vec operator~() const {
    return each([&](std::size_t k) { return static_cast<std::uint8_t>(~v[k]); });
  }
  ZOL_JSON_INLINE std::uint32_t mask16() const {
    std::uint32_t m = 0;
    for (std::size_t k = 0; k < 16; ++k) m |= static_cast<std::uint32_t>(v[k] >> 7) << k;
    return m;
  }
  ZOL_JSON_INLINE std::size_t first() const {
    return static_cast<std::size_t>(std::countr_zero(mask16() | 0x10000u));
  }
  ZOL_JSON_INLINE bool none() const { return mask16() == 0; }
  static ZOL_JSON_INLINE std::uint64_t bits(const Vec (&m)[4]) {
    return std::uint64_t{m[0].mask16()} | std::uint64_t{m[1].mask16()} << 16 |
           std::uint64_t{m[2].mask16()} << 32 | std::uint64_t{m[3].mask16()} << 48;
  }
  static ZOL_JSON_INLINE bool none(Vec m) { return m.none(); }
#endif
  // The running XOR of x from bit 0 up: bit k is the parity of bits 0 to k.
  static constexpr std::uint64_t prefixXor(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
  }
  // Writes the positions of the bits of mask, each plus base, at out; returns the new end. Writes
  // up to 16 positions beyond the end when mask has fewer bits: the index has room for them.
  static ZOL_JSON_INLINE std::uint32_t* flatten(std::uint32_t* out, std::uint32_t base, std::uint64_t mask) {
    if (mask == 0) return out;
    const int count = std::popcount(mask);
    std::uint32_t* const end = out + count;
    // Most blocks of a dense answer hold 8 to 16 token starts: fixed runs of eight writes spare
    // the processor a loop whose end it cannot predict.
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
};

#if !defined(ZOL_JSON_SCALAR) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Wider vectors where the processor has them, chosen at run time (hasAvx2, hasAvx512): each
// function compiled for them carries its target. AVX2 comes with a carry-less multiply (PCLMUL)
// that makes the running XOR one instruction; AVX-512 compares into mask registers and writes a
// block's token starts with compressing stores, without a branch on their number.
#define ZOL_JSON_VEC_WIDE 1
#define ZOL_JSON_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt,pclmul")))
#define ZOL_JSON_AVX512_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx2,bmi,bmi2,popcnt,pclmul")))
// The members of the wide types are not forced inline: the generic code that calls them has no
// target of its own until it is inlined into a function that does, and the compiler inlines them
// there.
#define ZOL_JSON_AVX2 inline ZOL_JSON_AVX2_TARGET
#define ZOL_JSON_AVX512 inline ZOL_JSON_AVX512_TARGET

inline bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
                          __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("pclmul");
  return widestVectors >= 1 && has;
}
inline bool hasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl");
  return widestVectors >= 2 && hasAvx2() && has;
}

struct Vec256 {
  __m256i v;
  using Mask = Vec256;
  static constexpr std::size_t kBytes = 32;

  static ZOL_JSON_AVX2 Vec256 load(const char* p) {
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))};
  }
  static ZOL_JSON_AVX2 Vec256 splat(std::uint8_t c) { return {_mm256_set1_epi8(static_cast<char>(c))}; }
  ZOL_JSON_AVX2 Vec256 operator==(Vec256 o) const { return {_mm256_cmpeq_epi8(v, o.v)}; }
  ZOL_JSON_AVX2 Vec256 atMost(Vec256 o) const { return {_mm256_cmpeq_epi8(_mm256_min_epu8(v, o.v), v)}; }
  ZOL_JSON_AVX2 Vec256 operator|(Vec256 o) const { return {_mm256_or_si256(v, o.v)}; }
  static ZOL_JSON_AVX2 std::uint64_t bits(const Vec256 (&m)[2]) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(m[0].v))} |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(m[1].v))} << 32;
  }
  static ZOL_JSON_AVX2 bool none(Vec256 m) { return _mm256_testz_si256(m.v, m.v) != 0; }
  // The running XOR as one carry-less multiply by all ones.
  static ZOL_JSON_AVX2 std::uint64_t prefixXor(std::uint64_t x) {
    const __m128i product =
        _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
  }
  static ZOL_JSON_AVX2 std::uint32_t* flatten(std::uint32_t* out, std::uint32_t base, std::uint64_t mask) {
    return Vec::flatten(out, base, mask);
  }
};

struct Vec512 {
  // Comparisons give a bit a byte in a mask register.
  struct Mask {
    __mmask64 k;
    ZOL_JSON_AVX512 Mask operator|(Mask o) const { return {static_cast<__mmask64>(k | o.k)}; }
  };
  __m512i v;
  static constexpr std::size_t kBytes = 64;

  static ZOL_JSON_AVX512 Vec512 load(const char* p) { return {_mm512_loadu_si512(p)}; }
  static ZOL_JSON_AVX512 Vec512 splat(std::uint8_t c) { return {_mm512_set1_epi8(static_cast<char>(c))}; }
  ZOL_JSON_AVX512 Mask operator==(Vec512 o) const { return {_mm512_cmpeq_epi8_mask(v, o.v)}; }
  ZOL_JSON_AVX512 Mask atMost(Vec512 o) const { return {_mm512_cmple_epu8_mask(v, o.v)}; }
  ZOL_JSON_AVX512 Vec512 operator|(Vec512 o) const { return {_mm512_or_si512(v, o.v)}; }
  static ZOL_JSON_AVX512 std::uint64_t bits(const Mask (&m)[1]) { return m[0].k; }
  static ZOL_JSON_AVX512 bool none(Mask m) { return m.k == 0; }
  static ZOL_JSON_AVX512 std::uint64_t prefixXor(std::uint64_t x) { return Vec256::prefixXor(x); }
  // Four compressing stores of 16 positions each; writes up to 16 positions beyond the end.
  static ZOL_JSON_AVX512 std::uint32_t* flatten(std::uint32_t* out, std::uint32_t base, std::uint64_t mask) {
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
};
#endif

// The four white-space bytes of JSON.
constexpr bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// ---- Blocks of 64 bytes ----

// The bitmasks of one block of 64 bytes, bit k for byte k.
struct BlockMasks {
  std::uint64_t quote = 0;      // "
  std::uint64_t backslash = 0;  // \ (backslash)
  std::uint64_t op = 0;         // { } [ ] : ,
  std::uint64_t space = 0;      // space, tab, line feed, carriage return
  std::uint64_t control = 0;    // bytes 0x00 to 0x1F
};

// Classifies the 64 bytes at p, with vectors of type V.
template <class V = Vec>
ZOL_JSON_INLINE BlockMasks classifyBlock(const char* p) {
  constexpr std::size_t kCount = 64 / V::kBytes;
  typename V::Mask quote[kCount], backslash[kCount], op[kCount], space[kCount], control[kCount];
  for (std::size_t k = 0; k < kCount; ++k) {
    const V x = V::load(p + k * V::kBytes);
    // '[' and ']' are '{' and '}' without the bit 0x20; no other byte becomes either with it.
    const V lower = x | V::splat(0x20);
    quote[k] = x == V::splat('"');
    backslash[k] = x == V::splat('\\');
    op[k] = (lower == V::splat('{')) | (lower == V::splat('}')) | (x == V::splat(':')) | (x == V::splat(','));
    space[k] = (x == V::splat(' ')) | (x == V::splat('\t')) | (x == V::splat('\n')) | (x == V::splat('\r'));
    control[k] = x.atMost(V::splat(0x1F));
  }
  BlockMasks m;
  m.quote = V::bits(quote);
  m.backslash = V::bits(backslash);
  m.op = V::bits(op);
  m.space = V::bits(space);
  m.control = V::bits(control);
  return m;
}

// The bytes that end a plain run inside a string being checked: the closing quote, the escape
// character and the raw control bytes, which a valid string may not hold.
template <class V>
ZOL_JSON_INLINE typename V::Mask stringStops(V x) {
  return (x == V::splat('"')) | (x == V::splat('\\')) | x.atMost(V::splat(0x1F));
}

// Whether the 64 bytes at p hold no quote, backslash or control byte: inside a string, a block of
// plain text, which needs no further look (most blocks of an answer of long texts).
template <class V = Vec>
ZOL_JSON_INLINE bool isPlainStringBlock(const char* p) {
  typename V::Mask stops = stringStops(V::load(p));
  for (std::size_t k = 1; k < 64 / V::kBytes; ++k) stops = stops | stringStops(V::load(p + k * V::kBytes));
  return V::none(stops);
}

// Copies the 64 bytes at from to to, as four moves of 16 bytes: a plain memcpy of this size is
// sometimes compiled to a string instruction that costs many times more.
ZOL_JSON_INLINE void copy64(char* to, const char* from) {
  for (int k = 0; k < 4; ++k) Vec::load(from + 16 * k).store(to + 16 * k);
}

// What one block's masks say, given what the blocks before it left.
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

template <class V = Vec>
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
  t.inString = V::prefixXor(quote) ^ state.inString;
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

// Classifies and scans the block at p, of which count bytes are the text's (the rest spaces), into
// masks and tokens; false, with nothing changed, when the block lies inside a string with nothing
// to see (no quote, backslash or control byte, the first byte not escaped): then nothing begins in
// it and the bytes after it are still inside the string.
template <class V = Vec>
ZOL_JSON_INLINE bool scanTextBlock(const char* p, std::size_t count, ScanState& state, BlockMasks& masks,
                                   BlockTokens& tokens) {
  if (state.inString != 0 && state.escapedFirst == 0 && count == 64 && isPlainStringBlock<V>(p)) return false;
  masks = classifyBlock<V>(p);
  tokens = scanBlock<V>(masks, state);
  return true;
}

// Loads the 64 bytes at p, of which only count (fewer than 64) are the text's: the rest become
// spaces, which change nothing (inside a string they are not checked, outside they separate).
inline void padBlock(char (&block)[64], const char* p, std::size_t count) {
  std::memset(block, ' ', sizeof block);
  std::memcpy(block, p, count);
}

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

// ---- Scans from a byte on, 16 bytes at a time ----

// The index of the first byte at or after i, before n, where test (over a Vec) holds, or n; one
// is what test says of a single byte, for the bytes before n that make no whole Vec.
template <typename Test, typename One>
ZOL_JSON_INLINE std::size_t scanUntil(const char* s, std::size_t i, std::size_t n, Test test, One one) {
  while (n - i >= 16) {
    if (const std::size_t k = test(Vec::load(s + i)).first(); k < 16) return i + k;
    i += 16;
  }
  while (i < n && !one(s[i])) ++i;
  return i;
}

// The index of the first byte at or after i, before n, that ends the plain run of a string
// being checked (a quote, a backslash or a control byte), or n.
ZOL_JSON_INLINE std::size_t skipStringBytes(const char* s, std::size_t i, std::size_t n) {
  return scanUntil(
      s, i, n, [](Vec x) ZOL_JSON_INLINE_LAMBDA { return stringStops(x); },
      [](char c)
          ZOL_JSON_INLINE_LAMBDA { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}

// The index of the first quote or backslash at or after i, before n, or n: the end of a plain
// run inside a string already known to be valid.
ZOL_JSON_INLINE std::size_t findQuoteOrBackslash(const char* s, std::size_t i, std::size_t n) {
  return scanUntil(
      s, i, n, [](Vec x) ZOL_JSON_INLINE_LAMBDA { return (x == Vec::splat('"')) | (x == Vec::splat('\\')); },
      [](char c) ZOL_JSON_INLINE_LAMBDA { return c == '"' || c == '\\'; });
}

// Digits 0 to 9, as bytes that the subtraction of '0' leaves at most 9.
ZOL_JSON_INLINE Vec digits(Vec x) { return (x - Vec::splat('0')).atMost(Vec::splat(9)); }

// The index of the first byte at or after i, before n, that is not a digit 0 to 9, or n. The runs
// of digits in timings and confidences are short and of varying length, so one comparison of 16
// bytes replaces a loop whose end the processor mispredicts.
ZOL_JSON_INLINE std::size_t skipDigits(const char* s, std::size_t i, std::size_t n) {
  return scanUntil(
      s, i, n, [](Vec x) ZOL_JSON_INLINE_LAMBDA { return ~digits(x); },
      [](char c) ZOL_JSON_INLINE_LAMBDA { return static_cast<unsigned char>(c) - unsigned{'0'} >= 10; });
}

// The index of the first comma, closing bracket or byte up to 0x20 (where white space is) at or
// after i, before n, or n: the end of a number or literal in a text already known to be valid.
ZOL_JSON_INLINE std::size_t findScalarEnd(const char* s, std::size_t i, std::size_t n) {
  return scanUntil(
      s, i, n,
      [](Vec x) ZOL_JSON_INLINE_LAMBDA {
        return (x == Vec::splat(',')) | (x == Vec::splat(']')) | (x == Vec::splat('}')) |
               x.atMost(Vec::splat(0x20));
      },
      [](char c) ZOL_JSON_INLINE_LAMBDA {
        return c == ',' || c == ']' || c == '}' || static_cast<unsigned char>(c) <= 0x20;
      });
}

// The index of the first byte at or after i, before n, that is not JSON white space, or n.
ZOL_JSON_INLINE std::size_t skipSpaceBytes(const char* s, std::size_t i, std::size_t n) {
  // Between the tokens of a compact answer there is none; an indented one has runs of blanks
  // (after a line feed, two per level), so the vectors come in only after a first blank.
  if (i >= n || !isJSONSpace(s[i])) return i;
  return scanUntil(
      s, i + 1, n,
      [](Vec x) ZOL_JSON_INLINE_LAMBDA {
        return ~((x == Vec::splat(' ')) | (x == Vec::splat('\n')) | (x == Vec::splat('\t')) |
                 (x == Vec::splat('\r')));
      },
      [](char c) ZOL_JSON_INLINE_LAMBDA { return !isJSONSpace(c); });
}

// Whether the count bytes at p are a number of the common form, digits with at most one point
// inside them and no leading zero ("12", "0.98", "1.5"), tested in one step; room bytes can be read
// from p. Any other number, valid or not, is left to the byte-by-byte test.
ZOL_JSON_INLINE bool isPlainNumber(const char* p, std::size_t count, std::size_t room) {
#if defined(ZOL_JSON_VEC_SSE2) || defined(ZOL_JSON_VEC_NEON)
  if (count > 16 || room < 16 || count == 0) return false;
  const Vec v = Vec::load(p);
  const std::uint32_t digit = digits(v).mask16();
  const std::uint32_t mask = (1u << count) - 1;
  const std::uint32_t point = (v == Vec::splat('.')).mask16() & mask;
  // Digits and a point fill the token; the point, if any, is alone and has digits either side;
  // a leading zero is the number's only digit before the point.
  const bool filled = ((digit | point) & mask) == mask;
  const bool onePoint = (point & (point - 1)) == 0 && (point & (1u | (1u << (count - 1)))) == 0;
  const bool noLeadingZero = p[0] != '0' || count == 1 || point == 2;
  return filled && onePoint && noLeadingZero;
#else
  // Without vectors the byte-by-byte test is as quick.
  (void)p;
  (void)count;
  (void)room;
  return false;
#endif
}

// Byte classes of a string's escapes: those that stand alone after a backslash, and hex digits.
inline constexpr std::array<std::uint8_t, 256> kEscape = [] {
  std::array<std::uint8_t, 256> t{};
  for (const char c : std::string_view("\"\\/bfnrt")) t[static_cast<unsigned char>(c)] = 1;
  for (const char c : std::string_view("0123456789abcdefABCDEF")) t[static_cast<unsigned char>(c)] |= 2;
  return t;
}();

}  // namespace zol::json
