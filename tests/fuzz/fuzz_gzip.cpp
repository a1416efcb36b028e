// The gzip decoder and the body cap, against zlib's own inflate run over the whole stream at
// once.
//
// Input: the first byte picks the mode (bits 0-1), the second the piece sizes, the third and
// fourth the cap and a cut; the rest is the data.
//   mode 0: the data is the compressed answer, as it came.
//   mode 1: the data is compressed here into one to three gzip members, then cut at some point.
//   mode 2: a bomb (256 KiB of zeros in one member), cut or corrupted at a point the data gives.
// The real 25 MiB cap is checked once at start-up, with bombs larger than it.
// Properties: the decoder gives exactly the reference's bytes, fails exactly when the reference
// finds the data corrupt, and tells a stream that ends inside a member (a cut anywhere but at a
// member's end is always caught); the body never holds more than its cap and is a prefix of the
// reference's output, and the decoder stops as soon as the answer goes past the cap.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "http/buffer.hpp"
#include "http/gzip.hpp"

namespace {

using zol::fuzz::check;
using zol::fuzz::fail;

constexpr std::size_t kCap = 26214400;  // the answer cap printJSON gives the exchange

struct Reference {
  std::string out;
  bool corrupt = false;                 // zlib refused the data
  bool complete = true;                 // the data ended between members, not inside one
  std::vector<std::size_t> memberEnds;  // input offsets at which a member ended
};

// Inflates the whole input in one call per member, member after member, with an output buffer
// that grows as needed; stops once more than limit bytes have come out (keeping limit + 1).
Reference inflateAll(std::string_view in, std::size_t limit) {
  Reference r;
  std::size_t at = 0;
  while (at < in.size() && r.out.size() <= limit) {
    z_stream s{};
    if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK) fail("zlib cannot start");
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + at));
    s.avail_in = static_cast<uInt>(in.size() - at);
    int rc = Z_OK;
    const std::size_t most = limit + 1 - std::min(r.out.size(), limit);
    std::string buf(std::min(std::max<std::size_t>(in.size() * 4, 4096), most), '\0');
    std::size_t produced = 0;
    for (;;) {
      s.next_out = reinterpret_cast<Bytef*>(buf.data() + produced);
      s.avail_out = static_cast<uInt>(buf.size() - produced);
      rc = inflate(&s, Z_FINISH);
      produced = buf.size() - s.avail_out;
      if (rc == Z_BUF_ERROR && s.avail_out == 0 && buf.size() < most) {
        buf.resize(std::min(buf.size() * 2, most));
        continue;
      }
      break;
    }
    buf.resize(produced);
    r.out += buf;
    const std::size_t used = (in.size() - at) - s.avail_in;
    inflateEnd(&s);
    if (rc == Z_STREAM_END) {
      at += used;
      r.memberEnds.push_back(at);
      continue;
    }
    if (rc == Z_BUF_ERROR && s.avail_out == 0) {
      return r;  // past the limit: the caller looks at the first limit bytes only
    }
    if (rc == Z_BUF_ERROR) {
      r.complete = false;  // all input used, the member not ended
    } else {
      r.corrupt = true;
    }
    return r;
  }
  return r;
}

std::string gzipMembers(std::string_view text, std::size_t members, int level, int strategy) {
  std::string out;
  const std::size_t part =
      members == 0 ? text.size() : (text.size() + members - 1) / std::max<std::size_t>(members, 1);
  std::size_t at = 0;
  do {
    const std::string_view piece = text.substr(at, part == 0 ? text.size() : part);
    at += piece.size();
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, 16 + MAX_WBITS, 8, strategy) != Z_OK)
      fail("zlib cannot compress");
    std::string buf(deflateBound(&s, static_cast<uLong>(piece.size())) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    s.avail_in = static_cast<uInt>(piece.size());
    s.next_out = reinterpret_cast<Bytef*>(buf.data());
    s.avail_out = static_cast<uInt>(buf.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) fail("zlib cannot finish a member");
    buf.resize(s.total_out);
    deflateEnd(&s);
    out += buf;
  } while (at < text.size());
  return out;
}

// A bomb: 256 KiB of zeros in a few hundred bytes.
const std::string& bomb() {
  static const std::string b =
      gzipMembers(std::string(std::size_t{256} << 10, '\0'), 1, 9, Z_DEFAULT_STRATEGY);
  return b;
}

struct Decoded {
  bool ok = true;  // every feed took all it was given
  bool stoppedByCap = false;
  std::string error;
  bool midStream = false;
  std::string body;
};

