#include "api/curl.hpp"

// Placeholder implementation; replaced by the real one.
namespace zol {
HopResult CurlTransport::roundTrip(const HopRequest&) { return {}; }
}  // namespace zol
