// Proxy choice and NO_PROXY matching, against a matcher written from the rules with the system's
// inet_pton as the judge of addresses.
//
// Input: the first byte picks https (bit 0), the lower-case variable names (bit 1) and whether a
// proxy value from the input is used (bit 2); then texts separated by line feeds: the URL's host
// (with an optional port), the NO_PROXY value, and the proxy value.
//
// Properties: NO_PROXY matches as the reference says (an address, an IPv6 one with a zone
// included, only ever by "*", IP and CIDR entries); localhost and loopback addresses never go
// through the proxy; the choice is the same whatever the letter case of the host or of NO_PROXY.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "http/proxy.hpp"
#include "http/url.hpp"

namespace {

using zol::fuzz::check;
using zol::fuzz::fail;

using Address = std::array<unsigned char, 16>;

// An address as inet_pton reads it, IPv4 in its IPv4-mapped IPv6 form; v4 tells which it was.
std::optional<Address> address(const std::string& text, bool* v4 = nullptr) {
  Address a{};
  in_addr four{};
  if (text.find('\0') != std::string::npos) return std::nullopt;  // inet_pton would stop there
  if (inet_pton(AF_INET, text.c_str(), &four) == 1) {
    a[10] = 0xFF;
    a[11] = 0xFF;
    std::memcpy(&a[12], &four, 4);
    if (v4 != nullptr) *v4 = true;
    return a;
  }
  if (text.find(':') != std::string::npos && inet_pton(AF_INET6, text.c_str(), a.data()) == 1) {
    if (v4 != nullptr) *v4 = false;
    return a;
  }
  return std::nullopt;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  }
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c & ~0x20);
  }
  return s;
}

std::string trim(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const std::size_t first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(space) - first + 1));
}

struct Host {
  std::string name;           // lower case, no brackets
  bool isAddress = false;     // written as an address: never matched as a host name
  std::optional<Address> ip;  // what it names, any zone left off
};

Host classify(const std::string& hostname) {
  Host h;
  h.name = lower(hostname);
  const bool v6 = h.name.find(':') != std::string::npos;
  if (v6) {
    // Written in brackets, a host is an IPv6 address or nothing: "[127.0.0.1%25x::1]" names no
    // IPv4 address, though the text before its "%" would read as one.
    const std::string bare = h.name.substr(0, h.name.find('%'));
    if (bare.find(':') != std::string::npos) h.ip = address(bare);
  } else {
    h.ip = address(h.name);
  }
  h.isAddress = v6 || h.ip.has_value();
  return h;
}

bool inBlock(const Address& network, std::size_t bits, const Address& ip) {
  for (std::size_t i = 0; i < bits; ++i) {
    const auto mask = static_cast<unsigned char>(0x80U >> (i % 8));
    if ((network[i / 8] & mask) != (ip[i / 8] & mask)) return false;
  }
  return true;
}

bool referenceMatch(const std::string& noProxy, const Host& host, const std::string& port) {
  for (const std::string& field : zol::fuzz::split(noProxy, ',')) {
    const std::string entry = lower(trim(field));
    if (entry.empty()) continue;
    if (entry == "*") return true;

    if (const std::size_t slash = entry.find('/'); slash != std::string::npos) {
      bool v4 = false;
      const std::optional<Address> network = address(entry.substr(0, slash), &v4);
      const std::string length = entry.substr(slash + 1);
      if (!network || length.empty() || length.size() > 3 ||
          length.find_first_not_of("0123456789") != std::string::npos) {
        continue;
      }
      const std::size_t bits = std::stoul(length);
      if (bits > (v4 ? 32U : 128U)) continue;
      if (host.ip && inBlock(*network, v4 ? bits + 96 : bits, *host.ip)) return true;
      continue;
    }

    std::string name = entry;
    std::string entryPort;
    if (entry.starts_with('[')) {
      const std::size_t close = entry.find(']');
      if (close != std::string::npos) {
        const std::string after = entry.substr(close + 1);
        if (after.empty()) {
          name = entry.substr(1, close - 1);
        } else if (after[0] == ':') {
          name = entry.substr(1, close - 1);
          entryPort = after.substr(1);
        }
      }
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
      name = entry.substr(0, entry.find(':'));
      entryPort = entry.substr(entry.find(':') + 1);
    }
    const bool portMatches = entryPort.empty() || entryPort == port;

    if (const std::optional<Address> ip = address(name)) {
      if (host.ip && *ip == *host.ip && portMatches) return true;
      continue;
    }
    if (host.isAddress) continue;
    if (name.starts_with("*.")) name.erase(0, 1);
    if (name.empty() || name == ".") continue;
    const bool nameMatches =
        name[0] == '.' ? host.name.ends_with(name) : (host.name == name || host.name.ends_with("." + name));
    if (nameMatches && portMatches) return true;
  }
  return false;
}

