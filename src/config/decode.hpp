// Decoding the configuration file's JSON content into its settings record.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "config/settings.hpp"

namespace zol {

// Decodes a configuration file's content into settings, which hold the defaults on entry.
// Members named base_url and api_key (compared under Unicode simple case folding, after escapes
// are resolved) set the fields when their value is a string and leave them when it is null;
// other members are skipped. On failure returns the decoder's one-line description of the fault
// (never quoting a string value) and leaves settings unchanged.
Status decodeConfigJSON(std::string_view content, Settings& settings);

}  // namespace zol
