/*
 * Turns text into URL form one byte at a time, so a character of several UTF-8 bytes becomes
 * several %XX groups. Both encoders copy letters, digits and - . _ ~ and share one writer for the
 * rest. They differ in the space, %20 in a path and + in a query, and in the delimiters that a
 * path segment keeps.
 */
#include "commands/encode.hpp"

#include "text/ascii.hpp"

namespace zol {
namespace {

bool isAlnum(unsigned char c) {
  return isAlphaASCII(static_cast<char>(c)) || isDigitASCII(static_cast<char>(c));
}

bool isUnreservedMark(unsigned char c) { return c == '-' || c == '.' || c == '_' || c == '~'; }

void appendPercent(std::string& out, unsigned char c) {
  out.push_back('%');
  appendHex(out, c, 2, HexCase::upper);
}

void appendQueryComponent(std::string& out, std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (isAlnum(c) || isUnreservedMark(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      appendPercent(out, c);
    }
  }
}

}  // namespace

std::string escapePathSegment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (char ch : segment) {
    auto c = static_cast<unsigned char>(ch);
    // The sub-delimiters kept here are harmless inside one segment; "/", ";", "," and "?" are not,
    // since they would split the segment or start a query.
    bool keep = isAlnum(c) || isUnreservedMark(c) || c == '$' || c == '&' || c == '+' || c == ':' ||
                c == '=' || c == '@';
    if (keep) {
      out.push_back(ch);
    } else {
      appendPercent(out, c);
    }
  }
  return out;
}

std::string encodeQuery(const QueryParams& params) {
  std::string out;
  for (const auto& [name, values] : params) {
    for (const std::string& value : values) {
      // Each pair writes at least "=", so out is empty only before the first one, even when name
      // and value are empty.
      if (!out.empty()) out.push_back('&');
      appendQueryComponent(out, name);
      out.push_back('=');
      appendQueryComponent(out, value);
    }
  }
  return out;
}

}  // namespace zol