bool isLoopback(const Host& host) {
  if (host.name == "localhost") return true;
  if (!host.ip) return false;
  static constexpr Address kOne = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  Address mapped{};
  mapped[10] = 0xFF;
  mapped[11] = 0xFF;
  const bool v4 = std::memcmp(host.ip->data(), mapped.data(), 12) == 0;
  return v4 ? (*host.ip)[12] == 127 : *host.ip == kOne;
}

// The choice as text: a proxy's URL, "direct", or "error: " and the message.
std::string choice(const std::string& url, const std::map<std::string, std::string, std::less<>>& env) {
  const zol::Expected<zol::URL> u = zol::parseURL(url);
  if (!u.ok()) return "unparsed";
  const zol::Expected<std::optional<zol::URL>> chosen = zol::proxyFor(*u, zol::envFromMap(env));
  if (!chosen.ok()) return "error: " + chosen.error().message;
  return *chosen ? (*chosen)->toString() : "direct";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::vector<std::string> fields =
      zol::fuzz::split(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), '\n');
  const std::string& hostText = fields[0];
  const std::string noProxy = fields.size() > 1 ? fields[1] : "";
  const bool https = (mode & 1) != 0;
  const bool lowerNames = (mode & 2) != 0;
  const std::string proxyValue = (mode & 4) != 0 && fields.size() > 2 ? fields[2] : "http://proxy.test:3128";

  const std::string scheme = https ? "https" : "http";
  const std::string url = scheme + "://" + hostText + "/x";
  const zol::Expected<zol::URL> u = zol::parseURL(url);
  if (!u.ok() || u->host.empty()) return 0;

  const std::string port = u->port.empty() ? (https ? "443" : "80") : u->port;
  const Host host = classify(u->hostname());
  const bool want = referenceMatch(noProxy, host, port);
  if (zol::matchesNoProxy(noProxy, u->hostname(), port) != want) {
    fail(want ? "NO_PROXY does not match where the rules say it does"
              : "NO_PROXY matches where the rules say it does not",
         noProxy + " | " + u->hostname() + " port " + port);
  }

  const std::string proxyName =
      lowerNames ? (https ? "https_proxy" : "http_proxy") : (https ? "HTTPS_PROXY" : "HTTP_PROXY");
  const std::string noProxyName = lowerNames ? "no_proxy" : "NO_PROXY";
  const std::map<std::string, std::string, std::less<>> env = {{proxyName, proxyValue},
                                                               {noProxyName, noProxy}};
  const std::string chosen = choice(url, env);
  if (isLoopback(host) || want) {
    check(chosen == "direct", "localhost, a loopback address or a NO_PROXY match goes through a proxy",
          url + " -> " + chosen);
  } else if (proxyValue == "http://proxy.test:3128") {
    check(chosen == proxyValue, "a request that no rule sends direct skips the proxy", url + " -> " + chosen);
  }

  // Letter case changes nothing, neither in the host nor in NO_PROXY.
  for (const std::string& variant : {lower(hostText), upper(hostText)}) {
    const std::string other = choice(scheme + "://" + variant + "/x", env);
    if (other != "unparsed" && other != chosen)
      fail("the choice depends on the host's letter case",
           url + " -> " + chosen + " but " + variant + " -> " + other);
  }
  std::map<std::string, std::string, std::less<>> shouted = env;
  shouted[noProxyName] = upper(noProxy);
  const std::string other = choice(url, shouted);
  if (other != chosen) fail("the choice depends on NO_PROXY's letter case", chosen + " but " + other);
  return 0;
}
