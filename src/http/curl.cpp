#include "http/curl.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/curl_options.hpp"
#include "http/curl_transfer.hpp"
#include "http/library_message.hpp"
#include "http/proxy.hpp"

namespace zol {
namespace {

using namespace libcurl;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

CURLcode globalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

}  // namespace

HopResult CurlTransport::roundTrip(const HopRequest& request) {
  if (CURLcode init = globalInit(); init != CURLE_OK)
    return failedRequest(libraryCause(curl_easy_strerror(init)));
  // Declared before the handle: its cleanup closes the sockets through onCloseSocket.
  std::vector<curl_socket_t> sockets;
  EasyHandle handle(curl_easy_init());
  if (!handle) return failedRequest("cannot set up the HTTP library");

  const auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline - Clock::now());
  if (remaining.count() <= 0) {
    HopResult result = failedRequest("");
    result.timedOut = true;
    return result;
  }

  Transfer t;
  t.request = &request;
  t.connectLimitIsDeadline = request.connectTimeout >= remaining;
  t.handle = handle.get();
  t.sockets = &sockets;
  t.https = request.url.scheme == "https";
  // Through a proxy, an https request first opens a tunnel with CONNECT; the proxy's answer to
  // it arrives as a header block of its own, and the TLS handshake only starts after it.
  t.answer = HeaderParser(t.https && request.proxy &&
                          (request.proxy->scheme == "http" || request.proxy->scheme == "https"));

  std::optional<HeaderLists> headers = buildHeaderLists(request);
  if (!headers) return failedRequest("out of memory");
  Expected<Roots> roots = trustedRoots(env_, t.https || (request.proxy && request.proxy->scheme == "https"));
  if (!roots) return failedRequest(std::move(roots).error().message);

  // What libcurl reads during the transfer must live until it ends.
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  const std::string url = request.url.wireURL();
  const LibraryProxy proxy = request.proxy ? libraryProxy(*request.proxy) : LibraryProxy{};

  Options o(handle.get());
  o.set(CURLOPT_ERRORBUFFER, errorBuffer);
  setConnection(o, url, remaining, request.connectTimeout);
  setHeaders(o, *headers);
  setProxy(o, proxy);
  setTLS(o, roots->place);
  t.systemRoots = roots->system;
  setMethod(o, request);
  setCallbacks(o, t);
  if (o.failed() != CURLE_OK) return failedRequest(libraryCause(curl_easy_strerror(o.failed())));

  const CURLcode rc = curl_easy_perform(handle.get());
  return classify(rc, t, errorBuffer);
}

}  // namespace zol
