// The validity test. It runs in two steps, a chunk of the text at a time: the block classifier
// (json/blocks.hpp) finds where every token begins, 64 bytes at a time, and checks the bytes inside
// strings on the way (no control bytes, only the escapes JSON has); then a state machine visits
// each token once, from one start to the next, instead of deciding byte by byte where each ends.
// Answers dense in short tokens (word-level timings) spend their time in that second step.
//
// For a valid text the index of starts is exact: between one token's start and the next there are
// only the token's own bytes and white space. For an invalid text it can be anything, but then the
// state machine finds a token out of place, or the bytes it checks are wrong, in every case.
#include "json/check.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "json/blocks.hpp"
#include "json/scanner.hpp"

namespace zol {
namespace {

using json::kEscape;

// How much text one index covers: 64 KiB of text makes at most 64 Ki positions (256 KiB).
constexpr std::size_t kIndexChunkBytes = std::size_t{64} << 10;
// The index's size: a chunk's positions, those a chunk carries into the next (one), an end
// marker, and room for the unrolled writes of the last block.
constexpr std::size_t kIndexCapacity = kIndexChunkBytes + 2 + 64;

constexpr bool isDigit(char c) { return static_cast<unsigned char>(c) - unsigned{'0'} < 10; }

// Indexes a text a chunk at a time into index (kIndexCapacity positions), testing on the way what
// the state machine would otherwise find byte by byte inside strings: no control bytes, and only
// the escapes JSON has.
class TokenIndex {
 public:
  TokenIndex(std::string_view text, std::uint32_t* index) : s_(text.data()), n_(text.size()), index_(index) {}

  bool done() const { return scanned_ == n_; }
  // Whether the text ends inside a string (once done).
  bool endsInString() const { return state_.inString != 0; }

  // Moves the positions from keepFrom up to count (those still needed) to the front of the index,
  // indexes the next chunk after them, and returns the number of positions now held; after the
  // last chunk an end marker (the text's size) follows them. Returns kBad when a string holds a
  // control byte or a wrong escape.
  static constexpr std::size_t kBad = static_cast<std::size_t>(-1);
  std::size_t next(std::size_t keepFrom, std::size_t count) {
#ifdef ZOL_JSON_VEC_WIDE
    if (json::hasAvx512()) return nextAvx512(keepFrom, count);
    if (json::hasAvx2()) return nextAvx2(keepFrom, count);
#endif
    return nextWith<json::Vec>(keepFrom, count);
  }

 private:
#ifdef ZOL_JSON_VEC_WIDE
  ZOL_JSON_AVX2_TARGET std::size_t nextAvx2(std::size_t keepFrom, std::size_t count) {
    return nextWith<json::Vec256>(keepFrom, count);
  }
  ZOL_JSON_AVX512_TARGET std::size_t nextAvx512(std::size_t keepFrom, std::size_t count) {
    return nextWith<json::Vec512>(keepFrom, count);
  }
#endif

  template <class V>
  ZOL_JSON_INLINE std::size_t nextWith(std::size_t keepFrom, std::size_t count) {
    const std::size_t keep = count - keepFrom;
    if (keep > 0 && keepFrom > 0) std::memmove(index_, index_ + keepFrom, keep * sizeof *index_);
    std::uint32_t* out = index_ + keep;
    const std::size_t to = std::min(n_, scanned_ + kIndexChunkBytes);
    std::size_t at = scanned_;
    for (; to - at >= 64; at += 64) {
      json::prefetchAhead(s_, at, n_);
      if (!block<V>(s_ + at, at, 64, out)) return kBad;
    }
    if (at < to) {
      char padded[64];
      json::padBlock(padded, s_ + at, to - at);
      if (!block<V>(padded, at, to - at, out)) return kBad;
    }
    scanned_ = to;
    if (done()) *out++ = static_cast<std::uint32_t>(n_);
    return static_cast<std::size_t>(out - index_);
  }

