#include "http/header_parser.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "text/ascii.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

std::string_view stripLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The code of a status line: the three digits after its first space. Anything else ("HTTP/1.1 5",
// "HTTP/1.1 -12", four digits) is no status, 0, so the block can never be taken for an answer.
int statusCode(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  const std::string_view rest = line.substr(space + 1);
  if (rest.size() < 3 || (rest.size() > 3 && isDigitASCII(rest[3]))) return 0;
  int code = 0;
  for (const char c : rest.substr(0, 3)) {
    if (!isDigitASCII(c)) return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

// Calls f with each element of a comma-separated field value, trimmed of blanks; empty elements
// are skipped.
template <class F>
void forEachListElement(std::string_view list, F f) {
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view element = trimBlanks(list.substr(0, comma));
    if (!element.empty()) f(element);
    if (comma == std::string_view::npos) return;
    list.remove_prefix(comma + 1);
  }
}

// Decimal digits alone (no sign, no blank), naming a count a signed 64-bit integer holds.
bool isLength(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), isDigitASCII)) return false;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

HeaderEvent HeaderParser::feed(std::string_view rawLine) {
  // Once the final answer's header block is over, the HTTP library hands on the trailers of its
  // body too; the status, the redirect and the encoding were settled by then and stay as they are.
  if (finalHeaders_) {
    trailerBytes_ += rawLine.size();
    return trailerBytes_ > kMaxTrailerBytes ? HeaderEvent::trailersTooLarge : HeaderEvent::none;
  }
  const std::string_view line = stripLineEnd(rawLine);
  const bool firstOfBlock = blockStart_;
  blockStart_ = line.empty();

  // Only the first line of a block is a status line; later ones are ordinary fields, whatever
  // they begin with.
  if (firstOfBlock && line.starts_with("HTTP/")) {
    // A new status line: interim answers (1xx) and their headers are forgotten.
    headers_.clear();
    status_ = 0;
    status_ = statusCode(line);
    return HeaderEvent::none;
  }
  if (line.empty()) {
    if (awaitingTunnel_) {
      // The proxy's answer to CONNECT. A refusal ends the transfer in the HTTP library; an
      // acceptance opens the tunnel, and the server's answer follows as a block of its own.
      const bool accepted = status_ >= 200 && status_ <= 299;
      if (accepted) awaitingTunnel_ = false;
      status_ = 0;
      headers_.clear();
      return accepted ? HeaderEvent::tunnelOpened : HeaderEvent::none;
    }
    if (status_ >= 200) {
      finalHeaders_ = true;
      return HeaderEvent::finalBlock;
    }
    return HeaderEvent::none;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
    headers_.back().value += ' ';
    headers_.back().value += trimBlanks(line);
    return HeaderEvent::none;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return HeaderEvent::none;
  headers_.push_back({std::string(line.substr(0, colon)), std::string(trimBlanks(line.substr(colon + 1)))});
  return HeaderEvent::none;
}

bool isGzipEncoded(const Headers& headers) {
  // x-gzip is the older name of the same coding, which HTTP still asks clients to accept.
  const std::string* encoding = findHeader(headers, "Content-Encoding");
  return encoding != nullptr && (equalFoldASCII(*encoding, "gzip") || equalFoldASCII(*encoding, "x-gzip"));
}

bool invalidContentLength(const Headers& headers) {
  for (const Header& h : headers) {
    if (!equalFoldASCII(h.name, "Content-Length")) continue;
    bool named = false;
    bool lengths = true;
    forEachListElement(h.value, [&](std::string_view element) {
      named = true;
      lengths = lengths && isLength(element);
    });
    if (!named || !lengths) return true;
  }
  return false;
}

bool conflictingContentLength(const Headers& headers) {
  std::optional<std::string_view> first;
  bool differ = false;
  for (const Header& h : headers) {
    if (!equalFoldASCII(h.name, "Content-Length")) continue;
    forEachListElement(h.value, [&](std::string_view element) {
      if (!first) first = element;
      differ = differ || element != *first;
    });
  }
  return differ;
}

}  // namespace zol
