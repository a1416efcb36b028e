#include "json/layout.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>

#include "json/blocks.hpp"
#include "json/check.hpp"

namespace zol {
namespace {

// Where the layout goes: a buffer of bounded size, handed to sink whenever it is full. A token
// longer than the buffer is split between pieces; the layout is one byte stream. The buffer's
// bytes are never cleared: only those written are handed on.
//
// The layout writes through a cursor of its own (Writer below) and comes here only when a write
// does not fit; the buffer has kSlack bytes past its capacity, so that a short write may copy a
// whole block of 16 or 64 bytes of which only the first count.
class LayoutOut {
 public:
  static constexpr std::size_t kSlack = 64;
  // A line feed and spaces, from which the indentation of a line is copied.
  static constexpr std::string_view kSpaces =
      "\n                                                                "
      "                                                                ";
  static_assert(kSpaces.size() >= kSlack && kSlack == 64);

  LayoutOut(std::size_t expected, std::size_t chunkBytes, const LayoutSink& sink)
      : capacity_(std::max<std::size_t>(1, std::min(expected, chunkBytes))),
        buf_(new char[capacity_ + kSlack]),
        chunkBytes_(std::max<std::size_t>(1, chunkBytes)),
        sink_(sink) {}

  char* begin() const { return buf_.get(); }
  char* limit() const { return buf_.get() + capacity_; }

  // Appends data after the content, which ends at cursor, making room as needed; the new end of
  // the content, or nullptr once sink has failed.
  char* put(char* cursor, std::string_view data) {
    size_ = static_cast<std::size_t>(cursor - buf_.get());
    for (;;) {
      const std::size_t n = std::min(data.size(), capacity_ - size_);
      if (n > 0) std::memcpy(buf_.get() + size_, data.data(), n);
      size_ += n;
      if (n == data.size()) return buf_.get() + size_;
      data.remove_prefix(n);
      if (!makeRoom()) return nullptr;
    }
  }

  // Appends a line feed and width - 1 spaces after the content, which ends at cursor: put for
  // indentation of any width.
  char* indent(char* cursor, std::size_t width) {
    std::string_view piece = kSpaces.substr(0, std::min(width, kSpaces.size()));
    for (;;) {
      cursor = put(cursor, piece);
      if (cursor == nullptr) return nullptr;
      width -= piece.size();
      if (width == 0) return cursor;
      piece = kSpaces.substr(1, std::min(width, kSpaces.size() - 1));
    }
  }

  // Hands the content, which ends at cursor, to sink.
  Status finish(const char* cursor) {
    if (!failed_.ok()) return failed_;
    return sink_({buf_.get(), static_cast<std::size_t>(cursor - buf_.get())});
  }
  Status failure() const { return failed_; }

 private:
  // Makes room once the buffer is full: a buffer smaller than a chunk grows (so that a layout
  // under one chunk goes out in one piece), a full chunk goes to sink.
  bool makeRoom() {
    if (capacity_ < chunkBytes_) {
      const std::size_t grown = std::min(chunkBytes_, 2 * capacity_);
      std::unique_ptr<char[]> bigger(new char[grown + kSlack]);
      std::memcpy(bigger.get(), buf_.get(), size_);
      buf_ = std::move(bigger);
      capacity_ = grown;
      return true;
    }
    failed_ = sink_({buf_.get(), size_});
    size_ = 0;
    return failed_.ok();
  }

  std::size_t capacity_;
  std::unique_ptr<char[]> buf_;
  std::size_t size_ = 0;
  std::size_t chunkBytes_;
  const LayoutSink& sink_;
  Status failed_;
};

// The layout's cursor into LayoutOut's buffer, kept in registers by the layout loop: each write
// that fits is one comparison and a copy of fixed size. It lives inside the loop's function and
// every method is inlined, so that the copies into the buffer, which may alias anything, need not
// store and reload it.
class Writer {
 public:
  explicit Writer(LayoutOut& out) : out_(out), cursor_(out.begin()), limit_(out.limit()) {}

  // Appends data; false once sink has failed.
  ZOL_JSON_INLINE bool put(std::string_view data) {
    if (data.size() <= room()) {
      std::memcpy(cursor_, data.data(), data.size());
      cursor_ += data.size();
      return true;
    }
    return slow(data);
  }
  ZOL_JSON_INLINE bool put(char c) {
    if (room() >= 1) {
      *cursor_++ = c;
      return true;
    }
    return slow(std::string_view(&c, 1));
  }
  // Appends the count bytes at p, where 16 bytes may be read; count is at most 16.
  ZOL_JSON_INLINE bool putShort(const char* p, std::size_t count) {
    if (count <= room()) {
      std::memcpy(cursor_, p, 16);  // into the slack, when the buffer is nearly full
      cursor_ += count;
      return true;
    }
    return slow(std::string_view(p, count));
  }

