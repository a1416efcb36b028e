// Decoding a gzip-encoded answer as it arrives, with zlib. zol decodes gzip itself rather than
// through libcurl, which accepts a compressed stream that stops early as though it were complete.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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

  // Feeds compressed bytes; sink receives the inflated bytes in pieces and returns false to stop.
  // Returns false when sink stopped or data is not valid gzip (then error() says why).
  bool feed(std::string_view data, const std::function<bool(std::string_view)>& sink);
  // After feed() failed on invalid data: "gzip: " and zlib's description; empty otherwise.
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<z_stream_s> stream_;
  bool active_ = false;
  bool midMember_ = false;
  bool ended_ = false;
  std::string error_;
};

}  // namespace zol
