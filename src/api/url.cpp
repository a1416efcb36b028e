/*
 * Joins a URL's stored parts back into text: toString puts scheme, hostPort and path together and
 * adds the query behind a "?" only when one is present, so a present but empty query still leaves
 * the "?".
 */
#include "api/url.hpp"

// Placeholder implementations; replaced by the real ones.
namespace zol {
std::string URL::hostPort() const { return port.empty() ? host : host + ":" + port; }
std::string URL::hostname() const { return host; }
std::string URL::toString() const { return scheme + "://" + hostPort() + path + (query ? "?" + *query : ""); }
std::string URL::redacted() const { return toString(); }
std::string URL::wireURL() const { return toString(); }
std::string URL::requestTarget() const { return path + (query ? "?" + *query : ""); }
Expected<URL> parseURL(std::string_view) { return Error{"not implemented"}; }
URL resolveReference(const URL&, const URL& ref) { return ref; }
}  // namespace zol
