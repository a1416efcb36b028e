#include "json/reindent.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "json/bytes.hpp"
#include "json/structural.hpp"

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

  // Hands the content, which ends at cursor, to sink, then piece (laid out elsewhere), leaving
  // the buffer empty; false once sink has failed.
  bool handOver(const char* cursor, std::string_view piece) {
    if (!failed_.ok()) return false;
    if (cursor != buf_.get()) failed_ = sink_({buf_.get(), static_cast<std::size_t>(cursor - buf_.get())});
    if (failed_.ok() && !piece.empty()) failed_ = sink_(piece);
    size_ = 0;
    return failed_.ok();
  }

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
  // Hands what is written so far, then piece, to sink.
  bool handOver(std::string_view piece) {
    const bool ok = out_.handOver(cursor_, piece);
    cursor_ = out_.begin();
    limit_ = out_.limit();
    return ok;
  }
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

// Lays out text, which must be valid JSON (isValidJSON), anew into out; false when out's sink
// failed. Since the text is known to be valid, this pass only finds where tokens end, and a
// string's end is the next quote that no backslash escapes: the plain runs between escapes are
// skipped in bulk and each token is copied whole. Indentation grows with depth, so a deeply
// nested answer lays out to far more than its own size: out hands it on in bounded pieces, so
// memory stays bounded whatever the answer. Given invalid text it stops at the first thing out
// of place (what it wrote then means nothing) and never reads outside text.
bool layOutValid(std::string_view text, Writer& out);

// layOutValid 64 bytes at a time, from the masks of each block's structural characters outside
// strings (json/structural.hpp): in a valid text, between two of them lies at most one name or
// value and white space, so the bytes between them are copied whole, less that white space, and
// each structural character is laid out in its turn. The same layout, byte for byte; given invalid
// text it too stops somewhere and never reads outside text.
//
// text may also be a part of a valid text between two of its LayoutSplits: from the value after
// one comma, at its level, to just after the next comma (part set). The part's layout then ends
// with the indentation after that comma.
#ifdef ZOL_JSON_BLOCKS
bool layOutByBlocks(std::string_view text, Writer& out, std::size_t level = 0, bool part = false);
#endif

// Lays out text, which must be valid JSON, and suffix into buffer, and hands the rest to sink:
// block by block, or byte by byte. Each way is a function of its own, which keeps the compiler
// from treating the copies of either as cold.
template <bool ByBlocks>
Status layOut(std::string_view text, std::string_view suffix, LayoutOut& buffer) {
  Writer out(buffer);
  bool laidOut = false;
#ifdef ZOL_JSON_BLOCKS
  if constexpr (ByBlocks) {
    laidOut = layOutByBlocks(text, out);
  } else
#endif
  {
    laidOut = layOutValid(text, out);
  }
  if (!laidOut || !out.put(suffix)) return out.failure();
  return out.finish();
}

