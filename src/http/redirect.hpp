// The rules the HTTP client follows between hops: which redirects to follow and how, and which
// headers go along to the next hop. Pure: no I/O, no libcurl.
#pragma once

#include <optional>
#include <string>

#include "http/url.hpp"

namespace zol {

// How an answer with the given status (and Location presence) continues the exchange.
enum class RedirectKind {
  none,      // a final answer
  dropBody,  // 301, 302, 303: POST and PUT become GET without a body
  keepBody,  // 307, 308: same method, same body
};

// Whether status (with a Location header present or not) is followed, and how.
RedirectKind redirectKind(int status, bool hasLocation);

// Whether the Authorization header may travel on the hop from previous to next, the exchange
// having started at first. The caller keeps it dropped once this has said no.
// Same host and port byte for byte, the same host name, or a subdomain of it; never from https
// to http, so the key is not sent in clear text because a server redirected there.
bool keepsAuthorization(const URL& first, const URL& previous, const URL& next);

// The Referer a follow-up request carries after previous (its URL without userinfo and
// fragment), or nothing (https to http).
std::optional<std::string> refererFor(const URL& previous, const URL& next);

}  // namespace zol
