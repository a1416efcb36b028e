#include "http/curl_transfer.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "http/library_message.hpp"
#include "platform/socket.hpp"
#include "platform/tls.hpp"

namespace zol::libcurl {
namespace {

constexpr std::string_view kHeadersTooLarge = "server's answer headers too large";
constexpr std::string_view kConflictingLength = "server's answer has differing Content-Length values";
constexpr std::string_view kInvalidLength = "server's answer has an invalid Content-Length";
// Added to a certificate refusal when the system's roots made it: the way to trust others.
constexpr std::string_view kSystemRootsRefused =
    " (not trusted by the system's roots; SSL_CERT_FILE names a file of other roots to trust)";
constexpr std::string_view kStreamRefused = "server refused the HTTP/2 stream (REFUSED_STREAM)";

// The cause of a transfer a callback stopped because it could not go on.
std::string_view stopCause(Stop why) {
  return why == Stop::outOfMemory ? "out of memory" : "the answer could not be handled";
}

// The body length the answer's Content-Length states, in bytes as they come over the wire.
// Nothing when there is no such field or it is not one number (a comma list), and nothing when
// the answer has a Transfer-Encoding: the coding then frames the body and Content-Length says
// nothing of it (RFC 9112, 6.3), as libcurl reads it too. The final block's fields were checked
// before this is asked: each value is digits naming at most 2^63-1 bytes, and differing values
// were refused.
std::optional<std::uint64_t> statedLength(const Headers& headers) {
  if (findHeader(headers, "Transfer-Encoding") != nullptr) return std::nullopt;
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
// starts small and grows in a few large steps as it arrives (Buffer::roomUpTo), never past the
// cap, so that a small answer of unknown length needs little memory and a large one moves a few
// times only.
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

// The callbacks' work: what they return to libcurl, from the transfer's state.
std::size_t readHeader(Transfer* t, const char* data, std::size_t length) {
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
      if (isGzipEncoded(t->answer.headers()) && !t->gzip.start()) {
        t->stop(Stop::outOfMemory);  // zlib could not set up its state
        return 0;
      }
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
  const std::size_t from = t.body.size();
  while (!data.empty()) {
    const std::span<char> room = t.body.roomUpTo(limit);
    if (room.empty()) {
      t.stop(Stop::bodyFull);
      break;
    }
    const std::size_t n = std::min(room.size(), data.size());
    std::memcpy(room.data(), data.data(), n);
    t.body.commit(n);
    data.remove_prefix(n);
  }
  t.showKept(from);
  return data.empty();
}

std::size_t readBody(Transfer* t, const char* data, std::size_t length) {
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
    // The cap counts decompressed bytes, so an answer that inflates enormously stops early.
    const std::size_t from = t->body.size();
    const GzipDecoder::Fed fed = t->gzip.feed(piece, t->body, t->request->maxBodyBytes);
    t->showKept(from);
    switch (fed) {
      case GzipDecoder::Fed::more:
        return answerIsWhole(*t) ? 0 : length;
      case GzipDecoder::Fed::full:
        t->stop(Stop::bodyFull);
        return 0;
      case GzipDecoder::Fed::invalid:
        return 0;
    }
  }
  if (!keepBody(*t, piece)) return 0;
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
curl_socket_t openSocket(Transfer* t, curlsocktype purpose, const curl_sockaddr* address) {
  if (purpose == CURLSOCKTYPE_IPCXN && t->stage == Stage::requestSent) {
    t->stop(Stop::resendRefused);
    return CURL_SOCKET_BAD;
  }
  t->sockets->reserve(t->sockets->size() + 1);  // so that keeping the socket cannot fail
  const auto s =
      static_cast<curl_socket_t>(platform::openSocket(address->family, address->socktype, address->protocol));
  if (s != CURL_SOCKET_BAD && purpose == CURLSOCKTYPE_IPCXN) t->sockets->push_back(s);
  return s;
}

// Called once a connection stands (TLS and any proxy tunnel included), before the request goes
// out on it. A second call would mean a second sending on a connection libcurl kept; that is
// stopped here too.
int onPreRequest(void* userp, char*, char*, int, int) noexcept {
  auto* t = static_cast<Transfer*>(userp);
  if (t->stage == Stage::requestSent) {
    t->stop(Stop::resendRefused);
    return CURL_PREREQFUNC_ABORT;
  }
  t->stage = Stage::requestSent;
  return CURL_PREREQFUNC_OK;
}

int onCloseSocket(void* userp, curl_socket_t s) noexcept {
  auto* sockets = static_cast<std::vector<curl_socket_t>*>(userp);
  sockets->erase(std::remove(sockets->begin(), sockets->end(), s), sockets->end());
  try {
    return platform::closeSocket(static_cast<platform::NativeSocket>(s)).ok() ? 0 : 1;
  } catch (...) {  // the failure's message could not be made: it is a failure all the same
    return 1;
  }
}

bool tcpConnected(const std::vector<curl_socket_t>& sockets) {
  return std::any_of(sockets.begin(), sockets.end(), [](curl_socket_t s) {
    return platform::socketConnected(static_cast<platform::NativeSocket>(s));
  });
}

// libcurl has no limit of its own for the TLS handshake, so the progress callback times it from
// the moment the TCP connection stands, or through a proxy, from the moment the tunnel is open.
int onProgress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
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

// libcurl's callbacks are called from C: no exception may leave them. One that would (an
// allocation that failed, here or in the caller's onBodyPiece) stops the transfer instead, with
// failed as what libcurl is told, and classify reports it.
template <class Result, class Work>
Result guarded(Transfer* t, Result failed, Work work) noexcept {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    t->stop(Stop::outOfMemory);
  } catch (...) {
    t->stop(Stop::failedInCallback);
  }
  return failed;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userp) noexcept {
  auto* t = static_cast<Transfer*>(userp);
  return guarded(t, std::size_t{0}, [&] { return readHeader(t, data, size * count); });
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userp) noexcept {
  auto* t = static_cast<Transfer*>(userp);
  return guarded(t, std::size_t{0}, [&] { return readBody(t, data, size * count); });
}

curl_socket_t onOpenSocket(void* userp, curlsocktype purpose, curl_sockaddr* address) noexcept {
  auto* t = static_cast<Transfer*>(userp);
  return guarded(t, CURL_SOCKET_BAD, [&] { return openSocket(t, purpose, address); });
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

}  // namespace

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
    case Stop::outOfMemory:
    case Stop::failedInCallback:
      return finalHeaders ? failedBody(std::string(stopCause(t.stopped)))
                          : failedRequest(std::string(stopCause(t.stopped)));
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

}  // namespace zol::libcurl
