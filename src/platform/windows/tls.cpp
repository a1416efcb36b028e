// The Windows side of TLS: libcurl over Schannel, the system's store of roots and revocation
// checks.
#include "platform/tls.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// windows.hpp brings <windows.h>, which <wincrypt.h> needs before it.
#include "platform/windows/windows.hpp"

#include <wincrypt.h>

namespace zol::platform {
namespace {

Error storeError(DWORD code) {
  return Error{"cannot read the system's store of trusted root certificates: " +
               describe(windows::fromCode(code))};
}

// Whether the store lets root vouch for servers: a root the user or the administrator limited
// to other purposes (its enhanced key usage property) does not count for TLS.
bool mayVouchForServers(PCCERT_CONTEXT root) {
  DWORD size = 0;
  if (!::CertGetEnhancedKeyUsage(root, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size)) {
    // No such property: every purpose the certificate itself allows.
    return true;
  }
  std::vector<unsigned char> buffer(size);
  auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
  if (!::CertGetEnhancedKeyUsage(root, CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG, usage, &size)) return true;
  // An empty list is "every purpose" when the property is missing, and "none" when it is set so.
  if (usage->cUsageIdentifier == 0) return ::GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
    if (std::string_view(usage->rgpszUsageIdentifier[i]) == szOID_PKIX_KP_SERVER_AUTH) return true;
  }
  return false;
}

// Appends root to pem as a PEM block ("-----BEGIN CERTIFICATE-----" ...); false when the system
// cannot encode it (GetLastError says why).
bool appendPEM(std::string& pem, PCCERT_CONTEXT root) {
  DWORD size = 0;
  if (!::CryptBinaryToStringA(root->pbCertEncoded, root->cbCertEncoded, CRYPT_STRING_BASE64HEADER, nullptr,
                              &size)) {
    return false;
  }
  const std::size_t start = pem.size();
  pem.resize(start + size);
  if (!::CryptBinaryToStringA(root->pbCertEncoded, root->cbCertEncoded, CRYPT_STRING_BASE64HEADER,
                              pem.data() + start, &size)) {
    pem.resize(start);
    return false;
  }
  // size is now the length written, without the terminating NUL the first call counted.
  pem.resize(start + size);
  return true;
}

}  // namespace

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

Expected<TrustedRoots> systemTrustedRoots() {
  // The system's store of roots: its own, the machine's, those of group policy and the
  // enterprise, as Schannel would take them.
  const HCERTSTORE roots = ::CertOpenSystemStoreW(0, L"ROOT");
  if (roots == nullptr) return storeError(::GetLastError());
  const HCERTSTORE distrusted = ::CertOpenSystemStoreW(0, L"Disallowed");
  TrustedRoots found;
  DWORD failure = ERROR_SUCCESS;
  for (PCCERT_CONTEXT root = nullptr; (root = ::CertEnumCertificatesInStore(roots, root)) != nullptr;) {
    if (!mayVouchForServers(root) ||
        (distrusted != nullptr &&
         ::CertFindCertificateInStore(distrusted, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr) !=
             nullptr)) {
      continue;
    }
    if (!appendPEM(found.certificates, root)) {
      failure = ::GetLastError();
      ::CertFreeCertificateContext(root);
      break;
    }
  }
  if (distrusted != nullptr) ::CertCloseStore(distrusted, 0);
  ::CertCloseStore(roots, 0);
  if (failure != ERROR_SUCCESS) return storeError(failure);
  if (found.certificates.empty()) {
    return Error{
        "no trusted root certificates in the system's store; set SSL_CERT_FILE to a file of PEM "
        "certificates"};
  }
  return found;
}

}  // namespace zol::platform
