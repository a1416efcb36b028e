#include "text/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "text/ascii.hpp"

namespace zol {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Printable as %q sees it: letters, marks, numbers, punctuation, symbols, and the ASCII space
// (other spaces, format characters, controls and unassigned code points are escaped).
bool isPrintable(char32_t r) {
  if (r == U' ') {
    return true;
  }
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

}  // namespace

DecodedRune decodeRune(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    return {b0, 1, true};
  }
  constexpr DecodedRune bad{kReplacement, 1, false};
  std::size_t need = 0;
  char32_t r = 0;
  // The allowed range of the second byte is what rules out overlong forms, surrogates and
  // values past U+10FFFF; later bytes only need to be continuation bytes.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    r = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    r = b0 & 0x0Fu;
    if (b0 == 0xE0) {
      lo = 0xA0;
    } else if (b0 == 0xED) {
      hi = 0x9F;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    r = b0 & 0x07u;
    if (b0 == 0xF0) {
      lo = 0x90;
    } else if (b0 == 0xF4) {
      hi = 0x8F;
    }
  } else {
    return bad;
  }
  if (s.size() <= need) {
    return bad;
  }
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) {
    return bad;
  }
  r = (r << 6) | (b1 & 0x3Fu);
  for (std::size_t i = 2; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!isContinuation(b)) {
      return bad;
    }
    r = (r << 6) | (b & 0x3Fu);
  }
  return {r, need + 1, true};
}

void appendRune(std::string& out, char32_t r) {
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) {
    r = kReplacement;
  }
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    const DecodedRune d = decodeRune(s);
    if (!d.valid || !isUnicodeSpace(d.rune)) {
      break;
    }
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    // The last character starts at the nearest byte that is not a continuation byte, at most
    // three bytes back; if the sequence from there does not end exactly at the end, the last
    // byte is invalid on its own and so not white space.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && isContinuation(static_cast<unsigned char>(s[start]))) {
      --start;
    }
    const DecodedRune d = decodeRune(s.substr(start));
    if (!d.valid || start + d.size != s.size() || !isUnicodeSpace(d.rune)) {
      break;
    }
    s.remove_suffix(d.size);
  }
  return s;
}

bool SpaceTrimmer::append(std::string_view piece) {
  if (over_) return false;
  if (!pending_.empty()) {
    // A character cut off at the end of the last piece: finish it with the first bytes of this
    // one (a character holds at most four), then go on in the piece itself.
    const std::size_t cut = pending_.size();
    std::string head = pending_;
    head.append(piece.substr(0, 3));
    const std::size_t stop = take(head, false, cut);
    if (over_) return false;
    if (stop < cut) {
      // The piece was too short to tell: all of it waits with the rest.
      pending_ = head.substr(stop);
      return true;
    }
    pending_.clear();
    piece.remove_prefix(stop - cut);
  }
  pending_.assign(piece.substr(take(piece, false, piece.size())));
  return !over_;
}

std::optional<std::string> SpaceTrimmer::finish() {
  if (!over_) (void)take(pending_, true, pending_.size());
  pending_.clear();
  if (over_) return std::nullopt;
  return std::move(text_);
}

namespace {

// Whether bytes, fewer than a whole character, could be the start of a white space character
// that the next piece completes. Other text needs no such wait: how its bytes group into
// characters changes nothing about what is kept.
bool mayStartSpace(std::string_view bytes) {
  static const std::vector<std::string> encodings = [] {
    std::vector<std::string> out;
    for (char32_t r = 0x80; r <= 0xFFFF; ++r) {
      if (!isUnicodeSpace(r)) continue;
      out.emplace_back();
      appendRune(out.back(), r);
    }
    return out;
  }();
  return std::any_of(encodings.begin(), encodings.end(), [bytes](const std::string& e) {
    return e.size() > bytes.size() && std::string_view(e).starts_with(bytes);
  });
}

}  // namespace

std::size_t SpaceTrimmer::take(std::string_view data, bool atEnd, std::size_t until) {
  std::size_t i = 0;
  while (i < until) {
    const std::string_view rest = data.substr(i);
    // Four bytes hold any character; fewer, before the end, may be a space cut in two.
    if (!atEnd && rest.size() < 4 && mayStartSpace(rest)) break;
    const DecodedRune d = decodeRune(rest);
    const std::string_view unit = rest.substr(0, d.size);
    if (d.valid && isUnicodeSpace(d.rune)) {
      if (!text_.empty() && !spacesDropped_) {
        // Past the limit, this white space can only be trailing: counted, never kept.
        if (text_.size() + spaces_.size() + unit.size() <= limit_) {
          spaces_.append(unit);
        } else {
          spaces_.clear();
          spacesDropped_ = true;
        }
      }
    } else {
      if (spacesDropped_ || text_.size() + spaces_.size() + unit.size() > limit_) {
        over_ = true;
        return i;
      }
      text_.append(spaces_);
      spaces_.clear();
      text_.append(unit);
    }
    i += d.size;
  }
  return i;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      if (b == '"' || b == '\\') {
        out.push_back('\\');
      }
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const DecodedRune d = decodeRune(s.substr(i));
    if (!d.valid) {
      out += "\\x";
      appendHex(out, b, 2);
    } else if (d.rune >= 0x80 && isPrintable(d.rune)) {
      out.append(s.substr(i, d.size));
    } else {
      switch (d.rune) {
        case U'\a':
          out += "\\a";
          break;
        case U'\b':
          out += "\\b";
          break;
        case U'\f':
          out += "\\f";
          break;
        case U'\n':
          out += "\\n";
          break;
        case U'\r':
          out += "\\r";
          break;
        case U'\t':
          out += "\\t";
          break;
        case U'\v':
          out += "\\v";
          break;
        default:
          if (d.rune < 0x80) {
            out += "\\x";
            appendHex(out, d.rune, 2);
          } else if (d.rune < 0x10000) {
            out += "\\u";
            appendHex(out, d.rune, 4);
          } else {
            out += "\\U";
            appendHex(out, d.rune, 8);
          }
      }
    }
    i += d.size;
  }
  out.push_back('"');
  return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

}  // namespace zol