  // A line feed and the indentation of level, after c (a comma or an opening bracket).
  ZOL_JSON_INLINE bool newline(char c, std::size_t level) {
    const std::size_t width = 2 * level + 1;
    if (width + 1 <= std::min(room(), LayoutOut::kSlack)) {
      *cursor_ = c;
      json::copy64(cursor_ + 1, kSpaces.data());
      cursor_ += width + 1;
      return true;
    }
    return put(c) && indent(width);
  }
  // A line feed and the indentation of level.
  ZOL_JSON_INLINE bool newline(std::size_t level) {
    const std::size_t width = 2 * level + 1;
    if (width <= std::min(room(), LayoutOut::kSlack)) {
      json::copy64(cursor_, kSpaces.data());
      cursor_ += width;
      return true;
    }
    return indent(width);
  }

  ZOL_JSON_INLINE Status finish() { return out_.finish(cursor_); }
  Status failure() const { return out_.failure(); }

  // Whether the writes of one step of the layout at level fit without a check: up to 16 bytes of
  // a name or value, then a comma, a line feed and the indentation of level (at most 31 levels,
  // which one copy64 covers); the raw writes below then write them.
  ZOL_JSON_INLINE bool roomyAt(std::size_t level) const { return room() >= 128 && level <= 31; }
  ZOL_JSON_INLINE void rawShort(const char* p, std::size_t count) {
    std::memcpy(cursor_, p, 16);
    cursor_ += count;
  }
  ZOL_JSON_INLINE void rawNewline(char c, std::size_t level) {
    *cursor_ = c;
    json::copy64(cursor_ + 1, kSpaces.data());
    cursor_ += 2 * level + 2;
  }
  ZOL_JSON_INLINE void rawColon() {
    std::memcpy(cursor_, ": ", 2);
    cursor_ += 2;
  }

  // Continues where other, a copy of this writer, got to.
  void resume(const Writer& other) {
    cursor_ = other.cursor_;
    limit_ = other.limit_;
  }

 private:
  static constexpr std::string_view kSpaces = LayoutOut::kSpaces;

  std::size_t room() const { return static_cast<std::size_t>(limit_ - cursor_); }

  ZOL_JSON_INLINE bool slow(std::string_view data) {
    cursor_ = out_.put(cursor_, data);
    limit_ = out_.limit();
    return cursor_ != nullptr;
  }
  ZOL_JSON_INLINE bool indent(std::size_t width) {
    cursor_ = out_.indent(cursor_, width);
    limit_ = out_.limit();
    return cursor_ != nullptr;
  }

