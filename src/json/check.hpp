// The validity test of the service's answers: whether a text is exactly one JSON value.
#pragma once

#include <string_view>

namespace zol {

// Whether text is exactly one valid JSON value, surrounded by optional white space, nesting no
// deeper than kMaxJSONDepth (json/scanner.hpp). The same verdicts as json::Scanner, without its
// tokens and messages. Texts of 4 GiB or more (far past any answer's cap) are not valid.
bool isValidJSON(std::string_view text);

}  // namespace zol
