// The configuration file: where it lies, how it is loaded and saved, and how the effective
// settings are chosen between it and the environment.
#pragma once

#include <string>
#include <string_view>

#include "base/env.hpp"
#include "base/error.hpp"
#include "config/settings.hpp"

namespace zol {

// The service's public origin, used when no base URL is configured.
inline constexpr std::string_view defaultBaseURL = "https://api.zol.dev";

// The configuration file's path: <per-user config dir>/zol/config.json, normalized lexically so
// that error messages show a tidy path. Reads only env.
Expected<std::string> configPath(const EnvLookup& env);

// Loads the configuration file with defaults; a missing file (or directory) gives the defaults.
Expected<Settings> loadConfig(const EnvLookup& env);

// Stores settings in the configuration file located through env, in the file's one written form:
// the members base_url and api_key in that order, two-space indent, a final line feed. Missing
// directories above the file are created with the bits 0700, and the file is replaced as a whole
// (see replaceFile) with the bits 0600. Fails with configPath's error or a "mkdir", "open",
// "write", "close" or "chmod" file-system error.
Status saveConfig(const EnvLookup& env, const Settings& settings);

// Trims text, falls back to defaultBaseURL when empty, then removes every trailing "/".
std::string normalizeBaseURL(std::string_view text);

// Chooses each setting from ZOL_API_KEY / ZOL_BASE_URL (trimmed, when not empty) or the file's,
// as loadConfig gave them.
Settings effectiveSettings(const Settings& loaded, const EnvLookup& env);

}  // namespace zol
