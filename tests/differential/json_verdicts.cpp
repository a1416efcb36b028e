// Prints zol's verdicts on JSON documents, for test_json_validity.py to compare with an
// independent judge. Reads from standard input documents written as a decimal byte count, a line
// feed and that many bytes; writes one line per document: "1" or "0" for isValidJSON, then "1"
// or "0" for whether reindentJSON gives a text, or "-" for a document over 4 KiB: re-indenting
// 10000 levels writes some 200 MB, which the validity test alone does not; then "=" when both
// agree with the byte-at-a-time reference (tests/reference: the same verdict, the same layout), or
// "!" when they do not.
#include <cstddef>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "json/check.hpp"
#include "json/layout.hpp"
#include "reference/reference_json.hpp"

int main() {
#ifdef _WIN32
  // The documents are bytes: no line-end translation, no end at a ^Z.
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
  std::ios::sync_with_stdio(false);
  const std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::string out;
  std::size_t at = 0;
  while (at < in.size()) {
    const std::size_t newline = in.find('\n', at);
    if (newline == std::string::npos) return 2;
    const std::size_t length = std::stoul(in.substr(at, newline - at));
    if (newline + 1 + length > in.size()) return 2;
    const std::string_view doc = std::string_view(in).substr(newline + 1, length);
    const bool valid = zol::isValidJSON(doc);
    out += valid ? '1' : '0';
    bool same = valid == zol::reference::isValidJSON(doc);
    if (doc.size() > 4096) {
      out += '-';
    } else {
      const auto laidOut = zol::reindentJSON(doc);
      out += laidOut.has_value() ? '1' : '0';
      same = same && laidOut == zol::reference::reindentJSON(doc);
    }
    out += same ? '=' : '!';
    out += '\n';
    at = newline + 1 + length;
  }
  std::cout << out;
  return std::cout.good() ? 0 : 1;
}
