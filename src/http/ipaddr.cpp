/*
 * Reads IP addresses and CIDR blocks from text into 16-byte arrays and compares those bit by bit.
 * A colon in the text decides between the IPv6 and the dotted decimal parser, and IPv4 results are
 * placed behind the ::ffff: prefix. The loopback and block checks can therefore work on one form,
 * provided that parseCIDR counts an IPv4 length from behind that prefix too. Nothing is shared
 * between calls, and text that does not parse gives nullopt.
 */
#include "http/ipaddr.hpp"

#include "text/ascii.hpp"

namespace zol {
namespace {

constexpr auto npos = std::string_view::npos;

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
      // Stopping at a fourth digit also keeps value at 999 or less, so it cannot overflow.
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
  std::size_t n = 0;        // bytes filled
  std::ptrdiff_t gap = -1;  // where "::" stood, in bytes
  if (s.starts_with("::")) {
    gap = 0;
    s.remove_prefix(2);
  }
  // Ends after 16 bytes even with text left over, which the check behind the loop then refuses.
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
      // The digits before the dot were read as hex above; that value is dropped and the same text
      // is read again as decimal.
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
    // A single colon at the end, as in "1:", is refused here, which also makes s[0] valid after
    // the next removal.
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
    // Moves the bytes read after "::" to the end, last one first, so that none is overwritten
    // before it is copied. For "2001:db8::1", n is 6 and gap 4: bytes 4 and 5 go to 14 and 15,
    // then 4 to 13 are zeroed.
    for (std::size_t i = 0; i < tail; ++i) ip[15 - i] = ip[n - 1 - i];
    for (std::size_t i = g; i < 16 - tail; ++i) ip[i] = 0;
  } else if (gap >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return ip;
}

bool isMappedIPv4(const IPAddress& ip) {
  for (std::size_t i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xFF && ip[11] == 0xFF;
}

}  // namespace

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

bool isAddressHost(std::string_view host) {
  return host.find(':') != npos || parseIPv4Bytes(host).has_value();
}

std::optional<IPAddress> hostIP(std::string_view host) {
  if (host.find(':') == npos) return parseIP(host);
  // RFC 6874 writes the zone after "%25"; whatever follows the "%" is no part of the address.
  return parseIPv6(host.substr(0, host.find('%')));
}

bool isLoopback(const IPAddress& ip) {
  if (isMappedIPv4(ip)) return ip[12] == 127;
  for (std::size_t i = 0; i < 15; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[15] == 1;
}

std::optional<CIDRBlock> parseCIDR(std::string_view s) {
  const std::size_t slash = s.find('/');
  if (slash == npos) return std::nullopt;
  const std::string_view address = s.substr(0, slash);
  const std::string_view length = s.substr(slash + 1);
  auto ip = parseIP(address);
  // At most three digits keeps bits below 1000, so the sum cannot overflow.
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
  // Bits of the network beyond the prefix are ignored, and a length of 0 matches every address.
  // More than 128 bits would read past the arrays; parseCIDR refuses such lengths.
  for (std::size_t bit = 0; bit < block.bits; ++bit) {
    const std::size_t byte = bit / 8;
    const auto mask = static_cast<std::uint8_t>(0x80U >> (bit % 8));
    if ((block.network[byte] & mask) != (ip[byte] & mask)) return false;
  }
  return true;
}

}  // namespace zol
