// The POSIX side of TLS: libcurl over OpenSSL.
#include "platform/tls.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/posix/posix.hpp"
#include "platform/trusted_roots.hpp"

namespace zol::platform {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// A bundle counts when it is a file zol may read that is not empty: an empty file, or one it may
// not read, would fail every handshake with a less helpful message than the search's own.
bool holdsBundle(const std::string& path) {
  // Non-blocking, so that a FIFO put in a bundle's place cannot hold the open up.
  const int fd = posix::openRetrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  close(fd);
  return ok;
}

// A directory counts when it holds a certificate under its hashed name: /etc/ssl/certs exists on
// systems that have no CA certificates installed, empty or with other files.
bool holdsHashedCertificates(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) return false;
  while (const dirent* entry = readdir(dir.get())) {
    if (isHashedCertificateName(entry->d_name)) return true;
  }
  return false;
}

}  // namespace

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

Expected<TrustedRoots> systemTrustedRoots() {
  const std::optional<RootsPlace> place = firstRootsPlace([](const RootsPlace& p) {
    const std::string path(p.path);
    return p.kind == RootsKind::file ? holdsBundle(path) : holdsHashedCertificates(path);
  });
  if (!place) return noTrustedRootsError();
  TrustedRoots roots;
  (place->kind == RootsKind::file ? roots.file : roots.directory) = std::string(place->path);
  return roots;
}

}  // namespace zol::platform
