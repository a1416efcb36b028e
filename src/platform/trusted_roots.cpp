/*
 * Keeps one ordered table of certificate places and searches it with a predicate the caller
 * supplies, so nothing here touches the file system. The search, the public list and the failure
 * message all read that table, so a change to it reaches all three. The name check is separate: it
 * judges a single directory entry by its text.
 */
#include "platform/trusted_roots.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "text/ascii.hpp"

namespace zol::platform {
namespace {

// Order is priority: the first place accepted wins, so files stand before directories.
constexpr std::array kPlaces = {
    RootsPlace{"/etc/ssl/certs/ca-certificates.crt", RootsKind::file},
    RootsPlace{"/etc/pki/tls/certs/ca-bundle.crt", RootsKind::file},
    RootsPlace{"/etc/ssl/ca-bundle.pem", RootsKind::file},
    RootsPlace{"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", RootsKind::file},
    RootsPlace{"/etc/ssl/cert.pem", RootsKind::file},
    RootsPlace{"/etc/ssl/certs", RootsKind::directory},
    RootsPlace{"/etc/pki/tls/certs", RootsKind::directory},
};

}  // namespace

std::span<const RootsPlace> knownRootsPlaces() { return kPlaces; }

std::optional<RootsPlace> firstRootsPlace(const std::function<bool(const RootsPlace&)>& holds) {
  for (const RootsPlace& place : kPlaces) {
    if (holds(place)) return place;
  }
  return std::nullopt;
}

Error noTrustedRootsError() {
  std::string places;
  for (const RootsPlace& place : kPlaces) {
    if (!places.empty()) places += ", ";
    places += place.path;
    if (place.kind == RootsKind::directory) places += "/";
  }
  return Error{"no trusted root certificates found (looked at " + places +
               "); set SSL_CERT_FILE to a file of PEM certificates, or install the system's CA "
               "certificates"};
}

bool isHashedCertificateName(std::string_view name) {
  // Ten is eight digits, a dot and one more digit. Testing the size first keeps name[8] in range,
  // and all_of would accept an empty number.
  if (name.size() < 10 || name[8] != '.') return false;
  const std::string_view hash = name.substr(0, 8);
  const std::string_view number = name.substr(9);
  return std::all_of(hash.begin(), hash.end(), [](char c) { return hexValue(c) >= 0; }) &&
         std::all_of(number.begin(), number.end(), isDigitASCII);
}

}  // namespace zol::platform
