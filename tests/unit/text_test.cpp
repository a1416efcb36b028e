/*
 * Checks the UTF-8 decoder and encoder, the white space test and trimming, quoting, and the
 * wording of system errors. The decoder is first held to literal byte sequences, so that the round
 * trip after it can rely on it to judge the encoder. Trimming is tested on the same set of white
 * space characters, now in encoded form and next to damaged bytes. The quoting function also
 * labels failures in several tests here, so its own test uses the wanted text as the label.
 */
#include <gtest/gtest.h>

#include <cerrno>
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
  // The values sit at the edges of each encoded length and on both sides of the surrogate gap. For
  // \xe2\x82\xac the payload bits are 2, 2 and 0x2c, giving 0x2000 + 0x80 + 0x2c = 0x20AC. The
  // case ending in xyz shows that only the first character is read.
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
    // The flag has to be checked as well as the rune: a real U+FFFD decodes to the same value as
    // an error, but is valid and has size 3.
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
    // An error takes up one byte however long the broken sequence is, so a caller that steps by
    // size moves forward and looks at the next byte afresh.
    EXPECT_EQ(d.size, 1u);
  }
}

TEST(Text, AppendRuneRoundTripsEveryScalarValue) {
  std::string buf;
  // Covers 1,114,112 code points less 2,048 surrogates. The checks inside are ASSERTs so that a
  // broken encoder stops at its first failure and does not report over a million.
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    // Surrogates are not scalar values; the encoder replaces them with U+FFFD, so they could not
    // come back equal.
    if (r >= 0xD800 && r <= 0xDFFF) {
      continue;
    }
    buf.clear();
    appendRune(buf, r);
    const DecodedRune d = decodeRune(buf);
    // The cast is needed because C++20 deletes output of char32_t to a narrow stream.
    ASSERT_TRUE(d.valid) << std::hex << static_cast<unsigned long>(r);
    ASSERT_EQ(d.rune, r);
    ASSERT_EQ(d.size, buf.size());
  }
  // Both ends of the surrogate range, the first value past the last code point, and the largest
  // value the type can hold.
  for (const char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    buf.clear();
    appendRune(buf, bad);
    EXPECT_EQ(buf, "\xef\xbf\xbd");
  }
}

TEST(Text, UnicodeSpaceIsTheWhiteSpaceProperty) {
  // The run from U+2000 to U+200A is sampled at both ends and once inside.
  const std::vector<char32_t> spaces = {0x09, 0x0A, 0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                                        0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F,
                                        0x3000};
  for (const char32_t r : spaces) {
    EXPECT_TRUE(isUnicodeSpace(r)) << std::hex << static_cast<unsigned long>(r);
  }
  // Look-alikes that are not White_Space: controls next to the range, zero-width and
  // format characters, the Mongolian vowel separator (dropped from the set long ago).
  const std::vector<char32_t> others = {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x21,   0x7F,   0x84,  0x86,
                                        0x9F, 0xAD, 0x180E, 0x1FFF, 0x200B, 0x200D, 0x2060, 0xFEFF,
                                        0xFFFD};
  // Many of these are direct neighbours of a space, such as 0x08 and 0x0E around the tabs and line
  // breaks, 0x84 and 0x86 around 0x85, and 0x1FFF and 0x200B around the U+2000 run, so a range
  // that is one too wide fails.
  for (const char32_t r : others) {
    EXPECT_FALSE(isUnicodeSpace(r)) << std::hex << static_cast<unsigned long>(r);
  }
}

TEST(Text, TrimSpaceRemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Trimming has to work on whole characters from either end. The bytes \xc2\x85 form U+0085 and
  // go, but a lone \x85 is a broken sequence and stays, even though its byte value is the same as
  // that code point.
  const std::vector<Case> cases = {
      {"", ""},
      {"abc", "abc"},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a\tb \r\n", "a\tb"},
      {" \t\n ", ""},
      {"\xc2\x85\xc2\xa0x\xe2\x80\xa9\xe3\x80\x80", "x"},  // U+0085 U+00A0 x U+2029 U+3000
      {"\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xaf\xe2\x81\x9f", ""},
      {"a\xe3\x80\x80" "b", "a\xe3\x80\x80" "b"},              // inner space stays
      {"\xe2\x80\x8b x \xe2\x80\x8b", "\xe2\x80\x8b x \xe2\x80\x8b"},  // U+200B is not space
      {"\xef\xbb\xbf x", "\xef\xbb\xbf x"},                     // nor is the BOM
      {" \xff ", "\xff"},                                       // invalid bytes stop trimming
      {" \x85 ", "\x85"},                                       // a lone 0x85 byte is not U+0085
      {" \xa0", "\xa0"},
      {"\xe2\x80 ", "\xe2\x80"},                                // cut-short sequence
      {" \xe2\x80\xa8\xe2\x80\xa8", ""},
      {"\xc2\xa0\xc2\xa0x\xc2", "x\xc2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.in));
    EXPECT_EQ(trimSpace(c.in), c.want);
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

TEST(Text, FileSystemErrorsUseTheLowerCaseSystemDescription) {
  // The error number is passed in as an argument, so the result does not depend on the current
  // errno.
  EXPECT_EQ(describeErrno(ENOENT), "no such file or directory");
  EXPECT_EQ(describeErrno(EACCES), "permission denied");
  EXPECT_EQ(describeErrno(EISDIR), "is a directory");
  EXPECT_EQ(fsError("open", "/home/u/.config/zol/config.json", ENOENT).message,
            "open /home/u/.config/zol/config.json: no such file or directory");
  // A relative path appears in the message as it was given, without being made absolute.
  EXPECT_EQ(fsError("mkdir", "rel/dir", EACCES).message, "mkdir rel/dir: permission denied");
}

}  // namespace
}  // namespace zol
