// The POSIX side of system errors: errno values and strerror's descriptions.
#include <cerrno>
#include <cstring>

#include "platform/posix/posix.hpp"
#include "platform/system_error.hpp"
#include "text/ascii.hpp"

namespace zol::platform {

SystemError systemError(Fault fault) {
  switch (fault) {
    case Fault::notFound:
      return posix::fromErrno(ENOENT);
    case Fault::notDirectory:
      return posix::fromErrno(ENOTDIR);
    case Fault::isDirectory:
      return posix::fromErrno(EISDIR);
    case Fault::nameTooLong:
      return posix::fromErrno(ENAMETOOLONG);
    case Fault::tooManyLinks:
      return posix::fromErrno(ELOOP);
  }
  return posix::fromErrno(EINVAL);
}

std::string describe(SystemError err) {
  // One thread of control, so the static buffer behind strerror is not shared.
  std::string text = std::strerror(static_cast<int>(err.code));
  if (!text.empty()) text[0] = lowerASCII(text[0]);
  return text;
}

bool meansMissing(SystemError err) {
  // ENOTDIR: a file stands where a directory above the path should be, so the path names nothing.
  return err.code == ENOENT || err.code == ENOTDIR;
}

bool meansExists(SystemError err) { return err.code == EEXIST; }

}  // namespace zol::platform
