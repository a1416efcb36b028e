// The Windows side of TLS: libcurl over Schannel, the system's roots and revocation checks.
#include "platform/tls.hpp"

#include <initializer_list>
#include <string_view>

namespace zol::platform {

bool tlsSupportsCADirectory() { return false; }

bool tlsRevocationBestEffort() { return true; }

bool tlsRootsRefused(long, std::string_view message) {
  // Schannel reports no verification code through libcurl; its reason names the refusal: the
  // handshake's SEC_E_UNTRUSTED_ROOT, or the chain's trust errors when libcurl checks it itself.
  for (std::string_view reason :
       {"SEC_E_UNTRUSTED_ROOT", "CERT_TRUST_IS_UNTRUSTED_ROOT", "CERT_TRUST_IS_PARTIAL_CHAIN"}) {
    if (message.find(reason) != std::string_view::npos) return true;
  }
  return false;
}

// Schannel checks against Windows' certificate store.
Expected<TrustedRoots> systemTrustedRoots() { return TrustedRoots{}; }

}  // namespace zol::platform
