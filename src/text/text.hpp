// Small text helpers shared by every subsystem: trimming, %q quoting and UTF-8 decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zol {

// One step of UTF-8 decoding: the code point and the bytes it took. An invalid or truncated
// sequence, an overlong form, a surrogate or a value above U+10FFFF decodes as U+FFFD with size 1.
struct DecodedRune {
  char32_t rune;
  std::size_t size;
  bool valid;
};

// Decodes the UTF-8 sequence at the start of s (s must not be empty).
DecodedRune decodeRune(std::string_view s);

// Appends the UTF-8 encoding of rune r to out (surrogates and values past U+10FFFF become U+FFFD).
void appendRune(std::string& out, char32_t r);

// Whether r has the Unicode White_Space property.
bool isUnicodeSpace(char32_t r);

// Removes leading and trailing Unicode white space from s; inner white space stays.
std::string_view trimSpace(std::string_view s);

// Trims a text that arrives in pieces exactly as trimSpace trims it whole, holding no more than
// limit bytes of it: white space in front is dropped as it comes, white space after the last
// other character is kept only while it could still end up inside a text that fits, and a text
// whose trimmed form must be longer than limit is given up as soon as that is certain.
class SpaceTrimmer {
 public:
  explicit SpaceTrimmer(std::size_t limit) : limit_(limit) {}

  // Takes the next piece of the text; false once the trimmed text must be longer than the
  // limit, after which nothing more needs to be given.
  [[nodiscard]] bool append(std::string_view piece);

  // Takes the end of the text; returns the trimmed text, or nothing when it is longer than the
  // limit.
  [[nodiscard]] std::optional<std::string> finish();

 private:
  // Takes the characters of data that start before until, unless one must wait for more data
  // or the text goes over the limit; returns where the first character not taken starts.
  std::size_t take(std::string_view data, bool atEnd, std::size_t until);

  std::size_t limit_;
  std::string pending_;         // the start of a character that the end of the last piece cut off
  std::string text_;            // from the first character that is not white space to the last one
  std::string spaces_;          // white space after text_, while text_ and it fit the limit together
  bool spacesDropped_ = false;  // white space after text_ went past the limit
  bool over_ = false;
};

// Whether a and b are equal when ASCII letters are compared without regard to case.
bool equalFoldASCII(std::string_view a, std::string_view b);

// The %q form of s: double-quoted, with backslash escapes for quotes, backslashes, control and
// non-printable characters, and \xNN for bytes that do not begin valid UTF-8.
std::string quote(std::string_view s);

}  // namespace zol
