// Starts a Windows program with a command line and environment entries written out in full, for
// the end-to-end tests: under Wine every other way in goes through a UTF-8 argument vector,
// which can carry neither an unpaired UTF-16 surrogate nor a command line of the test's own
// quoting.
//
//   zol_spawn.exe COMMAND-LINE [NAME=VALUE | +NAME=VALUE | -NAME]...
//
// COMMAND-LINE is handed to CreateProcessW as it is (its first word names the program); each
// NAME=VALUE is added to the environment, replacing a variable of that name in any case,
// +NAME=VALUE is added after the entries there, even one of the same name, and -NAME removes
// one. In all of them \uXXXX stands for the UTF-16 unit XXXX (hexadecimal), and
// two backslashes stand for one. The standard handles are passed on, and the exit status is the
// program's.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring unescape(const wchar_t* text) {
  std::wstring out;
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    if (p[0] == L'\\' && p[1] == L'\\') {
      out.push_back(L'\\');
      ++p;
    } else if (p[0] == L'\\' && p[1] == L'u' && std::wcslen(p) >= 6) {
      const std::wstring hex(p + 2, 4);
      out.push_back(static_cast<wchar_t>(std::wcstoul(hex.c_str(), nullptr, 16)));
      p += 5;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

bool sameName(const std::wstring& entry, const std::wstring& name) {
  if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
  return CompareStringOrdinal(entry.c_str(), static_cast<int>(name.size()), name.c_str(),
                              static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputws(L"usage: zol_spawn.exe COMMAND-LINE [NAME=VALUE | +NAME=VALUE | -NAME]...\n", stderr);
    return 125;
  }
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) entries.emplace_back(p);
  FreeEnvironmentStringsW(block);

  for (int i = 2; i < argc; ++i) {
    std::wstring change = unescape(argv[i]);
    if (change.size() > 1 && change[0] == L'+') {
      entries.push_back(change.substr(1));
      continue;
    }
    const bool remove = change.size() > 1 && change[0] == L'-';
    const std::wstring name = remove ? change.substr(1) : change.substr(0, change.find(L'=', 1));
    std::erase_if(entries, [&](const std::wstring& e) { return sameName(e, name); });
    if (!remove) entries.push_back(change);
  }
  std::wstring environment;
  for (const std::wstring& e : entries) {
    environment += e;
    environment.push_back(L'\0');
  }
  environment.push_back(L'\0');

  std::wstring commandLine = unescape(argv[1]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // Wine's CreateProcessW now and then fails with an internal error when many programs start at
  // once; the program has not run then, so it is started again, a few times.
  BOOL started = FALSE;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                             environment.data(), nullptr, &startup, &process);
    if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  if (!started) {
    std::fwprintf(stderr, L"zol_spawn: CreateProcessW failed: error %lu\n", GetLastError());
    return 125;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
