// What the system's TLS library behind libcurl can do: OpenSSL on POSIX, Schannel on Windows.
#pragma once

namespace zol::platform {

// Whether a directory of trusted certificates (SSL_CERT_DIR) can be used. Schannel takes only a
// file of them; libcurl refuses a directory there, which would fail every request.
bool tlsSupportsCADirectory();

// Whether certificate revocation is checked only as far as the revocation servers answer.
// Schannel checks revocation by default and fails when no server can be reached, which on a
// machine without access to them would refuse every server; a certificate reported as revoked
// is still refused. OpenSSL checks no revocation unless told to.
bool tlsRevocationBestEffort();

}  // namespace zol::platform
