#include "http/http.hpp"

#include <algorithm>
#include <cctype>

#include "http/proxy.hpp"
#include "http/redirect.hpp"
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

constexpr std::string_view kAwaitingHeaders =
    "request canceled (Client.Timeout exceeded while awaiting headers)";
constexpr std::string_view kReadingBody =
    "request canceled (Client.Timeout or context cancellation while reading body)";

// Where an exchange stands between hops: where the next hop goes and what it carries.
struct Exchange {
  // Starts the exchange for request at url, its parsed URL.
  Exchange(const HttpRequest& req, const URL& url, std::chrono::steady_clock::time_point until,
           std::size_t maxBody)
      : request(req),
        deadline(until),
        maxBodyBytes(maxBody),
        verb(methodForMessage(req.method)),
        first(url),
        current(url),
        method(req.method),
        body(req.body ? &*req.body : nullptr) {}

  const HttpRequest& request;
  std::chrono::steady_clock::time_point deadline;  // for the whole exchange, all hops
  std::size_t maxBodyBytes;
  std::string verb;  // the method as failures show it
  URL first;         // where the exchange started
  URL current;       // where the next hop goes
  std::string method;
  const std::string* body;  // nullptr: no body
  int requests = 1;         // hops so far, the next one included
  bool authorizationDropped = false;
  std::optional<std::string> referer;

  // A failure of the hop to at, in the form `Get "URL": cause`.
  Error fail(const URL& at, std::string_view cause) const {
    return Error{verb + " " + quote(at.redacted()) + ": " + std::string(cause)};
  }
};

// What a failure through a proxy starts with: the proxy, its password masked, and the variable
// it was set in. Whatever failed, the proxy was on the way, and a user may not know it is set.
std::string throughProxy(const URL& proxy, std::string_view variable) {
  return "through proxy " + proxy.redacted() + " (from " + std::string(variable) + "): ";
}

// Checks that the next hop can be sent: an http or https URL with a host and, on the first hop,
// header values that cannot split the header block.
Status validateHop(const Exchange& ex) {
  // Redirect targets come from the server: they get the same checks as the first URL.
  const URL& url = ex.current;
  if (url.scheme != "http" && url.scheme != "https") {
    return ex.fail(url, "unsupported protocol scheme " + quote(url.scheme));
  }
  if (url.host.empty()) return ex.fail(url, "http: no Host in request URL");
  if (ex.requests == 1) {
    // Later hops carry the same values, less some headers, plus a Referer built from a URL.
    for (const Header& h : ex.request.headers) {
      if (!validHeaderValue(h.value)) {
        return ex.fail(url, "invalid header field value for " + quote(h.name));
      }
    }
  }
  return {};
}

// The next hop: its method, URL, proxy, the headers that travel on it, and its limits.
Expected<HopRequest> buildHop(const Exchange& ex, const EnvLookup& env, const HttpLimits& limits) {
  Expected<std::optional<URL>> proxy = proxyFor(ex.current, env);
  if (!proxy) return ex.fail(ex.current, proxy.error().message);

  HopRequest hop;
  hop.method = ex.method;
  hop.url = ex.current;
  for (const Header& h : ex.request.headers) {
    if (ex.authorizationDropped && equalFoldASCII(h.name, "Authorization")) continue;
    if (ex.body == nullptr && equalFoldASCII(h.name, "Content-Type")) continue;
    hop.headers.push_back(h);
  }
  if (ex.referer) hop.headers.push_back({"Referer", *ex.referer});
  hop.body = ex.body;
  hop.proxy = std::move(*proxy);
  hop.deadline = ex.deadline;
  hop.connectTimeout = limits.connect;
  hop.tlsTimeout = limits.tlsHandshake;
  hop.maxBodyBytes = ex.maxBodyBytes;
  hop.wantBody = [](int status, const Headers& headers) {
    return redirectKind(status, locationOf(headers) != nullptr) == RedirectKind::none;
  };
  // Only the final answer's body is read (wantBody), so only it reaches the caller's onBodyPiece.
  hop.onBodyPiece = ex.request.onBodyPiece;
  return hop;
}

// Moves the exchange on to location, the target of a redirect of the given kind: the method and
// body as the kind says, the Authorization header dropped for good where it may not travel, and
// the Referer the next hop carries.
Status followRedirect(Exchange& ex, const std::string& location, RedirectKind kind, int maxRequests) {
  Expected<URL> ref = parseURL(location);
  if (!ref) {
    return ex.fail(ex.current,
                   "failed to parse Location header " + quote(location) + ": " + ref.error().message);
  }
  if (ex.requests >= maxRequests) {
    return Error{ex.verb + " " + quote(location) + ": stopped after " + std::to_string(maxRequests) +
                 " redirects"};
  }
  URL next = resolveReference(ex.current, *ref);
  if (kind == RedirectKind::dropBody) {
    if (ex.method != "GET" && ex.method != "HEAD") ex.method = "GET";
    ex.body = nullptr;
  }
  if (!ex.authorizationDropped && !keepsAuthorization(ex.first, ex.current, next))
    ex.authorizationDropped = true;
  ex.referer = refererFor(ex.current, next);
  ex.current = std::move(next);
  ++ex.requests;
  return {};
}

}  // namespace

const std::string* findHeader(const Headers& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (equalFoldASCII(h.name, name)) return &h.value;
  }
  return nullptr;
}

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
  Exchange ex(request, *parsed, deadline, maxBodyBytes);

  for (;;) {
    ZOL_TRY(validateHop(ex));
    ZOL_TRY_ASSIGN(const HopRequest hop, buildHop(ex, env_, limits_));
    HopResult result = transport_.roundTrip(hop);
    // Whatever the transport's library says, the proxy's password is not repeated.
    if (hop.proxy) result.cause = withoutProxyPassword(std::move(result.cause), *hop.proxy);
    switch (result.outcome) {
      case HopResult::Outcome::failedRequest: {
        std::string cause = result.timedOut ? std::string(kAwaitingHeaders) : result.cause;
        if (hop.proxy) cause = throughProxy(*hop.proxy, proxyVariable(ex.current, env_)) + cause;
        return ex.fail(ex.current, cause);
      }
      case HopResult::Outcome::failedBody:
        return Error{result.timedOut ? std::string(kReadingBody) : result.cause};
      case HopResult::Outcome::answered:
        break;
    }

    const std::string* location = locationOf(result.headers);
    const RedirectKind kind = redirectKind(result.status, location != nullptr);
    if (kind == RedirectKind::none) {
      return HttpResponse{result.status, std::move(result.headers), std::move(result.body)};
    }
    ZOL_TRY(followRedirect(ex, *location, kind, limits_.maxRequests));
  }
}

}  // namespace zol
