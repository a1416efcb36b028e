/*
 * Trims the end of a library's message and lowers its first letter unless the first word has more
 * capitals.
 */
#include "http/library_message.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace zol {

std::string libraryCause(std::string_view message) {
  while (!message.empty() && (message.back() == ' ' || message.back() == '\t' || message.back() == '\n' ||
                              message.back() == '\r')) {
    message.remove_suffix(1);
  }
  std::string cause(message);
  const std::string_view firstWord = message.substr(0, message.find(' '));
  // Starts at the second letter: "Recv" has no capital there and is lowered, "OpenSSL" has and
  // stays.
  const bool capitalsInside =
      firstWord.size() > 1 &&
      std::any_of(firstWord.begin() + 1, firstWord.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!cause.empty() && !capitalsInside) cause[0] = lowerASCII(cause[0]);
  return cause;
}

}  // namespace zol
