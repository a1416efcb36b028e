#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "api/body.hpp"
#include "api/gzip.hpp"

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

struct Fed {
  bool ok = true;
  std::string out;
};

// Feeds data in pieces of piece bytes, the way an answer arrives.
Fed feedInPieces(GzipDecoder& decoder, std::string_view data, std::size_t piece) {
  Fed fed;
  for (std::size_t at = 0; at < data.size() && fed.ok; at += piece) {
    fed.ok = decoder.feed(data.substr(at, piece), [&](std::string_view out) {
      fed.out.append(out);
      return true;
    });
  }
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
    EXPECT_TRUE(fed.ok) << decoder.error();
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
    EXPECT_TRUE(fed.ok);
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
  // When a piece's last bytes start a long match and the output buffer fills, zlib holds the
  // rest back; the decoder asks for it at once instead of leaving it for a piece that may never
  // come (a prefix of this bomb once gave 196608 bytes where zlib has 196856).
  const std::string bomb = gzipMember(std::string(std::size_t{1} << 20, '\0'));
  for (std::size_t cut = 1; cut < bomb.size(); cut += 7) {
    const std::string_view prefix = std::string_view(bomb).substr(0, cut);
    GzipDecoder decoder;
    ASSERT_TRUE(decoder.start());
    const Fed fed = feedInPieces(decoder, prefix, prefix.size());
    ASSERT_TRUE(fed.ok);
    ASSERT_EQ(fed.out.size(), inflateAtOnce(prefix).size()) << cut;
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
    EXPECT_FALSE(fed.ok);
    EXPECT_EQ(decoder.error().rfind("gzip: ", 0), 0u) << decoder.error();
    EXPECT_GT(decoder.error().size(), std::string("gzip: ").size());
  }
}

TEST(Gzip, StopsWhenTheSinkSaysSo) {
  const std::string stream = gzipMember(sample(300000));
  GzipDecoder decoder;
  ASSERT_TRUE(decoder.start());
  int calls = 0;
  const bool ok = decoder.feed(stream, [&](std::string_view) {
    ++calls;
    return false;
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(decoder.error(), "");  // a stop asked for is no fault of the data
}

TEST(BodyBuffer, KeepsNoMoreThanItsCap) {
  // The cap counts the bytes kept, whatever the pieces: exactly full is no truncation.
  BodyBuffer exact(10);
  EXPECT_TRUE(exact.append("01234"));
  EXPECT_TRUE(exact.append("56789"));
  EXPECT_FALSE(exact.truncated());
  EXPECT_TRUE(exact.append(""));
  EXPECT_FALSE(exact.append("x"));
  EXPECT_TRUE(exact.truncated());
  EXPECT_EQ(exact.take(), "0123456789");

  BodyBuffer none(0);
  EXPECT_TRUE(none.append(""));
  EXPECT_FALSE(none.append("a"));
  EXPECT_EQ(none.bytes(), "");
}

TEST(BodyBuffer, StopsABombAtTheCap) {
  // 64 MiB of zeros inflate from about 64 KiB; the decoder stops as soon as the cap is full.
  const std::string bomb = gzipMember(std::string(std::size_t{64} << 20, '\0'));
  const std::size_t cap = std::size_t{25} << 20;
  GzipDecoder decoder;
  ASSERT_TRUE(decoder.start());
  BodyBuffer body(cap);
  std::size_t fedBytes = 0;
  bool going = true;
  for (std::size_t at = 0; at < bomb.size() && going; at += 1000) {
    const std::string_view piece = std::string_view(bomb).substr(at, 1000);
    going = decoder.feed(piece, [&](std::string_view out) { return body.append(out); });
    fedBytes = at + piece.size();
  }
  EXPECT_FALSE(going);
  EXPECT_EQ(decoder.error(), "");
  EXPECT_TRUE(body.truncated());
  EXPECT_EQ(body.bytes().size(), cap);
  EXPECT_LT(fedBytes, bomb.size());
}

}  // namespace
}  // namespace zol
