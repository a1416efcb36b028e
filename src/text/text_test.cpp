#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.hpp"

namespace zol {
namespace {

TEST(Text, DecodeRuneAcceptsOnlyWellFormedUTF8) {
  struct Case {
    std::string in;
    char32_t rune;
    std::size_t size;
  };
  const std::vector<Case> cases = {
      {"a", U'a', 1},
      {std::string("\0", 1), 0, 1},
      {"\x7f", 0x7F, 1},
      {"\xc2\x80", 0x80, 2},
      {"\xdf\xbf", 0x7FF, 2},
      {"\xe0\xa0\x80", 0x800, 3},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xed\x9f\xbf", 0xD7FF, 3},
      {"\xee\x80\x80", 0xE000, 3},
      {"\xef\xbf\xbd", 0xFFFD, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},
      {"\xf0\x9f\x98\x80xyz", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.in));
    const DecodedRune d = decodeRune(c.in);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.rune, c.rune);
    EXPECT_EQ(d.size, c.size);
  }
  const std::vector<std::string> invalid = {
      "\x80",              // stray continuation byte
      "\xbf",              //
      "\xc0\x80",          // overlong two-byte forms
      "\xc1\xbf",          //
      "\xe0\x80\x80",      // overlong three-byte forms
      "\xe0\x9f\xbf",      //
      "\xf0\x8f\xbf\xbf",  // overlong four-byte form
      "\xed\xa0\x80",      // surrogates
      "\xed\xbf\xbf",      //
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xf5\x80\x80\x80",  // bad lead bytes
      "\xf8\x88\x80\x80\x80",
      "\xfe",
      "\xff",
      "\xc2",              // cut short
      "\xe2\x82",          //
      "\xf0\x9f\x98",      //
      "\xe2\x82x",         // continuation missing
      "\xf0\x9f\x98\xc0",  //
  };
  for (const auto& in : invalid) {
    SCOPED_TRACE(quote(in));
    const DecodedRune d = decodeRune(in);
    EXPECT_FALSE(d.valid);
    EXPECT_EQ(d.rune, 0xFFFDu);
    EXPECT_EQ(d.size, 1u);
  }
}

TEST(Text, AppendRuneRoundTripsEveryScalarValue) {
  std::string buf;
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    if (r >= 0xD800 && r <= 0xDFFF) {
      continue;
    }
    buf.clear();
    appendRune(buf, r);
    const DecodedRune d = decodeRune(buf);
    ASSERT_TRUE(d.valid) << std::hex << static_cast<unsigned long>(r);
    ASSERT_EQ(d.rune, r);
    ASSERT_EQ(d.size, buf.size());
  }
  for (const char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    buf.clear();
    appendRune(buf, bad);
    EXPECT_EQ(buf, "\xef\xbf\xbd");
  }
}

TEST(Text, UnicodeSpaceIsTheWhiteSpaceProperty) {
  const std::vector<char32_t> spaces = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                                        0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (const char32_t r : spaces) {
    EXPECT_TRUE(isUnicodeSpace(r)) << std::hex << static_cast<unsigned long>(r);
  }
  // Look-alikes that are not White_Space: controls next to the range, zero-width and
  // format characters, the Mongolian vowel separator (dropped from the set long ago).
  const std::vector<char32_t> others = {0x00, 0x08, 0x0E,   0x1C,   0x1F,   0x21,   0x7F,   0x84,   0x86,
                                        0x9F, 0xAD, 0x180E, 0x1FFF, 0x200B, 0x200D, 0x2060, 0xFEFF, 0xFFFD};
  for (const char32_t r : others) {
    EXPECT_FALSE(isUnicodeSpace(r)) << std::hex << static_cast<unsigned long>(r);
  }
}

