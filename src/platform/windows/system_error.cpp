// The Windows side of system errors: GetLastError() codes and FormatMessageW's descriptions.
#include "platform/system_error.hpp"

#include "platform/windows/windows.hpp"
#include "platform/windows_rules.hpp"
#include "text/ascii.hpp"

namespace zol::platform {
namespace {

// ERROR_DIRECTORY_NOT_SUPPORTED ("an operation is not supported on a directory"), which
// mingw-w64's headers lack.
constexpr DWORD kDirectoryNotSupported = 336;

// The system's words for the causes zol reports itself (Fault), for a system that has no text
// for one of them (Wine has none for ERROR_DIRECTORY_NOT_SUPPORTED).
std::optional<std::string> fallbackText(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.";
    case ERROR_DIRECTORY:
      return "The directory name is invalid.";
    case kDirectoryNotSupported:
      return "An operation is not supported on a directory.";
    case ERROR_FILENAME_EXCED_RANGE:
      return "The filename or extension is too long.";
    case ERROR_CANT_RESOLVE_FILENAME:
      return "The name of the file cannot be resolved by the system.";
    default:
      return std::nullopt;
  }
}

}  // namespace

SystemError systemError(Fault fault) {
  switch (fault) {
    case Fault::notFound:
      return windows::fromCode(ERROR_FILE_NOT_FOUND);
    case Fault::notDirectory:
      return windows::fromCode(ERROR_DIRECTORY);
    case Fault::isDirectory:
      return windows::fromCode(kDirectoryNotSupported);
    case Fault::nameTooLong:
      return windows::fromCode(ERROR_FILENAME_EXCED_RANGE);
    case Fault::tooManyLinks:
      return windows::fromCode(ERROR_CANT_RESOLVE_FILENAME);
  }
  return windows::fromCode(ERROR_INVALID_PARAMETER);
}

std::string describe(SystemError err) {
  wchar_t* buffer = nullptr;
  // The user's language, as the system shows its messages everywhere else.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(err.code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::optional<std::string> text;
  if (length != 0 && buffer != nullptr) text = windows::narrow(std::wstring_view(buffer, length));
  if (buffer != nullptr) ::LocalFree(buffer);
  if (!text) text = fallbackText(err.code);
  if (!text) return "unknown error " + std::to_string(err.code);

  // One line: the message's own line breaks become blanks, and the final period and line end
  // go, so the description reads like the POSIX one after the path.
  std::string line;
  for (char c : *text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty() && line.back() != ' ') line.push_back(' ');
    } else {
      line.push_back(c);
    }
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
  if (!line.empty()) line[0] = lowerASCII(line[0]);
  return line;
}

bool meansMissing(SystemError err) { return windowsErrorMeansMissing(err.code); }

bool meansExists(SystemError err) {
  return err.code == ERROR_FILE_EXISTS || err.code == ERROR_ALREADY_EXISTS;
}

}  // namespace zol::platform
