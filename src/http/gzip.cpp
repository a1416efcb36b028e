#include "http/gzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <span>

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

GzipDecoder::Fed GzipDecoder::feed(std::string_view data, Buffer& out, std::size_t limit) {
  z_stream& stream = *stream_;
  // zlib counts its input and output in uInt; larger pieces go in slices.
  constexpr std::size_t kMaxSlice = std::numeric_limits<uInt>::max();
  while (!data.empty()) {
    const std::string_view slice = data.substr(0, kMaxSlice);
    data.remove_prefix(slice.size());
    // zlib's input pointer is not const-qualified, but inflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slice.data()));
    stream.avail_in = static_cast<uInt>(slice.size());
    // inflate may take in the last input bytes and still hold output back when the room fills
    // (the rest of a match): call it again until it has handed everything over, so that out
    // holds all that the input so far decodes to, or the limit shows the answer goes past it.
    bool outputFull = false;
    while (stream.avail_in > 0 || (outputFull && midMember_)) {
      if (!midMember_) {
        // Several gzip members may follow one another; each starts afresh.
        if (ended_) inflateReset(&stream);
        midMember_ = true;
      }
      std::span<char> room = out.roomUpTo(limit);
      // Once out holds limit bytes, one more byte tells whether the answer goes on past it.
      char probe = 0;
      const bool probing = room.empty();
      if (probing) room = std::span<char>(&probe, 1);
      room = room.first(std::min<std::size_t>(room.size(), kMaxSlice));
      stream.next_out = reinterpret_cast<Bytef*>(room.data());
      stream.avail_out = static_cast<uInt>(room.size());
      const int rc = inflate(&stream, Z_NO_FLUSH);
      const std::size_t produced = room.size() - stream.avail_out;
      if (probing && produced > 0) return Fed::full;
      if (!probing) out.commit(produced);
      outputFull = stream.avail_out == 0;
      if (rc == Z_STREAM_END) {
        midMember_ = false;
        ended_ = true;
        outputFull = false;
      } else if (rc == Z_BUF_ERROR && stream.avail_in == 0) {
        break;
      } else if (rc != Z_OK) {
        error_ = std::string("gzip: ") + (stream.msg != nullptr ? stream.msg : "invalid data");
        return Fed::invalid;
      }
    }
  }
  return Fed::more;
}

}  // namespace zol
