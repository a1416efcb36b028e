/*
 * Checks libraryCause against a table of messages in the style of libcurl and OpenSSL, each paired
 * with the cause expected from it. One loop runs all pairs, so a new case needs only a new row.
 */
#include <gtest/gtest.h>

#include <utility>

#include "http/library_message.hpp"

namespace zol {
namespace {

// Just the first word decides: "Error in the HTTP2 framing layer" is lowered despite the capitals
// further on. "A" and "X" have nothing after their first letter and so count as ordinary words.
// With a leading blank the first word is empty and the blank itself is what gets lowered, which
// changes nothing. " \t" is trimmed to nothing, leaving no first letter to touch.
TEST(LibraryCause, LowersTheFirstLetterUnlessTheFirstWordHasCapitalsInside) {
  const std::pair<const char*, const char*> cases[] = {
      // The first letter of an ordinary word is lowered, and nothing else.
      {"Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
       "failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server"},
      {"Recv failure: Connection reset by peer", "recv failure: Connection reset by peer"},
      {"Error in the HTTP2 framing layer", "error in the HTTP2 framing layer"},
      {"A libcurl function was given a bad argument", "a libcurl function was given a bad argument"},
      {"Timeout was reached", "timeout was reached"},
      {"empty reply from server", "empty reply from server"},
      {"X", "x"},
      // Initialisms and names with capitals inside keep their letters.
      {"SSL certificate problem: self-signed certificate",
       "SSL certificate problem: self-signed certificate"},
      {"SSL: no alternative certificate subject name matches target host name 'localhost'",
       "SSL: no alternative certificate subject name matches target host name 'localhost'"},
      {"HTTP/2 stream 1 was not closed cleanly: CANCEL (err 8)",
       "HTTP/2 stream 1 was not closed cleanly: CANCEL (err 8)"},
      {"OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to localhost:443",
       "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to localhost:443"},
      {"OpenSSL/3.0.22: error:0A00010B:SSL routines::wrong version number",
       "OpenSSL/3.0.22: error:0A00010B:SSL routines::wrong version number"},
      {"IPv6 address", "IPv6 address"},
      {"schannel: failed to receive handshake", "schannel: failed to receive handshake"},
      // Blanks and line ends at the end go; those inside and in front stay.
      {"OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to localhost:443 ",
       "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to localhost:443"},
      {"Operation timed out  \t\r\n", "operation timed out"},
      {" Leading blank", " Leading blank"},
      {"", ""},
      {" \t", ""},
  };
  for (const auto& [message, cause] : cases) {
    // Names the message in a failure, as the rows have no other label.
    SCOPED_TRACE(message);
    EXPECT_EQ(libraryCause(message), cause);
  }
}

}  // namespace
}  // namespace zol