ZOL_JSON_INLINE bool layOutValid(std::string_view text, Writer& out) {
  const char* s = text.data();
  const std::size_t n = text.size();
  // Copies the token [from, to): short ones (most of a dense answer's) as one block of 16 bytes
  // when the text has that many from the token on.
  const auto token = [&](std::size_t from, std::size_t to) ZOL_JSON_INLINE_LAMBDA {
    const std::size_t count = to - from;
    return count <= 16 && n - from >= 16 ? out.putShort(s + from, count) : out.put(text.substr(from, count));
  };
  std::size_t level = 0;
  std::size_t i = json::skipSpaceBytes(s, 0, n);
  for (;;) {
    // At the start of a value, or of a member's name (laid out like a string value).
    if (i >= n) return false;
    const char c = s[i];
    if (c == '"') {
      std::size_t end = i + 1;
      for (;;) {
        end = json::findQuoteOrBackslash(s, end, n);
        if (end >= n) return false;
        if (s[end] == '"') break;
        // A backslash and the byte it escapes (\u's four digits are plain bytes); a text cut after
        // the backslash ends there.
        end = std::min(end + 2, n);
      }
      if (!token(i, end + 1)) return false;
      i = end + 1;
    } else if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      const std::size_t next = json::skipSpaceBytes(s, i + 1, n);
      if (next < n && s[next] == close) {
        // Empty, also with white space between the brackets.
        if (!out.put(c) || !out.put(close)) return false;
        i = next + 1;
      } else {
        if (!out.newline(c, ++level)) return false;
        i = next;
        continue;
      }
    } else {
      // A number or a literal: up to the next delimiter.
      const std::size_t end = json::findScalarEnd(s, i + 1, n);
      if (!token(i, end)) return false;
      i = end;
    }
    // After a value: close what it ends, until a comma or a colon says what comes next.
    for (;;) {
      if (level == 0) {
        // The top-level value is complete: the white space after it stays as it was.
        return out.put(text.substr(i));
      }
      if (i < n && json::isJSONSpace(s[i])) i = json::skipSpaceBytes(s, i, n);
      if (i >= n) return false;
      const char after = s[i];
      if (after == '}' || after == ']') {
        if (!out.newline(--level) || !out.put(after)) return false;
        ++i;
      } else if (after == ',') {
        if (!out.newline(',', level)) return false;
        i = json::skipSpaceBytes(s, i + 1, n);
        break;
      } else if (after == ':') {
        if (!out.put(": ")) return false;
        i = json::skipSpaceBytes(s, i + 1, n);
        break;
      } else {
        return false;
      }
    }
  }
}

#ifdef ZOL_JSON_BLOCKS
// layOutByBlocks for one vector width.
template <json::Width W>
ZOL_JSON_INLINE bool layOutBlocks(std::string_view text, Writer& out, std::size_t level, bool part);

// layOutBlocks through a copy of the writer local to the loop's function, which keeps its cursor
// in registers.
template <json::Width W>
ZOL_JSON_INLINE bool layOutBlocksLocally(std::string_view text, Writer& out, std::size_t level, bool part) {
  Writer local(out);
  const bool ok = layOutBlocks<W>(text, local, level, part);
  out.resume(local);
  return ok;
}

template <json::Width W>
ZOL_JSON_INLINE bool layOutBlocks(std::string_view text, Writer& out, std::size_t level, bool part) {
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
    if (!json::scanTextBlock<W>(block, count, state, masks, tokens)) continue;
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
  // A part ends after its last comma. A whole text without a structural character is one number,
  // string or literal, and the white space after it stays as it was.
  if (opened != 0) return false;
  if (part) return true;
  if (from != 0 || level != 0) return false;
  const auto [first, last] = trimmed(0, n);
  return out.put(text.substr(first, last - first)) && out.put(text.substr(last));
}

#ifdef ZOL_JSON_WIDE
ZOL_JSON_WIDE_TARGET bool layOutBlocksWide(std::string_view text, Writer& out, std::size_t level, bool part) {
  return layOutBlocksLocally<json::Width::wide>(text, out, level, part);
}
ZOL_JSON_WIDEST_TARGET bool layOutBlocksWidest(std::string_view text, Writer& out, std::size_t level,
                                               bool part) {
  return layOutBlocksLocally<json::Width::widest>(text, out, level, part);
}
#endif

bool layOutByBlocks(std::string_view text, Writer& out, std::size_t level, bool part) {
#ifdef ZOL_JSON_WIDE
  if (json::hasWidestVectors()) return layOutBlocksWidest(text, out, level, part);
  if (json::hasWideVectors()) return layOutBlocksWide(text, out, level, part);
#endif
  return layOutBlocksLocally<json::Width::base>(text, out, level, part);
}
#endif

