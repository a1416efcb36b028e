#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "http/buffer.hpp"
#include "http/gzip.hpp"

namespace zol {
namespace {

// text as one gzip member, made with zlib's own deflater.
std::string gzipMember(std::string_view text) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&s, static_cast<uLong>(text.size())) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Text that compresses well and inflates to more than one of the decoder's output pieces.
std::string sample(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i)
    out += "line " + std::to_string(i % 97) + " of the answer\n";
  out.resize(size);
  return out;
}

constexpr std::size_t kNoLimit = std::size_t{1} << 30;

struct Fed {
  GzipDecoder::Fed last = GzipDecoder::Fed::more;
  std::string out;
  bool ok() const { return last == GzipDecoder::Fed::more; }
};

// Feeds data in pieces of piece bytes, the way an answer arrives, inflating into one buffer.
Fed feedInPieces(GzipDecoder& decoder, std::string_view data, std::size_t piece,
                 std::size_t limit = kNoLimit) {
  Fed fed;
  Buffer out;
  for (std::size_t at = 0; at < data.size() && fed.ok(); at += piece) {
    fed.last = decoder.feed(data.substr(at, piece), out, limit);
  }
  fed.out = std::string(out.view());
  return fed;
}

TEST(Gzip, InflatesMembersFedInPiecesOfAnySize) {
  const std::string one = sample(200000);
  const std::string two = "a second member";
  const std::string stream = gzipMember(one) + gzipMember(two) + gzipMember("");
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, stream.size()}) {
    SCOPED_TRACE(piece);
    GzipDecoder decoder;
    ASSERT_TRUE(decoder.start());
    ASSERT_TRUE(decoder.active());
    const Fed fed = feedInPieces(decoder, stream, piece);
    EXPECT_TRUE(fed.ok()) << decoder.error();
    EXPECT_EQ(fed.out, one + two);
    EXPECT_FALSE(decoder.midStream());
    EXPECT_EQ(decoder.error(), "");
  }
}

TEST(Gzip, TellsAStreamCutShort) {
  const std::string member = gzipMember(sample(5000));
  for (std::size_t keep : {std::size_t{1}, std::size_t{10}, member.size() / 2, member.size() - 1}) {
    SCOPED_TRACE(keep);
    GzipDecoder decoder;
    ASSERT_TRUE(decoder.start());
    const Fed fed = feedInPieces(decoder, std::string_view(member).substr(0, keep), 3);
    EXPECT_TRUE(fed.ok());
    EXPECT_TRUE(decoder.midStream());  // the caller fails the answer when it ends here
  }
}

