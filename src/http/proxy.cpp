#include "http/proxy.hpp"

#include <initializer_list>
#include <string>

#include "http/ipaddr.hpp"
#include "text/ascii.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

constexpr auto npos = std::string_view::npos;

std::string_view trimAsciiSpace(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const std::size_t first = s.find_first_not_of(space);
  if (first == npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

struct HostAndPort {
  std::string_view host;
  std::string_view port;  // empty: any port
};

// "host", "host:port", "[v6]", "[v6]:port"; a bare IPv6 address is all host.
HostAndPort splitEntry(std::string_view entry) {
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close == npos) return {entry, {}};
    const std::string_view after = entry.substr(close + 1);
    if (after.empty()) return {entry.substr(1, close - 1), {}};
    if (after[0] != ':') return {entry, {}};
    return {entry.substr(1, close - 1), after.substr(1)};
  }
  const std::size_t colon = entry.rfind(':');
  if (colon == npos || entry.substr(0, colon).find(':') != npos) return {entry, {}};
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

// The first of names that holds a value, or empty.
std::string_view firstSet(const EnvLookup& env, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (auto value = env(name); value && !value->empty()) return name;
  }
  return {};
}

std::string firstNonEmpty(const EnvLookup& env, std::initializer_list<std::string_view> names) {
  const std::string_view name = firstSet(env, names);
  return name.empty() ? std::string() : env(name).value_or(std::string());
}

bool isSupportedProxyScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "socks5" || scheme == "socks5h";
}

// Reads a proxy setting. "host:port" and the like are meant as http proxies, but a value that
// names its own scheme with "://" is taken at its word: an unknown scheme there is not re-read
// as a host name, and is kept for proxyFor to refuse.
std::optional<URL> readProxy(const std::string& value) {
  if (value.empty()) return std::nullopt;
  auto parsed = parseURL(value);
  if (parsed && !parsed->scheme.empty() && !parsed->host.empty()) return *parsed;
  if (value.find("://") != std::string::npos) return std::nullopt;
  auto withScheme = parseURL("http://" + value);
  if (withScheme && !withScheme->host.empty()) return *withScheme;
  return std::nullopt;
}

// A port as written: digits (the parser saw to that), perhaps with leading zeros. Its value, or
// nothing past 65535.
std::optional<unsigned> portValue(std::string_view port) {
  unsigned value = 0;
  for (char c : port) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return value;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// text with its %XX escapes decoded (the parser checked that each is well formed).
std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The password of proxy's user information as written, or empty.
std::string_view writtenPassword(const URL& proxy) {
  if (!proxy.userinfo) return {};
  const std::size_t colon = proxy.userinfo->find(':');
  return colon == npos ? std::string_view{} : std::string_view(*proxy.userinfo).substr(colon + 1);
}

void replaceAll(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  for (std::size_t at = text.find(secret); at != npos; at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
}

}  // namespace

LibraryProxy libraryProxy(const URL& proxy) {
  LibraryProxy out;
  out.url = proxy.scheme + "://" + proxy.host;
  if (const std::optional<unsigned> port = portValue(proxy.port); !proxy.port.empty() && port) {
    out.url += ":" + std::to_string(*port);
  }
  if (proxy.userinfo) {
    const std::string_view info = *proxy.userinfo;
    const std::size_t colon = info.find(':');
    out.user = std::string(info.substr(0, colon));
    if (colon != npos) out.password = std::string(info.substr(colon + 1));
  }
  return out;
}

std::string withoutProxyPassword(std::string text, const URL& proxy) {
  const std::string_view written = writtenPassword(proxy);
  replaceAll(text, written);
  replaceAll(text, percentDecoded(written));
  return text;
}

std::string_view proxyVariable(const URL& url, const EnvLookup& env) {
  if (url.scheme == "https") return firstSet(env, {"HTTPS_PROXY", "https_proxy"});
  if (url.scheme == "http") return firstSet(env, {"HTTP_PROXY", "http_proxy"});
  return {};
}

Expected<std::optional<URL>> proxyFor(const URL& url, const EnvLookup& env) {
  const std::string_view variable = proxyVariable(url, env);
  std::optional<URL> proxy = variable.empty() ? std::nullopt : readProxy(firstNonEmpty(env, {variable}));
  std::string defaultPort;
  if (url.scheme == "https") {
    defaultPort = "443";
  } else if (url.scheme == "http") {
    defaultPort = "80";
    // In a CGI process HTTP_PROXY may come from the client's "Proxy:" request header, so an
    // attacker could pick the proxy; refusing is the only safe answer.
    if (proxy && !firstNonEmpty(env, {"REQUEST_METHOD"}).empty()) {
      return Error{"refusing to use HTTP_PROXY value in CGI environment"};
    }
  }
  if (!proxy) return std::optional<URL>{};

  const std::string host = url.hostname();
  if (host == "localhost") return std::optional<URL>{};
  if (auto ip = hostIP(host); ip && isLoopback(*ip)) return std::optional<URL>{};
  const std::string port = url.port.empty() ? defaultPort : url.port;
  if (matchesNoProxy(firstNonEmpty(env, {"NO_PROXY", "no_proxy"}), host, port)) {
    return std::optional<URL>{};
  }
  // Going direct instead would skip a proxy the user set up, perhaps the only way out.
  if (!isSupportedProxyScheme(proxy->scheme)) {
    return Error{"unsupported proxy scheme " + quote(proxy->scheme)};
  }
  if (!portValue(proxy->port)) {
    return Error{"proxy " + proxy->redacted() + " (from " + std::string(variable) + ") has an invalid port " +
                 quote(proxy->port)};
  }
  return proxy;
}

bool matchesNoProxy(std::string_view noProxy, std::string_view host, std::string_view port) {
  const std::string name = lowerASCII(trimAsciiSpace(host));
  // An address is matched by address entries only. Its zone in particular is no host name:
  // "1000::%25.example.com" must not go direct because "example.com" is listed.
  const bool address = isAddressHost(name);
  const std::optional<IPAddress> ip = hostIP(name);
  while (!noProxy.empty()) {
    const std::size_t comma = noProxy.find(',');
    const std::string entry = lowerASCII(trimAsciiSpace(noProxy.substr(0, comma)));
    noProxy = comma == npos ? std::string_view{} : noProxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;

    if (auto block = parseCIDR(entry)) {
      if (ip && contains(*block, *ip)) return true;
      continue;
    }

    const HostAndPort split = splitEntry(entry);
    const bool portMatches = split.port.empty() || split.port == port;
    if (auto entryIP = parseIP(split.host)) {
      if (ip && *entryIP == *ip && portMatches) return true;
      continue;
    }

    if (address) continue;
    std::string_view domain = split.host;
    if (domain.starts_with("*.")) domain.remove_prefix(1);
    if (domain.empty() || domain == ".") continue;
    // "example.com" covers itself and its subdomains; ".example.com" only the subdomains.
    const bool matchesItself = domain[0] != '.';
    const std::string suffix = matchesItself ? "." + std::string(domain) : std::string(domain);
    const bool nameMatches =
        name.ends_with(suffix) || (matchesItself && name == std::string_view(suffix).substr(1));
    if (nameMatches && portMatches) return true;
  }
  return false;
}

}  // namespace zol
