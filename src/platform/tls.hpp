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

// The system's trusted roots as a file or a directory to hand the TLS library, or as the
// certificates themselves (PEM text); one of the three is set.
struct TrustedRoots {
  std::string file;
  std::string directory;
  std::string certificates;
};

// The system's trusted roots, for a TLS library that was built without a place of its own. The
// portable Linux build runs on distributions that each keep them elsewhere, so the first of the
// known places that holds them (platform/trusted_roots.hpp) is taken; fails with one line naming
// those places when none does. On Windows they are the certificates of the system's store of
// trusted roots ("ROOT") that may vouch for a server and are not in its store of distrusted
// ones, as PEM text: libcurl then checks the chain against them itself, as it does for a file
// the user names, where Schannel left alone checks nothing under Wine. Fails with one line when
// the store cannot be read or holds none.
Expected<TrustedRoots> systemTrustedRoots();

}  // namespace zol::platform