#ifdef ZOL_JSON_BLOCKS
// The parts of a valid text between some of its LayoutSplits, laid out on several threads, each
// taking every so many parts in turn: this thread the first of each round, straight into its
// buffer; each helper one of the others, into a slot of memory of its own, which this thread
// hands on in its turn. A helper is at most one part ahead, so the memory the helpers hold is one
// part's layout each. Fixed turns keep this thread laying out its share however quickly the
// helpers come back for more.
class ParallelLayout {
 public:
  // The text the helpers' parts hold together, about: the fewer the helpers, the larger their
  // parts, since each part handed on costs waking a thread; the more, the smaller, so that what
  // they hold stays the same (a compact answer lays out to about twice its size).
  static constexpr std::size_t kPartsBytes = std::size_t{192} << 10;
  // What the helpers' slots may hold together at most: a part laying out to more than its share
  // (deep nesting, or a long stretch without a comma) is laid out by this thread when its turn
  // comes. A slot takes pages only as far as a layout has filled it.
  static constexpr std::size_t kSlotsBytes = std::size_t{4} << 20;
  // The pieces in which a helper moves a part's layout into its slot: small, since every helper
  // holds a buffer of this size beside its slot.
  static constexpr std::size_t kHelperPieceBytes = std::size_t{16} << 10;

  ParallelLayout(std::string_view text, const std::vector<LayoutSplit>& splits, std::size_t helpers)
      : text_(text), slots_(helpers), slotBytes_(kSlotsBytes / helpers) {
    // Every split at least a part's size after the one before, and at least four parts a thread.
    const std::size_t partBytes = std::min(kPartsBytes / helpers, text.size() / (4 * (helpers + 1)));
    std::size_t last = 0;
    for (const LayoutSplit& split : splits) {
      if (split.comma - last < partBytes) continue;
      splits_.push_back(split);
      last = split.comma;
    }
    parts_ = splits_.size() + 1;
  }

  // Lays out text and suffix into buffer, handing it on as it fills.
  Status run(std::string_view suffix, LayoutOut& buffer) {
    // However this ends, a failure thrown by the sink included, the helpers stop and are waited
    // for before their slots go.
    struct Stopper {
      ParallelLayout& layout;
      ~Stopper() { layout.stop(); }
    } stopper{*this};
    threads_.reserve(slots_.size());
    for (std::size_t h = 0; h < slots_.size(); ++h) {
      try {
        threads_.emplace_back([this, h] { help(h); });
      } catch (const std::system_error&) {
        break;  // as many helpers as the system gives
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    // The turns go round this thread and the helpers that started, which wait to be told how many.
    const std::size_t round = threads_.size() + 1;
    {
      const std::lock_guard lock(mutex_);
      round_ = round;
    }
    for (Slot& slot : slots_) slot.taken.notify_one();
    Writer out(buffer);
    bool ok = true;
    for (std::size_t k = 0; k < parts_ && ok; ++k) {
      if (k % round == 0) {
        ok = layOutPart(k, out);
        continue;
      }
      Slot& slot = slots_[k % round - 1];
      {
        std::unique_lock lock(mutex_);
        partDone_.wait(lock, [&] { return slot.part == k; });
      }
      ok = slot.fitted ? out.handOver(slot.laidOut) : layOutPart(k, out);
      {
        const std::lock_guard lock(mutex_);
        slot.part = kNone;
      }
      slot.taken.notify_one();
    }
    stop();
    if (!ok || !out.put(suffix)) return out.failure();
    return out.finish();
  }

 private:
  // Tells the helpers to stop, and waits for them.
  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    for (Slot& slot : slots_) slot.taken.notify_one();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  struct Slot {
    std::string laidOut;
    std::size_t part = kNone;       // the part laid out here, until this thread has handed it on
    bool fitted = false;            // whether that part is in laidOut (else it was too large)
    std::condition_variable taken;  // the helper waits here for this thread to take its part
  };

  // The bytes of part k, which starts after the comma of the split before it (or at the text's
  // start) and ends after the comma of its own split (or at the text's end).
  std::string_view partText(std::size_t k) const {
    const std::size_t from = k == 0 ? 0 : splits_[k - 1].comma + 1;
    const std::size_t to = k < splits_.size() ? splits_[k].comma + 1 : text_.size();
    return text_.substr(from, to - from);
  }
  bool layOutPart(std::size_t k, Writer& out) const {
    return layOutByBlocks(partText(k), out, k == 0 ? 0 : splits_[k - 1].level, k < splits_.size());
  }

  // Helper h: parts h + 1, then every round-th after it, each once this thread has taken the one
  // before.
  void help(std::size_t h) {
    Slot& slot = slots_[h];
    std::size_t round = 0;
    {
      std::unique_lock lock(mutex_);
      slot.taken.wait(lock, [&] { return stop_ || round_ != 0; });
      if (stop_) return;
      round = round_;
    }
    for (std::size_t k = h + 1; k < parts_; k += round) {
      {
        std::unique_lock lock(mutex_);
        slot.taken.wait(lock, [&] { return stop_ || slot.part == kNone; });
        if (stop_) return;
      }
      slot.laidOut.clear();
      bool fitted = false;
      if (const std::size_t size = partText(k).size(); size <= slotBytes_ / 2) {
        try {
          // The whole slot at once, so that it never grows: growing by steps would leave the memory
          // of each step behind in this thread's heap.
          slot.laidOut.reserve(slotBytes_);
          const LayoutSink keep = [this, &slot](std::string_view piece) {
            if (piece.size() > slotBytes_ - slot.laidOut.size()) return Status{Error{"part too large"}};
            slot.laidOut.append(piece);
            return Status{};
          };
          LayoutOut buffer(3 * size, kHelperPieceBytes, keep);
          Writer out(buffer);
          fitted = layOutPart(k, out) && out.finish().ok();
        } catch (const std::bad_alloc&) {
          // No memory for the slot: this thread lays the part out when its turn comes.
          fitted = false;
        }
      }
      {
        const std::lock_guard lock(mutex_);
        slot.fitted = fitted;
        slot.part = k;
      }
      partDone_.notify_one();
    }
  }

  std::string_view text_;
  std::vector<LayoutSplit> splits_;  // where the parts end
  std::size_t parts_ = 0;
  std::vector<Slot> slots_;  // one for each helper
  std::size_t slotBytes_;    // what each may hold
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable partDone_;  // this thread waits here for a helper's part
  std::size_t round_ = 0;             // how many threads take turns, once all have started
  bool stop_ = false;
};
#endif

}  // namespace

std::size_t layoutThreadsFor(std::size_t size, unsigned processors) {
  // Starting threads costs more than they gain on a smaller text.
  if (size < kParallelLayoutFrom) return 1;
  if (processors == 0) processors = std::max(1u, std::thread::hardware_concurrency());
  return std::min<std::size_t>(processors, kMaxLayoutThreads);
}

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
  return writeReindentedJSON(text, suffix, sink, {}, chunkBytes);
}

