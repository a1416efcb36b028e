// What the system's TLS library behind libcurl can do: OpenSSL on POSIX, Schannel on Windows.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zol::platform {

// Whether a directory of trusted certificates (SSL_CERT_DIR) can be used. Schannel takes only a
// file of them; libcurl refuses a directory there, which would fail every request.
bool tlsSupportsCADirectory();

// Whether certificate revocation is checked only as far as the revocation servers answer.
// Schannel checks revocation by default and fails when no server can be reached, which on a
// machine without access to them would refuse every server; a certificate reported as revoked
// is still refused. OpenSSL checks no revocation unless told to.
bool tlsRevocationBestEffort();

// Whether a certificate check failed because the trusted roots do not vouch for the chain (an
// unknown or self-signed authority), rather than for its name or its dates. verifyResult is the
// code libcurl reports for the check (OpenSSL's); message is libcurl's text (Schannel's reason).
bool tlsRootsRefused(long verifyResult, std::string_view message);

// The system's trusted roots as a file or a directory to hand the TLS library (one of the two is
// set), or neither when the TLS library finds them by itself.
struct TrustedRoots {
  std::string file;
  std::string directory;
};

// Where the system's trusted roots are, for a TLS library that was built without a place of its
// own: the portable Linux build runs on distributions that each keep them elsewhere, so the
// first of the known places that holds them (platform/trusted_roots.hpp) is taken. Fails with
// one line naming those places when none does. Windows' TLS layer has its own store.
Expected<TrustedRoots> systemTrustedRoots();

}  // namespace zol::platform
