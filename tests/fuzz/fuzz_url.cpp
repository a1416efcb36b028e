// URL parsing, reference resolution and the exchange's redirect rules.
//
// Input: texts separated by line feeds (which no URL may hold). Every text that parses must come
// back equal from its own toString, from redacted() with only the password masked, and give a
// request target of printable ASCII. The first two, when both parse, are resolved as base and
// reference: the result parses back equal, keeps the base's scheme and host where the reference
// leaves them out, holds no dot segments, and resolves to itself again.
//
// Then one exchange runs through HttpClient: the first text behind "http(s)://u:PASSWORD@" as the
// request URL, each later text as the Location of a redirect, and a refused connection at the
// end. No message and no Referer may carry the password, every hop goes to an http or https URL
// with a host, and Authorization travels exactly as far as the carry rule, written out here from
// its wording, allows.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "http/http.hpp"
#include "http/url.hpp"
#include "text/text.hpp"

namespace {

using zol::URL;
using zol::fuzz::check;
using zol::fuzz::checkEqual;
using zol::fuzz::fail;

constexpr std::string_view kPassword = "Pw9SecretMark";

bool same(const URL& a, const URL& b) {
  return a.scheme == b.scheme && a.opaque == b.opaque && a.userinfo == b.userinfo && a.host == b.host &&
         a.port == b.port && a.hasAuthority == b.hasAuthority && a.path == b.path && a.query == b.query &&
         a.fragment == b.fragment;
}

bool hasAuthorityPart(const URL& u) { return u.hasAuthority || !u.host.empty() || u.userinfo; }

std::string describe(const URL& u) {
  return "scheme=" + u.scheme + " opaque=" + u.opaque + " userinfo=" + u.userinfo.value_or("(none)") +
         " host=" + u.host + " port=" + u.port + " authority=" + (u.hasAuthority ? "yes" : "no") +
         " path=" + u.path + " query=" + u.query.value_or("(none)") +
         " fragment=" + u.fragment.value_or("(none)");
}

void checkRoundTrip(const URL& u, std::string_view what) {
  const std::string text = u.toString();
  const zol::Expected<URL> again = zol::parseURL(text);
  if (!again.ok()) fail(std::string(what) + ": toString does not parse again", text + "  <- " + describe(u));
  if (!same(*again, u))
    fail(std::string(what) + ": toString parses to another URL", describe(u) + "  =>  " + describe(*again));
}

bool printableASCII(std::string_view s) {
  for (const char c : s) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

void checkParsed(const URL& u) {
  checkRoundTrip(u, "parsed");

  const std::string shown = u.redacted();
  const zol::Expected<URL> r = zol::parseURL(shown);
  check(r.ok(), "redacted form does not parse", shown);
  URL want = u;
  if (u.userinfo && u.userinfo->find(':') != std::string::npos) {
    want.userinfo = u.userinfo->substr(0, u.userinfo->find(':')) + ":***";
  }
  check(same(*r, want), "redacted form changes more than the password", shown);

  // Only a URL with a host is ever sent; an opaque one ("mailto:x") never is.
  if (u.opaque.empty()) {
    check(printableASCII(u.requestTarget()), "request target holds bytes a request line cannot carry",
          u.requestTarget());
    const std::string wire = u.wireURL();
    const zol::Expected<URL> w = zol::parseURL(wire);
    check(w.ok() && !w->userinfo && !w->fragment, "wire form does not parse, or keeps userinfo or fragment",
          wire);
  }
}

void checkResolved(const URL& base, const URL& ref) {
  const URL t = zol::resolveReference(base, ref);
  checkRoundTrip(t, "resolved");
  checkEqual(t.scheme, ref.scheme.empty() ? base.scheme : ref.scheme, "resolved scheme");
  const URL& authority = (ref.scheme.empty() && !hasAuthorityPart(ref)) ? base : ref;
  check(t.host == authority.host && t.port == authority.port && t.userinfo == authority.userinfo,
        "resolved host, port or userinfo come from the wrong side", describe(t));
  check(t.fragment == ref.fragment, "resolved fragment is not the reference's");
  // An empty reference keeps the base's path as it is; every other one has its dots removed.
  const bool refIsEmpty = ref.scheme.empty() && !hasAuthorityPart(ref) && ref.path.empty();
  if (!refIsEmpty && t.opaque.empty() && t.path.starts_with('/')) {
    // Without an authority, "/." keeps a path that starts with "//" from reading as one.
    const bool guarded = !hasAuthorityPart(t) && t.path.starts_with("/.//");
    for (const std::string& segment :
         zol::fuzz::split(std::string_view(t.path).substr(guarded ? 2 : 0), '/')) {
      check(segment != "." && segment != "..", "resolved path keeps a dot segment", t.path);
    }
  }
  if (!t.scheme.empty()) {
    // Resolving an absolute URL only removes its dot segments, which the first resolution did
    // already unless the reference was empty; once done, it is done.
    const URL again = zol::resolveReference(base, t);
    check(refIsEmpty || same(again, t), "resolving a resolved URL again changes it", describe(t));
    check(same(zol::resolveReference(t, again), again), "resolving is not idempotent", describe(again));
  }
}

// The texts with every copy of the password taken out, so that only the one put in on purpose
// can show up.
std::string withoutPassword(std::string s) {
  for (std::size_t at; (at = s.find(kPassword)) != std::string::npos;) s.erase(at, kPassword.size());
  return s;
}

struct Hop {
  URL url;
  zol::Headers headers;
};

// Answers each hop with a redirect to the next Location, then refuses the connection.
class ScriptedTransport final : public zol::Transport {
 public:
  ScriptedTransport(std::vector<std::string> locations, int status)
      : locations_(std::move(locations)), status_(status) {}

  zol::HopResult roundTrip(const zol::HopRequest& request) override {
    hops.push_back({request.url, request.headers});
    zol::HopResult r;
    if (next_ >= locations_.size()) {
      r.outcome = zol::HopResult::Outcome::failedRequest;
      r.cause = "connection refused";
      return r;
    }
    r.outcome = zol::HopResult::Outcome::answered;
    r.status = status_;
    r.headers.push_back({"Location", locations_[next_++]});
    return r;
  }

  std::vector<Hop> hops;

 private:
  std::vector<std::string> locations_;
  std::size_t next_ = 0;
  int status_;
};

// The carry rule's wording: the same host with its port, the same host name, or a subdomain of
// it; a host written as an address is no domain name and has none. Never from https to http.
bool isAddress(const std::string& host) {
  in_addr v4{};
  if (host.find('\0') != std::string::npos) return false;
  return host.find(':') != std::string::npos || inet_pton(AF_INET, host.c_str(), &v4) == 1;
}

bool mayCarry(const URL& first, const URL& previous, const URL& next) {
  if (previous.scheme == "https" && next.scheme == "http") return false;
  if (next.hostPort() == first.hostPort()) return true;
  const std::string parent = first.hostname();
  const std::string sub = next.hostname();
  if (sub == parent) return true;
  if (parent.empty() || isAddress(parent) || isAddress(sub) || sub.find('%') != std::string::npos)
    return false;
  return sub.ends_with("." + parent);
}

void checkExchange(const std::vector<std::string>& texts, bool https, int status) {
  const std::string url =
      std::string(https ? "https" : "http") + "://u:" + std::string(kPassword) + "@" + texts[0];
  ScriptedTransport transport(std::vector<std::string>(texts.begin() + 1, texts.end()), status);
  zol::HttpClient client(transport, zol::HttpLimits{}, zol::envFromMap({}));
  const zol::HttpRequest request{
      "GET", url, {{"Authorization", "Bearer key"}, {"Accept", "application/json"}}, std::nullopt, {}};
  const zol::Expected<zol::HttpResponse> got = client.send(request, 1000);
  // An empty Location ends the exchange with the redirect as its answer.
  if (!got.ok()) {
    check(got.error().message.find(kPassword) == std::string::npos, "a message shows the password",
          got.error().message);
  }

  bool dropped = false;
  for (std::size_t i = 0; i < transport.hops.size(); ++i) {
    const Hop& hop = transport.hops[i];
    check((hop.url.scheme == "http" || hop.url.scheme == "https") && !hop.url.host.empty(),
          "a hop goes to a URL that is not http or https with a host", hop.url.toString());
    const std::string* referer = zol::findHeader(hop.headers, "Referer");
    if (referer != nullptr) {
      check(referer->find(kPassword) == std::string::npos, "a Referer carries the password", *referer);
    }
    if (i > 0) {
      const URL& previous = transport.hops[i - 1].url;
      if (!mayCarry(transport.hops[0].url, previous, hop.url)) dropped = true;
      const bool downgrade = previous.scheme == "https" && hop.url.scheme == "http";
      check((referer == nullptr) == downgrade, "Referer present after a downgrade, or missing without one",
            hop.url.toString());
    }
    const bool carried = zol::findHeader(hop.headers, "Authorization") != nullptr;
    if (carried != !dropped) {
      fail(carried ? "Authorization carried where the rule drops it"
                   : "Authorization dropped where the rule keeps it",
           transport.hops[0].url.toString() + " -> " + hop.url.toString());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::string> texts = zol::fuzz::split(in, '\n');
  if (texts.size() > 12) return 0;

  std::vector<std::optional<URL>> parsed;
  for (const std::string& text : texts) {
    zol::Expected<URL> u = zol::parseURL(text);
    if (u.ok()) {
      checkParsed(*u);
      parsed.emplace_back(std::move(*u));
    } else {
      check(!u.error().message.empty() && u.error().message.find('\n') == std::string::npos,
            "a parse failure without a one-line reason", text);
      parsed.emplace_back();
    }
  }
  if (parsed.size() >= 2 && parsed[0] && parsed[1]) checkResolved(*parsed[0], *parsed[1]);

  std::vector<std::string> clean;
  for (const std::string& text : texts) clean.push_back(withoutPassword(text));
  static constexpr int kStatuses[] = {301, 302, 303, 307, 308};
  checkExchange(clean, (mode & 1) != 0, kStatuses[(mode >> 1) % 5]);
  return 0;
}
