// Re-indenting the service's JSON answers: a validity test, and a layout with two spaces per
// level that copies every token byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zol {

// A place where the layout of a valid text may be cut, so that its parts can be laid out on
// several threads at once: a comma outside strings, at a nesting level of at least one. What
// follows the comma starts a line of its own at that level.
struct LayoutSplit {
  std::size_t comma;  // the comma's offset in the text
  std::size_t level;  // the number of objects and arrays open there
};

// Whether text is exactly one valid JSON value, surrounded by optional white space, nesting no
// deeper than kMaxJSONDepth (json/scanner.hpp).
bool isValidJSON(std::string_view text);
// The same test taken byte by byte, as on processors without the index's vector instructions:
// the fuzz target holds the two to the same answers. With splits, it also gives the places
// where the layout may be cut (JSONCheck::splits).
bool isValidJSONBytewise(std::string_view text, std::vector<LayoutSplit>* splits = nullptr);

// The validity test of isValidJSON, taken piece by piece while a text arrives, so that after its
// last byte only the rest of the token then cut short is left to test. Each call sees the whole
// text so far: the bytes of every earlier call, then more.
class JSONCheck {
 public:
  JSONCheck();
  ~JSONCheck();
  JSONCheck(const JSONCheck&) = delete;
  JSONCheck& operator=(const JSONCheck&) = delete;

  // Tests what has arrived of text so far. A token cut short is tested again from its start
  // when more arrives, but only once what arrived since the last test is at least an eighth of
  // what is to be tested, so that the work stays linear in the text's size however finely it is
  // cut (a huge string sent a byte at a time).
  void advance(std::string_view text) {
    if (text.size() < tested_) restart();  // not the text tested so far: begin again
    if (text.size() - pos_ <= 8 * (text.size() - tested_)) {
      tested_ = text.size();
      run(text, false);
    }
  }
  // Whether text, now whole, is valid JSON (what isValidJSON(text) says).
  bool finish(std::string_view text) {
    if (text.size() < tested_) restart();
    return run(text, true);
  }

  // How far apart (at least) the places in splits() are.
  static constexpr std::size_t kSplitBytes = std::size_t{32} << 10;
  // Places where the layout may be cut, in order, about kSplitBytes apart; meaningful once
  // finish has found the text valid.
  const std::vector<LayoutSplit>& splits() const { return splits_; }

 private:
  enum class At : unsigned char { Value, Member, After, Trailing, Invalid };
  bool run(std::string_view text, bool whole);
  // The two ways of testing, which answer alike: through an index of where tokens begin, found 64
  // bytes at a time (json/structural.hpp), where the processor can; else byte by byte.
  bool runIndexed(std::string_view text, bool whole);
  bool runBytewise(std::string_view text, bool whole);
  friend bool isValidJSONBytewise(std::string_view text, std::vector<LayoutSplit>* splits);
  // Notes the comma at offset comma, at depth, as a split, once kSplitBytes have passed since the
  // last one.
  void noteSplit(std::size_t comma, std::size_t depth) {
    if (comma < nextSplit_) [[likely]]
      return;
    splits_.push_back({comma, depth});
    nextSplit_ = comma + kSplitBytes;
  }
  void restart() {
    at_ = At::Value;
    pos_ = 0;
    depth_ = 0;
    tested_ = 0;
    splits_.clear();
    nextSplit_ = kSplitBytes;
  }

  At at_ = At::Value;  // what is expected at pos_
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t tested_ = 0;                  // the size of the text at the last test
  std::unique_ptr<bool[]> inObject_;        // whether each open level is an object (else an array)
  std::unique_ptr<std::uint32_t[]> index_;  // where tokens begin, a chunk of the text at a time
  std::vector<LayoutSplit> splits_;
  std::size_t nextSplit_ = kSplitBytes;  // where the next split may be, at the earliest
};

// Re-indents a JSON text with two spaces per level, copying every token byte for byte. Returns
// nothing when text is not valid (as isValidJSON says); trailing white space after the value is
// kept as it was. The result can be far larger than text when it nests deeply.
std::optional<std::string> reindentJSON(std::string_view text);

// Where writeReindentedJSON hands its layout, piece by piece: the caller's output (an answer goes
// to standard output), a string in tests. A failure stops the layout and is returned unchanged.
using LayoutSink = std::function<Status(std::string_view piece)>;

// How much of a layout writeReindentedJSON hands on at a time: large enough that writing costs
// few system calls, small enough to stay in the processor's cache and to add little to the
// memory that the answer itself takes.
inline constexpr std::size_t kLayoutPieceBytes = std::size_t{128} << 10;

// Re-indents text, which must be valid JSON (as isValidJSON says; this does not test it again),
// followed by suffix, handing the result to sink in pieces of chunkBytes (the last one shorter),
// so that memory stays bounded however deeply the text nests; a layout smaller than chunkBytes
// goes out in one piece. Returns the first failure of sink.
Status writeReindentedJSON(std::string_view text, std::string_view suffix, const LayoutSink& sink,
                           std::size_t chunkBytes = kLayoutPieceBytes);

// How many threads writeReindentedJSON with splits lays out on at most, and the size of text
// from which it takes more than one unless told.
inline constexpr std::size_t kMaxLayoutThreads = 8;
inline constexpr std::size_t kParallelLayoutFrom = std::size_t{512} << 10;

// How many threads to lay out a text of size bytes on where the process may run on processors
// processors (0: as many as the machine has): one below kParallelLayoutFrom, else one a
// processor, up to kMaxLayoutThreads.
std::size_t layoutThreadsFor(std::size_t size, unsigned processors = 0);

// writeReindentedJSON, with the parts between splits (from JSONCheck::splits on this text, found
// valid) laid out on up to threads threads at once (0: layoutThreadsFor the text's size): the
// same bytes in the same order, in pieces of chunkBytes except that the last of each part may be shorter and
// that a part another thread laid out goes in one piece (at most a few megabytes). A part that lays out to
// more (deep nesting) is laid out on the caller's thread. Fewer threads than asked for are used where the
// system gives no more.
Status writeReindentedJSON(std::string_view text, std::string_view suffix, const LayoutSink& sink,
                           const std::vector<LayoutSplit>& splits, std::size_t chunkBytes = kLayoutPieceBytes,
                           std::size_t threads = 0);

}  // namespace zol
