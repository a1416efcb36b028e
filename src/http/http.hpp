// The HTTP client: one exchange, possibly several hops, under one time budget. The hop itself is
// done by a Transport (libcurl in production, fakes in tests); everything decided between hops
// (redirects, which headers travel, proxies, time limits, the form of failures) is decided here.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/error.hpp"
#include "http/buffer.hpp"
#include "http/url.hpp"

namespace zol {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// The first value of header name (compared without regard to case), or nullptr.
const std::string* findHeader(const Headers& headers, std::string_view name);

// One request as printJSON forms it.
struct HttpRequest {
  std::string method;               // "GET", "POST", "PUT"
  std::string url;                  // full URL text
  Headers headers;                  // set by the caller, one value each
  std::optional<std::string> body;  // sent with Content-Length, never chunked
  // Called with each piece of the final answer's body as it is kept (decompressed), in order,
  // so that the caller can look at the body while the rest arrives. The piece is valid only
  // during the call; the whole body comes back in HttpResponse::body.
  std::function<void(std::string_view piece)> onBodyPiece;
};

// The final answer of an exchange, its body already read (up to the caller's cap, decompressed).
struct HttpResponse {
  int status = 0;
  Headers headers;
  Buffer body;
};

// The limits of one exchange.
struct HttpLimits {
  std::chrono::milliseconds total{45000};         // whole exchange, all hops, reading the body
  std::chrono::milliseconds connect{30000};       // name resolution and connection, per hop
  std::chrono::milliseconds tlsHandshake{10000};  // TLS handshake, per hop
  int maxRequests = 10;                           // requests per exchange, redirects included
};

// One hop as a Transport carries it out.
struct HopRequest {
  std::string method;
  URL url;                            // absolute http or https URL with a host
  Headers headers;                    // exactly the headers to send besides Host, Content-Length,
                                      // Accept-Encoding and the library's User-Agent
  const std::string* body = nullptr;  // nullptr: no body
  std::optional<URL> proxy;           // nothing: connect directly
  std::chrono::steady_clock::time_point deadline;  // the exchange's overall deadline
  std::chrono::milliseconds connectTimeout{30000};
  std::chrono::milliseconds tlsTimeout{10000};
  std::size_t maxBodyBytes = 0;  // stop receiving once this many decompressed bytes are read
  // Called once the final (non-1xx) answer's headers are in; returning false closes the answer
  // without reading its body (an intermediate redirect).
  std::function<bool(int status, const Headers& headers)> wantBody;
  // Called with each newly kept piece of the body, in order (HttpRequest::onBodyPiece).
  std::function<void(std::string_view piece)> onBodyPiece;
};

// What came of one hop.
struct HopResult {
  enum class Outcome {
    answered,       // status, headers and (if wanted) body are set
    failedRequest,  // nothing usable arrived: cause says why
    failedBody,     // the headers arrived, reading the body failed: cause says why
  };
  Outcome outcome = Outcome::failedRequest;
  bool timedOut = false;  // the failure was the deadline running out
  std::string cause;
  int status = 0;
  Headers headers;
  Buffer body;
};

// Carries out one hop: one request, one answer.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual HopResult roundTrip(const HopRequest& request) = 0;
};

// The client behind every printJSON call.
class HttpClient {
 public:
  // transport carries the hops; env supplies the proxy variables.
  HttpClient(Transport& transport, HttpLimits limits, EnvLookup env)
      : transport_(transport), limits_(limits), env_(std::move(env)) {}

  // Carries out the exchange for request and reads the final answer's body, at most
  // maxBodyBytes of it. Failures come in their final form: `Get "URL": cause` for the exchange,
  // the reading's own message for the body.
  Expected<HttpResponse> send(const HttpRequest& request, std::size_t maxBodyBytes);

 private:
  Transport& transport_;
  HttpLimits limits_;
  EnvLookup env_;
};

// "Get", "Post", "Put": the method with only its first letter in capitals, as failures show it.
std::string methodForMessage(std::string_view method);

}  // namespace zol
