// Trimming a text that arrives in pieces: SpaceTrimmer must give what trimSpace gives on the whole
// text, under the same limit, wherever the pieces are cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "text/text.hpp"

namespace {

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  // The first byte is the limit, the second gives the piece lengths; the rest is the text.
  const std::size_t limit = data[0];
  const unsigned pattern = data[1];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  const std::string_view whole = zol::trimSpace(text);
  const std::optional<std::string> want =
      whole.size() <= limit ? std::optional<std::string>(whole) : std::nullopt;

  zol::SpaceTrimmer trimmer(limit);
  bool gaveUp = false;
  std::size_t at = 0;
  for (unsigned step = 0; at < text.size(); ++step) {
    // Pieces of 1 to 8 bytes, in the order the pattern's bits give.
    const std::size_t length = 1 + ((pattern >> (step % 6)) & 7U);
    if (!trimmer.append(text.substr(at, length))) {
      gaveUp = true;
      break;
    }
    at += length;
  }
  check(trimmer.finish() == want);
  check(!gaveUp || !want.has_value());
  return 0;
}
