// The connection sockets the HTTP library opens and closes through zol's callbacks, so that the
// TLS handshake limit can ask whether a TCP connection stands.
#pragma once

#include <cstdint>

#include "platform/system_error.hpp"

namespace zol::platform {

// The system's socket: an int descriptor on POSIX, a SOCKET on Windows (both fit).
using NativeSocket = std::intptr_t;

// The value no open socket has: -1 as a descriptor, INVALID_SOCKET as a SOCKET.
inline constexpr NativeSocket kNoSocket = -1;

// Opens a socket of address family, type and protocol; kNoSocket on failure, with the system's
// cause left where the HTTP library looks for it (errno, or WSAGetLastError on Windows).
NativeSocket openSocket(int family, int type, int protocol);

// Closes socket s.
SystemStatus closeSocket(NativeSocket s);

// Whether socket s has a peer, that is, its connection stands.
bool socketConnected(NativeSocket s);

// Has TCP socket s acknowledge what it has received as soon as its receive queue is empty (at
// once if it is), rather than when the delayed-acknowledgement timer fires, at least 40 ms later
// on Linux. Called after each piece read from s: a sender that holds back a short last segment
// until its previous one is acknowledged (Nagle's rule) would otherwise wait that long whenever
// that previous segment came alone. Does nothing where the system has no such request.
void acknowledgeNow(NativeSocket s);

}  // namespace zol::platform
