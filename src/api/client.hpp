// The client record and its one operation, printJSON: one exchange with the service, the
// answer's status checked and its JSON printed re-indented.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/io.hpp"
#include "http/http.hpp"
#include "json/encode.hpp"

namespace zol {

// Most bytes of an answer body (decompressed) that are accepted; a longer answer is read no
// further than one byte past this and fails the command.
inline constexpr std::size_t maxResponseBytes = 26214400;

// What every request needs: where the service is, the key, and the HTTP client.
struct Client {
  std::string baseURL;  // normalized: no trailing "/"
  std::string apiKey;   // never empty
  HttpClient* httpClient = nullptr;

  // Sends method to baseURL+path (with body as compact JSON when given), and writes the answer
  // to out: re-indented with a final line feed when it is valid JSON, as it came otherwise.
  // An answer longer than maxResponseBytes fails, whatever its status; a status outside
  // 200..299 fails with "HTTP <status>: <trimmed answer>". Neither prints anything.
  [[nodiscard]] Status printJSON(Output& out, std::string_view method, std::string_view path,
                                 const std::optional<BodyRecord>& body = std::nullopt) const;
};

}  // namespace zol
