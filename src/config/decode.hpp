// Decoding the configuration file's JSON content into its settings record.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.hpp"
#include "config/settings.hpp"

namespace zol {

// A place in a text, counted from 1: lines end at line feeds, and a column is a character of
// UTF-8 (a byte that does not continue a sequence), so a tab or a letter with an accent is one.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};

// The position of the byte at offset in text (offset text.size() is just past its last byte).
TextPosition positionAt(std::string_view text, std::size_t offset);

// Decodes a configuration file's content into settings, which hold the defaults on entry.
// Members named base_url and api_key (compared under Unicode simple case folding, after escapes
// are resolved) set the fields when their value is a string and leave them when it is null;
// other members are skipped. On failure returns the decoder's one-line description of the fault,
// "line L, column C: what is wrong" (never quoting a string value), and leaves settings
// unchanged. The place is where the refused token begins (a string's opening quote, a number's
// first digit, a value of the wrong kind), or the end of the text when it ends too soon.
Status decodeConfigJSON(std::string_view content, Settings& settings);

}  // namespace zol
