// The POSIX side of TLS: libcurl over OpenSSL.
#include "platform/tls.hpp"

namespace zol::platform {

bool tlsSupportsCADirectory() { return true; }

bool tlsRevocationBestEffort() { return false; }

}  // namespace zol::platform
