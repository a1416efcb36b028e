// The JSON texts zol writes: request bodies, and the strings inside the configuration file.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace zol {

// Appends text to out as a JSON string (quotes included) with zol's escapes: \" \\ \b \t \n \f \r,
// \u00XX for other control bytes, \u003c \u003e \u0026 for < > &, \u2028 and \u2029, and \ufffd
// for every byte at which no valid UTF-8 sequence begins.
void appendJSONString(std::string& out, std::string_view text);

// A request body: member names mapped to texts. std::map keeps the names in byte order.
using BodyRecord = std::map<std::string, std::string>;

// The compact encoding of body: {"name":"value",...} in ascending byte order of names, no spaces.
std::string encodeBody(const BodyRecord& body);

}  // namespace zol
