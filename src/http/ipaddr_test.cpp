#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/ipaddr.hpp"
#include "text/ascii.hpp"

namespace zol {
namespace {

// The 16 bytes as 32 hex digits, so that expected addresses read at a glance.
std::string hex(const IPAddress& ip) {
  std::string out;
  for (std::uint8_t b : ip) appendHex(out, b, 2);
  return out;
}

constexpr const char* kMapped = "00000000000000000000ffff";  // the prefix of an IPv4 address

TEST(IPAddress, ParsesBothKindsIntoOneForm) {
  struct Case {
    std::string in;
    std::optional<std::string> want;  // hex of the 16 bytes; nothing when refused
  };
  const std::vector<Case> cases = {
      {"10.1.2.3", std::string(kMapped) + "0a010203"},
      {"255.255.255.255", std::string(kMapped) + "ffffffff"},
      {"0.0.0.0", std::string(kMapped) + "00000000"},
      {"::ffff:10.1.2.3", std::string(kMapped) + "0a010203"},
      {"::1", "00000000000000000000000000000001"},
      {"::", "00000000000000000000000000000000"},
      {"1::", "00010000000000000000000000000000"},
      {"2001:DB8:0:0::1", "20010db8000000000000000000000001"},
      {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
      {"1:2:3:4:5:6:1.2.3.4", "00010002000300040005000601020304"},
      {"::1.2.3.4", "00000000000000000000000001020304"},
      // Refused: leading zeros, short or long forms, stray characters, zones and brackets.
      {"010.1.2.3", std::nullopt},
      {"10.1.2", std::nullopt},
      {"10.1.2.3.4", std::nullopt},
      {"256.1.2.3", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {"", std::nullopt},
      {"example.com", std::nullopt},
      {"1:2:3:4:5:6:7", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"1::2::3", std::nullopt},
      {"1:2:3:4::5:6:7:8", std::nullopt},
      {"12345::", std::nullopt},
      {"1:", std::nullopt},
      {"1:2:3:4:5:1.2.3.4", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"[::1]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const std::optional<IPAddress> got = parseIP(c.in);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(hex(*got), *c.want);
    }
  }
}

TEST(IPAddress, LoopbackIs127Slash8AndColonColonOne) {
  for (const char* in : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.1"}) {
    SCOPED_TRACE(in);
    EXPECT_TRUE(isLoopback(*parseIP(in)));
  }
  for (const char* in : {"128.0.0.1", "10.0.0.1", "::", "::2", "1::1", "::127.0.0.1"}) {
    SCOPED_TRACE(in);
    EXPECT_FALSE(isLoopback(*parseIP(in)));
  }
}

TEST(CIDRBlock, ParsesAndContains) {
  struct Case {
    const char* block;
    const char* address;
    bool inside;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"10.0.0.0/8", "::ffff:10.9.9.9", true},  // the mapped form of the same address
      {"192.168.1.128/25", "192.168.1.200", true},
      {"192.168.1.128/25", "192.168.1.127", false},
      {"0.0.0.0/0", "1.2.3.4", true},
      {"0.0.0.0/0", "::1", false},  // a v4 block covers v4 addresses only
      {"::/0", "1.2.3.4", true},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/33", "2001:db8:8000::", false},
      {"1.2.3.4/32", "1.2.3.4", true},
      {"1.2.3.4/32", "1.2.3.5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.block) + " " + c.address);
    const auto block = parseCIDR(c.block);
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(contains(*block, *parseIP(c.address)), c.inside);
  }
  for (const char* bad : {"10.0.0.0", "10.0.0.0/", "10.0.0.0/33", "::/129", "10.0.0.0/x", "10.0.0.0/0008",
                          "example.com/8", "/8"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parseCIDR(bad).has_value());
  }
}

TEST(IPAddress, HostsThatAreAddresses) {
  // A URL host (brackets removed) that is written as an address, with the address it names once
  // any IPv6 zone is left off.
  const struct {
    const char* host;
    bool address;
    const char* ip;  // nullptr: names no address
  } cases[] = {
      {"example.com", false, nullptr},
      {"10.1.2.3", true, "10.1.2.3"},
      {"::1", true, "::1"},
      {"::1%25lo", true, "::1"},
      {"1000::%25.example.com", true, "1000::"},
      {"fe80::1%eth0", true, "fe80::1"},
      {"zz::%25x", true, nullptr},  // an unreadable literal is still no host name
      {"5.1.2.3.4", false, nullptr},
      {"ex%25ample.com", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(isAddressHost(c.host), c.address);
    const auto ip = hostIP(c.host);
    EXPECT_EQ(ip.has_value(), c.ip != nullptr);
    if (ip && c.ip != nullptr) {
      EXPECT_EQ(*ip, *parseIP(c.ip));
    }
  }
}

}  // namespace
}  // namespace zol
