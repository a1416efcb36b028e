// The POSIX side of sockets: descriptors closed with close(2).
#include "platform/socket.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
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

void acknowledgeNow(NativeSocket s) {
#ifdef TCP_QUICKACK
  // Linux: an acknowledgement waiting for its timer goes out once the receive queue is empty.
  // The setting does not last (the kernel turns it off again as it sees fit), hence a call per
  // piece; a failure only leaves the timer to do it.
  const int on = 1;
  (void)::setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
  (void)s;
#endif
}

}  // namespace zol::platform
