// URLs as the HTTP client sees them: parsing, reference resolution and the forms shown in
// messages. Pure: no I/O, no libcurl.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zol {

// A parsed URL. Every part keeps its bytes as written (no decoding, no re-escaping), except the
// scheme, which is lower-cased.
struct URL {
  std::string scheme;                   // "http", "https", ... ; empty for a relative reference
  std::string opaque;                   // for "scheme:opaque" forms without "//"
  std::optional<std::string> userinfo;  // between "//" and "@", never sent
  std::string host;                     // host as written, IPv6 literals with their brackets
  std::string port;                     // digits after the host's ":", empty when none
  bool hasAuthority = false;            // whether "//" introduced an authority
  std::string path;                     // escaped path as written
  std::optional<std::string> query;     // after "?", without it
  std::optional<std::string> fragment;  // after "#", without it; never sent

  // host and ":port" when a port was written.
  std::string hostPort() const;
  // The host without IPv6 brackets and without port, lower-cased.
  std::string hostname() const;
  // The full URL text; userinfo included as written.
  std::string toString() const;
  // The URL text with a password in the userinfo shown as "***" ("user:***@"); for messages.
  std::string redacted() const;
  // scheme://hostport path ?query: what goes on the wire, without userinfo and fragment, and
  // with bytes a request line cannot carry raw (spaces, 0x80 and up, " < > \ ^ ` { | }) as %XX.
  std::string wireURL() const;
  // The path and query as sent in the request line ("/" when the path is empty), escaped as in
  // wireURL.
  std::string requestTarget() const;
};

// Parses an absolute URL or a relative reference. The error message is the reason alone, such
// as "invalid control character in URL" or "missing protocol scheme". The query is taken as
// written; escapes in userinfo, host, path and fragment must be well formed.
Expected<URL> parseURL(std::string_view text);

// Resolves reference ref against base (RFC 3986, with dot segments removed); the fragment is
// always ref's.
URL resolveReference(const URL& base, const URL& ref);

}  // namespace zol