// What zlib makes of data in one call with room for everything: the reference for a prefix.
std::string inflateAtOnce(std::string_view data) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, 16 + MAX_WBITS), Z_OK);
  std::string out(std::size_t{4} << 20, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  (void)inflate(&s, Z_FINISH);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

TEST(Gzip, HandsOverAllThatTheInputSoFarDecodesTo) {
  // When a piece's last bytes start a long match and the room fills, zlib holds the rest back;
  // the decoder asks for it at once instead of leaving it for a piece that may never come (a
  // prefix of this bomb once gave 196608 bytes where zlib has 196856). Each prefix is fed whole,
  // into a room that has space to spare, that holds all the prefix decodes to, or that ends one
  // byte short of it: the byte held back there is what tells that the answer goes past the limit.
  struct Room {
    const char* name;
    std::size_t (*limit)(std::size_t decoded);
    GzipDecoder::Fed last;
  };
  const Room rooms[] = {
      {"to spare", [](std::size_t) { return kNoLimit; }, GzipDecoder::Fed::more},
      {"exactly", [](std::size_t decoded) { return decoded; }, GzipDecoder::Fed::more},
      {"one byte short", [](std::size_t decoded) { return decoded - 1; }, GzipDecoder::Fed::full},
  };
  const std::string bomb = gzipMember(std::string(std::size_t{1} << 20, '\0'));
  for (std::size_t cut = 1; cut < bomb.size(); cut += 7) {
    const std::string_view prefix = std::string_view(bomb).substr(0, cut);
    const std::string decoded = inflateAtOnce(prefix);
    for (const Room& room : rooms) {
      if (decoded.empty() && room.last == GzipDecoder::Fed::full) continue;
      SCOPED_TRACE(std::string(room.name) + ", prefix of " + std::to_string(cut) + " bytes");
      const std::size_t limit = room.limit(decoded.size());
      GzipDecoder decoder;
      ASSERT_TRUE(decoder.start());
      const Fed fed = feedInPieces(decoder, prefix, prefix.size(), limit);
      ASSERT_EQ(fed.last, room.last);
      ASSERT_EQ(fed.out.size(), std::min(limit, decoded.size()));
      ASSERT_TRUE(fed.out == std::string_view(decoded).substr(0, limit));
    }
  }
}

TEST(Gzip, RefusesWhatIsNoGzip) {
  const std::string member = gzipMember("hello");
  std::string corrupt = member;
  corrupt[member.size() - 3] ^= 0x55;  // the length in the trailer
  const std::vector<std::string> cases = {
      "hello, not compressed",
      member + "trailing text",
      corrupt,
  };
  for (const std::string& data : cases) {
    SCOPED_TRACE(data.size());
    GzipDecoder decoder;
    ASSERT_TRUE(decoder.start());
    const Fed fed = feedInPieces(decoder, data, data.size());
    EXPECT_EQ(fed.last, GzipDecoder::Fed::invalid);
    EXPECT_EQ(decoder.error().rfind("gzip: ", 0), 0u) << decoder.error();
    EXPECT_GT(decoder.error().size(), std::string("gzip: ").size());
  }
}

TEST(Gzip, StopsOnlyWhenTheAnswerGoesPastTheLimit) {
  const std::string one = sample(300000);
  const std::string two = "a second member";
  const std::string stream = gzipMember(one) + gzipMember(two);
  const std::string whole = one + two;
  struct Case {
    std::size_t limit;
    GzipDecoder::Fed last;
  };
  const Case cases[] = {
      {0, GzipDecoder::Fed::full},
      {1, GzipDecoder::Fed::full},
      {65536, GzipDecoder::Fed::full},
      {one.size(), GzipDecoder::Fed::full},  // the first member ends on the limit, the second goes past
      {whole.size() - 1, GzipDecoder::Fed::full},
      {whole.size(), GzipDecoder::Fed::more},  // exactly the limit is no cut
      {whole.size() + 1, GzipDecoder::Fed::more},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{5}, stream.size()}) {
      SCOPED_TRACE(std::to_string(c.limit) + " in pieces of " + std::to_string(piece));
      GzipDecoder decoder;
      ASSERT_TRUE(decoder.start());
      const Fed fed = feedInPieces(decoder, stream, piece, c.limit);
      EXPECT_EQ(fed.last, c.last);
      EXPECT_EQ(fed.out, whole.substr(0, c.limit));
      EXPECT_EQ(decoder.error(), "");  // a stop at the limit is no fault of the data
    }
  }
}

TEST(Gzip, InflatesIntoTheBufferItIsGivenAndGrowsItOnce) {
  const std::string text = sample(Buffer::kLargeFrom * 2);
  const std::string stream = gzipMember(text);
  GzipDecoder decoder;
  ASSERT_TRUE(decoder.start());
  Buffer out = Buffer::withCapacity(10);
  out.append("head:");
  EXPECT_EQ(decoder.feed(stream, out, 5 + text.size()), GzipDecoder::Fed::more);
  EXPECT_EQ(out.view(), "head:" + text);
  EXPECT_EQ(out.capacity(), 5 + text.size());  // from 10 straight to the limit
}

TEST(Gzip, StopsABombAtTheCap) {
  // 64 MiB of zeros inflate from about 64 KiB; the decoder stops as soon as the cap is full.
  const std::string bomb = gzipMember(std::string(std::size_t{64} << 20, '\0'));
  const std::size_t cap = std::size_t{25} << 20;
  GzipDecoder decoder;
  ASSERT_TRUE(decoder.start());
  Buffer body;
  std::size_t fedBytes = 0;
  GzipDecoder::Fed last = GzipDecoder::Fed::more;
  for (std::size_t at = 0; at < bomb.size() && last == GzipDecoder::Fed::more; at += 1000) {
    const std::string_view piece = std::string_view(bomb).substr(at, 1000);
    last = decoder.feed(piece, body, cap);
    fedBytes = at + piece.size();
  }
  EXPECT_EQ(last, GzipDecoder::Fed::full);
  EXPECT_EQ(decoder.error(), "");
  EXPECT_EQ(body.size(), cap);
  EXPECT_LE(body.capacity(), cap);
  EXPECT_LT(fedBytes, bomb.size());
}

}  // namespace
}  // namespace zol
