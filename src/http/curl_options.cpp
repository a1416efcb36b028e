#include "http/curl_options.hpp"

#include <algorithm>

namespace zol::libcurl {
namespace {

long clampMillis(std::chrono::milliseconds ms) {
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(ms.count(), 1));
}

// Appends line to list; false when out of memory (list is then unchanged).
bool appendLine(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

}  // namespace

// The header lines of request; nothing when out of memory. An empty value "Name:" would make
// libcurl drop the header, "Name;" sends it empty.
std::optional<HeaderLists> buildHeaderLists(const HopRequest& request) {
  HeaderLists lists;
  // The Host header names the host as the URL wrote it, with the port whenever one was written;
  // libcurl's own would drop a written default port and rewrite short numeric hosts.
  bool ok = appendLine(lists.server, "Host: " + request.url.hostPort());
  for (const Header& h : request.headers) {
    ok = ok && appendLine(lists.server, h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // libcurl would otherwise add headers of its own: Expect for large bodies, its default
  // Content-Type for a body, and Proxy-Connection towards a plain proxy.
  ok = ok && appendLine(lists.server, "Accept-Encoding: gzip");
  ok = ok && appendLine(lists.server, "Expect:");
  ok = ok && appendLine(lists.server, "Proxy-Connection:");
  if (request.body != nullptr && findHeader(request.headers, "Content-Type") == nullptr) {
    ok = ok && appendLine(lists.server, "Content-Type:");
  }
  ok = ok && appendLine(lists.proxy, "Proxy-Connection:");
  if (!ok) return std::nullopt;
  return lists;
}

// Where the request goes and how long it may take: URL, protocols, HTTP version, time limits.
void setConnection(Options& o, const std::string& url, std::chrono::milliseconds remaining,
                   std::chrono::milliseconds connectTimeout) {
  o.set(CURLOPT_URL, url.c_str());
  o.set(CURLOPT_PROTOCOLS_STR, "http,https");
  o.set(CURLOPT_PATH_AS_IS, 1L);      // the request target goes out exactly as formed
  o.set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by the HttpClient
  o.set(CURLOPT_NOSIGNAL, 1L);
  // Reads from the connection in pieces of up to 128 KiB rather than libcurl's 16 KiB: a 25 MiB
  // answer then takes a few hundred reads instead of thousands (the curl tool reads 100 KB).
  o.set(CURLOPT_BUFFERSIZE, 128L * 1024);
  o.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  o.set(CURLOPT_TIMEOUT_MS, clampMillis(remaining));
  o.set(CURLOPT_CONNECTTIMEOUT_MS, clampMillis(std::min(connectTimeout, remaining)));
}

// The header lines, kept apart for the server and the proxy.
void setHeaders(Options& o, const HeaderLists& lists) {
  o.set(CURLOPT_HTTPHEADER, lists.server.get());
  // Our headers (the key among them) must never reach a proxy in its CONNECT request.
  o.set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  o.set(CURLOPT_PROXYHEADER, lists.proxy.get());
}

// The proxy chosen by the HttpClient, or none; empty values keep libcurl from reading the
// environment.
void setProxy(Options& o, const LibraryProxy& proxy) {
  o.set(CURLOPT_PROXY, proxy.url.c_str());
  // Apart from the URL, so that no message of the library, which quotes the URL, holds them.
  if (proxy.user) o.set(CURLOPT_PROXYUSERNAME, proxy.user->c_str());
  if (proxy.password) o.set(CURLOPT_PROXYPASSWORD, proxy.password->c_str());
  o.set(CURLOPT_NOPROXY, "");
  // The proxy's answer to CONNECT reaches onHeader, which tells it from the server's answer.
  o.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 0L);
}

Expected<Roots> trustedRoots(const EnvLookup& env, bool usesTLS) {
  Roots roots;
  if (std::optional<std::string> caFile = env ? env("SSL_CERT_FILE") : std::nullopt) {
    roots.place.file = std::move(*caFile);
  }
  if (std::optional<std::string> caDir = env ? env("SSL_CERT_DIR") : std::nullopt;
      caDir && platform::tlsSupportsCADirectory()) {
    roots.place.directory = std::move(*caDir);
  }
  if (!roots.place.file.empty() || !roots.place.directory.empty()) {
    roots.system = false;
    return roots;
  }
  if (!usesTLS) return roots;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info->cainfo != nullptr || info->capath != nullptr) return roots;
  Expected<platform::TrustedRoots> found = platform::systemTrustedRoots();
  if (!found) return std::move(found).error();
  roots.place = std::move(*found);
  return roots;
}

// Certificate checks for the server and an https proxy. libcurl copies the option strings, so
// the paths need not outlive this call.
void setTLS(Options& o, const platform::TrustedRoots& roots) {
  o.set(CURLOPT_SSL_VERIFYPEER, 1L);
  o.set(CURLOPT_SSL_VERIFYHOST, 2L);
  // An https proxy's certificate is verified too, against the same roots: libcurl keeps the
  // proxy's settings apart from the server's and would otherwise use its built-in roots there.
  o.set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  o.set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  // A place named replaces libcurl's own, both of them: a libcurl built with a bundle and a
  // directory (Debian's) would otherwise go on trusting the one not named. None (a null
  // pointer) is named for the other; a TLS layer without directories refuses even that.
  if (!roots.file.empty() || !roots.directory.empty()) {
    const char* file = roots.file.empty() ? nullptr : roots.file.c_str();
    o.set(CURLOPT_CAINFO, file);
    o.set(CURLOPT_PROXY_CAINFO, file);
    if (platform::tlsSupportsCADirectory()) {
      const char* directory = roots.directory.empty() ? nullptr : roots.directory.c_str();
      o.set(CURLOPT_CAPATH, directory);
      o.set(CURLOPT_PROXY_CAPATH, directory);
    }
  }
  // The roots themselves (the Windows store's): libcurl copies them, and then checks the chain
  // against them itself, as for a file.
  if (!roots.certificates.empty()) {
    curl_blob blob{const_cast<char*>(roots.certificates.data()), roots.certificates.size(), CURL_BLOB_COPY};
    o.set(CURLOPT_CAINFO_BLOB, &blob);
    o.set(CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }
  if (platform::tlsRevocationBestEffort()) {
    o.set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    o.set(CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  }
}

// The method and the body, sent with Content-Length.
void setMethod(Options& o, const HopRequest& request) {
  if (request.body != nullptr) {
    o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    o.set(CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST") o.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    o.set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    o.set(CURLOPT_NOBODY, 1L);
  } else {
    o.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

}  // namespace zol::libcurl