Status writeReindentedJSON(std::string_view text, std::string_view suffix, const LayoutSink& sink,
                           [[maybe_unused]] const std::vector<LayoutSplit>& splits, std::size_t chunkBytes,
                           [[maybe_unused]] std::size_t threads) {
  LayoutOut buffer(text.size() + text.size() / 2 + suffix.size() + 16, chunkBytes, sink);
#ifdef ZOL_JSON_BLOCKS
  // Splits that are not commas of this text, in order, are not used.
  std::size_t after = 0;
  const bool usable = std::all_of(splits.begin(), splits.end(), [&](const LayoutSplit& split) {
    const bool inOrder = split.comma >= after && split.comma < text.size() && text[split.comma] == ',';
    after = split.comma + 1;
    return inOrder && split.level > 0;
  });
  if (threads == 0) threads = layoutThreadsFor(text.size());
  if (usable && splits.size() >= 2 && threads >= 2) {
    return ParallelLayout(text, splits, std::min(threads, kMaxLayoutThreads) - 1).run(suffix, buffer);
  }
  return layOut<true>(text, suffix, buffer);
#else
  return layOut<false>(text, suffix, buffer);
#endif
}

namespace json {

std::string reindentValidJSONBytewise(std::string_view text) {
  std::string result;
  const LayoutSink sink = [&](std::string_view piece) {
    result.append(piece);
    return Status{};
  };
  LayoutOut buffer(text.size() + 16, std::size_t{1} << 20, sink);
  (void)layOut<false>(text, "", buffer);
  return result;
}

}  // namespace json

}  // namespace zol
