// The libcurl transport. It and its parts (http/curl_options.*, http/curl_transfer.*) are the only
// code that includes <curl/curl.h>.
#pragma once

#include "base/env.hpp"
#include "http/http.hpp"

namespace zol {

// Carries out one hop as one libcurl transfer. libcurl's own redirect following, proxy
// discovery and cookie handling stay off: the HttpClient decides those. libcurl is set up on the
// first hop, so commands that send nothing never touch it.
class CurlTransport final : public Transport {
 public:
  // env supplies SSL_CERT_FILE and SSL_CERT_DIR, which replace the system's trusted roots as
  // they do for OpenSSL itself.
  explicit CurlTransport(EnvLookup env) : env_(std::move(env)) {}
  HopResult roundTrip(const HopRequest& request) override;

 private:
  EnvLookup env_;
};

}  // namespace zol
