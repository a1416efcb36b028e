#include "http/url.hpp"

#include <cstddef>

#include "text/ascii.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

constexpr auto npos = std::string_view::npos;

// ASCII bytes a host may hold as they are. Sub-delimiters and a few more are let through to
// stay as lenient as mainstream clients; bytes from 0x80 up (UTF-8 names) are always allowed.
bool isHostByte(unsigned char c) {
  if (c >= 0x80) return true;
  char ch = static_cast<char>(c);
  if (isAlphaASCII(ch) || isDigitASCII(ch)) return true;
  return std::string_view("-._~!$&'()*+,;=:[]<>\"").find(ch) != npos;
}

enum class EscapeMode {
  plain,  // path, userinfo, fragment: only the escapes themselves are checked
  host,   // host: characters checked too; escapes only for non-ASCII bytes (and %25)
  zone,   // IPv6 zone after "%25": any escape of a byte a host may hold, or of a space
};

Error escapeError(std::string_view s, std::size_t at) {
  return Error{"invalid URL escape " + quote(s.substr(at, 3))};
}

Status checkEscapes(std::string_view s, EscapeMode mode) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return escapeError(s, i);
      const std::string_view triple = s.substr(i, 3);
      const int value = hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]);
      if (mode == EscapeMode::host && value < 0x80 && triple != "%25") return escapeError(s, i);
      if (mode == EscapeMode::zone && triple != "%25" && value != ' ' &&
          (value >= 0x80 || !isHostByte(static_cast<unsigned char>(value)))) {
        return escapeError(s, i);
      }
      i += 2;
    } else if (mode != EscapeMode::plain && !isHostByte(static_cast<unsigned char>(c))) {
      return Error{"invalid character " + quote(s.substr(i, 1)) + " in host name"};
    }
  }
  return {};
}

// An empty text, or ":" followed by digits only.
bool isOptionalPort(std::string_view colonPort) {
  if (colonPort.empty()) return true;
  if (colonPort[0] != ':') return false;
  for (char c : colonPort.substr(1)) {
    if (!isDigitASCII(c)) return false;
  }
  return true;
}

Error invalidPort(std::string_view colonPort) {
  return Error{"invalid port " + quote(colonPort) + " after host"};
}

// Splits host[:port] into u.host and u.port after checking both.
Status parseHost(std::string_view text, URL& u) {
  std::string_view host = text;
  std::string_view colonPort;
  if (text.starts_with('[')) {
    const std::size_t close = text.rfind(']');
    if (close == npos) return Error{"missing ']' in host"};
    host = text.substr(0, close + 1);
    colonPort = text.substr(close + 1);
    if (!isOptionalPort(colonPort)) return invalidPort(colonPort);
    // RFC 6874: "%25" starts a zone identifier, which may escape more than the address may.
    if (const std::size_t zone = host.find("%25"); zone != npos) {
      ZOL_TRY(checkEscapes(host.substr(0, zone), EscapeMode::host));
      ZOL_TRY(checkEscapes(host.substr(zone, close - zone), EscapeMode::zone));
      ZOL_TRY(checkEscapes(host.substr(close), EscapeMode::host));
    } else {
      ZOL_TRY(checkEscapes(host, EscapeMode::host));
    }
  } else {
    if (const std::size_t colon = text.rfind(':'); colon != npos) {
      host = text.substr(0, colon);
      colonPort = text.substr(colon);
      if (!isOptionalPort(colonPort)) return invalidPort(colonPort);
    }
    // Only an IPv6 literal, in brackets, may hold a colon: "a:b:80" would read back as host "a"
    // and port "b:80"... or not at all, once written out again.
    if (host.find(':') != npos) return Error{"invalid character \":\" in host name"};
    ZOL_TRY(checkEscapes(host, EscapeMode::host));
  }
  u.host = std::string(host);
  u.port = colonPort.empty() ? std::string() : std::string(colonPort.substr(1));
  return {};
}

bool isUserinfoByte(char c) {
  return isAlphaASCII(c) || isDigitASCII(c) || std::string_view("-._:~!$&'()*+,;=%@").find(c) != npos;
}

