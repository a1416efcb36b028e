// Where Linux systems keep their trusted root certificates, and how one of those places is chosen,
// as pure code. A TLS library built without a place of its own (the portable Linux build, one
// static program for every distribution) is pointed at the first place that holds roots; the
// POSIX implementation in src/platform/posix/ probes the file system for it.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace zol::platform {

// A bundle of PEM certificates in one file, or a directory of certificates under their hashed
// names, the way OpenSSL looks them up.
enum class RootsKind { file, directory };

struct RootsPlace {
  std::string_view path;
  RootsKind kind;
};

// The known places, in the order they are tried: the bundles of Debian and Ubuntu (also Arch and
// Alpine), Fedora and RHEL, openSUSE, RHEL's extracted bundle, Alpine and the BSDs, then the
// directories of hashed certificates.
std::span<const RootsPlace> knownRootsPlaces();

// The first of the known places that holds says holds roots; nothing when none does.
std::optional<RootsPlace> firstRootsPlace(const std::function<bool(const RootsPlace&)>& holds);

// The failure when no place held roots: one line that names where zol looked and how to point it
// at a bundle.
Error noTrustedRootsError();

// Whether name is a hashed certificate's name in such a directory: eight hexadecimal digits, a
// "." and a decimal sequence number ("3513523f.0").
bool isHashedCertificateName(std::string_view name);

}  // namespace zol::platform
