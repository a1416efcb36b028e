// What the property-checking fuzz targets share: stopping with a readable reason, and cutting the
// input into fields.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace zol::fuzz {

// The bytes of s with everything outside printable ASCII as \xNN, for a finding's report.
inline std::string printable(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(ch);
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Ends the run as a finding: libFuzzer saves the input and reports it.
[[noreturn]] inline void fail(std::string_view property, std::string_view detail = {}) {
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()), property.data());
  if (!detail.empty()) {
    const std::string shown = printable(detail);
    std::fprintf(stderr, "  %s\n", shown.c_str());
  }
  std::abort();
}

inline void check(bool ok, std::string_view property, std::string_view detail = {}) {
  if (!ok) fail(property, detail);
}

// a == b, or a finding that shows both.
inline void checkEqual(std::string_view a, std::string_view b, std::string_view property) {
  if (a != b) fail(property, std::string(a) + "  !=  " + std::string(b));
}

// s cut at every sep, empty fields kept: "a,,b" gives "a", "", "b".
inline std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace zol::fuzz