Status parseAuthority(std::string_view authority, URL& u) {
  // The last "@" ends the userinfo, so an unescaped "@" in a password does not move the host.
  const std::size_t at = authority.rfind('@');
  ZOL_TRY(parseHost(at == npos ? authority : authority.substr(at + 1), u));
  if (at == npos) return {};
  const std::string_view userinfo = authority.substr(0, at);
  for (char c : userinfo) {
    if (!isUserinfoByte(c)) return Error{"invalid userinfo"};
  }
  ZOL_TRY(checkEscapes(userinfo, EscapeMode::plain));
  u.userinfo = std::string(userinfo);
  return {};
}

// The scheme, if text starts with one: a letter, then letters, digits, "+", "-" or ".", then ":".
// A text that breaks this shape before any ":" has no scheme and is a relative reference.
Expected<std::optional<std::string_view>> leadingScheme(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (isAlphaASCII(c)) continue;
    if (isDigitASCII(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::optional<std::string_view>{};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error{"missing protocol scheme"};
      return std::optional<std::string_view>{text.substr(0, i)};
    }
    return std::optional<std::string_view>{};
  }
  return std::optional<std::string_view>{};
}

bool hasAuthorityPart(const URL& u) { return u.hasAuthority || !u.host.empty() || u.userinfo; }

enum class UserForm { asWritten, redacted, omitted };

// Bytes a request line cannot carry as they are: spaces, bytes from 0x80 up and the ASCII
// characters no URL may hold raw. Parsing kept them as written; on the wire they go out
// percent-escaped (upper-case hex, as zol's own encodings write), and everything else, existing
// escapes included, goes out untouched.
void appendForWire(std::string& out, std::string_view part) {
  for (char c : part) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F || std::string_view("\"<>\\^`{|}").find(c) != npos) {
      out.push_back('%');
      appendHex(out, b, 2, HexCase::upper);
    } else {
      out.push_back(c);
    }
  }
}

std::string compose(const URL& u, UserForm userForm, bool withFragment) {
  std::string out;
  if (!u.scheme.empty()) {
    out += u.scheme;
    out += ':';
  }
  if (!u.opaque.empty()) {
    out += u.opaque;
  } else {
    const bool authority = hasAuthorityPart(u);
    if (authority) {
      out += "//";
      if (u.userinfo && userForm != UserForm::omitted) {
        const std::string& info = *u.userinfo;
        const std::size_t colon = info.find(':');
        if (userForm == UserForm::redacted && colon != std::string::npos) {
          out.append(info, 0, colon);
          out += ":***";
        } else {
          out += info;
        }
        out += '@';
      }
      out += u.hostPort();
      // A reference without a scheme that starts with "///" is read as a path; an empty
      // authority before a path keeps its place with an empty port instead ("//:/x").
      if (u.scheme.empty() && u.host.empty() && u.port.empty() && out == "//" && u.path.starts_with('/')) {
        out += ':';
      }
    }
    if (authority && !u.path.empty() && u.path[0] != '/') {
      out += '/';
    } else if (out.empty()) {
      // A relative path whose first segment holds a colon would read back as a scheme.
      const std::string_view first = std::string_view(u.path).substr(0, u.path.find('/'));
      if (first.find(':') != npos) out += "./";
    }
    if (userForm == UserForm::omitted) {
      appendForWire(out, u.path);
    } else {
      out += u.path;
    }
  }
  if (u.query) {
    out += '?';
    if (userForm == UserForm::omitted) {
      appendForWire(out, *u.query);
    } else {
      out += *u.query;
    }
  }
  if (withFragment && u.fragment) {
    out += '#';
    out += *u.fragment;
  }
  return out;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  auto dropLastSegment = [&out] {
    const std::size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      dropLastSegment();
    } else if (in == "/..") {
      in = "/";
      dropLastSegment();
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const std::size_t end = in.find('/', 1);
      const std::size_t n = end == npos ? in.size() : end;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  return out;
}

// Gives a resolved URL the parts its own text parses to, so that resolving and writing out
// never change what a URL means. Without an authority:
// - a path that starts with "//" would read back as one (removing dot segments gives "//x" for
//   "h:/a/..//x"): "/." in front keeps the path and its meaning, as RFC 3986 section 5.2.4
//   suggests;
// - a scheme followed by a path without a leading "/" ("h:x", from a base with no path) reads
//   back as an opaque URL, so it becomes one;
// - a relative path whose first segment holds a colon would read back as a scheme: "./" in
//   front, as RFC 3986 section 4.2 asks.
void settleForm(URL& u) {
  if (hasAuthorityPart(u) || !u.opaque.empty()) return;
  if (u.path.starts_with("//")) {
    u.path.insert(0, "/.");
  } else if (!u.scheme.empty() && !u.path.empty() && u.path[0] != '/') {
    u.opaque = std::move(u.path);
    u.path.clear();
  } else if (u.scheme.empty() && u.path.substr(0, u.path.find('/')).find(':') != std::string::npos) {
    u.path.insert(0, "./");
  }
}

// RFC 3986 section 5.2.3.
std::string mergePaths(const URL& base, const std::string& refPath) {
  if (hasAuthorityPart(base) && base.path.empty()) return "/" + refPath;
  const std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return refPath;
  return base.path.substr(0, slash + 1) + refPath;
}

}  // namespace

