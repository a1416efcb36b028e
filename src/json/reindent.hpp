// Re-indenting the service's JSON answers: a validity test, and a layout with two spaces per
// level that copies every token byte for byte.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace zol {

// Whether text is exactly one valid JSON value, surrounded by optional white space, nesting no
// deeper than kMaxJSONDepth (json/scanner.hpp).
bool isValidJSON(std::string_view text);

// Re-indents a JSON text with two spaces per level, copying every token byte for byte. Returns
// nothing when text is not valid (as isValidJSON says); trailing white space after the value is
// kept as it was. The result can be far larger than text when it nests deeply.
std::optional<std::string> reindentJSON(std::string_view text);

// Re-indents text, which must be valid JSON, followed by suffix, handing the result to sink in
// pieces of about chunkBytes (one token may make a piece longer), so that memory stays bounded
// however deeply the text nests; an answer smaller than chunkBytes goes out in one piece.
// Returns the first failure of sink.
Status writeReindentedJSON(std::string_view text, std::string_view suffix,
                           const std::function<Status(std::string_view)>& sink,
                           std::size_t chunkBytes = std::size_t{1} << 20);

}  // namespace zol
