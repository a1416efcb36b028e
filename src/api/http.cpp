#include "api/http.hpp"

// Placeholder implementation; replaced by the real one.
namespace zol {
const std::string* findHeader(const Headers&, std::string_view) { return nullptr; }
Expected<HttpResponse> HttpClient::send(const HttpRequest&, std::size_t) { return Error{"not implemented"}; }
std::string methodForMessage(std::string_view method) { return std::string(method); }
}  // namespace zol
