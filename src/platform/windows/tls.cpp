// The Windows side of TLS: libcurl over Schannel, the system's roots and revocation checks.
#include "platform/tls.hpp"

namespace zol::platform {

bool tlsSupportsCADirectory() { return false; }

bool tlsRevocationBestEffort() { return true; }

}  // namespace zol::platform
