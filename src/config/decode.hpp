// Decoding the configuration file's JSON content into its settings record.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace zol {

// The two settings the configuration file can hold; absent members leave them as they were.
struct ConfigFields {
  std::string baseURL;
  std::string apiKey;
};

// Decodes a configuration file's content into fields, which hold the defaults on entry.
// Members named base_url and api_key (compared under Unicode simple case folding, after escapes
// are resolved) set the fields when their value is a string and leave them when it is null;
// other members are skipped. On failure returns the decoder's one-line description of the fault
// (never quoting a string value) and leaves fields unchanged.
Status decodeConfigJSON(std::string_view content, ConfigFields& fields);

}  // namespace zol
