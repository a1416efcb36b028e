// The Windows side of paths: "\" separates ("/" too), a path may start with a drive ("C:") or a
// UNC share ("\\host\share"), and the configuration lies in %AppData%.
#include "platform/paths.hpp"

#include <algorithm>

#include "platform/windows_rules.hpp"
#include "text/ascii.hpp"

namespace zol::platform {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The length of the part of path that no parent can be taken from: a drive with or without its
// root ("C:", "C:\"), a UNC share and the separator after it ("\\host\share\"), a device path's
// prefix ("\\?\", "\\.\") with the element after it, or a lone root ("\").
std::size_t rootLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && isAlphaASCII(path[0])) {
    return path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
  }
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    // "\\host\share", or "\\?\C:" and "\\.\pipe": two elements after the leading pair.
    std::size_t i = 2;
    for (int element = 0; element < 2; ++element) {
      while (i < path.size() && !isSeparator(path[i])) ++i;
      if (element == 0 && i < path.size()) ++i;
    }
    if (i < path.size()) ++i;
    return i;
  }
  return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

std::string_view stripTrailingSeparators(std::string_view path) {
  const std::size_t root = rootLength(path);
  while (path.size() > root && isSeparator(path.back())) path.remove_suffix(1);
  return path;
}

}  // namespace

Expected<std::string> userConfigDir(const EnvLookup& env) { return windowsConfigDir(env("AppData")); }

std::span<const std::string_view> userConfigDirVariables() {
  static constexpr std::string_view kNames[] = {"AppData"};
  return kNames;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  // After "C:\" or "\\host\share\" a further separator would double; after a bare "C:" one is
  // needed, or the name would lie in the drive's current directory. A dir of separators only
  // takes the rule's join: "\\" and the name would read as a network path to a host of that name.
  const bool onlySeparators = std::all_of(dir.begin(), dir.end(), isSeparator);
  if (!dir.empty() && isSeparator(dir.back()) && !onlySeparators) return std::string(dir) + std::string(name);
  return joinWindowsPath(dir, name);
}

std::string cleanPath(std::string_view path) { return cleanWindowsPath(path); }

std::string parentDirectory(std::string_view path) {
  path = stripTrailingSeparators(path);
  const std::size_t root = rootLength(path);
  std::size_t cut = path.size();
  while (cut > root && !isSeparator(path[cut - 1])) --cut;
  if (cut == 0) return ".";
  // The root is its own parent; elsewhere the separator before the last element goes too.
  return std::string(stripTrailingSeparators(path.substr(0, cut)));
}

std::string_view baseName(std::string_view path) {
  path = stripTrailingSeparators(path);
  const std::size_t root = rootLength(path);
  std::size_t start = path.size();
  while (start > root && !isSeparator(path[start - 1])) --start;
  return path.substr(start);
}

bool isAbsolutePath(std::string_view path) {
  // A drive with its root, a UNC or device path, or a root on the current drive: none of them
  // depends on the current directory.
  if (path.size() >= 3 && path[1] == ':' && isAlphaASCII(path[0]) && isSeparator(path[2])) return true;
  return !path.empty() && isSeparator(path[0]);
}

}  // namespace zol::platform
