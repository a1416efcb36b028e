// The Windows side of paths: the rules are the pure functions of windows_rules.hpp, which every
// platform builds and tests; the configuration lies in %AppData%.
#include "platform/paths.hpp"

#include "platform/windows_rules.hpp"

namespace zol::platform {

Expected<std::string> userConfigDir(const EnvLookup& env) { return windowsConfigDir(env("AppData")); }

Expected<std::string> userConfigFile(const EnvLookup& env, std::string_view app, std::string_view name) {
  return windowsConfigFile(env("AppData"), app, name);
}

std::span<const std::string_view> userConfigDirVariables() {
  static constexpr std::string_view kNames[] = {"AppData"};
  return kNames;
}

std::string joinPath(std::string_view dir, std::string_view name) { return joinWindowsPath(dir, name); }

std::string cleanPath(std::string_view path) { return cleanWindowsPath(path); }

std::string parentDirectory(std::string_view path) { return windowsParentDirectory(path); }

std::string_view baseName(std::string_view path) { return windowsBaseName(path); }

bool isAbsolutePath(std::string_view path) { return isAbsoluteWindowsPath(path); }

}  // namespace zol::platform