TEST(Text, TrimSpaceRemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"abc", "abc"},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a\tb \r\n", "a\tb"},
      {" \t\n ", ""},
      {"\xc2\x85\xc2\xa0x\xe2\x80\xa9\xe3\x80\x80", "x"},  // U+0085 U+00A0 x U+2029 U+3000
      {"\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xaf\xe2\x81\x9f", ""},
      {"a\xe3\x80\x80"
       "b",
       "a\xe3\x80\x80"
       "b"},                                                           // inner space stays
      {"\xe2\x80\x8b x \xe2\x80\x8b", "\xe2\x80\x8b x \xe2\x80\x8b"},  // U+200B is not space
      {"\xef\xbb\xbf x", "\xef\xbb\xbf x"},                            // nor is the BOM
      {" \xff ", "\xff"},                                              // invalid bytes stop trimming
      {" \x85 ", "\x85"},                                              // a lone 0x85 byte is not U+0085
      {" \xa0", "\xa0"},
      {"\xe2\x80 ", "\xe2\x80"},  // cut-short sequence
      {" \xe2\x80\xa8\xe2\x80\xa8", ""},
      {"\xc2\xa0\xc2\xa0x\xc2", "x\xc2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.in));
    EXPECT_EQ(trimSpace(c.in), c.want);
  }
}

// Feeds text to a SpaceTrimmer in pieces cut at the given offsets; what finish returns, or
// nothing when append gave up (then piecesTaken tells after how many pieces).
std::optional<std::string> trimInPieces(std::string_view text, std::size_t limit,
                                        const std::vector<std::size_t>& cuts,
                                        std::size_t* piecesTaken = nullptr) {
  SpaceTrimmer trimmer(limit);
  std::size_t from = 0;
  std::size_t pieces = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : text.size();
    ++pieces;
    if (!trimmer.append(text.substr(from, to - from))) {
      if (piecesTaken != nullptr) *piecesTaken = pieces;
      return std::nullopt;
    }
    from = to;
  }
  if (piecesTaken != nullptr) *piecesTaken = pieces;
  return trimmer.finish();
}

// What trimming the whole text gives, under the same limit.
std::optional<std::string> trimWhole(std::string_view text, std::size_t limit) {
  std::string_view trimmed = trimSpace(text);
  if (trimmed.size() > limit) return std::nullopt;
  return std::string(trimmed);
}

TEST(Text, SpaceTrimmerMatchesTrimSpaceHoweverTheTextIsCut) {
  // White space of every length, characters that are not, and byte sequences that only look
  // like the start of one: each may straddle a cut.
  const std::vector<std::string> parts = {"a",
                                          "xyz",
                                          " ",
                                          "\t",
                                          "\n",
                                          "\r\n",
                                          "\v",
                                          "\f",
                                          "\xc2\x85",
                                          "\xc2\xa0",
                                          "\xe1\x9a\x80",
                                          "\xe2\x80\x80",
                                          "\xe2\x80\x8a",
                                          "\xe2\x80\xa8",
                                          "\xe2\x80\xa9",
                                          "\xe2\x80\xaf",
                                          "\xe2\x81\x9f",
                                          "\xe3\x80\x80",
                                          "\xe2\x80\x8b",
                                          "\xef\xbb\xbf",
                                          "\xc3\xa9",
                                          "\xe2\x82\xac",
                                          "\xf0\x9f\x98\x80",
                                          "\xc2",
                                          "\xe3",
                                          "\xe3\x80",
                                          "\xe2\x80",
                                          "\x80",
                                          "\x85",
                                          "\xa0",
                                          "\xff",
                                          "\xf0\x9f\x98",
                                          "\xe0\x80\x80",
                                          "\xed\xa0\x80",
                                          "\xc0\xa0",
                                          std::string("\0", 1)};
  std::mt19937 rng(20250701);
  auto below = [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::size_t count = below(12);
    for (std::size_t i = 0; i < count; ++i) text += parts[below(parts.size())];
    const std::size_t limit = below(20);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at <= text.size(); at += 1 + below(5)) {
      if (below(2) == 0) cuts.push_back(at);
    }
    SCOPED_TRACE(quote(text) + " limit " + std::to_string(limit));
    EXPECT_EQ(trimInPieces(text, limit, cuts), trimWhole(text, limit));
  }

  // Every cut of texts that put the longest white space against both ends of the limit.
  const std::vector<std::string> edges = {
      "\xe3\x80\x80"
      "ab\xe3\x80\x80"
      "cd\xe3\x80\x80\xe3\x80\x80",
      "\xc2\xa0\xe2\x80\xa8"
      "abcd\xe2\x80"
      "\xe2\x80\xa8",
      "ab\xe3\x80\x80\xe3\x80\x80"
      "c\xe3\x80",
      "\xe3\x80"
      "abc\xe3\x80\x80\x80",
  };
  for (const std::string& text : edges) {
    for (std::size_t limit = 0; limit <= text.size(); ++limit) {
      for (std::size_t a = 0; a <= text.size(); ++a) {
        for (std::size_t b = a; b <= text.size(); ++b) {
          SCOPED_TRACE(quote(text) + " limit " + std::to_string(limit) + " cuts " + std::to_string(a) + "," +
                       std::to_string(b));
          EXPECT_EQ(trimInPieces(text, limit, {a, b}), trimWhole(text, limit));
        }
      }
    }
  }
}

