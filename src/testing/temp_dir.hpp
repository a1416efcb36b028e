// A fresh directory for one test, on either platform, and the environment that makes it the
// per-user configuration directory there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "base/env.hpp"

namespace zol::testing {

// The separator the configuration's paths are written with on this platform.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// dir and name joined the way the configuration's paths are.
inline std::string joinNative(std::string dir, std::string_view name) {
  dir.push_back(kPathSeparator);
  dir.append(name);
  return dir;
}

// The std::filesystem path of a UTF-8 path. On Windows a path made from a plain std::string is
// read in the ANSI code page, which would name another file than zol's wide calls open.
inline std::filesystem::path fsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// path as UTF-8, the form zol's paths take.
inline std::string utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Creates a new directory, only for its owner where modes exist, in the system's temporary
// directory; its name starts with prefix (UTF-8), and its path comes back in UTF-8. Empty (and a test
// failure) when none can be made.
inline std::string makeTempDir(std::string_view prefix) {
  namespace fs = std::filesystem;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path path =
        fs::temp_directory_path() / fsPath(std::string(prefix) + "-" + std::to_string(random()));
    std::error_code ec;
    if (fs::create_directory(path, ec)) {
      fs::permissions(path, fs::perms::owner_all, ec);
      return utf8Path(path);
    }
  }
  ADD_FAILURE() << "no temporary directory could be made";
  return {};
}

// An environment in which root is the per-user configuration directory ($XDG_CONFIG_HOME on
// POSIX, %AppData% on Windows), with further variables.
inline EnvLookup configEnv(const std::string& root,
                           std::map<std::string, std::string, std::less<>> more = {}) {
  more["XDG_CONFIG_HOME"] = root;
  more["AppData"] = root;
  return envFromMap(std::move(more));
}

}  // namespace zol::testing
