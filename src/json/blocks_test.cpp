#include "json/blocks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zol::json {
namespace {

using namespace std::string_literals;

// The classes of each byte, one at a time: what the vector code of this processor (SSE2, NEON,
// or none) must find for a whole block.
BlockMasks classifyBytewise(const char* p) {
  BlockMasks m;
  for (int k = 0; k < 64; ++k) {
    const auto c = static_cast<unsigned char>(p[k]);
    const std::uint64_t bit = std::uint64_t{1} << k;
    if (c == '"') m.quote |= bit;
    if (c == '\\') m.backslash |= bit;
    if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',') m.op |= bit;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') m.space |= bit;
    if (c < 0x20) m.control |= bit;
  }
  return m;
}

void expectSame(const BlockMasks& got, const BlockMasks& want, bool plain) {
  ASSERT_EQ(got.quote, want.quote);
  ASSERT_EQ(got.backslash, want.backslash);
  ASSERT_EQ(got.op, want.op);
  ASSERT_EQ(got.space, want.space);
  ASSERT_EQ(got.control, want.control);
  ASSERT_EQ(plain, (want.quote | want.backslash | want.control) == 0);
}

#ifdef ZOL_JSON_VEC_WIDE
ZOL_JSON_AVX2_TARGET BlockMasks classifyAvx2(const char* p) { return classifyBlock<Vec256>(p); }
ZOL_JSON_AVX2_TARGET bool isPlainAvx2(const char* p) { return isPlainStringBlock<Vec256>(p); }
ZOL_JSON_AVX512_TARGET BlockMasks classifyAvx512(const char* p) { return classifyBlock<Vec512>(p); }
ZOL_JSON_AVX512_TARGET bool isPlainAvx512(const char* p) { return isPlainStringBlock<Vec512>(p); }
#endif

// Blocks of bytes drawn mostly from those that matter (and their neighbours: 0x1F and 0x20, the
// brackets with and without bit 0x20, bytes with the top bit set), and of every byte value in
// turn at every place.
TEST(Blocks, ClassifyEveryByteAsOneAtATimeDoes) {
  const std::string special = "\"\\{}[]:, \t\n\r\x1f\x7f\x80\xff;=[]{}{}AaZz09\x00\x01\x5b\x7b\x5d\x7d"s;
  std::mt19937 random(7);
  std::vector<std::string> blocks;
  for (int b = 0; b < 4000; ++b) {
    std::string block(64, ' ');
    for (char& c : block) {
      c = random() % 4 == 0 ? static_cast<char>(random() % 256) : special[random() % special.size()];
    }
    blocks.push_back(block);
  }
  for (int value = 0; value < 256; ++value) {
    for (int at = 0; at < 64; at += 9) {
      std::string block(64, 'a');
      block[static_cast<std::size_t>(at)] = static_cast<char>(value);
      blocks.push_back(block);
    }
  }
  for (const std::string& block : blocks) {
    const BlockMasks want = classifyBytewise(block.data());
    expectSame(classifyBlock(block.data()), want, isPlainStringBlock(block.data()));
#ifdef ZOL_JSON_VEC_WIDE
    if (hasAvx2()) {
      SCOPED_TRACE("AVX2");
      expectSame(classifyAvx2(block.data()), want, isPlainAvx2(block.data()));
    }
    if (hasAvx512()) {
      SCOPED_TRACE("AVX-512");
      expectSame(classifyAvx512(block.data()), want, isPlainAvx512(block.data()));
    }
#endif
  }
}

}  // namespace
}  // namespace zol::json