Decoded decode(std::string_view stream, std::size_t cap, unsigned pattern) {
  zol::GzipDecoder decoder;
  if (!decoder.start()) fail("the decoder cannot start");
  // A small first room, as when an answer has no Content-Length, so that growing is exercised.
  zol::Buffer body = zol::Buffer::withCapacity(std::min<std::size_t>(cap, 64));
  Decoded d;
  std::size_t at = 0;
  for (unsigned step = 0; at < stream.size(); ++step) {
    // Pieces from 1 byte to 16 KiB, as a connection might hand them over.
    const unsigned shift = (pattern >> (step % 4 * 2)) & 3U;
    const std::size_t length = std::size_t{1} << (shift * 4 + (step % 3));
    const std::string_view piece = stream.substr(at, length);
    at += piece.size();
    const zol::GzipDecoder::Fed fed = decoder.feed(piece, body, cap);
    check(body.size() <= cap, "the body holds more than its cap");
    check(body.capacity() <= std::max<std::size_t>(cap, 64), "the body's room reaches past its cap");
    if (fed == zol::GzipDecoder::Fed::more) continue;
    d.ok = false;
    d.stoppedByCap = fed == zol::GzipDecoder::Fed::full;
    check(d.stoppedByCap == decoder.error().empty(),
          "a stop at the cap came with an error, or a fault without");
    break;
  }
  d.error = decoder.error();
  d.midStream = decoder.midStream();
  d.body = std::string(body.view());
  return d;
}

void compare(std::string_view stream, std::size_t cap, unsigned pattern) {
  const Reference want = inflateAll(stream, cap);
  const Decoded got = decode(stream, cap, pattern);
  check(got.body.size() <= cap, "the body holds more than its cap");
  check(std::string_view(want.out).substr(0, got.body.size()) == got.body,
        "the body is not what zlib inflates");
  if (got.stoppedByCap) {
    check(!got.ok && got.error.empty() && want.out.size() > cap,
          "the cap stopped an answer that fits under it");
    check(got.body.size() == cap, "the cap stopped the body short of the cap");
    return;
  }
  if (want.out.size() > cap && !want.corrupt) fail("an answer larger than the cap was not stopped");
  if (want.corrupt) {
    // zlib may deliver some bytes before it finds the fault; the decoder must find it too.
    check(!got.ok && !got.error.empty() && got.error.starts_with("gzip: "),
          "corrupt data decoded without an error", got.error);
    return;
  }
  check(got.ok && got.error.empty(), "valid data refused", got.error);
  check(got.body == want.out, "the decoded body differs from zlib's",
        std::to_string(got.body.size()) + " bytes, zlib " + std::to_string(want.out.size()));
  check(got.midStream == !want.complete, want.complete ? "a complete stream is taken as cut short"
                                                       : "a stream cut short is taken as complete");
}

}  // namespace

// The real cap, once per run, since every bomb that reaches it costs a good second: a stream
// that inflates to more than the cap, cut and whole, and one that inflates to exactly the cap.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string big = gzipMembers(std::string(kCap + (kCap >> 3), '\0'), 1, 9, Z_DEFAULT_STRATEGY);
  compare(big, kCap, 0x1b);
  compare(std::string_view(big).substr(0, big.size() / 2), kCap, 0xe4);
  const std::string exact = gzipMembers(std::string(kCap, 'x'), 2, 1, Z_DEFAULT_STRATEGY);
  compare(exact, kCap, 0xff);
  const Decoded whole = decode(exact, kCap, 0xff);
  check(whole.ok && !whole.stoppedByCap && whole.body.size() == kCap, "an answer of exactly the cap was cut");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const unsigned mode = data[0] & 3U;
  const unsigned pattern = data[1];
  // Caps small enough to reach often; the real one is checked once at start-up.
  const std::size_t cap = std::size_t{data[2]} * ((data[0] & 3U) == 2 ? 1031 : 97);
  const std::uint8_t cutByte = data[3];
  const std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);

  if (mode == 0 || mode == 3) {
    compare(rest, cap, pattern);
    return 0;
  }
  if (mode == 1) {
    const std::size_t members = 1 + (data[0] >> 2) % 3;
    const int level = (data[0] >> 4) % 10;
    const int strategy = (data[0] & 0x40) != 0 ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY;
    const std::string stream = gzipMembers(rest, members, level, strategy);
    compare(stream, std::max<std::size_t>(cap, rest.size()), pattern);
    // Cut short anywhere but at a member's end: never taken for a complete answer.
    const std::size_t cut = stream.size() * cutByte / 256;
    const Reference whole = inflateAll(stream, kCap);
    bool atMemberEnd = cut == 0;
    for (const std::size_t end : whole.memberEnds) atMemberEnd = atMemberEnd || end == cut;
    const Decoded got = decode(std::string_view(stream).substr(0, cut), kCap, pattern);
    if (!atMemberEnd) {
      check(!got.ok || got.midStream, "a stream cut inside a member is taken as complete",
            std::to_string(cut));
    }
    compare(std::string_view(stream).substr(0, cut), cap, pattern);
    return 0;
  }
  // A bomb, cut or with one byte changed where the input says.
  std::string stream = bomb();
  std::size_t position = 0;
  for (const char c : rest.substr(0, 3)) position = position * 256 + static_cast<unsigned char>(c);
  position %= stream.size();
  if ((data[0] & 4) != 0) {
    stream.resize(position);
  } else {
    stream[position] = static_cast<char>(stream[position] ^ (cutByte | 1));
  }
  compare(stream, cap, pattern);
  return 0;
}
