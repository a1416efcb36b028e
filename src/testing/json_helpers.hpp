// Builders of JSON test texts shared by the JSON and configuration tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zol {

// part, n times over.
inline std::string repeat(std::string_view part, std::size_t n) {
  std::string out;
  out.reserve(part.size() * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += part;
  }
  return out;
}

}  // namespace zol
