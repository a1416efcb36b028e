// The Windows rules of the platform seam, as pure functions: the configuration directory from
// %AppData% and how paths are joined, normalized and taken apart, environment names matched without regard
// to case, what a permission mode amounts to (the read-only attribute), and which error codes
// mean a missing file, how UTF-8 and the system's UTF-16 convert into each other, and how a
// command line splits into arguments. They touch no system interface, so they are built and tested on every
// platform; the Windows implementation in src/platform/windows/ wires them to the system calls
// and, for paths, is nothing but these functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.hpp"
#include "base/error.hpp"

namespace zol::platform {

// The per-user configuration directory on Windows: appData as it is; fails with "%AppData% is not
// defined" when appData is unset or empty.
Expected<std::string> windowsConfigDir(const std::optional<std::string>& appData);

// The file name in the folder app of the per-user configuration directory: appData\app\name,
// normalized lexically (userConfigFile on Windows); fails as windowsConfigDir does.
Expected<std::string> windowsConfigFile(const std::optional<std::string>& appData, std::string_view app,
                                        std::string_view name);

// The length of the part of path that no parent can be taken from: its volume ("C:", the UNC share
// "\\host\share", a device path's prefix with the element after it, "\\?\C:") and the separator
// after it, or a lone root ("\").
std::size_t windowsRootLength(std::string_view path);

// dir and name joined by one "\": separators at the end of dir after its root are dropped, a root
// that ends in one gets no other, and a bare drive ("C:") gets one, which without it would mean the
// drive's current directory (joinPath on Windows).
std::string joinWindowsPath(std::string_view dir, std::string_view name);

// Normalizes a Windows path lexically: "/" and "\" both separate and come out as "\", runs of
// separators collapse, "." elements are dropped and ".." removes the element before it (never
// the drive or UNC share, nor the root). An empty result is "." (cleanPath on Windows).
std::string cleanWindowsPath(std::string_view path);

// path without its last element, separators at its end ignored; the root is its own parent, and
// a path of one relative element gives "." (parentDirectory on Windows).
std::string windowsParentDirectory(std::string_view path);

// The last element of path after its root, separators at its end ignored (baseName on Windows).
std::string_view windowsBaseName(std::string_view path);

// Whether path depends on no current directory: a drive with its root, a UNC or device path, or a
// root on the current drive (isAbsolutePath on Windows).
bool isAbsoluteWindowsPath(std::string_view path);

// Looks name up in an environment block of "NAME=value" entries the way Windows does: names match
// without regard to ASCII case, and the first matching entry wins.
std::optional<std::string> lookupEnvIgnoringCase(std::span<const std::string> entries, std::string_view name);

// An EnvLookup over an environment block, matching names as lookupEnvIgnoringCase does.
EnvLookup envFromEntriesIgnoringCase(std::vector<std::string> entries);

// An EnvCheck over the names of the entries of an environment block whose values could not be
// read: it refuses those names, matched as lookupEnvIgnoringCase does, with "environment variable
// NAME is not valid Unicode (unpaired UTF-16 surrogate)", NAME as the block spells it.
EnvCheck envCheckIgnoringCase(std::vector<std::string> unreadable);

// The entries of a Windows environment block ("NAME=value" in UTF-16) as the system's own lookup
// sees them: of the entries whose names match without regard to ASCII case only the first
// counts, whatever the later ones hold. readable gets those of the first entries that convert to
// UTF-8 (for envFromEntriesIgnoringCase), unreadable the names of those that hold an unpaired
// surrogate, each such unit in the name shown as U+FFFD (for envCheckIgnoringCase).
struct WindowsEnvironment {
  std::vector<std::string> readable;
  std::vector<std::string> unreadable;
};
WindowsEnvironment windowsEnvironment(std::span<const std::u16string> block);

// Whether a file given permission mode should carry the read-only attribute: only when the
// owner's write bit (0200) is clear.
bool windowsReadOnlyForMode(std::uint32_t mode);

// FILE_ATTRIBUTE_READONLY, the one attribute a permission change touches.
inline constexpr std::uint32_t kWindowsReadOnlyAttribute = 0x1;

// The file attributes after a permission change to mode: the read-only attribute set or cleared
// by windowsReadOnlyForMode, every other attribute kept.
std::uint32_t windowsAttributesForMode(std::uint32_t attributes, std::uint32_t mode);

// Of a file's attributes, those that a new file put in its place carries over: archive, hidden,
// not content indexed, offline, system and temporary. Not the read-only attribute, which the
// new file's permission mode decides, nor what describes the file rather than marks it
// (directory, compressed, encrypted, a reparse point...).
std::uint32_t windowsCarriedAttributes(std::uint32_t attributes);

// Whether a Windows error code means the file does not exist for loading: file not found (2),
// path not found (3) or network path not found (53).
bool windowsErrorMeansMissing(std::uint32_t code);

// text, UTF-16 as the system hands it over, in UTF-8; nothing when it holds a surrogate without
// its partner, which no UTF-8 text can carry.
std::optional<std::string> utf8FromUTF16(std::u16string_view text);

// text, UTF-16 as the system hands it over, in UTF-8 for showing or sending it: each surrogate
// without its partner becomes U+FFFD.
std::string utf8FromUTF16Lossy(std::u16string_view text);

// text, UTF-8, in UTF-16 for the system's wide calls; nothing when a byte is not part of a
// well-formed UTF-8 sequence (that text would name some other file).
std::optional<std::u16string> utf16FromUTF8(std::string_view text);

// text in UTF-16 for showing it: each byte that is not part of a well-formed UTF-8 sequence
// becomes U+FFFD, as a terminal shows it.
std::u16string utf16FromUTF8Lossy(std::string_view text);

// How many bytes at the end of text begin a UTF-8 sequence that more bytes could still complete
// (0 to 3), so a writer cut in the middle of a character can keep them for its next write.
std::size_t incompleteUTF8Suffix(std::string_view text);

// The arguments after the program's name in a Windows command line, split by the rules of the C
// runtime's start-up code: the program name ends at the first blank outside quotes, with no
// escapes in it; then blanks (space, tab) separate arguments outside quotes; a
// quote opens or closes a quoted part; inside one, two quotes give one literal quote; 2n
// backslashes before a quote give n backslashes and the quote acts as above, 2n+1 give n and a
// literal quote; other backslashes are literal.
std::vector<std::u16string> splitWindowsCommandLine(std::u16string_view commandLine);

}  // namespace zol::platform
