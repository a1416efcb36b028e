// The decisions the HTTP client takes between hops: which redirects to follow and how, which
// headers go along, and which proxy a request uses. Pure: no I/O, no libcurl.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/url.hpp"
#include "env.hpp"
#include "error.hpp"

namespace zol {

// How an answer with the given status (and Location presence) continues the exchange.
enum class RedirectKind {
  none,          // a final answer
  dropBody,      // 301, 302, 303: POST and PUT become GET without a body
  keepBody,      // 307, 308: same method, same body
};

// Whether status (with a Location header present or not) is followed, and how.
RedirectKind redirectKind(int status, bool hasLocation);

// Whether the Authorization header may travel on the hop from previous to next, the exchange
// having started at first. The caller keeps it dropped once this has said no.
// Same host and port byte for byte, the same host name, or a subdomain of it; never from https
// to http, so the key is not sent in clear text because a server redirected there.
bool keepsAuthorization(const URL& first, const URL& previous, const URL& next);

// The Referer a follow-up request carries after previous (its URL without userinfo and
// fragment), or nothing (https to http).
std::optional<std::string> refererFor(const URL& previous, const URL& next);

// The proxy a request to url uses, chosen from the environment (HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy, NO_PROXY, no_proxy, REQUEST_METHOD); nothing for a direct connection.
// An error for a plain-http request in a CGI process (REQUEST_METHOD set) with an http proxy,
// and for a proxy to be used whose scheme is not http, https, socks5 or socks5h.
Expected<std::optional<URL>> proxyFor(const URL& url, const EnvLookup& env);

// Whether host (a host name or IP literal, without brackets) and port (the URL's, or the
// scheme's default when none was written) match a NO_PROXY value. The localhost and loopback
// rule is proxyFor's, not part of this.
bool matchesNoProxy(std::string_view noProxy, std::string_view host, std::string_view port);

}  // namespace zol
