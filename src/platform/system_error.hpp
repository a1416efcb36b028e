// Failures of system calls: the system's own code for a cause, its description, and the
// file-system error form ("<op> <path>: <description>") that every failed file or directory
// operation takes. Low-level calls return the code; the caller, who knows which operation and
// which path the user should read, turns it into the message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zol::platform {

// Why a system call failed, as the system numbers it: an errno value on POSIX, a GetLastError()
// code on Windows. Only the platform that produced a code knows what it means.
struct SystemError {
  std::uint32_t code = 0;
};

// Causes that portable code detects itself and then reports in the system's own words.
enum class Fault {
  notFound,      // ENOENT; ERROR_FILE_NOT_FOUND on Windows
  notDirectory,  // ENOTDIR; ERROR_DIRECTORY on Windows
  isDirectory,   // EISDIR; ERROR_DIRECTORY_NOT_SUPPORTED on Windows
  nameTooLong,   // ENAMETOOLONG; ERROR_FILENAME_EXCED_RANGE on Windows
  tooManyLinks,  // ELOOP; ERROR_CANT_RESOLVE_FILENAME on Windows
};

// The system's code for fault.
SystemError systemError(Fault fault);

// The system's description of err, starting in lower case, with no final period or line end.
std::string describe(SystemError err);

// The file-system error form: op (the operation's name), a blank, path as the program gave it, a
// colon and a blank, and describe(err).
Error fsError(std::string_view op, std::string_view path, SystemError err);

// Whether err means that the file, or a directory above it, does not exist.
bool meansMissing(SystemError err);

// Whether err means that something already stands at the name an exclusive creation chose.
bool meansExists(SystemError err);

// The outcome of a system call that yields nothing: success, or the system's cause of failure.
using SystemStatus = Expected<void, SystemError>;

// A value from a system call, or the system's cause of failure.
template <class T>
using SystemResult = Expected<T, SystemError>;

}  // namespace zol::platform
