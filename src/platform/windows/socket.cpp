// The Windows side of sockets: Winsock's SOCKETs, closed with closesocket.
#include "platform/socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows/windows.hpp"

namespace zol::platform {

NativeSocket openSocket(int family, int type, int protocol) {
  // INVALID_SOCKET is all ones, which is kNoSocket; WSAGetLastError keeps the cause for libcurl.
  return static_cast<NativeSocket>(::socket(family, type, protocol));
}

SystemStatus closeSocket(NativeSocket s) {
  if (::closesocket(static_cast<SOCKET>(s)) != 0)
    return windows::fromCode(static_cast<DWORD>(::WSAGetLastError()));
  return {};
}

bool socketConnected(NativeSocket s) {
  sockaddr_storage peer{};
  int size = sizeof peer;
  return ::getpeername(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&peer), &size) == 0;
}

// Left to the system's timer: Winsock's nearest request (SIO_TCP_SET_ACK_FREQUENCY) changes every
// later acknowledgement of the socket, not the one that waits.
void acknowledgeNow(NativeSocket) {}

}  // namespace zol::platform
