#include "api/policy.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "text/ascii.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

constexpr auto npos = std::string_view::npos;

// IPv4 addresses are held in their IPv4-mapped IPv6 form, so one comparison serves both kinds
// and a v4 CIDR block also covers ::ffff:a.b.c.d.
using IPAddress = std::array<std::uint8_t, 16>;

std::string_view trimAsciiSpace(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const std::size_t first = s.find_first_not_of(space);
  if (first == npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Dotted decimal, four fields of at most three digits, no leading zeros (an octal reading of
// "010" would otherwise differ between tools).
std::optional<std::array<std::uint8_t, 4>> parseIPv4Bytes(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t field = 0; field < 4; ++field) {
    if (field > 0) {
      if (s.empty() || s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    std::size_t len = 0;
    int value = 0;
    while (len < s.size() && isDigitASCII(s[len])) {
      if (len == 3) return std::nullopt;
      value = value * 10 + (s[len] - '0');
      ++len;
    }
    if (len == 0 || value > 255 || (len > 1 && s[0] == '0')) return std::nullopt;
    out[field] = static_cast<std::uint8_t>(value);
    s.remove_prefix(len);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

std::optional<IPAddress> parseIPv6(std::string_view s) {
  IPAddress ip{};
  std::size_t n = 0;       // bytes filled
  std::ptrdiff_t gap = -1;  // where "::" stood, in bytes
  if (s.starts_with("::")) {
    gap = 0;
    s.remove_prefix(2);
  }
  while (!s.empty() && n < 16) {
    std::size_t len = 0;
    int value = 0;
    while (len < s.size() && hexValue(s[len]) >= 0) {
      if (len == 4) return std::nullopt;
      value = value * 16 + hexValue(s[len]);
      ++len;
    }
    if (len == 0) return std::nullopt;
    if (len < s.size() && s[len] == '.') {
      // An IPv4 address may end an IPv6 one, in its last 32 bits.
      if (n + 4 > 16) return std::nullopt;
      auto v4 = parseIPv4Bytes(s);
      if (!v4) return std::nullopt;
      for (std::uint8_t b : *v4) ip[n++] = b;
      s = {};
      break;
    }
    ip[n++] = static_cast<std::uint8_t>(value >> 8);
    ip[n++] = static_cast<std::uint8_t>(value & 0xFF);
    s.remove_prefix(len);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (gap >= 0) return std::nullopt;
      gap = static_cast<std::ptrdiff_t>(n);
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return std::nullopt;
  if (n < 16) {
    if (gap < 0) return std::nullopt;
    const auto g = static_cast<std::size_t>(gap);
    const std::size_t tail = n - g;
    for (std::size_t i = 0; i < tail; ++i) ip[15 - i] = ip[n - 1 - i];
    for (std::size_t i = g; i < 16 - tail; ++i) ip[i] = 0;
  } else if (gap >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return ip;
}

std::optional<IPAddress> parseIP(std::string_view s) {
  if (s.find(':') != npos) return parseIPv6(s);
  auto v4 = parseIPv4Bytes(s);
  if (!v4) return std::nullopt;
  IPAddress ip{};
  ip[10] = 0xFF;
  ip[11] = 0xFF;
  for (std::size_t i = 0; i < 4; ++i) ip[12 + i] = (*v4)[i];
  return ip;
}

bool isMappedIPv4(const IPAddress& ip) {
  for (std::size_t i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xFF && ip[11] == 0xFF;
}

bool isLoopback(const IPAddress& ip) {
  if (isMappedIPv4(ip)) return ip[12] == 127;
  for (std::size_t i = 0; i < 15; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[15] == 1;
}

struct CIDRBlock {
  IPAddress network;
  std::size_t bits;  // prefix length in the 128-bit form
};

std::optional<CIDRBlock> parseCIDR(std::string_view s) {
  const std::size_t slash = s.find('/');
  if (slash == npos) return std::nullopt;
  const std::string_view address = s.substr(0, slash);
  const std::string_view length = s.substr(slash + 1);
  auto ip = parseIP(address);
  if (!ip || length.empty() || length.size() > 3) return std::nullopt;
  std::size_t bits = 0;
  for (char c : length) {
    if (!isDigitASCII(c)) return std::nullopt;
    bits = bits * 10 + static_cast<std::size_t>(c - '0');
  }
  const bool v4 = address.find(':') == npos;
  if (bits > (v4 ? 32U : 128U)) return std::nullopt;
  return CIDRBlock{*ip, v4 ? bits + 96 : bits};
}

bool contains(const CIDRBlock& block, const IPAddress& ip) {
  for (std::size_t bit = 0; bit < block.bits; ++bit) {
    const std::size_t byte = bit / 8;
    const auto mask = static_cast<std::uint8_t>(0x80U >> (bit % 8));
    if ((block.network[byte] & mask) != (ip[byte] & mask)) return false;
  }
  return true;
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

std::string firstNonEmpty(const EnvLookup& env, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (auto value = env(name); value && !value->empty()) return *value;
  }
  return {};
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

// A hop from https to plain http: nothing secret, not even the previous URL, goes along.
bool downgradesToHTTP(const URL& previous, const URL& next) {
  return previous.scheme == "https" && next.scheme == "http";
}

}  // namespace

RedirectKind redirectKind(int status, bool hasLocation) {
  if (!hasLocation) return RedirectKind::none;
  switch (status) {
    case 301:
    case 302:
    case 303:
      return RedirectKind::dropBody;
    case 307:
    case 308:
      return RedirectKind::keepBody;
    default:
      return RedirectKind::none;
  }
}

bool keepsAuthorization(const URL& first, const URL& previous, const URL& next) {
  if (downgradesToHTTP(previous, next)) return false;
  if (next.hostPort() == first.hostPort()) return true;
  const std::string parent = first.hostname();
  const std::string sub = next.hostname();
  if (sub == parent) return true;
  // An IPv6 literal (or its zone) is no domain name, so it has no subdomains.
  if (parent.empty() || sub.find_first_of(":%") != std::string::npos) return false;
  return sub.size() > parent.size() && sub.ends_with(parent) &&
         sub[sub.size() - parent.size() - 1] == '.';
}

std::optional<std::string> refererFor(const URL& previous, const URL& next) {
  if (downgradesToHTTP(previous, next)) return std::nullopt;
  return previous.wireURL();
}

Expected<std::optional<URL>> proxyFor(const URL& url, const EnvLookup& env) {
  std::optional<URL> proxy;
  std::string defaultPort;
  if (url.scheme == "https") {
    proxy = readProxy(firstNonEmpty(env, {"HTTPS_PROXY", "https_proxy"}));
    defaultPort = "443";
  } else if (url.scheme == "http") {
    proxy = readProxy(firstNonEmpty(env, {"HTTP_PROXY", "http_proxy"}));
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
  if (auto ip = parseIP(host); ip && isLoopback(*ip)) return std::optional<URL>{};
  const std::string port = url.port.empty() ? defaultPort : url.port;
  if (matchesNoProxy(firstNonEmpty(env, {"NO_PROXY", "no_proxy"}), host, port)) {
    return std::optional<URL>{};
  }
  // Going direct instead would skip a proxy the user set up, perhaps the only way out.
  if (!isSupportedProxyScheme(proxy->scheme)) {
    return Error{"unsupported proxy scheme " + quote(proxy->scheme)};
  }
  return proxy;
}

bool matchesNoProxy(std::string_view noProxy, std::string_view host, std::string_view port) {
  const std::string name = lowerASCII(trimAsciiSpace(host));
  const std::optional<IPAddress> ip = parseIP(name);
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
