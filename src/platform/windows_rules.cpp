#include "platform/windows_rules.hpp"

#include "text/ascii.hpp"
#include "text/text.hpp"

namespace zol::platform {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The length of the volume at the start of path: "C:" or a UNC share "\\host\share".
std::size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && isAlphaASCII(path[0])) return 2;
  if (path.size() < 3 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2])) return 0;
  std::size_t i = 2;
  while (i < path.size() && !isSeparator(path[i])) ++i;  // host
  if (i >= path.size()) return 0;
  std::size_t shareStart = i + 1;
  while (shareStart < path.size() && isSeparator(path[shareStart])) ++shareStart;
  std::size_t j = shareStart;
  while (j < path.size() && !isSeparator(path[j])) ++j;  // share
  return j > shareStart ? j : 0;
}

}  // namespace

std::string cleanWindowsPath(std::string_view path) {
  std::size_t volLen = volumeLength(path);
  std::string volume;
  // The volume keeps its text; only its separators take the backslash form, and runs inside a
  // UNC prefix after the leading pair collapse like everywhere else.
  for (std::size_t i = 0; i < volLen; ++i) {
    char c = isSeparator(path[i]) ? '\\' : path[i];
    if (c == '\\' && i >= 2 && volume.back() == '\\') continue;
    volume.push_back(c);
  }
  std::string_view rest = path.substr(volLen);
  bool rooted = !rest.empty() && isSeparator(rest.front());

  std::vector<std::string_view> elements;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && isSeparator(rest[pos])) ++pos;
    std::size_t end = pos;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    std::string_view element = rest.substr(pos, end - pos);
    pos = end;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted && volume.empty()) {
        // A relative path cannot climb above its start lexically; the ".." has to stay.
        elements.push_back(element);
      }
      continue;
    }
    elements.push_back(element);
  }

  std::string out = volume;
  if (rooted) out.push_back('\\');
  // A relative path whose first element reads as a drive ("a\..\C:x" leaves "C:x") keeps a "."
  // in front, or cleaning it again would take the element for a volume.
  if (volume.empty() && !rooted && !elements.empty() && volumeLength(elements.front()) == 2) out = ".\\";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out.append(elements[i]);
  }
  if (out.empty()) return ".";
  return out;
}

Expected<std::string> windowsConfigDir(const std::optional<std::string>& appData) {
  if (!appData || appData->empty()) return Error{"%AppData% is not defined"};
  return *appData;
}

std::string joinWindowsPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  out.push_back('\\');
  out.append(name);
  return out;
}

Expected<std::string> windowsConfigPath(const std::optional<std::string>& appData) {
  ZOL_TRY_ASSIGN(const std::string dir, windowsConfigDir(appData));
  return cleanWindowsPath(joinWindowsPath(joinWindowsPath(dir, "zol"), "config.json"));
}

std::optional<std::string> lookupEnvIgnoringCase(std::span<const std::string> entries,
                                                 std::string_view name) {
  for (const std::string& entry : entries) {
    // Names may begin with "=" (the per-drive current directories), so the separator is
    // searched for after the first character.
    std::size_t eq = entry.find('=', 1);
    if (eq == std::string::npos) continue;
    if (equalFoldASCII(std::string_view(entry).substr(0, eq), name)) return entry.substr(eq + 1);
  }
  return std::nullopt;
}

EnvLookup envFromEntriesIgnoringCase(std::vector<std::string> entries) {
  return
      [entries = std::move(entries)](std::string_view name) { return lookupEnvIgnoringCase(entries, name); };
}

bool windowsReadOnlyForMode(std::uint32_t mode) { return (mode & 0200) == 0; }

std::uint32_t windowsAttributesForMode(std::uint32_t attributes, std::uint32_t mode) {
  if (windowsReadOnlyForMode(mode)) return attributes | kWindowsReadOnlyAttribute;
  return attributes & ~kWindowsReadOnlyAttribute;
}

bool windowsErrorMeansMissing(std::uint32_t code) { return code == 2 || code == 3 || code == 53; }

}  // namespace zol::platform
