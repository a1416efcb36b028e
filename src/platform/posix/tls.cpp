// The POSIX side of TLS: libcurl over OpenSSL.
#include "platform/tls.hpp"

namespace zol::platform {

bool tlsSupportsCADirectory() { return true; }

bool tlsRevocationBestEffort() { return false; }

bool tlsRootsRefused(long verifyResult, std::string_view) {
  // OpenSSL's X509_V_ERR_ codes for a chain that ends outside the trusted roots: no issuer found
  // (2, 20), a self-signed certificate alone or at the top of the chain (18, 19), and a leaf whose
  // issuer is missing (21).
  switch (verifyResult) {
    case 2:
    case 18:
    case 19:
    case 20:
    case 21:
      return true;
    default:
      return false;
  }
}

}  // namespace zol::platform
