/*
 * Checks the choice of a certificate place, the failure message and the certificate name check
 * without reading the file system. Predicates built from sets of paths stand in for the probe, so
 * the results do not depend on the machine that runs them. Some expectations are compared with the
 * shared list and others are spelled out, so a change to the list's order or content can need
 * changes here too.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "platform/trusted_roots.hpp"

namespace {

using zol::platform::RootsKind;
using zol::platform::RootsPlace;

// The place chosen when exactly the places in present hold roots; "" for none.
std::string chosen(const std::set<std::string_view>& present) {
  // The set compares views by their text, so a literal in a test matches the table's path.
  const auto place =
      zol::platform::firstRootsPlace([&](const RootsPlace& p) { return present.count(p.path) != 0; });
  return place ? std::string(place->path) : std::string();
}

// With one place present, the search must pass over every earlier entry and still reach it.
TEST(TrustedRoots, EachDistributionsPlaceIsFoundAlone) {
  const std::pair<std::string_view, RootsKind> places[] = {
      {"/etc/ssl/certs/ca-certificates.crt", RootsKind::file},  // Debian, Ubuntu, Arch
      {"/etc/pki/tls/certs/ca-bundle.crt", RootsKind::file},    // Fedora, RHEL
      {"/etc/ssl/ca-bundle.pem", RootsKind::file},              // openSUSE
      {"/etc/ssl/cert.pem", RootsKind::file},                   // Alpine
      {"/etc/ssl/certs", RootsKind::directory},                 // hashed certificates only
  };
  for (const auto& [path, kind] : places) {
    SCOPED_TRACE(path);
    EXPECT_EQ(chosen({path}), path);
    // Searches again because chosen returns only the path, and the kind has to be checked as well.
    const auto place = zol::platform::firstRootsPlace(
        [&, p = path](const RootsPlace& candidate) { return candidate.path == p; });
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(place->kind, kind);
  }
  // An empty set makes the predicate refuse every place, so the search ends with nullopt.
  EXPECT_EQ(chosen({}), "");
}

TEST(TrustedRoots, BundlesComeBeforeDirectoriesInAFixedOrder) {
  // Alpine keeps both a bundle under the Debian name and /etc/ssl/cert.pem; Fedora has a bundle
  // inside a directory that is also on the list.
  EXPECT_EQ(chosen({"/etc/ssl/cert.pem", "/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs"}),
            "/etc/ssl/certs/ca-certificates.crt");
  // The directory holds the bundle, yet the file must win because it comes earlier in the list.
  EXPECT_EQ(chosen({"/etc/pki/tls/certs", "/etc/pki/tls/certs/ca-bundle.crt"}),
            "/etc/pki/tls/certs/ca-bundle.crt");
  EXPECT_EQ(chosen({"/etc/ssl/certs", "/etc/ssl/cert.pem"}), "/etc/ssl/cert.pem");
  // Every place is asked about in the list's order, each once.
  std::string asked;
  (void)zol::platform::firstRootsPlace([&](const RootsPlace& p) {
    asked += std::string(p.path) + "\n";
    // Refusing each place keeps the search going to the end of the list.
    return false;
  });
  // Built in the same format as asked, so one comparison catches a skipped, repeated or reordered
  // place.
  std::string listed;
  for (const RootsPlace& p : zol::platform::knownRootsPlaces()) listed += std::string(p.path) + "\n";
  EXPECT_EQ(asked, listed);
}

TEST(TrustedRoots, TheFailureNamesEveryPlaceAndTheWayOut) {
  const std::string message = zol::platform::noTrustedRootsError().message;
  EXPECT_EQ(message.find('\n'), std::string::npos);
  for (const RootsPlace& p : zol::platform::knownRootsPlaces()) {
    // "/etc/ssl/certs" is also found inside the path of the bundle beneath it, so this search
    // alone does not prove the directory is named.
    EXPECT_NE(message.find(std::string(p.path)), std::string::npos) << p.path;
  }
  EXPECT_NE(message.find("SSL_CERT_FILE"), std::string::npos);
  // The full text pins the order, the separators and the slash after each directory. A new place
  // in the list must be added here as well.
  EXPECT_EQ(message,
            "no trusted root certificates found (looked at /etc/ssl/certs/ca-certificates.crt, "
            "/etc/pki/tls/certs/ca-bundle.crt, /etc/ssl/ca-bundle.pem, "
            "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem, /etc/ssl/cert.pem, /etc/ssl/certs/, "
            "/etc/pki/tls/certs/); set SSL_CERT_FILE to a file of PEM certificates, or install the "
            "system's CA certificates");
}

// The refused names each break one rule: "3513523f." has no number, "3513523g.0" has a letter that
// is not hexadecimal, "3513523f0.0" has its dot one position late, and "3513523f.0.pem" has more
// than digits after the dot. Upper case digits and longer numbers pass.
TEST(TrustedRoots, HashedCertificateNames) {
  const std::pair<std::string_view, bool> cases[] = {
      {"3513523f.0", true},           {"3513523F.12", true},  {"00000000.9", true},
      {"3513523f.", false},           {"3513523f", false},    {"3513523g.0", false},
      {"3513523f.r0", false},  // a revocation list, not a certificate
      {"513523f.0", false},           {"3513523f0.0", false}, {"3513523f.0.pem", false},
      {"ca-certificates.crt", false}, {".", false},           {"", false},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(zol::platform::isHashedCertificateName(name), want);
  }
}

}  // namespace
