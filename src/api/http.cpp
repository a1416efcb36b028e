/*
 * Carries one request through its redirects until an answer that is not a redirect, or an error.
 * After parsing the first URL, send loops: it checks the target, picks its proxy, builds a hop,
 * hands it to the transport, and decides from status and Location whether to return or go on.
 * Method, body, Referer and the dropped-Authorization flag pass from one turn to the next, so a
 * hop depends on those before it. One deadline spans the whole loop.
 */
#include "api/http.hpp"

#include <algorithm>
#include <cctype>

#include "api/proxy.hpp"
#include "api/redirect.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

// The part of a URL text that never parsed, shown with its password masked all the same.
std::string redactUnparsed(std::string_view url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::size_t start = scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out += url.substr(start + at);
  return out;
}

// A header value may not carry a control byte: it could split the header block.
bool validHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed, and would be
    // refused as control bytes.
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

// The Location value of an answer; an empty one counts as none, so it ends the exchange instead
// of sending the same request again.
const std::string* locationOf(const Headers& headers) {
  const std::string* location = findHeader(headers, "Location");
  return location != nullptr && !location->empty() ? location : nullptr;
}

constexpr std::string_view kAwaitingHeaders = "request canceled (Client.Timeout exceeded while awaiting headers)";
constexpr std::string_view kReadingBody =
    "request canceled (Client.Timeout or context cancellation while reading body)";

}  // namespace

// The first match wins, ignoring ASCII case. The result points into headers and is null when the
// name is absent.
const std::string* findHeader(const Headers& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (equalFoldASCII(h.name, name)) return &h.value;
  }
  return nullptr;
}

// Turns "POST" into "Post", the form that opens the error messages.
std::string methodForMessage(std::string_view method) {
  std::string out;
  out.reserve(method.size());
  for (std::size_t i = 0; i < method.size(); ++i) {
    auto c = static_cast<unsigned char>(method[i]);
    out.push_back(static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c)));
  }
  return out;
}

Expected<HttpResponse> HttpClient::send(const HttpRequest& request, std::size_t maxBodyBytes) {
  const auto deadline = std::chrono::steady_clock::now() + limits_.total;

  Expected<URL> parsed = parseURL(request.url);
  if (!parsed) {
    return Error{"parse " + quote(redactUnparsed(request.url)) + ": " + parsed.error().message};
  }
  const std::string verb = methodForMessage(request.method);
  URL current = *parsed;
  // Stays at the original URL while current moves on, for the Authorization decision after each
  // redirect.
  const URL first = current;
  auto fail = [&](const URL& at, std::string_view cause) {
    return Error{verb + " " + quote(at.redacted()) + ": " + std::string(cause)};
  };

  std::string method = request.method;
  const std::string* body = request.body ? &*request.body : nullptr;
  bool authorizationDropped = false;
  std::optional<std::string> referer;

  for (int requests = 1;; ++requests) {
    // Redirect targets come from the server: they get the same checks as the first URL.
    if (current.scheme != "http" && current.scheme != "https") {
      return fail(current, "unsupported protocol scheme " + quote(current.scheme));
    }
    if (current.host.empty()) return fail(current, "http: no Host in request URL");
    if (requests == 1) {
      // Later hops carry the same values, less some headers, plus a Referer built from a URL.
      for (const Header& h : request.headers) {
        if (!validHeaderValue(h.value)) {
          return fail(current, "invalid header field value for " + quote(h.name));
        }
      }
    }

    Expected<std::optional<URL>> proxy = proxyFor(current, env_);
    if (!proxy) return fail(current, proxy.error().message);

    HopRequest hop;
    hop.method = method;
    hop.url = current;
    for (const Header& h : request.headers) {
      if (authorizationDropped && equalFoldASCII(h.name, "Authorization")) continue;
      // Holds for a request that never had a body and for one whose body a redirect dropped.
      if (body == nullptr && equalFoldASCII(h.name, "Content-Type")) continue;
      hop.headers.push_back(h);
    }
    if (referer) hop.headers.push_back({"Referer", *referer});
    hop.body = body;
    hop.proxy = std::move(*proxy);
    hop.deadline = deadline;
    hop.connectTimeout = limits_.connect;
    hop.tlsTimeout = limits_.tlsHandshake;
    hop.maxBodyBytes = maxBodyBytes;
    // Applies the same test as the one after the hop, so a body is wanted exactly when that answer
    // will be returned; keep the two in step.
    hop.wantBody = [](int status, const Headers& headers) {
      return redirectKind(status, locationOf(headers) != nullptr) == RedirectKind::none;
    };

    HopResult result = transport_.roundTrip(hop);
    switch (result.outcome) {
      case HopResult::Outcome::failedRequest:
        return fail(current, result.timedOut ? std::string(kAwaitingHeaders) : result.cause);
      case HopResult::Outcome::failedBody:
        return Error{result.timedOut ? std::string(kReadingBody) : result.cause};
      case HopResult::Outcome::answered:
        break;
    }

    const std::string* location = locationOf(result.headers);
    RedirectKind kind = redirectKind(result.status, location != nullptr);
    if (kind == RedirectKind::none) {
      return HttpResponse{result.status, std::move(result.headers), std::move(result.body)};
    }

    Expected<URL> ref = parseURL(*location);
    if (!ref) {
      return fail(current, "failed to parse Location header " + quote(*location) + ": " + ref.error().message);
    }
    // Checked after the hop: with a limit of 10, ten requests go out and a redirect from the tenth
    // fails.
    if (requests >= limits_.maxRequests) {
      return Error{verb + " " + quote(*location) + ": stopped after " + std::to_string(limits_.maxRequests) +
                   " redirects"};
    }
    // A relative Location is resolved against the URL that just answered, not the first one.
    URL next = resolveReference(current, *ref);
    if (kind == RedirectKind::dropBody) {
      // A POST goes on as GET, while HEAD stays HEAD.
      if (method != "GET" && method != "HEAD") method = "GET";
      body = nullptr;
    }
    // Once set, the flag is never cleared, so a later redirect back to the first host does not
    // bring the header back.
    if (!authorizationDropped && !keepsAuthorization(first, current, next)) authorizationDropped = true;
    // Must run before current is overwritten, as it needs both the page left and the one ahead.
    referer = refererFor(current, next);
    current = std::move(next);
  }
}

}  // namespace zol
