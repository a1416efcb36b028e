// The shipped validity test and layout held to the byte-at-a-time reference on documents of the
// service's two shapes (long texts with escapes; word-level timings, dense in short tokens), moved
// across every offset of a 64-byte block, past 512 KiB and 1 MiB, and with single bytes changed
// near the boundaries of the blocks and of the validity test's 64 KiB chunks.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json/blocks.hpp"
#include "json/check.hpp"
#include "json/layout.hpp"
#include "reference/reference_json.hpp"

namespace zol {
namespace {

// Words of a transcript's text, with escapes, non-ASCII letters and lengths around 16 bytes.
constexpr std::string_view kWords[] = {
    "the",
    "a",
    "climate",
    "na\xc3\xafve",
    "\\\"quoted\\\"",
    "line\\nfeed",
    "tab\\t",
    "\\u00e9t\\u00e9",
    "slash\\/",
    "back\\\\slash",
    "sixteen-letters!",
    "fifteen-letters",
    "seventeen-letters",
    "\\\\\\\\",
    "x\\\\",
    "1850",
};

std::string textDocument(std::mt19937& random, std::size_t bytes) {
  std::string out = "{\"transcripts\":[";
  for (int t = 0; out.size() < bytes; ++t) {
    if (t > 0) out += ',';
    out += "{\"id\":\"tr_" + std::to_string(t) + "\",\"status\":\"completed\",\"text\":\"";
    const std::size_t length = 200 + random() % 3000;
    for (std::size_t used = 0; used < length;) {
      const std::string_view word = kWords[random() % std::size(kWords)];
      out += word;
      out += ' ';
      used += word.size() + 1;
    }
    out += "\",\"duration\":" + std::to_string(random() % 5000) + "." + std::to_string(random() % 100) +
           ",\"summary\":null,\"tags\":[]}";
  }
  return out + "]}";
}

std::string denseDocument(std::mt19937& random, std::size_t bytes) {
  std::string out = "{\"id\":\"tr_1\",\"words\":[";
  for (int w = 0; out.size() < bytes; ++w) {
    if (w > 0) out += ',';
    const std::string_view word = kWords[random() % std::size(kWords)];
    out += "{\"w\":\"" + std::string(word) + "\",\"s\":" + std::to_string(random() % 100000) + "." +
           std::to_string(random() % 1000) + ",\"e\":" + std::to_string(random() % 100000) +
           ",\"c\":" + (random() % 4 == 0 ? std::string("null") : "0." + std::to_string(random() % 100)) +
           ",\"k\":" + (random() % 2 == 0 ? "true" : "false") + "}";
  }
  return out + "],\"meta\":{\"nested\":[[[[{}]]]]}}";
}

// Each test runs once for every kind of vector this processor offers (json::widestVectors).
class JSONReference : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { json::widestVectors = GetParam(); }
  void TearDown() override { json::widestVectors = 2; }
};
INSTANTIATE_TEST_SUITE_P(Vectors, JSONReference, ::testing::Values(0, 1, 2));

// The shipped code and the reference on text: the same verdict (the one wanted, when known), and
// the same layout, whole and handed on in pieces.
void expectSame(const std::string& text, std::optional<bool> verdict = std::nullopt) {
  const bool valid = isValidJSON(text);
  ASSERT_EQ(valid, reference::isValidJSON(text));
  ASSERT_EQ(valid, verdict.value_or(valid));
  const std::optional<std::string> laidOut = reindentJSON(text);
  const std::optional<std::string> want = reference::reindentJSON(text);
  ASSERT_EQ(laidOut.has_value(), want.has_value());
  if (!want) return;
  ASSERT_TRUE(*laidOut == *want) << "the layouts differ";
  std::string joined;
  const Status status = writeReindentedJSON(text, "\n", [&](std::string_view piece) {
    joined.append(piece);
    return Status{};
  });
  ASSERT_TRUE(status.ok());
  ASSERT_TRUE(joined == *want + "\n") << "the layout in pieces differs";
}

TEST_P(JSONReference, DocumentsAtEveryOffsetOfABlock) {
  std::mt19937 random(29);
  const std::vector<std::string> documents = {textDocument(random, 3000), denseDocument(random, 3000)};
  for (const std::string& document : documents) {
    for (std::size_t lead = 0; lead < 80; ++lead) {
      SCOPED_TRACE("moved by " + std::to_string(lead));
      expectSame(std::string(lead, ' ') + document, true);
      // Numbers of every length before it, valid only as a lone digit.
      expectSame("[" + std::string(lead, '0') + "," + document + "]", lead == 1);
    }
  }
}

TEST_P(JSONReference, LargeDocumentsPast512KiBAnd1MiB) {
  std::mt19937 random(30);
  for (const std::size_t bytes :
       {std::size_t{520} << 10, std::size_t{1} << 20, (std::size_t{1} << 20) + 4099}) {
    for (const bool dense : {false, true}) {
      SCOPED_TRACE(std::to_string(bytes) + (dense ? " dense" : " text"));
      expectSame(dense ? denseDocument(random, bytes) : textDocument(random, bytes), true);
    }
  }
}

TEST_P(JSONReference, SingleBytesChangedAroundBoundaries) {
  // Each byte near 16- and 64-byte boundaries and near the 64 KiB chunks' ends replaced by one
  // of the bytes that matter to the grammar (or removed); whatever the verdict, the same as the
  // reference's.
  std::mt19937 random(31);
  const std::string text = textDocument(random, 140 << 10);
  const std::string dense = denseDocument(random, 140 << 10);
  const std::string_view replacements = "\"\\{}[],: \n0-.ex\x01";
  std::vector<std::size_t> places;
  for (std::size_t at = 0; at < 256; ++at) places.push_back(at);
  for (const std::size_t chunk : {std::size_t{64} << 10, std::size_t{128} << 10}) {
    for (std::size_t at = chunk - 70; at < chunk + 70; ++at) places.push_back(at);
  }
  for (const std::string* document : {&text, &dense}) {
    for (const std::size_t at : places) {
      std::string changed = *document;
      const char c = replacements[random() % replacements.size()];
      if (c == 'x') {
        changed.erase(at, 1);
      } else {
        changed[at] = c;
      }
      SCOPED_TRACE("byte " + std::to_string(at) + " made " + std::string(1, c));
      expectSame(changed);
    }
  }
}

}  // namespace
}  // namespace zol
