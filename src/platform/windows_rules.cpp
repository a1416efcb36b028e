#include "platform/windows_rules.hpp"

#include <algorithm>
#include <set>

#include "text/ascii.hpp"
#include "text/text.hpp"

namespace zol::platform {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The length of the volume at the start of path: "C:", a UNC share "\\host\share", or a device
// path's prefix with the element after it ("\\?\C:", "\\.\pipe", read as host and share).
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

std::string_view stripTrailingSeparators(std::string_view path) {
  const std::size_t root = windowsRootLength(path);
  while (path.size() > root && isSeparator(path.back())) path.remove_suffix(1);
  return path;
}

}  // namespace

std::size_t windowsRootLength(std::string_view path) {
  const std::size_t volume = volumeLength(path);
  return volume < path.size() && isSeparator(path[volume]) ? volume + 1 : volume;
}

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

Expected<std::string> windowsConfigFile(const std::optional<std::string>& appData, std::string_view app,
                                        std::string_view name) {
  ZOL_TRY_ASSIGN(const std::string dir, windowsConfigDir(appData));
  return cleanWindowsPath(joinWindowsPath(joinWindowsPath(dir, app), name));
}

std::string joinWindowsPath(std::string_view dir, std::string_view name) {
  // Separators after the root are dropped: left in place, a root of one ("\") and the one added
  // would start a UNC share ("\\name"). A root that ends in one ("C:\", "\\host\share\") needs no
  // other; a bare drive ("C:") does, or the name would lie in the drive's current directory.
  std::string out(stripTrailingSeparators(dir));
  if (out.empty() || !isSeparator(out.back())) out.push_back('\\');
  out.append(name);
  return out;
}

std::string windowsParentDirectory(std::string_view path) {
  path = stripTrailingSeparators(path);
  const std::size_t root = windowsRootLength(path);
  std::size_t cut = path.size();
  while (cut > root && !isSeparator(path[cut - 1])) --cut;
  if (cut == 0) return ".";
  // The root is its own parent; elsewhere the separator before the last element goes too.
  return std::string(stripTrailingSeparators(path.substr(0, cut)));
}

std::string_view windowsBaseName(std::string_view path) {
  path = stripTrailingSeparators(path);
  const std::size_t root = windowsRootLength(path);
  std::size_t start = path.size();
  while (start > root && !isSeparator(path[start - 1])) --start;
  return path.substr(start);
}

bool isAbsoluteWindowsPath(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && isAlphaASCII(path[0]) && isSeparator(path[2])) return true;
  return !path.empty() && isSeparator(path[0]);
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

EnvCheck envCheckIgnoringCase(std::vector<std::string> unreadable) {
  return [unreadable = std::move(unreadable)](std::string_view name) -> Status {
    for (const std::string& bad : unreadable) {
      if (equalFoldASCII(bad, name)) {
        return Error{"environment variable " + bad + " is not valid Unicode (unpaired UTF-16 surrogate)"};
      }
    }
    return {};
  };
}

WindowsEnvironment windowsEnvironment(std::span<const std::u16string> block) {
  WindowsEnvironment environment;
  // The names seen so far, their ASCII letters in lower case: a later entry of one of them is
  // one the system's lookup never reaches.
  std::set<std::u16string> seen;
  for (const std::u16string& entry : block) {
    // A name beginning with "=" is one of the per-drive current directories, so the separator is
    // looked for after the first unit.
    const std::size_t eq = entry.find(u'=', 1);
    if (eq == std::u16string::npos) continue;
    std::u16string folded = entry.substr(0, eq);
    for (char16_t& c : folded) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    if (!seen.insert(std::move(folded)).second) continue;
    if (std::optional<std::string> text = utf8FromUTF16(entry)) {
      environment.readable.push_back(std::move(*text));
    } else {
      // Only the name is kept: the value may be the API key.
      environment.unreadable.push_back(utf8FromUTF16Lossy(std::u16string_view(entry).substr(0, eq)));
    }
  }
  return environment;
}

