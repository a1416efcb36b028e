// The Windows side of the process: the wide command line and environment, converted to UTF-8,
// and the standard handles.
#include "platform/process.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/windows/windows.hpp"
#include "platform/windows_rules.hpp"

namespace zol::platform {
namespace {

// Standard streams without a handle (a program started without them) read and write through
// an invalid one, which fails the way a closed descriptor does.
NativeHandle standardHandle(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  return windows::nativeOf(h == nullptr ? INVALID_HANDLE_VALUE : h);
}

}  // namespace

void prepareProcess() {
  // A file-system call on a drive without its medium fails instead of asking the user in a
  // dialog box. Handles are never reused for standard streams, and no signal ends the process
  // on a broken pipe, so nothing else needs doing.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

Expected<std::vector<std::string>> commandArguments(int, char**) {
  // The C runtime's argv went through the ANSI code page and lost every character outside it;
  // the command line itself is UTF-16.
  const wchar_t* line = ::GetCommandLineW();
  std::u16string units;
  for (const wchar_t* p = line; p != nullptr && *p != L'\0'; ++p) units.push_back(static_cast<char16_t>(*p));
  std::vector<std::u16string> split = splitWindowsCommandLine(units);
  std::vector<std::string> args;
  args.reserve(split.size());
  for (std::size_t i = 0; i < split.size(); ++i) {
    std::optional<std::string> arg = utf8FromUTF16(split[i]);
    if (!arg) {
      // The argument itself is not shown: it may be the API key.
      return Error{"argument " + std::to_string(i + 1) + " is not valid Unicode (unpaired UTF-16 surrogate)"};
    }
    args.push_back(std::move(*arg));
  }
  return args;
}

ProcessEnvironment processEnvironment() {
  std::vector<std::u16string> entries;
  wchar_t* block = ::GetEnvironmentStringsW();
  // The block is "NAME=value" entries, each ended by a NUL, and an empty entry after the last.
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';) {
    std::u16string units;
    for (; *entry != L'\0'; ++entry) units.push_back(static_cast<char16_t>(*entry));
    ++entry;
    entries.push_back(std::move(units));
  }
  if (block != nullptr) ::FreeEnvironmentStringsW(block);
  WindowsEnvironment environment = windowsEnvironment(entries);
  return {envFromEntriesIgnoringCase(std::move(environment.readable)),
          envCheckIgnoringCase(std::move(environment.unreadable))};
}

StandardStreams standardStreams() {
  return {HandleInput(standardHandle(STD_INPUT_HANDLE), "/dev/stdin"),
          HandleOutput(standardHandle(STD_OUTPUT_HANDLE), "/dev/stdout"),
          HandleOutput(standardHandle(STD_ERROR_HANDLE), "/dev/stderr")};
}

std::uint64_t processId() { return ::GetCurrentProcessId(); }

}  // namespace zol::platform
