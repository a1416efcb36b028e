// How paths are written on this system: where the per-user configuration lies, how elements are
// joined, normalized and taken apart. Paths are UTF-8 texts; nothing here touches the disk.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/env.hpp"
#include "base/error.hpp"

namespace zol::platform {

// The per-user configuration directory, read from env only. POSIX follows the XDG rules: an
// absolute $XDG_CONFIG_HOME, else $HOME/.config, else the error "neither $XDG_CONFIG_HOME nor
// $HOME are defined". Windows takes %AppData%, failing with "%AppData% is not defined".
Expected<std::string> userConfigDir(const EnvLookup& env);

// The file name in the folder app of the per-user configuration directory, normalized lexically
// so that error messages show a tidy path; fails as userConfigDir does.
Expected<std::string> userConfigFile(const EnvLookup& env, std::string_view app, std::string_view name);

// The names of the environment variables userConfigDir reads.
std::span<const std::string_view> userConfigDirVariables();

// dir and name joined by the system's separator ("/", or "\" on Windows), which is not doubled
// after a root; nothing is normalized.
std::string joinPath(std::string_view dir, std::string_view name);

// path normalized lexically, so that error messages show a tidy path: runs of separators
// collapse, "." elements go and ".." removes the element before it (never the root). An empty
// result is ".".
std::string cleanPath(std::string_view path);

// path without its last element ("/a/b/c" gives "/a/b", "/c" gives "/", "c" gives ".").
std::string parentDirectory(std::string_view path);

// The last element of path, separators at its end ignored ("/a/b/" gives "b").
std::string_view baseName(std::string_view path);

// Whether path is absolute, so that it does not depend on the directory it is read from.
bool isAbsolutePath(std::string_view path);

}  // namespace zol::platform
