// Sockets on a loopback TCP connection: the acknowledgement a receiver would otherwise delay.
// Built for Linux only; the Windows side leaves acknowledgements to the system (windows_test.cpp
// holds its sockets).
#ifdef __linux__
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/socket.hpp"

namespace zol::platform {
namespace {

// A connected pair on loopback: sender's bytes arrive at receiver.
struct Connection {
  int listener = -1;
  int sender = -1;
  int receiver = -1;
  ~Connection() {
    for (int fd : {listener, sender, receiver})
      if (fd >= 0) ::close(fd);
  }
};

void connectPair(Connection& c) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  c.listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(c.listener, 0);
  ASSERT_EQ(::bind(c.listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(c.listener, 1), 0);
  ASSERT_EQ(::getsockname(c.listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  c.sender = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(c.sender, 0);
  ASSERT_EQ(::connect(c.sender, reinterpret_cast<sockaddr*>(&address), size), 0);
  c.receiver = ::accept(c.listener, nullptr, nullptr);
  ASSERT_GE(c.receiver, 0);
}

// The bytes the sender has sent or queued that the receiver has not acknowledged yet.
int unacknowledged(int sender) {
  int bytes = -1;
  EXPECT_EQ(::ioctl(sender, TIOCOUTQ, &bytes), 0);
  return bytes;
}

// A receiver that delays its acknowledgements (as a bulk download's does, once the connection's
// first segments are past) reads what came; the acknowledgement goes out when acknowledgeNow is
// asked, not when the delayed-acknowledgement timer fires, at least 40 ms later. Loopback hands
// the acknowledgement to the sender within the call, so nothing here waits.
TEST(AcknowledgeNow, SendsTheDelayedAcknowledgementOfWhatWasRead) {
  Connection c;
  ASSERT_NO_FATAL_FAILURE(connectPair(c));
  const int off = 0;
  ASSERT_EQ(::setsockopt(c.receiver, IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off), 0);

  // Each round: a piece the receiver's kernel does not acknowledge at once, then read whole.
  for (int round = 0; round < 3; ++round) {
    const std::string piece(100, static_cast<char>('a' + round));
    ASSERT_EQ(::send(c.sender, piece.data(), piece.size(), 0), static_cast<ssize_t>(piece.size()));
    char buf[256];
    ASSERT_EQ(::recv(c.receiver, buf, sizeof buf, 0), static_cast<ssize_t>(piece.size()));
    ASSERT_EQ(unacknowledged(c.sender), static_cast<int>(piece.size())) << "round " << round;

    acknowledgeNow(c.receiver);
    EXPECT_EQ(unacknowledged(c.sender), 0) << "round " << round;
    // The request does not last: the kernel goes back to delaying.
    ASSERT_EQ(::setsockopt(c.receiver, IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off), 0);
  }
}

// Asked of what is no TCP connection, it changes nothing and reports nothing.
TEST(AcknowledgeNow, IgnoresWhatIsNoConnection) {
  Connection c;
  c.listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(c.listener, 0);
  acknowledgeNow(c.listener);
  acknowledgeNow(kNoSocket);
}

}  // namespace
}  // namespace zol::platform

#endif  // __linux__
