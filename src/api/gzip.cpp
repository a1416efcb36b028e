#include "api/gzip.hpp"

#include <zlib.h>

#include <limits>

namespace zol {

GzipDecoder::GzipDecoder() : stream_(std::make_unique<z_stream>()) {}

GzipDecoder::~GzipDecoder() {
  if (active_) inflateEnd(stream_.get());
}

bool GzipDecoder::start() {
  // 16 + MAX_WBITS: a gzip wrapper, not zlib's own, around the largest window.
  active_ = inflateInit2(stream_.get(), 16 + MAX_WBITS) == Z_OK;
  return active_;
}

bool GzipDecoder::feed(std::string_view data, const std::function<bool(std::string_view)>& sink) {
  z_stream& stream = *stream_;
  // zlib counts its input in uInt; a larger piece goes in slices.
  constexpr std::size_t kMaxSlice = std::numeric_limits<uInt>::max();
  while (!data.empty()) {
    const std::string_view slice = data.substr(0, kMaxSlice);
    data.remove_prefix(slice.size());
    // zlib's input pointer is not const-qualified, but inflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slice.data()));
    stream.avail_in = static_cast<uInt>(slice.size());
    // inflate may take in the last input bytes and still hold output back when the output
    // buffer fills (the rest of a match): call it again until it has handed everything over,
    // so the sink sees all that the input so far decodes to.
    bool outputFull = false;
    while (stream.avail_in > 0 || (outputFull && midMember_)) {
      if (!midMember_) {
        // Several gzip members may follow one another; each starts afresh.
        if (ended_) inflateReset(&stream);
        midMember_ = true;
      }
      Bytef out[65536];
      stream.next_out = out;
      stream.avail_out = sizeof out;
      const int rc = inflate(&stream, Z_NO_FLUSH);
      const std::size_t produced = sizeof out - stream.avail_out;
      outputFull = stream.avail_out == 0;
      if (produced > 0 && !sink(std::string_view(reinterpret_cast<const char*>(out), produced))) return false;
      if (rc == Z_STREAM_END) {
        midMember_ = false;
        ended_ = true;
        outputFull = false;
      } else if (rc == Z_BUF_ERROR && stream.avail_in == 0) {
        break;
      } else if (rc != Z_OK) {
        error_ = std::string("gzip: ") + (stream.msg != nullptr ? stream.msg : "invalid data");
        return false;
      }
    }
  }
  return true;
}

}  // namespace zol
