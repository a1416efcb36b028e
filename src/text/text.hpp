// Small text helpers shared by every subsystem: trimming, %q quoting, UTF-8 decoding and the
// file-system error form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"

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

// Whether a and b are equal when ASCII letters are compared without regard to case.
bool equalFoldASCII(std::string_view a, std::string_view b);

// The %q form of s: double-quoted, with backslash escapes for quotes, backslashes, control and
// non-printable characters, and \xNN for bytes that do not begin valid UTF-8.
std::string quote(std::string_view s);

// The operating system's description of errno value err, starting in lower case.
std::string describeErrno(int err);

// The file-system error form: "<op> <path>: <description of err>".
Error fsError(std::string_view op, std::string_view path, int err);

}  // namespace zol
