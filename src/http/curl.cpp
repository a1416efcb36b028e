#include "http/curl.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/buffer.hpp"
#include "http/gzip.hpp"
#include "http/header_parser.hpp"
#include "http/library_message.hpp"
#include "platform/socket.hpp"
#include "platform/tls.hpp"

namespace zol {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kHeadersTooLarge = "server's answer headers too large";
constexpr std::string_view kConflictingLength = "server's answer has differing Content-Length values";
constexpr std::string_view kInvalidLength = "server's answer has an invalid Content-Length";
// Added to a certificate refusal when the system's roots made it: the way to trust others.
constexpr std::string_view kSystemRootsRefused =
    " (not trusted by the system's roots; SSL_CERT_FILE names a file of other roots to trust)";
constexpr std::string_view kStreamRefused = "server refused the HTTP/2 stream (REFUSED_STREAM)";

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Where a transfer stands, in the order it gets there.
enum class Stage {
  connecting,   // resolving, connecting, opening a proxy tunnel, the TLS handshake
  secured,      // the TLS handshake is over: its limit no longer applies
  requestSent,  // libcurl has sent the request (or is about to, on a connection made)
};

// Why a callback stopped the transfer before libcurl ended it; the first reason counts.
enum class Stop {
  none,
  bodySkipped,        // the answer was closed unread on purpose (a redirect)
  bodyFull,           // the body reached the cap and receiving stopped
  conflictingLength,  // the answer names two lengths: refused before its body
  trailersTooLarge,   // the trailers after the body went past their limit
  resendRefused,      // libcurl went to send the request again, on a connection of its own
  tlsTimedOut,        // the TLS handshake took longer than its limit
  invalidLength,      // the answer's Content-Length is no length: refused before its body
  // The answer came whole, by its Content-Length, while the request body was still going out
  // (see answerIsWhole).
  answerWhole,
};

// What the callbacks of one transfer share.
struct Transfer {
  const HopRequest* request = nullptr;
  CURL* handle = nullptr;
  bool https = false;
  bool connectLimitIsDeadline = false;  // the connect limit was cut down to the time that remained
  Stage stage = Stage::connecting;
  Stop stopped = Stop::none;
  HeaderParser answer;            // the answer's status and header fields, as they arrive
  std::uint64_t bodyBytesIn = 0;  // the answer's body bytes as they came, before any decompression
  Buffer body;
  // Where the last piece of the body's bytes ended in libcurl's buffer, to tell a new read, and
  // bodyBytesIn when the connection was last asked to acknowledge (onBody).
  const char* pieceEnd = nullptr;
  std::uint64_t acknowledgedAt = 0;
  GzipDecoder gzip;                               // set up when the final answer is gzip-encoded
  std::vector<curl_socket_t>* sockets = nullptr;  // the open connection sockets
  Clock::time_point tcpConnectedAt{};             // when the handshake could start: connected, tunnel open
  bool systemRoots = true;  // certificates are checked against the system's trusted roots

  // Tells the caller, before the body's bytes move or may be freed, that the views of them that
  // onBody gave end here.
  void releaseBody() const {
    if (body.data() != nullptr && request->beforeBodyMoves) request->beforeBodyMoves();
  }

