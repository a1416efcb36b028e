// The POSIX side of sockets: descriptors closed with close(2).
#include "platform/socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/posix.hpp"

namespace zol::platform {

// The -1 that socket(2) returns on failure already equals kNoSocket, and errno stays as set.
NativeSocket openSocket(int family, int type, int protocol) { return ::socket(family, type, protocol); }

SystemStatus closeSocket(NativeSocket s) {
  if (::close(static_cast<int>(s)) != 0) return posix::lastError();
  return {};
}

bool socketConnected(NativeSocket s) {
  // Large enough for any address family; only whether getpeername succeeds counts, and the address
  // is dropped.
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  return ::getpeername(static_cast<int>(s), reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

}  // namespace zol::platform
