// The libcurl transport: the only code that includes <curl/curl.h>.
#pragma once

#include "api/http.hpp"

namespace zol {

// Carries out one hop as one libcurl transfer. libcurl's own redirect following, proxy
// discovery and cookie handling stay off: the HttpClient decides those.
class CurlTransport final : public Transport {
 public:
  HopResult roundTrip(const HopRequest& request) override;
};

}  // namespace zol
