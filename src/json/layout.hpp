// Re-indenting the service's JSON answers: a layout with two spaces per level that copies every
// token byte for byte.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zol {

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
// goes out in one piece. Returns the first failure of sink. Given invalid text it stops somewhere
// (what it handed on then means nothing) and never reads outside text.
Status writeReindentedJSON(std::string_view text, std::string_view suffix, const LayoutSink& sink,
                           std::size_t chunkBytes = kLayoutPieceBytes);

}  // namespace zol
