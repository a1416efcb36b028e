// The option setting of one libcurl transfer, by area: where it goes and its time limits, the
// header lines, the proxy, the certificate checks, the method and body. Used by the transport
// only (http/curl.cpp).
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/env.hpp"
#include "base/error.hpp"
#include "http/http.hpp"
#include "http/proxy.hpp"
#include "platform/tls.hpp"

namespace zol::libcurl {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Collects the first failing setopt so the transfer is refused rather than run half-configured.
class Options {
 public:
  explicit Options(CURL* handle) : handle_(handle) {}
  template <class T>
  void set(CURLoption option, T value) {
    if (failed_ == CURLE_OK) failed_ = curl_easy_setopt(handle_, option, value);
  }
  CURLcode failed() const { return failed_; }

 private:
  CURL* handle_;
  CURLcode failed_ = CURLE_OK;
};

// The request's header lines, and the proxy's: every header line libcurl is to send.
struct HeaderLists {
  Slist server;  // to the server, the key among them
  Slist proxy;   // to a proxy, in its CONNECT request
};

// The header lines of request; nothing when out of memory.
std::optional<HeaderLists> buildHeaderLists(const HopRequest& request);

// Where the request goes and how long it may take: URL, protocols, HTTP version, time limits.
void setConnection(Options& o, const std::string& url, std::chrono::milliseconds remaining,
                   std::chrono::milliseconds connectTimeout);
// The header lines, kept apart for the server and the proxy.
void setHeaders(Options& o, const HeaderLists& lists);
// The proxy chosen by the HttpClient, or none (an empty URL).
void setProxy(Options& o, const LibraryProxy& proxy);

// The trusted roots to name to libcurl: the file in SSL_CERT_FILE and the directory in
// SSL_CERT_DIR when either is set, and then nothing else. Otherwise the system's: libcurl's own
// place, where it was built with one (the system's libcurl on Debian); a libcurl built without
// one is given the first of the places Linux systems keep their roots in (the portable Linux
// build), or the certificates of the system's store (Windows); a hop that needs roots fails when
// there are none.
struct Roots {
  platform::TrustedRoots place;  // nothing set: libcurl's own
  bool system = true;            // the system's roots, not ones the user named
};

// The roots for a hop; usesTLS: the hop speaks TLS to the server or to a proxy.
Expected<Roots> trustedRoots(const EnvLookup& env, bool usesTLS);
// Certificate checks for the server and an https proxy, against roots.
void setTLS(Options& o, const platform::TrustedRoots& roots);

// The method and the body, sent with Content-Length.
void setMethod(Options& o, const HopRequest& request);

}  // namespace zol::libcurl
