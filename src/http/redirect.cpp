#include "http/redirect.hpp"

#include "http/ipaddr.hpp"

namespace zol {
namespace {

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
  // An IP address is no domain name: it has no subdomains and is a subdomain of nothing, an IPv6
  // literal whatever its zone says ("[::1%25.example.com]").
  if (parent.empty() || isAddressHost(parent) || isAddressHost(sub) || sub.find('%') != std::string::npos) {
    return false;
  }
  return sub.size() > parent.size() && sub.ends_with(parent) && sub[sub.size() - parent.size() - 1] == '.';
}

std::optional<std::string> refererFor(const URL& previous, const URL& next) {
  if (downgradesToHTTP(previous, next)) return std::nullopt;
  return previous.wireURL();
}

}  // namespace zol
