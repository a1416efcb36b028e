// What the POSIX implementation of the platform seam shares between its files.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "platform/file.hpp"
#include "platform/system_error.hpp"

namespace zol::platform::posix {

// errno as a SystemError.
inline SystemError fromErrno(int err) { return SystemError{static_cast<std::uint32_t>(err)}; }

// The cause of the system call that just failed.
inline SystemError lastError() { return fromErrno(errno); }

// The descriptor behind a NativeHandle.
inline int descriptor(NativeHandle handle) { return static_cast<int>(handle); }

// The status stat(2) or fstat(2) gave, in the seam's terms.
FileInfo infoOf(const struct stat& st);

// open(2), again when a signal interrupts it; returns the descriptor, or -1 with errno set.
int openRetrying(const char* path, int flags, mode_t mode = 0);

// Writes all of data to fd, waiting for a descriptor someone left non-blocking.
SystemStatus writeAllTo(int fd, std::string_view data);

// Reads up to max bytes from fd, again when a signal interrupts; when waitWhenNotReady, a
// descriptor someone left non-blocking is waited for instead of failing.
SystemResult<std::size_t> readFrom(int fd, char* buf, std::size_t max, bool waitWhenNotReady);

}  // namespace zol::platform::posix
