// What the Windows implementation of the platform seam shares between its files: the system's
// headers, error codes as SystemErrors, and UTF-8 paths turned into the wide form its calls take.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/file.hpp"
#include "platform/system_error.hpp"

namespace zol::platform::windows {

// A GetLastError() code as a SystemError.
inline SystemError fromCode(DWORD code) { return SystemError{static_cast<std::uint32_t>(code)}; }

// The cause of the system call that just failed.
inline SystemError lastError() { return fromCode(::GetLastError()); }

// The HANDLE behind a NativeHandle, and back.
inline HANDLE handleOf(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
inline NativeHandle nativeOf(HANDLE handle) { return reinterpret_cast<NativeHandle>(handle); }

// text (UTF-8) in the wide form the system's calls take; nothing when it is not well-formed UTF-8.
std::optional<std::wstring> wide(std::string_view text);

// text (UTF-16 from the system) in UTF-8; nothing when it holds an unpaired surrogate.
std::optional<std::string> narrow(std::wstring_view text);

// The code reported when a path cannot be put into the system's form: "no mapping for the
// Unicode character exists in the target multi-byte code page".
inline constexpr DWORD kNoUnicodeTranslation = ERROR_NO_UNICODE_TRANSLATION;

// What GetFileType and GetFileInformationByHandle say about an open file, in the seam's terms:
// anything but a file or directory on a disk (a pipe, the console, a device) is of the kind other.
SystemResult<FileInfo> infoOfHandle(HANDLE handle);

// Gives the file source what the file target has that is no part of its content, before source
// takes target's place: its attributes other than read-only, and its access list where the
// file system has one to read and set. Nothing when there is no file at target.
SystemStatus keepWhatBelongsToTheFile(const std::wstring& source, const std::wstring& target);

// Writes all of data to handle with WriteFile, continuing after short writes.
SystemStatus writeAllTo(HANDLE handle, std::string_view data);

// Reads up to max bytes from handle with ReadFile; the writer of a pipe going away is its end.
SystemResult<std::size_t> readFrom(HANDLE handle, char* buf, std::size_t max);

}  // namespace zol::platform::windows