  LayoutOut& out_;
  char* cursor_;
  char* limit_;
};

// Lays out text, which must be valid JSON, anew into out, 64 bytes at a time, from the masks of each
// block's structural characters outside strings (json/blocks.hpp): in a valid text, between two of
// them lies at most one name or value and white space, so the bytes between them are copied whole,
// less that white space, and each structural character is laid out in its turn. Indentation grows
// with depth, so a deeply nested answer lays out to far more than its own size: out hands it on in
// bounded pieces, so memory stays bounded whatever the answer. Given invalid text it stops at
// some point (what it wrote then means nothing) and never reads outside text. false when out's sink
// failed.
template <class V>
ZOL_JSON_INLINE bool layOutBlocks(std::string_view text, Writer& out) {
  std::size_t level = 0;
  const char* s = text.data();
  const std::size_t n = text.size();
  json::ScanState state;
  std::size_t from = 0;  // where the bytes after the last structural character begin
  // Just past the last white space outside strings seen so far: the bytes from a structural
  // character on hold none when it is past there (in compact answers, always).
  std::size_t spaceEnd = 0;
  // An opening bracket waits for the next structural character, which tells whether its value is
  // empty, before it is written.
  char opened = 0;
  // Where the name or value in [begin, to) begins and ends, less the white space around it (in a
  // valid text the only bytes up to 0x20 outside strings), found byte by byte.
  const auto trimmed = [&](std::size_t begin, std::size_t to) ZOL_JSON_INLINE_LAMBDA {
    const std::size_t first = json::skipSpaceBytes(s, begin, to);
    while (to > first && static_cast<unsigned char>(s[to - 1]) <= 0x20) --to;
    return std::pair{first, to};
  };
  for (std::size_t at = 0; at < n; at += 64) {
    json::BlockMasks masks;
    json::BlockTokens tokens;
    char padded[64];
    const char* block = s + at;
    std::size_t count = 64;
    if (n - at < 64) {
      count = n - at;
      json::padBlock(padded, block, count);
      block = padded;
    }
    json::prefetchAhead(s, at, n);
    if (!json::scanTextBlock<V>(block, count, state, masks, tokens)) continue;
    // The bytes that are not white space: a name or value begins and ends with one, whatever its
    // string holds.
    const std::uint64_t solid = ~masks.space;
    if (const std::uint64_t spaces = masks.space & ~tokens.inString; spaces != 0) {
      spaceEnd = at + 64 - static_cast<std::size_t>(std::countl_zero(spaces));
    }
    // Padding is white space, never structural.
    for (std::uint64_t ops = masks.op & ~tokens.inString; ops != 0; ops &= ops - 1) {
      const std::size_t i = at + static_cast<std::size_t>(std::countr_zero(ops));
      const char c = s[i];
      // The commonest steps in a compact stretch of the text, a short name before a colon or a
      // short value before a comma, without checks for room or white space.
      if ((c == ',' || c == ':') && opened == 0 && from >= spaceEnd && i - from <= 16 && n - from >= 16 &&
          out.roomyAt(level)) {
        out.rawShort(s + from, i - from);
        if (c == ',') {
          out.rawNewline(',', level);
        } else {
          out.rawColon();
        }
        from = i + 1;
        continue;
      }
      // The name or value between the last structural character and this one, less the white
      // space around it: [first, last), empty at i. From the masks when it began in this block.
      std::size_t first = i;
      std::size_t last = i;
      if (from >= at) {
        const std::uint64_t value =
            solid & ((std::uint64_t{1} << (i - at)) - 1) & ~((std::uint64_t{1} << (from - at)) - 1);
        if (value != 0) {
          first = at + static_cast<std::size_t>(std::countr_zero(value));
          last = at + 64 - static_cast<std::size_t>(std::countl_zero(value));
        }
      } else {
        std::tie(first, last) = trimmed(from, i);
      }
      const std::size_t size = last - first;
      // Short ones (most of a dense answer's) are copied as one block of 16 bytes when the text has
      // that many from it on.
      const bool isShort = size <= 16 && n - first >= 16;
      const auto value = [&]() ZOL_JSON_INLINE_LAMBDA {
        return isShort ? out.putShort(s + first, size) : out.put(text.substr(first, size));
      };
      if (opened != 0) {
        const char open = std::exchange(opened, 0);
        // '}' and ']' follow '{' and '[' with one byte between.
        if (c == open + 2 && size == 0) {
          // Empty, also with white space between the brackets.
          if (!out.put(open) || !out.put(c)) return false;
          from = i + 1;
          if (level == 0) return out.put(text.substr(from));
          continue;
        }
        if (!out.newline(open, ++level)) return false;
      }
      if (c == ',') {
        if (!value() || !out.newline(',', level)) return false;
      } else if (c == ':') {
        if (!value() || !out.put(": ")) return false;
      } else if (c == '{' || c == '[') {
        // An opening bracket begins a value: only white space comes before it.
        opened = c;
      } else {
        // A closing bracket, after the value it ends, if any.
        if (level == 0 || !value() || !out.newline(--level) || !out.put(c)) return false;
        if (level == 0) {
          // The top-level value is complete: the white space after it stays as it was.
          return out.put(text.substr(i + 1));
        }
      }
      from = i + 1;
    }
  }
  // A text without a structural character is one number, string or literal, and the white space
  // after it stays as it was.
  if (opened != 0 || from != 0 || level != 0) return false;
  const auto [first, last] = trimmed(0, n);
  return out.put(text.substr(first, last - first)) && out.put(text.substr(last));
}

// layOutBlocks with a writer of its own, which keeps its cursor in registers, for each kind of
// vector.
template <class V>
ZOL_JSON_INLINE bool layOutWith(std::string_view text, Writer& out) {
  Writer local(out);
  const bool ok = layOutBlocks<V>(text, local);
  out.resume(local);
  return ok;
}
#ifdef ZOL_JSON_VEC_WIDE
ZOL_JSON_AVX2_TARGET bool layOutAvx2(std::string_view text, Writer& out) {
  return layOutWith<json::Vec256>(text, out);
}
ZOL_JSON_AVX512_TARGET bool layOutAvx512(std::string_view text, Writer& out) {
  return layOutWith<json::Vec512>(text, out);
}
#endif
bool layOut(std::string_view text, Writer& out) {
#ifdef ZOL_JSON_VEC_WIDE
  if (json::hasAvx512()) return layOutAvx512(text, out);
  if (json::hasAvx2()) return layOutAvx2(text, out);
#endif
  return layOutWith<json::Vec>(text, out);
}

}  // namespace

std::optional<std::string> reindentJSON(std::string_view text) {
  if (!isValidJSON(text)) return std::nullopt;
  std::optional<std::string> result(std::in_place);
  // Compact answers grow by their indentation; half again as much covers typical ones in one
  // allocation, and the rest grows geometrically.
  result->reserve(text.size() + text.size() / 2 + 16);
  const LayoutSink sink = [&](std::string_view piece) {
    result->append(piece);
    return Status{};
  };
  // The sink cannot fail, and the text is valid: the layout always completes.
  (void)writeReindentedJSON(text, "", sink, std::size_t{1} << 20);
  return result;
}

Status writeReindentedJSON(std::string_view text, std::string_view suffix, const LayoutSink& sink,
                           std::size_t chunkBytes) {
  LayoutOut buffer(text.size() + text.size() / 2 + suffix.size() + 16, chunkBytes, sink);
  Writer out(buffer);
  if (!layOut(text, out) || !out.put(suffix)) return out.failure();
  return out.finish();
}

}  // namespace zol
