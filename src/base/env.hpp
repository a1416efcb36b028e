// Access to environment variables, handed down from main so everything below is testable.
//
// The variables zol reads, and the room that reads each (a packaging test holds this list against
// the sources and the manual page):
//   ZOL_API_KEY, ZOL_BASE_URL        the settings, over the file's (config/config.cpp)
//   XDG_CONFIG_HOME, HOME            the configuration directory on POSIX (platform/posix/paths.cpp)
//   AppData                          the configuration directory on Windows (platform/windows/paths.cpp)
//   HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy, NO_PROXY, no_proxy, REQUEST_METHOD
//                                    the proxy of a request (http/proxy.cpp)
//   SSL_CERT_FILE, SSL_CERT_DIR      the trusted root certificates (http/curl.cpp)
// run (main/run.cpp) judges each of them with an EnvCheck before the step that reads it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zol {

// Looks up an environment variable by name; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Refuses, by name, a variable that is set but whose value cannot be read (on Windows, UTF-16
// that no UTF-8 text can carry); succeeds for every other name. A lookup of such a variable finds
// nothing, so whoever reads one checks it here first.
using EnvCheck = std::function<Status(std::string_view name)>;

// An EnvLookup over a fixed map, for tests.
inline EnvLookup envFromMap(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace zol
