// The two settings a service command runs with, as the configuration file holds them and as the
// environment may override them.
#pragma once

#include <string>

namespace zol {

// The service's base URL and the API key: the configuration file's record (members base_url and
// api_key), and the effective settings chosen between it and the environment.
struct Settings {
  std::string baseURL;  // not normalized
  std::string apiKey;   // may be empty: a service command refuses to go on then
};

}  // namespace zol