TEST(Text, SpaceTrimmerGivesUpAsSoonAsTheTextMustBeTooLong) {
  // White space of any length around a text that fits is taken, piece by piece.
  const std::string text = "lorem\xe3\x80\x80ipsum";
  SpaceTrimmer padded(text.size());
  const std::string spaces(1 << 16, ' ');
  const std::string wide = [] {
    std::string s;
    for (int i = 0; i < (1 << 14); ++i) s += "\xe3\x80\x80";
    return s;
  }();
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(padded.append(i % 2 ? spaces : wide));
  ASSERT_TRUE(padded.append(text));
  // Every cut of these pieces falls inside a three-byte space.
  ASSERT_TRUE(padded.append("\xe3"));
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(padded.append(wide.substr(1) + wide.substr(0, 1)));
  ASSERT_TRUE(padded.append("\x80\x80"));
  EXPECT_EQ(padded.finish(), text);

  // A text one byte over the limit is refused with the piece that brings that byte, whatever
  // white space or more text would follow; so is one whose inner white space is over it.
  struct Case {
    std::vector<std::string> pieces;
    std::size_t refusedAt;  // 1-based
  };
  const std::vector<Case> cases = {
      {{"  ab", "cd", "e", "fgh"}, 3},
      {{"abcd", " ", "\n", "e"}, 4},
      {{"ab", "\xe3\x80\x80", "\xe3\x80\x80", "c"}, 4},
      {{"abc", "\xe3\x80", "\x80", "d", "e"}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces[0] + "...");
    SpaceTrimmer trimmer(4);
    std::size_t taken = 0;
    for (const std::string& piece : c.pieces) {
      ++taken;
      if (!trimmer.append(piece)) break;
    }
    EXPECT_EQ(taken, c.refusedAt);
    EXPECT_EQ(trimmer.finish(), std::nullopt);
  }
}

TEST(Text, QuoteEscapesLikePercentQ) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"a\tb", R"("a\tb")"},
      {"plain text /~", R"("plain text /~")"},
      {"say \"hi\" \\ 'x'", R"("say \"hi\" \\ 'x'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      {"\xff", R"("\xff")"},
      {"a\x80z", R"("a\x80z")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong slash
      // Printable: letters, marks, numbers, punctuation, symbols, including U+FFFD itself.
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"e\xcc\x81", "\"e\xcc\x81\""},
      {"\xe2\x85\xa0\xc2\xbd", "\"\xe2\x85\xa0\xc2\xbd\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"\xe4\xb8\xad\xe6\x96\x87", "\"\xe4\xb8\xad\xe6\x96\x87\""},
      // Not printable: other spaces, format characters, C1 controls, private use, unassigned.
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xe3\x80\x80", R"("\u3000")"},
      {"\xc2\x80\xc2\x85\xc2\x9f", R"("\u0080\u0085\u009f")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xcd\xb8", R"("\u0378")"},
      {"\xef\xbf\xbf", R"("\uffff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(quote(c.in), c.want);
  }
}

}  // namespace
}  // namespace zol
