// IP addresses and CIDR blocks as proxy settings write them. Pure: no I/O, no system resolver.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zol {

// An IPv4 or IPv6 address. IPv4 addresses are held in their IPv4-mapped IPv6 form
// (::ffff:a.b.c.d), so one comparison serves both kinds and a v4 CIDR block also covers
// ::ffff:a.b.c.d.
using IPAddress = std::array<std::uint8_t, 16>;

// Parses s as an IP literal without brackets or zone: dotted decimal (four fields of at most three
// digits, no leading zeros) or IPv6 text (with "::" and an optional dotted IPv4 tail). Nothing
// when s is neither.
std::optional<IPAddress> parseIP(std::string_view s);

// Whether host (a URL's host without brackets) is written as an IP address rather than a host name:
// dotted decimal, or anything holding ":", which only an IPv6 literal does, with or without a zone
// after "%". Such a host is never a domain name, whatever its zone says, even when it does not
// parse as an address.
bool isAddressHost(std::string_view host);

// The address an address host names, its zone (from the first "%") left off; nothing for a host
// name or a literal that does not parse.
std::optional<IPAddress> hostIP(std::string_view host);

// Whether ip is a loopback address: 127.0.0.0/8 or ::1.
bool isLoopback(const IPAddress& ip);

// A network written "address/length".
struct CIDRBlock {
  IPAddress network;
  std::size_t bits;  // prefix length in the 128-bit form
};

// Parses s as "address/length", the length at most 32 for an IPv4 address and 128 for IPv6.
std::optional<CIDRBlock> parseCIDR(std::string_view s);

// Whether ip lies inside block.
bool contains(const CIDRBlock& block, const IPAddress& ip);

}  // namespace zol
