// The JSON texts zol reads and writes. One small scanner serves re-indenting answers and decoding
// the configuration file, because both must keep every token byte for byte or follow rules that
// general-purpose JSON libraries do not (numbers and escapes rewritten, member names folded).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace zol {

// Deepest nesting of objects and arrays that an answer may have and still count as valid JSON.
inline constexpr std::size_t kMaxJSONDepth = 10000;

// Appends text to out as a JSON string (quotes included) with zol's escapes: \" \\ \b \t \n \f \r,
// \u00XX for other control bytes, \u003c \u003e \u0026 for < > &, \u2028 and \u2029, and \ufffd
// for every byte at which no valid UTF-8 sequence begins.
void appendJSONString(std::string& out, std::string_view text);

// A request body: member names mapped to texts. std::map keeps the names in byte order.
using BodyRecord = std::map<std::string, std::string>;

// The compact encoding of body: {"name":"value",...} in ascending byte order of names, no spaces.
std::string encodeBody(const BodyRecord& body);

// Whether text is exactly one valid JSON value, surrounded by optional white space, nesting no
// deeper than kMaxJSONDepth.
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

// The two settings the configuration file can hold; absent members leave them as they were.
struct ConfigFields {
  std::string baseURL;
  std::string apiKey;
};

// Decodes a configuration file's content into fields, which hold the defaults on entry. Members
// named base_url and api_key (compared under Unicode simple case folding, after escapes are
// resolved) set the fields when their value is a string and leave them when it is null; other
// members are skipped. On failure returns the decoder's one-line description of the fault (never
// quoting a string value) and leaves fields unchanged.
Status decodeConfigJSON(std::string_view content, ConfigFields& fields);

}  // namespace zol
