// Decoding a gzip-encoded answer as it arrives, with zlib. zol decodes gzip itself rather than
// through libcurl, which accepts a compressed stream that stops early as though it were complete.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "http/buffer.hpp"

struct z_stream_s;

namespace zol {

// Inflates a stream of one or more gzip members fed in pieces of any size.
class GzipDecoder {
 public:
  GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;
  ~GzipDecoder();

  // Sets up the decoder; false when zlib cannot (it is out of memory).
  bool start();
  // Whether start() has succeeded, so the answer is to be fed through feed().
  bool active() const { return active_; }
  // Whether a member has begun and not yet ended: the stream was cut short if the answer ends now.
  bool midStream() const { return midMember_; }

  // What came of feeding a piece.
  enum class Fed {
    more,     // all of it was taken: feed the next piece
    full,     // the inflated answer goes on past the limit; out holds its first limit bytes
    invalid,  // data is not valid gzip: error() says why
  };

  // Feeds compressed bytes, inflating them straight onto the end of out, which grows (once,
  // Buffer::roomUpTo) to hold at most limit bytes.
  Fed feed(std::string_view data, Buffer& out, std::size_t limit);
  // After feed() found invalid data: "gzip: " and zlib's description; empty otherwise.
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<z_stream_s> stream_;
  bool active_ = false;
  bool midMember_ = false;
  bool ended_ = false;
  std::string error_;
};

}  // namespace zol
