#include "commands/encode.hpp"

// Placeholder implementations; replaced by the real ones.
namespace zol {
std::string escapePathSegment(std::string_view segment) { return std::string(segment); }
std::string encodeQuery(const QueryParams&) { return {}; }
}  // namespace zol