bool windowsReadOnlyForMode(std::uint32_t mode) { return (mode & 0200) == 0; }

std::uint32_t windowsAttributesForMode(std::uint32_t attributes, std::uint32_t mode) {
  if (windowsReadOnlyForMode(mode)) return attributes | kWindowsReadOnlyAttribute;
  return attributes & ~kWindowsReadOnlyAttribute;
}

std::uint32_t windowsCarriedAttributes(std::uint32_t attributes) {
  // FILE_ATTRIBUTE_HIDDEN, _SYSTEM, _ARCHIVE, _TEMPORARY, _OFFLINE, _NOT_CONTENT_INDEXED: the
  // ones SetFileAttributesW sets, read-only and "normal" aside.
  constexpr std::uint32_t kCarried = 0x2 | 0x4 | 0x20 | 0x100 | 0x1000 | 0x2000;
  return attributes & kCarried;
}

bool windowsErrorMeansMissing(std::uint32_t code) { return code == 2 || code == 3 || code == 53; }

namespace {

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void appendUTF16(std::u16string& out, char32_t r) {
  if (r < 0x10000) {
    out.push_back(static_cast<char16_t>(r));
    return;
  }
  r -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (r >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (r & 0x3FF)));
}

// UTF-8 to UTF-16; with lossy, malformed bytes become U+FFFD, otherwise they fail the whole text.
std::optional<std::u16string> convertUTF8(std::string_view text, bool lossy) {
  std::u16string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedRune d = decodeRune(text);
    if (!d.valid && !lossy) return std::nullopt;
    appendUTF16(out, d.rune);
    text.remove_prefix(d.size);
  }
  return out;
}

}  // namespace

std::string utf8FromUTF16Lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
      c = 0xFFFD;
    }
    appendRune(out, c);
  }
  return out;
}

std::optional<std::string> utf8FromUTF16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (isHighSurrogate(c)) {
      if (i + 1 >= text.size() || !isLowSurrogate(text[i + 1])) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (isLowSurrogate(c)) {
      return std::nullopt;
    }
    appendRune(out, c);
  }
  return out;
}

std::optional<std::u16string> utf16FromUTF8(std::string_view text) { return convertUTF8(text, false); }

std::u16string utf16FromUTF8Lossy(std::string_view text) { return *convertUTF8(text, true); }

std::size_t incompleteUTF8Suffix(std::string_view text) {
  for (std::size_t have = 1; have <= 3 && have <= text.size(); ++have) {
    const auto lead = static_cast<unsigned char>(text[text.size() - have]);
    if (lead >= 0x80 && lead < 0xC0) continue;  // a continuation byte: the start lies further back
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 3;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 4;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    if (need <= have) return 0;  // ASCII, a complete sequence, or a byte no sequence starts with
    // The second byte, when there is one, must be one that a well-formed sequence allows.
    if (have >= 2) {
      const auto second = static_cast<unsigned char>(text[text.size() - have + 1]);
      if (second < lo || second > hi) return 0;
    }
    return have;
  }
  return 0;
}

std::vector<std::u16string> splitWindowsCommandLine(std::u16string_view line) {
  auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  std::size_t i = 0;
  // The program's name: quoted parts keep blanks in it, and backslashes are no escapes there.
  for (bool quoted = false; i < line.size() && (quoted || !isBlank(line[i])); ++i) {
    if (line[i] == u'"') quoted = !quoted;
  }

  std::vector<std::u16string> args;
  for (;;) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !isBlank(line[i]))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == u'\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == u'"') {
        arg.append(backslashes / 2, u'\\');
        if (backslashes % 2 == 1) {
          arg.push_back(u'"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          arg.push_back(u'"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, u'\\');
        if (i < line.size() && (quoted || !isBlank(line[i]))) arg.push_back(line[i++]);
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace zol::platform
