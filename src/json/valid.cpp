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
#include "json/structural.hpp"

namespace zol {
namespace {

using json::skipSpaceBytes;

// What the token functions below return instead of a token's end: the bytes so far are not a
// valid token, or end before it does.
constexpr std::size_t kInvalid = 0;
constexpr std::size_t kShort = static_cast<std::size_t>(-1);

constexpr bool isDigit(char c) { return static_cast<unsigned char>(c) - unsigned{'0'} < 10; }

using json::kEscape;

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

// Whether the count bytes at p are a number of the common form, digits with at most one point
// inside them and no leading zero ("12", "0.98", "1.5"), tested in one step; room bytes can be read
// from p. Any other number, valid or not, is left to endOfNumber.
ZOL_JSON_INLINE bool isPlainNumber(const char* p, std::size_t count, std::size_t room) {
#ifdef ZOL_JSON_SSE2
  if (count > 16 || room < 16) return false;
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const auto digits =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
  const auto points = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
  const unsigned mask = (1u << count) - 1;
  const unsigned point = points & mask;
  // Digits and a point fill the token; the point, if any, is alone and has digits either side;
  // a leading zero is the number's only digit before the point.
  const bool filled = ((digits | point) & mask) == mask;
  const bool onePoint = (point & (point - 1)) == 0 && (point & (1u | (1u << (count - 1)))) == 0;
  const bool noLeadingZero = p[0] != '0' || count == 1 || point == 2;
  return filled && onePoint && noLeadingZero;
#else
  (void)p;
  (void)count;
  (void)room;
  return false;
#endif
}

}  // namespace

JSONCheck::JSONCheck() : inObject_(new bool[kMaxJSONDepth]) {}
JSONCheck::~JSONCheck() = default;

// A state machine over the text from pos_ on, its states the labels below; a token cut short by
// the end of the text is left for the next call (or, when the text is whole, makes it invalid).
bool JSONCheck::runBytewise(std::string_view text, bool whole) {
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
    noteSplit(i, depth);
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

bool JSONCheck::run(std::string_view text, bool whole) {
#ifdef ZOL_JSON_BLOCKS
  // The index holds 32-bit offsets from where the test resumes.
  if (at_ != At::Invalid && text.size() - pos_ < (std::size_t{1} << 32) - json::kIndexCapacity) {
    return runIndexed(text, whole);
  }
#endif
  return runBytewise(text, whole);
}

namespace {}  // namespace

// The state machine of runBytewise, over the index's token starts instead of bytes: each token's
// bytes end at the next token's start (white space may come between). Strings need no further
// test (the index did it), numbers and literals are tested up to the next start.
bool JSONCheck::runIndexed(std::string_view text, bool whole) {
  const std::size_t n = text.size();
  if (!index_) index_.reset(new std::uint32_t[json::kIndexCapacity]);
  std::uint32_t* const index = index_.get();
  json::StructuralIndex<true> indexer(text, pos_, index);
  // Offsets in the index count from where the test resumes.
  const std::size_t origin = pos_;
  const char* const t = text.data() + origin;
  const std::size_t size = n - origin;  // also the end marker
  bool* const inObject = inObject_.get();
  std::size_t depth = depth_;
  const std::uint32_t* token = index;  // the token at hand
  const std::uint32_t* limit = index;  // the end of the index's positions
  bool more = true;                    // whether the index lacks the end marker
  bool bad = false;                    // whether the index found a string invalid
  std::size_t start = 0;               // where the token at hand begins
  std::size_t bound = 0;               // where the token after it begins
  std::size_t i = 0;
  At at = at_;
  bool object = false;
  char c = 0;

  // Makes the token at hand and the start of the one after it known; false at the text's end, or
  // when the index found a string invalid (bad).
  const auto fetch = [&]() ZOL_JSON_INLINE_LAMBDA {
    // The last position's token has no known end until the next chunk is indexed.
    while (limit - token <= 1 && more) {
      const std::size_t count =
          indexer.next(static_cast<std::size_t>(token - index), static_cast<std::size_t>(limit - index));
      if (count == json::StructuralIndex<true>::kBad) {
        bad = true;
        return false;
      }
      more = !indexer.done();
      token = index;
      limit = index + count;
    }
    start = token[0];
    if (start == size) return false;
    bound = token[1];
    return true;
  };
  // Whether the number or literal that ends at e ends where the token does.
  const auto endsToken = [&](std::size_t e)
                             ZOL_JSON_INLINE_LAMBDA { return e == bound || json::isJSONSpace(t[e]); };
#define ZOL_FETCH_OR(cutState) \
  if (!fetch()) {              \
    if (bad) goto invalid;     \
    i = size;                  \
    at = cutState;             \
    goto cut;                  \
  }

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
  ZOL_FETCH_OR(At::Value);
  c = t[start];
  if (c == '"') {
    if (bound == size && indexer.endsInString()) {
      i = start;
      at = At::Value;
      goto cut;
    }
  } else if (isDigit(c) || c == '-') {
    if (bound == size && !whole) {
      i = start;
      at = At::Value;
      goto cut;
    }
    if (!isPlainNumber(t + start, bound - start, size - start)) {
      const std::size_t e = endOfNumber(t, start, bound, true);
      if (e == kInvalid || e == kShort || !endsToken(e)) goto invalid;
    }
  } else if (c == '{' || c == '[') {
    if (depth >= kMaxJSONDepth) goto invalid;
    object = c == '{';
    const std::size_t open = start;
    ++token;
    if (!fetch()) {
      if (bad) goto invalid;
      i = open;  // empty or not, the next token will tell
      at = At::Value;
      goto cut;
    }
    if (t[start] == (object ? '}' : ']')) {
      ++token;
      goto after;
    }
    inObject[depth++] = object;
    if (object) goto member;
    goto value;
  } else {
    if (bound == size && !whole) {
      i = start;
      at = At::Value;
      goto cut;
    }
    std::size_t e = kInvalid;
    if (c == 't') {
      e = endOfWord(t, start, bound, "true");
    } else if (c == 'f') {
      e = endOfWord(t, start, bound, "false");
    } else if (c == 'n') {
      e = endOfWord(t, start, bound, "null");
    }
    if (e == kInvalid || e == kShort || !endsToken(e)) goto invalid;
  }
  ++token;

after:
  // After a value: close what it ends, until a comma says what comes next.
  if (depth == 0) goto trailing;
  ZOL_FETCH_OR(At::After);
  c = t[start];
  object = inObject[depth - 1];
  ++token;
  if (c == ',') {
    noteSplit(origin + start, depth);
    if (object) goto member;
    goto value;
  }
  if (c != (object ? '}' : ']')) goto invalid;
  --depth;
  goto after;

member:
  ZOL_FETCH_OR(At::Member);
  if (t[start] != '"') goto invalid;
  {
    const std::size_t name = start;
    if (bound == size && indexer.endsInString()) {
      i = name;
      at = At::Member;
      goto cut;
    }
    ++token;
    if (!fetch()) {
      if (bad) goto invalid;
      i = name;
      at = At::Member;
      goto cut;
    }
    if (t[start] != ':') goto invalid;
    ++token;
  }
  goto value;

trailing:
  // The top-level value is complete: only white space may follow.
  if (fetch() || bad) goto invalid;
  at = At::Trailing;
  if (whole) return true;
  i = size;
  goto cut;

cut:
  if (whole) goto invalid;
  at_ = at;
  pos_ = origin + i;
  depth_ = depth;
  return true;

invalid:
  at_ = At::Invalid;
  return false;
#undef ZOL_FETCH_OR
}

bool isValidJSON(std::string_view text) { return JSONCheck().finish(text); }

bool isValidJSONBytewise(std::string_view text, std::vector<LayoutSplit>* splits) {
  JSONCheck check;
  const bool valid = check.runBytewise(text, true);
  if (splits != nullptr) *splits = check.splits_;
  return valid;
}

}  // namespace zol
