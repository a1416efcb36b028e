// The Windows path rules: cleaning a path, the configuration file's place under %AppData%, and
// environment names matched without regard to case.
//
// Input: the first byte picks the mode; the rest is a path (modes 0 and 1) or, in mode 2, a name
// and then "NAME=value" entries, separated by line feeds.
// Properties of cleanWindowsPath: idempotent; no "/" left; never empty; no empty, "." or ".."
// element after the volume and root, except a leading run of ".." in a relative path; the same
// whichever separator the input used. Of windowsBaseName and windowsParentDirectory: the base
// holds no separator, and parents reach a path that is its own parent. Of windowsConfigFile:
// "%AppData% is not defined" exactly for an unset or empty value, otherwise the cleaned join
// ("\zol\config.json" for a root alone), ending in "zol\config.json", and the value itself in
// front when it was clean already. Of the
// environment lookup: the first entry whose name matches without regard to ASCII case, whatever
// the case of the name asked for.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/windows_rules.hpp"

namespace {

using zol::fuzz::check;
using zol::fuzz::checkEqual;
using zol::fuzz::fail;
using zol::platform::cleanWindowsPath;

std::string replaced(std::string s, char from, char to) {
  for (char& c : s) {
    if (c == from) c = to;
  }
  return s;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of the volume a cleaned path starts with: "X:" or "\\host\share".
std::size_t cleanedVolume(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && isLetter(p[0])) return 2;
  if (!p.starts_with("\\\\")) return 0;
  const std::size_t hostEnd = p.find('\\', 2);
  if (hostEnd == std::string_view::npos || hostEnd == 2) return 0;
  const std::size_t shareEnd = p.find('\\', hostEnd + 1);
  return shareEnd == std::string_view::npos ? p.size() : shareEnd;
}

void checkClean(const std::string& path) {
  const std::string c = cleanWindowsPath(path);
  check(!c.empty(), "a cleaned path is empty", path);
  check(c.find('/') == std::string::npos, "a cleaned path keeps a forward slash", c);
  checkEqual(cleanWindowsPath(c), c, "cleaning is not idempotent");
  checkEqual(cleanWindowsPath(replaced(path, '/', '\\')), c,
             "cleaning depends on the separator written (to \\)");
  checkEqual(cleanWindowsPath(replaced(path, '\\', '/')), c,
             "cleaning depends on the separator written (to /)");
  if (c == ".") return;

  const std::size_t volume = cleanedVolume(c);
  std::string_view rest = std::string_view(c).substr(volume);
  const bool rooted = rest.starts_with('\\');
  if (rooted) rest.remove_prefix(1);
  if (rest.empty()) return;
  // A "." stays in front of a first element that would read as a drive ("C:x").
  if (volume == 0 && !rooted && rest.starts_with(".\\") && cleanedVolume(rest.substr(2)) == 2) {
    rest.remove_prefix(2);
  }
  bool leading = true;
  for (const std::string& element : zol::fuzz::split(rest, '\\')) {
    check(!element.empty(), "a cleaned path has an empty element", c);
    check(element != ".", "a cleaned path keeps a \".\" element", c);
    if (element == "..") {
      check(leading && volume == 0 && !rooted, "a cleaned path keeps a \"..\" that it could have removed", c);
    } else {
      leading = false;
    }
  }
}

// Taking a path apart: the last element ends the path, and parents climb to a root or "." that is
// its own parent within as many steps as the path has bytes, which makeDirectories relies on.
void checkTakenApart(const std::string& path) {
  const std::string_view base = zol::platform::windowsBaseName(path);
  check(base.find_first_of("\\/") == std::string_view::npos, "a base name holds a separator", path);
  std::string current = path;
  for (std::size_t step = 0;; ++step) {
    const std::string parent = zol::platform::windowsParentDirectory(current);
    if (parent == current) break;
    check(step <= path.size() + 1, "parents do not reach a root", path);
    check(parent.size() < current.size() || current.empty() || parent == ".", "a parent is no shorter",
          current);
    current = parent;
  }
}

void checkConfigPath(const std::optional<std::string>& appData) {
  const zol::Expected<std::string> got = zol::platform::windowsConfigFile(appData, "zol", "config.json");
  if (!appData || appData->empty()) {
    check(!got.ok() && got.error().message == "%AppData% is not defined",
          "unset or empty AppData does not fail as it must");
    return;
  }
  check(got.ok(), "a non-empty AppData is refused", *appData);
  // A root alone ("\\", "/") stays a root: written before "\\zol" it would start a UNC share.
  const bool rootAlone = appData->find_first_not_of("\\/") == std::string::npos;
  checkEqual(*got, rootAlone ? "\\zol\\config.json" : cleanWindowsPath(*appData + "\\zol\\config.json"),
             "the configuration path is not the cleaned join");
  // "zol" follows a separator, or a drive's colon when AppData named the drive's current
  // directory ("B:." gives "B:zol\config.json").
  const std::size_t zol = got->size() - std::string_view("zol\\config.json").size();
  check(got->ends_with("zol\\config.json") && (zol == 0 || (*got)[zol - 1] == '\\' || (*got)[zol - 1] == ':'),
        "the configuration path does not end in zol\\config.json", *got);
  if (cleanWindowsPath(*appData) == *appData && *appData != "." && !appData->ends_with('\\')) {
    checkEqual(*got, *appData + "\\zol\\config.json",
               "a clean AppData is not kept in front of zol\\config.json");
  }
}

std::string flippedCase(std::string s, unsigned pattern) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (isLetter(s[i]) && ((pattern >> (i % 8)) & 1U) != 0) s[i] = static_cast<char>(s[i] ^ 0x20);
  }
  return s;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = isLetter(a[i]) ? static_cast<char>(a[i] | 0x20) : a[i];
    const char y = isLetter(b[i]) ? static_cast<char>(b[i] | 0x20) : b[i];
    if (x != y) return false;
  }
  return true;
}

void checkEnv(const std::vector<std::string>& lines, unsigned pattern) {
  const std::string& name = lines[0];
  const std::vector<std::string> entries(lines.begin() + 1, lines.end());
  std::optional<std::string> want;
  for (const std::string& e : entries) {
    const std::size_t eq = e.empty() ? std::string::npos : e.find('=', 1);
    if (eq != std::string::npos && equalFold(e.substr(0, eq), name)) {
      want = e.substr(eq + 1);
      break;
    }
  }
  const auto got = zol::platform::lookupEnvIgnoringCase(entries, name);
  check(got == want, "the environment lookup differs from the first entry of that name", name);
  check(zol::platform::lookupEnvIgnoringCase(entries, flippedCase(name, pattern)) == want,
        "the environment lookup depends on the letter case of the name", name);
  checkConfigPath(zol::platform::envFromEntriesIgnoringCase(entries)("AppData"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      checkClean(rest);
      checkTakenApart(rest);
      break;
    case 1:
      checkClean(rest);
      checkConfigPath(rest);
      if (rest.empty()) checkConfigPath(std::nullopt);
      break;
    default:
      checkEnv(zol::fuzz::split(rest, '\n'), data[0]);
      break;
  }
  return 0;
}
