// The libcurl transport against a raw loopback server that sends canned bytes: what it hands the
// caller piece by piece, and what comes of a caller that throws. (POSIX sockets: the Windows
// build's transport is tested end to end under Wine.)
#ifndef _WIN32

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/curl.hpp"
#include "testing/url_helpers.hpp"

namespace zol {
namespace {

// Listens on 127.0.0.1; serve() answers one connection with answer once its request head is in.
class CannedServer {
 public:
  // Port 0, left by the zeroed address, lets the system pick a free port, so servers don't
  // collide; getsockname then reads back the port that url() needs.
  explicit CannedServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    // Started last: serve() reads answer_ and listener_, and listen() has already been called, so
    // a client that connects before accept() waits in the queue.
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    // serve() uses listener_, so it has to return before the socket is closed. It returns once it
    // has had its one connection, so a test must send a request to url() or this join waits on.
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  void serve() {
    const int conn = ::accept(listener_, nullptr, nullptr);
    if (conn < 0) return;
    std::string head;
    char buf[4096];
    // The blank line that ends the head may be split between two reads, so the search runs over
    // all that has arrived, not just the last piece.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    // In small writes, so that the answer arrives in several reads.
    for (std::size_t at = 0; at < answer_.size(); at += 1000) {
      // A client that stops at its cap may close while the answer is still going out; MSG_NOSIGNAL
      // turns that into an error that ends the loop, where SIGPIPE would end the test program.
      if (::send(conn, answer_.data() + at, std::min<std::size_t>(1000, answer_.size() - at), MSG_NOSIGNAL) <
          0)
        break;
    }
    ::shutdown(conn, SHUT_WR);
    // The shutdown has marked the answer's end, which an answer without a length depends on.
    // Reading on until the client closes keeps close() from resetting the connection while bytes
    // are under way.
    while (::recv(conn, buf, sizeof buf, 0) > 0) {
    }
    ::close(conn);
  }

  std::string answer_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
};

// Puts body into chunks of piece bytes, the last one shorter: 300000 bytes by 7000 make 42 chunks
// of size "1b58" and one of 6000, "1770". piece must not be 0, or the loop would not advance.
std::string chunked(std::string_view body, std::size_t piece) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string_view part = body.substr(at, piece);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    out += size;
    out += part;
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Window bits of 31 are 16 + 15: a gzip wrapper around the largest window. deflateBound, asked
// after the setup it depends on, gives room enough for a single Z_FINISH call to end the stream.
std::string gzipOf(std::string_view data) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// The running number makes each stretch of text differ, so a piece lost, repeated or out of order
// shows up in a comparison.
std::string sample(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) out += "piece " + std::to_string(i) + ",";
  out.resize(size);
  return out;
}

HopRequest hopTo(const std::string& url, std::size_t maxBodyBytes) {
  HopRequest hop;
  hop.method = "GET";
  hop.url = testing::mustParse(url);
  // Counted from this call, so each case makes its own hop just before its round trip.
  hop.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  hop.maxBodyBytes = maxBodyBytes;
  return hop;
}

TEST(CurlTransport, HandsOverEachKeptPieceInOrder) {
  const std::string body = sample(300000);
  const std::string gzipped = gzipOf(body);
  const struct {
    const char* name;
    std::string answer;
    // The lower cap, 100001, falls inside a chunk: 14 chunks of 7000 give 98000 bytes, and the cut
    // comes 2001 bytes into the next.
    std::size_t cap;
    std::string kept;
  } cases[] = {
      {"chunked", chunked(body, 7000), 1 << 20, body},
      {"by length", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
       1 << 20, body},
      {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" + gzipped, 1 << 20,
       body},
      // Cut at the cap: the pieces are what was kept, the cut one included.
      {"chunked, past the cap", chunked(body, 7000), 100001, body.substr(0, 100001)},
      {"gzip, past the cap",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" + gzipped, 100001,
       body.substr(0, 100001)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(c.answer);
    HopRequest hop = hopTo(server.url(), c.cap);
    std::vector<std::string> pieces;
    // Copies each piece, as the view looks into the transfer's own body buffer.
    hop.onBodyPiece = [&](std::string_view piece) { pieces.emplace_back(piece); };
    const HopResult result = CurlTransport(EnvLookup{}).roundTrip(hop);
    ASSERT_EQ(result.outcome, HopResult::Outcome::answered) << result.cause;
    EXPECT_EQ(result.body, c.kept);
    std::string joined;
    for (const std::string& piece : pieces) {
      EXPECT_FALSE(piece.empty());
      joined += piece;
    }
    EXPECT_EQ(joined, c.kept);
    // Without this, a transport that handed over the whole body in one call would pass too.
    EXPECT_GT(pieces.size(), 1u);
  }
}

TEST(CurlTransport, ACallerThatThrowsFailsTheBodyAndNothingEscapes) {
  const struct {
    const char* name;
    void (*thrower)();
    const char* cause;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "out of memory"},
      {"anything else", [] { throw std::runtime_error("no"); }, "the answer could not be handled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(chunked(sample(50000), 5000));
    HopRequest hop = hopTo(server.url(), 1 << 20);
    int calls = 0;
    hop.onBodyPiece = [&](std::string_view) {
      // Two pieces go through first, so the throw comes with part of the body already kept, which
      // makes the outcome failedBody.
      if (++calls == 3) c.thrower();
    };
    const HopResult result = CurlTransport(EnvLookup{}).roundTrip(hop);
    EXPECT_EQ(result.outcome, HopResult::Outcome::failedBody);
    EXPECT_EQ(result.cause, c.cause);
    // Once the caller has thrown, it must not be called again for the rest of the body.
    EXPECT_EQ(calls, 3);
  }
}

}  // namespace
}  // namespace zol

#endif  // _WIN32