  template <class V>
  ZOL_JSON_INLINE bool block(const char* p, std::size_t at, std::size_t count, std::uint32_t*& out) {
    json::BlockMasks masks;
    json::BlockTokens tokens;
    if (!json::scanTextBlock<V>(p, count, state_, masks, tokens)) return true;
    const std::uint64_t inText = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    if ((masks.control & tokens.inString & inText) != 0) return false;
    if (const std::uint64_t escaped = tokens.escaped & inText; escaped != 0 && !escapes(at, escaped))
      return false;
    out = V::flatten(out, static_cast<std::uint32_t>(at), tokens.starts);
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
  std::size_t scanned_ = 0;
  std::uint32_t* index_;
  json::ScanState state_;
};

// Whether the number starting at i ends exactly at end; s[i] is a minus sign or a digit.
ZOL_JSON_INLINE bool isNumber(const char* s, std::size_t i, std::size_t end) {
  if (s[i] == '-') {
    if (++i >= end || !isDigit(s[i])) return false;
  }
  i = s[i] == '0' ? i + 1 : json::skipDigits(s, i + 1, end);
  if (i < end && s[i] == '.') {
    if (++i >= end || !isDigit(s[i])) return false;
    i = json::skipDigits(s, i + 1, end);
  }
  if (i < end && (s[i] == 'e' || s[i] == 'E')) {
    if (++i < end && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= end || !isDigit(s[i])) return false;
    i = json::skipDigits(s, i + 1, end);
  }
  return i == end;
}

// Whether the literal word begins at i and ends exactly at end.
bool isWord(const char* s, std::size_t i, std::size_t end, std::string_view word) {
  return end - i == word.size() && std::memcmp(s + i, word.data(), word.size()) == 0;
}

}  // namespace

// A state machine over the index's token starts, its states the labels below: each token's bytes
// end at the next token's start, less the white space before it. Strings need no further test
// (the index did it), numbers and literals are tested up to their end.
bool isValidJSON(std::string_view text) {
  const std::size_t n = text.size();
  // The index holds 32-bit offsets.
  if (n >= (std::size_t{1} << 32) - kIndexCapacity) return false;
  const std::unique_ptr<std::uint32_t[]> indexStore(new std::uint32_t[kIndexCapacity]);
  const std::unique_ptr<bool[]> inObjectStore(new bool[kMaxJSONDepth]);
  std::uint32_t* const index = indexStore.get();
  bool* const inObject = inObjectStore.get();
  TokenIndex indexer(text, index);
  const char* const t = text.data();
  std::size_t depth = 0;
  const std::uint32_t* token = index;  // the token at hand
  const std::uint32_t* limit = index;  // the end of the index's positions
  bool more = true;                    // whether the index lacks the end marker
  bool bad = false;                    // whether the index found a string invalid
  std::size_t start = 0;               // where the token at hand begins
  std::size_t bound = 0;               // where the token after it begins
  bool object = false;
  char c = 0;

  // Makes the token at hand and the start of the one after it known; false at the text's end, or
  // when the index found a string invalid (bad).
  const auto fetch = [&]() ZOL_JSON_INLINE_LAMBDA {
    // The last position's token has no known end until the next chunk is indexed.
    while (limit - token <= 1 && more) {
      const std::size_t count =
          indexer.next(static_cast<std::size_t>(token - index), static_cast<std::size_t>(limit - index));
      if (count == TokenIndex::kBad) {
        bad = true;
        return false;
      }
      more = !indexer.done();
      token = index;
      limit = index + count;
    }
    start = token[0];
    if (start == n) return false;
    bound = token[1];
    return true;
  };
  // Where the number or literal at hand ends: at the next token's start, less white space.
  const auto scalarEnd = [&]() ZOL_JSON_INLINE_LAMBDA {
    std::size_t e = bound;
    while (e > start && json::isJSONSpace(t[e - 1])) --e;
    return e;
  };

value:
  if (!fetch()) return false;
  c = t[start];
  if (c == '"') {
    // A string's bytes were tested by the index; it is whole unless the text ends inside it.
    if (bound == n && indexer.endsInString()) return false;
  } else if (isDigit(c) || c == '-') {
    if (!json::isPlainNumber(t + start, bound - start, n - start) && !isNumber(t, start, scalarEnd()))
      return false;
  } else if (c == '{' || c == '[') {
    if (depth >= kMaxJSONDepth) return false;
    object = c == '{';
    ++token;
    if (!fetch()) return false;
    if (t[start] == (object ? '}' : ']')) {
      ++token;
      goto after;
    }
    inObject[depth++] = object;
    if (object) goto member;
    goto value;
  } else if (c == 't') {
    if (!isWord(t, start, scalarEnd(), "true")) return false;
  } else if (c == 'f') {
    if (!isWord(t, start, scalarEnd(), "false")) return false;
  } else if (c == 'n') {
    if (!isWord(t, start, scalarEnd(), "null")) return false;
  } else {
    return false;
  }
  ++token;

after:
  // After a value: close what it ends, until a comma says what comes next.
  if (depth == 0) {
    // The top-level value is complete: only white space may follow.
    return !fetch() && !bad;
  }
  if (!fetch()) return false;
  c = t[start];
  object = inObject[depth - 1];
  ++token;
  if (c == ',') {
    if (object) goto member;
    goto value;
  }
  if (c != (object ? '}' : ']')) return false;
  --depth;
  goto after;

member:
  if (!fetch()) return false;
  if (t[start] != '"') return false;
  if (bound == n && indexer.endsInString()) return false;
  ++token;
  if (!fetch() || t[start] != ':') return false;
  ++token;
  goto value;
}

}  // namespace zol
