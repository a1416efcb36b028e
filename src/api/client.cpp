#include "api/client.hpp"

#include "json/check.hpp"
#include "json/layout.hpp"
#include "text/text.hpp"

namespace zol {

Status Client::printJSON(Output& out, std::string_view method, std::string_view path,
                         const std::optional<BodyRecord>& body) const {
  HttpRequest request;
  request.method = std::string(method);
  // Plain concatenation: the path arrives escaped, and nothing may be inserted or re-escaped.
  request.url = baseURL + std::string(path);
  request.headers.push_back({"Authorization", "Bearer " + apiKey});
  request.headers.push_back({"Accept", "application/json"});
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = encodeBody(*body);
  }

  // The answer's body is read whole inside send, which also closes it on every path; from here
  // on only memory is involved. One byte past the cap is enough to tell an answer that fits
  // from one that was cut, which must not pass for a whole answer.
  ZOL_TRY_ASSIGN(const HttpResponse answer, httpClient->send(request, maxResponseBytes + 1));
  if (answer.body.size() > maxResponseBytes) {
    return Error{"answer exceeded " + std::to_string(maxResponseBytes >> 20) + " MiB (" +
                 std::to_string(maxResponseBytes) + " bytes)"};
  }

  if (answer.status < 200 || answer.status > 299) {
    return Error{"HTTP " + std::to_string(answer.status) + ": " + std::string(trimSpace(answer.body))};
  }
  // Known valid or not before anything is written (the whole answer is here: one pass over it, on
  // this thread), then laid out in bounded pieces: a deeply nested answer of a few kilobytes can
  // lay out to gigabytes.
  if (isValidJSON(answer.body)) {
    return writeReindentedJSON(answer.body, "\n", [&](std::string_view piece) { return out.write(piece); });
  }
  if (answer.body.empty()) return {};
  return out.write(answer.body);
}

}  // namespace zol