std::string URL::hostPort() const { return port.empty() ? host : host + ":" + port; }

std::string URL::hostname() const {
  std::string_view h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return lowerASCII(h);
}

std::string URL::toString() const { return compose(*this, UserForm::asWritten, true); }

std::string URL::redacted() const { return compose(*this, UserForm::redacted, true); }

std::string URL::wireURL() const { return compose(*this, UserForm::omitted, false); }

std::string URL::requestTarget() const {
  std::string out;
  if (!opaque.empty()) {
    out = opaque.starts_with("//") ? scheme + ":" + opaque : opaque;
  } else if (path.empty()) {
    out = "/";
  } else {
    appendForWire(out, path);
  }
  if (query) {
    out += '?';
    appendForWire(out, *query);
  }
  return out;
}

Expected<URL> parseURL(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return Error{"invalid control character in URL"};
  }
  URL u;
  std::string_view rest = text;
  std::optional<std::string_view> fragment;
  if (const std::size_t hash = rest.find('#'); hash != npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }

  ZOL_TRY_ASSIGN(const std::optional<std::string_view> scheme, leadingScheme(rest));
  if (scheme) {
    u.scheme = lowerASCII(*scheme);
    rest.remove_prefix(scheme->size() + 1);
  }

  if (const std::size_t question = rest.find('?'); question != npos) {
    u.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  if (!rest.starts_with('/')) {
    if (!u.scheme.empty()) {
      // "scheme:rest" without a slash (mailto:, urn:) is opaque; its text is not looked into.
      u.opaque = std::string(rest);
      rest = {};
    } else if (rest.substr(0, rest.find('/')).find(':') != npos) {
      // Such a reference would read as a scheme; RFC 3986 requires "./" in front of it.
      return Error{"first path segment in URL cannot contain colon"};
    }
  }

  // A reference starting with "///" and no scheme is taken as a path, as mainstream clients do,
  // rather than as an empty authority.
  if (rest.starts_with("//") && (!u.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    ZOL_TRY(parseAuthority(authority, u));
    u.hasAuthority = true;
  }

  ZOL_TRY(checkEscapes(rest, EscapeMode::plain));
  u.path = std::string(rest);

  if (fragment) {
    ZOL_TRY(checkEscapes(*fragment, EscapeMode::plain));
    u.fragment = std::string(*fragment);
  }
  return u;
}

// RFC 3986 section 5.2.2. The fragment always comes from ref: a base's fragment never travels
// to the target.
URL resolveReference(const URL& base, const URL& ref) {
  URL t;
  if (!ref.scheme.empty()) {
    t = ref;
    t.path = removeDotSegments(ref.path);
    settleForm(t);
    return t;
  }
  t.scheme = base.scheme;
  if (hasAuthorityPart(ref)) {
    t.userinfo = ref.userinfo;
    t.host = ref.host;
    t.port = ref.port;
    t.hasAuthority = true;
    t.path = removeDotSegments(ref.path);
    t.query = ref.query;
  } else {
    t.userinfo = base.userinfo;
    t.host = base.host;
    t.port = base.port;
    t.hasAuthority = base.hasAuthority;
    if (ref.path.empty()) {
      t.opaque = base.opaque;
      t.path = base.path;
      t.query = ref.query ? ref.query : base.query;
    } else {
      t.path = removeDotSegments(ref.path.starts_with('/') ? ref.path : mergePaths(base, ref.path));
      t.query = ref.query;
    }
  }
  t.fragment = ref.fragment;
  settleForm(t);
  return t;
}

}  // namespace zol
