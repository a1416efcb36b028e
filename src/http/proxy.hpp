// Which proxy a request uses, chosen from the environment as the usual proxy variables say.
// Pure: no I/O, no libcurl.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/env.hpp"
#include "base/error.hpp"
#include "http/url.hpp"

namespace zol {

// The proxy a request to url uses, chosen from the environment (HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy, NO_PROXY, no_proxy, REQUEST_METHOD); nothing for a direct connection.
// An error for a plain-http request in a CGI process (REQUEST_METHOD set) with an http proxy,
// and for a proxy to be used whose scheme is not http, https, socks5 or socks5h or whose port is
// past 65535.
Expected<std::optional<URL>> proxyFor(const URL& url, const EnvLookup& env);

// A proxy as the HTTP library is given it: its URL of scheme, host and port only, and the user
// name and password apart, as written (libcurl decodes their escapes itself, as it would in the
// URL). The library then never holds the password in a URL, which its messages quote.
struct LibraryProxy {
  std::string url;
  std::optional<std::string> user;      // nothing: the URL has no user information
  std::optional<std::string> password;  // nothing: none after the user name
};
LibraryProxy libraryProxy(const URL& proxy);

// text with every occurrence of proxy's password, as written and decoded, shown as "***".
std::string withoutProxyPassword(std::string text, const URL& proxy);

// The environment variable a proxy for url's scheme is read from: the first of HTTPS_PROXY and
// https_proxy (HTTP_PROXY and http_proxy for http) that holds a value; empty when neither does.
// Failures through the proxy name it, for a user who forgot it is set.
std::string_view proxyVariable(const URL& url, const EnvLookup& env);

// Whether host (a host name or IP literal, without brackets) and port (the URL's, or the
// scheme's default when none was written) match a NO_PROXY value. An IP literal, an IPv6 one
// with a zone included, matches only "*", IP and CIDR entries, never a host name by suffix. The
// localhost and loopback rule is proxyFor's, not part of this.
bool matchesNoProxy(std::string_view noProxy, std::string_view host, std::string_view port);

}  // namespace zol