  // Records why a callback stops the transfer, unless it was stopped already.
  void stop(Stop why) {
    if (stopped == Stop::none) stopped = why;
  }
};

// The body length the answer's Content-Length states, in bytes as they come over the wire.
// Nothing when there is no such field or it is not one number (a comma list). The final block's
// fields were checked before this is asked: each value is digits naming at most 2^63-1 bytes, and
// differing values were refused.
std::optional<std::uint64_t> statedLength(const Headers& headers) {
  const std::string* length = findHeader(headers, "Content-Length");
  if (length == nullptr || length->empty()) return std::nullopt;
  const char* first = length->data();
  const char* last = first + length->size();
  std::uint64_t stated = 0;
  const auto [end, ec] = std::from_chars(first, last, stated);
  if (end == last && ec == std::errc()) return stated;
  return std::nullopt;
}

// The room set aside for a body before its first byte. An answer that states its length (and is
// not compressed, so the length counts the bytes kept) gets exactly that, up to the cap; any other
// starts small. Running out, the body grows once, straight to the cap, so that neither a missing
// nor a lying length costs more than one copy or more than the cap.
std::size_t initialRoom(const Headers& headers, bool compressed, std::size_t limit) {
  constexpr std::size_t kUnknownLength = std::size_t{64} << 10;
  const std::optional<std::uint64_t> stated = compressed ? std::nullopt : statedLength(headers);
  if (stated) return static_cast<std::size_t>(std::min<std::uint64_t>(*stated, limit));
  return std::min(kUnknownLength, limit);
}

// Whether the final answer is whole, by its Content-Length, while libcurl still has request body
// to send; if so the transfer is to stop here, and Stop::answerWhole says why. A server may answer
// before it has read the whole body: over HTTP/2 it then ends its side of the stream and may
// reset the stream with NO_ERROR, or may simply stop granting flow-control window. This libcurl
// goes on sending either way, and then fails the transfer with a stream error or waits to the
// deadline for the rest of the upload. The answer stands all the same, so it is taken as soon as
// its last byte is in. Answers without a Content-Length cannot be told whole here: libcurl does
// not say when the server ended its side of the stream.
bool answerIsWhole(Transfer& t) {
  if (t.request->body == nullptr || !t.answer.finalHeaders()) return false;
  const std::optional<std::uint64_t> stated = statedLength(t.answer.headers());
  if (!stated || *stated != t.bodyBytesIn) return false;
  curl_off_t sent = 0;
  if (curl_easy_getinfo(t.handle, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK) return false;
  if (sent >= static_cast<curl_off_t>(t.request->body->size())) return false;  // libcurl finishes by itself
  t.stop(Stop::answerWhole);
  return true;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const std::size_t length = size * count;
  switch (t->answer.feed(std::string_view(data, length))) {
    case HeaderEvent::none:
      break;
    case HeaderEvent::tunnelOpened:
      // The proxy's answer to CONNECT arrives here because CURLOPT_SUPPRESS_CONNECT_HEADERS is
      // off; the handshake limit runs from the moment the tunnel is open.
      t->tcpConnectedAt = Clock::now();
      break;
    case HeaderEvent::finalBlock:
      if (invalidContentLength(t->answer.headers())) {
        // Its body has no end that can be trusted: it fails as a body that could not be read.
        t->stop(Stop::invalidLength);
        return 0;
      }
      if (conflictingContentLength(t->answer.headers())) {
        // Refused before its body: the exchange fails as for an answer that never came whole.
        t->stop(Stop::conflictingLength);
        return 0;
      }
      if (t->request->wantBody && !t->request->wantBody(t->answer.status(), t->answer.headers())) {
        t->stop(Stop::bodySkipped);
        return 0;  // closes the answer without reading its body
      }
      if (isGzipEncoded(t->answer.headers()) && !t->gzip.start()) return 0;
      t->releaseBody();
      t->body =
          Buffer::withCapacity(initialRoom(t->answer.headers(), t->gzip.active(), t->request->maxBodyBytes));
      if (answerIsWhole(*t)) return 0;  // an empty body, stated as such
      break;
    case HeaderEvent::trailersTooLarge:
      // The body has begun, so this is a failure of reading it, worded as for a header block
      // past the limit.
      t->stop(Stop::trailersTooLarge);
      return 0;
  }
  return length;
}

// Keeps what fits under the cap; false once the cap is reached, which stops receiving.
bool keepBody(Transfer& t, std::string_view data) {
  const std::size_t limit = t.request->maxBodyBytes;
  // The body grows (moves) only when it is full and under the cap.
  if (data.size() > t.body.capacity() - t.body.size() && t.body.capacity() < limit) t.releaseBody();
  while (!data.empty()) {
    const std::span<char> room = t.body.roomUpTo(limit);
    if (room.empty()) {
      t.stop(Stop::bodyFull);
      return false;
    }
    const std::size_t n = std::min(room.size(), data.size());
    std::memcpy(room.data(), data.data(), n);
    t.body.commit(n);
    data.remove_prefix(n);
  }
  return true;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userp) {
  auto* t = static_cast<Transfer*>(userp);
  const std::size_t length = size * count;
  if (t->stopped == Stop::bodySkipped) return 0;
  // After each read from the connection, what came is acknowledged as soon as it is all read,
  // before it is inflated or kept: a server that holds back its short last segment until its
  // previous one is acknowledged (Nagle's rule, as nginx's tcp_nopush leaves it) would otherwise
  // wait for the delayed acknowledgement whenever that one came alone. libcurl hands a read on in
  // pieces of at most 16 KiB, one after the other in its buffer, so a piece that does not start
  // where the last one ended begins a read. Each chunk of a chunked body starts apart too, hence
  // at most one request per 512 bytes, or 1-byte chunks would cost a system call a byte; a full
  // segment is longer on any ordinary path, and a short one the kernel acknowledges by itself.
  // By the body only the connection's socket is left open (CURLINFO_ACTIVESOCKET names none
  // until the transfer ends).
  if (data != t->pieceEnd && t->bodyBytesIn + length >= t->acknowledgedAt + 512) {
    for (curl_socket_t s : *t->sockets) platform::acknowledgeNow(static_cast<platform::NativeSocket>(s));
    t->acknowledgedAt = t->bodyBytesIn + length;
  }
  t->pieceEnd = data + length;
  t->bodyBytesIn += length;
  const std::string_view piece(data, length);
  if (t->gzip.active()) {
    // What a piece inflates to is not known before: the body may grow while it is under the cap.
    if (t->body.capacity() < t->request->maxBodyBytes) t->releaseBody();
    // The cap counts decompressed bytes, so an answer that inflates enormously stops early.
    switch (t->gzip.feed(piece, t->body, t->request->maxBodyBytes)) {
      case GzipDecoder::Fed::more:
        if (t->request->onBody) t->request->onBody(t->body.view());
        return answerIsWhole(*t) ? 0 : length;
      case GzipDecoder::Fed::full:
        t->stop(Stop::bodyFull);
        return 0;
      case GzipDecoder::Fed::invalid:
        return 0;
    }
  }
  if (!keepBody(*t, piece)) return 0;
  if (t->request->onBody) t->request->onBody(t->body.view());
  return answerIsWhole(*t) ? 0 : length;
}

// libcurl opens and closes the connection sockets through these two, so the handshake limit can
// ask a socket whether its TCP connection stands: this libcurl's CURLINFO_CONNECT_TIME_T stays
// zero until the TLS handshake is over too.
//
// A hop sends its request once. libcurl sends it again by itself on a new connection when an
// HTTP/2 server refuses the stream (up to five more times, a POST included), and it would also on
// a reused connection that died, so no connection is opened once the request has gone out: the
// retry then fails at its start, and classify names the refusal.
curl_socket_t onOpenSocket(void* userp, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(userp);
  if (purpose == CURLSOCKTYPE_IPCXN && t->stage == Stage::requestSent) {
    t->stop(Stop::resendRefused);
    return CURL_SOCKET_BAD;
  }
  const auto s =
      static_cast<curl_socket_t>(platform::openSocket(address->family, address->socktype, address->protocol));
  if (s != CURL_SOCKET_BAD && purpose == CURLSOCKTYPE_IPCXN) t->sockets->push_back(s);
  return s;
}

// Called once a connection stands (TLS and any proxy tunnel included), before the request goes
// out on it. A second call would mean a second sending on a connection libcurl kept; that is
// stopped here too.
int onPreRequest(void* userp, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(userp);
  if (t->stage == Stage::requestSent) {
    t->stop(Stop::resendRefused);
    return CURL_PREREQFUNC_ABORT;
  }
  t->stage = Stage::requestSent;
  return CURL_PREREQFUNC_OK;
}

int onCloseSocket(void* userp, curl_socket_t s) {
  auto* sockets = static_cast<std::vector<curl_socket_t>*>(userp);
  sockets->erase(std::remove(sockets->begin(), sockets->end(), s), sockets->end());
  return platform::closeSocket(static_cast<platform::NativeSocket>(s)).ok() ? 0 : 1;
}

bool tcpConnected(const std::vector<curl_socket_t>& sockets) {
  return std::any_of(sockets.begin(), sockets.end(), [](curl_socket_t s) {
    return platform::socketConnected(static_cast<platform::NativeSocket>(s));
  });
}

// libcurl has no limit of its own for the TLS handshake, so the progress callback times it from
// the moment the TCP connection stands, or through a proxy, from the moment the tunnel is open.
int onProgress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(userp);
  if (!t->https || t->stage != Stage::connecting || t->answer.awaitingTunnel()) return 0;
  curl_off_t appConnected = 0;
  curl_easy_getinfo(t->handle, CURLINFO_APPCONNECT_TIME_T, &appConnected);
  if (appConnected > 0) {
    t->stage = Stage::secured;
    return 0;
  }
  if (!tcpConnected(*t->sockets)) return 0;
  auto now = Clock::now();
  if (t->tcpConnectedAt == Clock::time_point{}) {
    t->tcpConnectedAt = now;
  } else if (now - t->tcpConnectedAt >= t->request->tlsTimeout) {
    t->stop(Stop::tlsTimedOut);
    return 1;
  }
  return 0;
}

long clampMillis(std::chrono::milliseconds ms) {
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(ms.count(), 1));
}

