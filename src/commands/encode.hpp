// The two URL encodings used to put user text into a request.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zol {

// One URL path segment: letters, digits and - . _ ~ $ & + : = @ copied, every other byte %XX.
std::string escapePathSegment(std::string_view segment);

// Query parameters: names in byte order, each with its values in order.
using QueryParams = std::map<std::string, std::vector<std::string>>;

// The query string (no leading "?"): name=value pairs joined by "&", each escaped by the
// query-component rule (letters, digits, - . _ ~ copied, space as "+", every other byte %XX).
std::string encodeQuery(const QueryParams& params);

}  // namespace zol
