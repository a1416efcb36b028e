// One libcurl transfer as the transport carries it out: the state its callbacks share, the
// callbacks themselves, and the reading of how it ended (classify). Used by the transport only
// (http/curl.cpp).
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "http/buffer.hpp"
#include "http/curl_options.hpp"
#include "http/gzip.hpp"
#include "http/header_parser.hpp"
#include "http/http.hpp"

namespace zol::libcurl {

using Clock = std::chrono::steady_clock;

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
  outOfMemory,       // an allocation failed in a callback
  failedInCallback,  // something else a callback did failed (the caller's onBodyPiece threw)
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
  // bodyBytesIn when the connection was last asked to acknowledge (readBody).
  const char* pieceEnd = nullptr;
  std::uint64_t acknowledgedAt = 0;
  GzipDecoder gzip;                               // set up when the final answer is gzip-encoded
  std::vector<curl_socket_t>* sockets = nullptr;  // the open connection sockets
  Clock::time_point tcpConnectedAt{};             // when the handshake could start: connected, tunnel open
  bool systemRoots = true;  // certificates are checked against the system's trusted roots

  // Hands the caller the body's bytes from offset from on: the piece just kept.
  void showKept(std::size_t from) const {
    if (request->onBodyPiece && body.size() > from) request->onBodyPiece(body.view().substr(from));
  }

  // Records why a callback stops the transfer, unless it was stopped already.
  void stop(Stop why) {
    if (stopped == Stop::none) stopped = why;
  }
};

// The callbacks that read the answer, time the TLS handshake, track the sockets and keep the
// request from going out twice.
void setCallbacks(Options& o, Transfer& t);

// A hop that failed before anything usable arrived, for cause.
HopResult failedRequest(std::string cause);

// Turns the end of a performed transfer into the hop's result: an answer, or a failure with its
// cause and whether the deadline caused it.
HopResult classify(CURLcode rc, Transfer& t, const char* errorBuffer);

}  // namespace zol::libcurl