CURLcode globalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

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

// Appends line to list; false when out of memory (list is then unchanged).
bool appendLine(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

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
void setProxy(Options& o, const std::string& proxy) {
  o.set(CURLOPT_PROXY, proxy.c_str());
  o.set(CURLOPT_NOPROXY, "");
  // The proxy's answer to CONNECT reaches onHeader, which tells it from the server's answer.
  o.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 0L);
}

// The trusted roots to name to libcurl: the file in SSL_CERT_FILE and the directory in
// SSL_CERT_DIR when either is set. Otherwise the system's: libcurl's own place, where it was built
// with one (the system's libcurl on Debian) or its TLS layer has a store (Windows); a libcurl built
// without one (the portable Linux build) is given the first of the places Linux systems keep
// their roots in, and a hop that needs roots fails when there are none.
struct Roots {
  platform::TrustedRoots place;  // nothing set: libcurl's own
  bool system = true;            // the system's roots, not ones the user named
};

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
  if (!roots.file.empty()) {
    o.set(CURLOPT_CAINFO, roots.file.c_str());
    o.set(CURLOPT_PROXY_CAINFO, roots.file.c_str());
  }
  if (!roots.directory.empty()) {
    o.set(CURLOPT_CAPATH, roots.directory.c_str());
    o.set(CURLOPT_PROXY_CAPATH, roots.directory.c_str());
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

// The callbacks that read the answer, time the TLS handshake, track the sockets and keep the
// request from going out twice.
void setCallbacks(Options& o, Transfer& t) {
  o.set(CURLOPT_HEADERFUNCTION, &onHeader);
  o.set(CURLOPT_HEADERDATA, &t);
  o.set(CURLOPT_WRITEFUNCTION, &onBody);
  o.set(CURLOPT_WRITEDATA, &t);
  o.set(CURLOPT_XFERINFOFUNCTION, &onProgress);
  o.set(CURLOPT_XFERINFODATA, &t);
  o.set(CURLOPT_NOPROGRESS, 0L);
  o.set(CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
  o.set(CURLOPT_OPENSOCKETDATA, &t);
  o.set(CURLOPT_CLOSESOCKETFUNCTION, &onCloseSocket);
  o.set(CURLOPT_CLOSESOCKETDATA, t.sockets);
  o.set(CURLOPT_PREREQFUNCTION, &onPreRequest);
  o.set(CURLOPT_PREREQDATA, &t);
}

// A hop that failed before anything usable arrived, for cause.
HopResult failedRequest(std::string cause) {
  HopResult result;
  result.outcome = HopResult::Outcome::failedRequest;
  result.cause = std::move(cause);
  return result;
}

// A hop whose answer's headers arrived and whose body could not be read, for cause.
HopResult failedBody(std::string cause) {
  HopResult result;
  result.outcome = HopResult::Outcome::failedBody;
  result.cause = std::move(cause);
  return result;
}

// The answer the transfer read: its status, its fields, and its body as far as it was kept.
HopResult answered(Transfer& t) {
  HopResult result;
  result.outcome = HopResult::Outcome::answered;
  result.status = t.answer.status();
  result.headers = t.answer.takeHeaders();
  result.body = std::move(t.body);
  return result;
}

// Whether the certificate check that failed the transfer, the server's or an https proxy's, was
// the trusted roots refusing the chain.
bool rootsRefused(const Transfer& t, const char* errorBuffer) {
  long server = 0;
  long proxy = 0;
  curl_easy_getinfo(t.handle, CURLINFO_SSL_VERIFYRESULT, &server);
  curl_easy_getinfo(t.handle, CURLINFO_PROXY_SSL_VERIFYRESULT, &proxy);
  return platform::tlsRootsRefused(server, errorBuffer) || platform::tlsRootsRefused(proxy, errorBuffer);
}

// Turns the end of a performed transfer into the hop's result: an answer, or a failure with its
// cause and whether the deadline caused it.
HopResult classify(CURLcode rc, Transfer& t, const char* errorBuffer) {
  const bool finalHeaders = t.answer.finalHeaders();
  if (rc == CURLE_OK) {
    // This libcurl takes a connection closed in the middle of the header block for an answer.
    if (!finalHeaders) return failedRequest("connection closed before the end of the answer's headers");
    if (t.gzip.midStream()) return failedBody("gzip: unexpected end of the compressed answer");
    return answered(t);
  }

  // A transfer a callback stopped ends as that callback decided.
  switch (t.stopped) {
    case Stop::conflictingLength:
      return failedRequest(std::string(kConflictingLength));
    case Stop::trailersTooLarge:
      return failedBody(std::string(kHeadersTooLarge));
    case Stop::resendRefused:
      // libcurl sends a request again only when nothing of an answer came: for a connection of
      // its own, that is a refused HTTP/2 stream.
      return failedRequest(std::string(kStreamRefused));
    case Stop::invalidLength:
      // Its body has no end that can be trusted: it fails as a body that could not be read.
      return failedBody(std::string(kInvalidLength));
    case Stop::answerWhole:
      // Read to its end by its Content-Length while the request body was still going out.
      if (rc != CURLE_WRITE_ERROR) break;
      if (t.gzip.midStream()) return failedBody("gzip: unexpected end of the compressed answer");
      return answered(t);
    case Stop::bodySkipped:
    case Stop::bodyFull:
      if (rc == CURLE_WRITE_ERROR) return answered(t);
      break;
    case Stop::tlsTimedOut:
    case Stop::none:
      break;
  }

  HopResult result;
  result.outcome = finalHeaders ? HopResult::Outcome::failedBody : HopResult::Outcome::failedRequest;
  // libcurl reports each of its limits as CURLE_OPERATION_TIMEDOUT, and its timer may end a few
  // milliseconds before the deadline, so the limit is told by where the transfer was, not by the
  // clock. Once the request is on its way only the whole-transfer limit, set to the deadline, is
  // left (the TLS handshake limit is onProgress's own); while connecting, the connect limit is the
  // deadline when it was cut down to the time that remained.
  result.timedOut =
      rc == CURLE_OPERATION_TIMEDOUT && (t.stage == Stage::requestSent || t.connectLimitIsDeadline);
  if (t.stopped == Stop::tlsTimedOut) {
    result.cause = "TLS handshake timeout";
  } else if (rc == CURLE_WEIRD_SERVER_REPLY && !finalHeaders &&
             std::string_view(errorBuffer).find("Content-Length") != std::string_view::npos) {
    // libcurl refuses a negative or empty Content-Length itself, at its line, before onHeader
    // sees the block; it fails as every other length that is none.
    result.outcome = HopResult::Outcome::failedBody;
    result.cause = kInvalidLength;
  } else if (rc == CURLE_OUT_OF_MEMORY && !finalHeaders) {
    // This libcurl reports a header line or block beyond its fixed limits as running out of memory.
    result.cause = kHeadersTooLarge;
  } else if (rc == CURLE_WRITE_ERROR && !t.gzip.error().empty()) {
    result.cause = t.gzip.error();
  } else if (errorBuffer[0] != '\0') {
    result.cause = libraryCause(errorBuffer);
  } else {
    result.cause = libraryCause(curl_easy_strerror(rc));
  }
  if (rc == CURLE_PEER_FAILED_VERIFICATION && t.systemRoots && rootsRefused(t, errorBuffer)) {
    result.cause += kSystemRootsRefused;
  }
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
  const std::string proxy = request.proxy ? request.proxy->toString() : std::string();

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
  // The body now moves into the result, or is dropped with the transfer.
  t.releaseBody();
  return classify(rc, t, errorBuffer);
}

}  // namespace zol
