// The POSIX side of paths: "/" separates, and the configuration lies where the XDG rules say.
#include "platform/paths.hpp"

#include <optional>
#include <vector>

namespace zol::platform {
namespace {

// The loop stops at one character, so "//" becomes "/" and the root never turns into an empty
// path.
std::string_view stripTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

Expected<std::string> userConfigDir(const EnvLookup& env) {
  // A relative $XDG_CONFIG_HOME is to be ignored, as the XDG base directory rules say.
  std::optional<std::string> xdg = env("XDG_CONFIG_HOME");
  // An unset, empty or relative value falls through to HOME. An absolute one is returned as it
  // stands, not cleaned.
  if (xdg && !xdg->empty() && xdg->front() == '/') return *xdg;
  std::optional<std::string> home = env("HOME");
  if (home && !home->empty()) return *home + "/.config";
  return Error{"neither $XDG_CONFIG_HOME nor $HOME are defined"};
}

Expected<std::string> userConfigFile(const EnvLookup& env, std::string_view app, std::string_view name) {
  ZOL_TRY_ASSIGN(const std::string dir, userConfigDir(env));
  // Cleaning comes last because userConfigDir may return doubled slashes: a HOME of "/home/u/"
  // gives "/home/u//.config".
  return cleanPath(joinPath(joinPath(dir, app), name));
}

std::span<const std::string_view> userConfigDirVariables() {
  // Static, because the returned span points into this array after the call ends.
  static constexpr std::string_view kNames[] = {"XDG_CONFIG_HOME", "HOME"};
  return kNames;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // Only a dir of exactly "/" goes without the added separator; "a/" and "b" give "a//b".
  if (out != "/") out.push_back('/');
  out.append(name);
  return out;
}

// Works on the text alone and never asks the file system, so symbolic links are not followed.
std::string cleanPath(std::string_view path) {
  bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> elements;
  std::size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(pos, end - pos);
    pos = end;
    // A trailing slash leaves an empty element on the last round.
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // ".." cancels the element before it. With nothing to cancel, a rooted path drops it and a
      // relative one keeps it: "/../a" gives "/a", "a/../../b" gives "../b".
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(elements[i]);
  }
  // A relative path that cancels out, such as "a/..", becomes ".".
  return out.empty() ? "." : out;
}

std::string parentDirectory(std::string_view path) {
  path = stripTrailingSlashes(path);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the substring so that "/a" yields "/"; for "/a//b" the strip then leaves
  // "/a".
  return std::string(stripTrailingSlashes(path.substr(0, slash + 1)));
}

std::string_view baseName(std::string_view path) {
  path = stripTrailingSlashes(path);
  // For "/" nothing remains after the slash, so the result is empty. The view points into the
  // caller's text.
  if (std::size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path;
}

bool isAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace zol::platform
