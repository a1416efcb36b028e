// Reading an answer's header lines one at a time, as the HTTP library hands them over: status
// lines, fields, continuation lines, interim (1xx) answers, a proxy's answer to CONNECT, and the
// trailers that may follow the body. Pure: no I/O, no libcurl.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "http/http.hpp"

namespace zol {

// What a header line completed, besides itself.
enum class HeaderEvent {
  none,
  tunnelOpened,      // the proxy accepted CONNECT: the TLS handshake with the server starts now
  finalBlock,        // the final (non-1xx) answer's header block is complete
  trailersTooLarge,  // the trailer lines after the body went past kMaxTrailerBytes
};

// The state of one answer's header lines: the status and fields of the block being read, and
// what has been seen so far.
class HeaderParser {
 public:
  // expectTunnel: the first answer is a proxy's to CONNECT (an https request through an http or
  // https proxy), a block of its own before the server's answer.
  explicit HeaderParser(bool expectTunnel = false) : awaitingTunnel_(expectTunnel) {}

  // Takes one header line, with or without its line end. Only the first line of a block is a
  // status line; a new status line forgets an interim answer and its fields. A line that starts
  // with a blank or tab continues the previous field's value. Once the final block is complete,
  // lines are trailers: they are ignored but counted, and the line that takes them past
  // kMaxTrailerBytes, and every one after it, reports trailersTooLarge.
  HeaderEvent feed(std::string_view line);

  // The most bytes of trailer lines (line ends included) an answer may send after its body. The
  // HTTP library keeps every trailer line it hands over until the transfer ends, whatever the
  // header callback makes of it, so a server that sends them without end would otherwise make
  // it hold ever more memory. The bound is the one the library sets for a header block.
  static constexpr std::size_t kMaxTrailerBytes = std::size_t{300} << 10;

  // The status of the block being read, or of the final answer; 0 before any status line.
  int status() const { return status_; }
  // The fields of the block being read, or of the final answer, values trimmed of blanks.
  const Headers& headers() const { return headers_; }
  // Hands over the fields, leaving none behind.
  Headers takeHeaders() { return std::move(headers_); }
  // Whether the final answer's header block is complete.
  bool finalHeaders() const { return finalHeaders_; }
  // Whether the proxy's answer to CONNECT is still awaited (or was a refusal).
  bool awaitingTunnel() const { return awaitingTunnel_; }

 private:
  int status_ = 0;
  Headers headers_;
  bool awaitingTunnel_;
  bool finalHeaders_ = false;
  bool blockStart_ = true;        // the next line is the first of a header block
  std::size_t trailerBytes_ = 0;  // bytes of the lines after the final header block
};

// Whether the answer's Content-Encoding is gzip, under either of its names (gzip, x-gzip).
bool isGzipEncoded(const Headers& headers);

// Whether an answer's Content-Length field holds anything but lengths: each value of its comma
// list (empty elements skipped, at least one value) must be decimal digits alone, naming a count
// that a signed 64-bit integer holds. The HTTP library reads what it can of any other value ("0x7"
// as 0, "3 7" as 3) and one past its range as "read to the end of the connection", so the answer
// would be cut, or taken whole, by a length the server never meant.
bool invalidContentLength(const Headers& headers);

// Whether the answer's Content-Length fields name more than one length: two fields that differ,
// or one that lists differing values ("7, 3"). The HTTP library frames the body by one of them
// and says nothing, so the answer's end would be a guess. Repeating the same value, in fields or
// in a list ("7, 7"), names one length; empty list elements are skipped. Values are compared as
// written, so "07" and "7" differ.
bool conflictingContentLength(const Headers& headers);

}  // namespace zol
