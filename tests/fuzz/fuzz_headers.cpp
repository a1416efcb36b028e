// Reading an answer's header lines, against a reference that splits the lines into blocks first.
//
// Input: the first byte says whether a proxy's answer to CONNECT comes first (bit 0) and how the
// lines end (bits 1-2: CR LF, LF, nothing, or as written); the rest is the lines, separated by
// line feeds.
// Properties: the same events, status, fields and completion as the reference after every line;
// a status only from a block's first line, and only from three digits; once the final block is
// complete, nothing that follows (trailers) changes the status, the Location or the content
// encoding, and the trailers are refused from the line that takes them past their bound on; the
// Content-Length fields differ exactly when they name more than one value, and are refused
// exactly when one holds anything but decimal lengths of at most 63 bits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "http/header_parser.hpp"
#include "text/text.hpp"

namespace {

using zol::HeaderEvent;
using zol::Headers;
using zol::fuzz::check;
using zol::fuzz::fail;

std::string_view stripEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

std::string blanksTrimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

// A status line's code: the three digits after its first space, or 0.
int statusCode(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  const std::string_view code = line.substr(space + 1, 3);
  if (code.size() != 3) return 0;
  int value = 0;
  for (const char c : code) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  // A fourth digit makes it no three-digit code.
  if (line.size() > space + 4 && line[space + 4] >= '0' && line[space + 4] <= '9') return 0;
  return value;
}

struct Reference {
  std::vector<HeaderEvent> events;  // one per line
  int status = 0;
  Headers fields;
  bool final = false;
  bool awaiting = false;
};

// Cuts the lines into blocks at empty lines and reads each block whole.
Reference reference(const std::vector<std::string>& raw, bool expectTunnel) {
  Reference r;
  r.awaiting = expectTunnel;
  r.events.assign(raw.size(), HeaderEvent::none);
  std::size_t i = 0;
  while (i < raw.size() && !r.final) {
    std::size_t end = i;
    while (end < raw.size() && !stripEnd(raw[end]).empty()) ++end;
    for (std::size_t k = i; k < end; ++k) {
      const std::string_view line = stripEnd(raw[k]);
      if (k == i && line.starts_with("HTTP/")) {
        r.status = statusCode(line);
        r.fields.clear();
      } else if ((line[0] == ' ' || line[0] == '\t') && !r.fields.empty()) {
        r.fields.back().value += " " + blanksTrimmed(line);
      } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        r.fields.push_back({std::string(line.substr(0, colon)), blanksTrimmed(line.substr(colon + 1))});
      }
    }
    if (end == raw.size()) break;
    if (r.awaiting) {
      if (r.status >= 200 && r.status <= 299) {
        r.awaiting = false;
        r.events[end] = HeaderEvent::tunnelOpened;
      }
      r.status = 0;
      r.fields.clear();
    } else if (r.status >= 200) {
      r.final = true;
      r.events[end] = HeaderEvent::finalBlock;
    }
    i = end + 1;
  }
  // Trailers: every line counts, line ends included.
  std::size_t trailerBytes = 0;
  for (std::size_t k = i; r.final && k < raw.size(); ++k) {
    trailerBytes += raw[k].size();
    if (trailerBytes > zol::HeaderParser::kMaxTrailerBytes) r.events[k] = HeaderEvent::trailersTooLarge;
  }
  return r;
}

// Whether the Content-Length fields hold more than one value, each split at its commas.
bool lengthsDiffer(const Headers& fields) {
  std::set<std::string> values;
  for (const zol::Header& f : fields) {
    if (!zol::equalFoldASCII(f.name, "content-length")) continue;
    for (const std::string& element : zol::fuzz::split(f.value, ',')) {
      if (std::string value = blanksTrimmed(element); !value.empty()) values.insert(value);
    }
  }
  return values.size() > 1;
}

// Whether a Content-Length field holds anything but lengths of at most 63 bits, told by the
// digits' count and, at 19 digits, by comparing them with the largest as text.
bool lengthsInvalid(const Headers& fields) {
  const std::string largest = "9223372036854775807";
  for (const zol::Header& f : fields) {
    if (!zol::equalFoldASCII(f.name, "content-length")) continue;
    bool named = false;
    for (const std::string& element : zol::fuzz::split(f.value, ',')) {
      std::string value = blanksTrimmed(element);
      if (value.empty()) continue;
      named = true;
      if (value.find_first_not_of("0123456789") != std::string::npos) return true;
      value.erase(0, std::min(value.find_first_not_of('0'), value.size()));
      if (value.size() > largest.size() || (value.size() == largest.size() && value > largest)) return true;
    }
    if (!named) return true;
  }
  return false;
}

std::string show(const Headers& h) {
  std::string out;
  for (const zol::Header& f : h) out += f.name + ": " + f.value + " | ";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool expectTunnel = (data[0] & 1) != 0;
  static constexpr const char* kEnds[] = {"\r\n", "\n", "", nullptr};
  const char* ending = kEnds[(data[0] >> 1) & 3U];
  std::vector<std::string> lines =
      zol::fuzz::split(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), '\n');
  if (ending != nullptr) {
    for (std::string& line : lines) line += ending;
  }

  const Reference want = reference(lines, expectTunnel);
  zol::HeaderParser parser(expectTunnel);
  bool final = false;
  int finalStatus = 0;
  std::string finalLocation;
  std::string finalEncoding;
  bool finalGzip = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const HeaderEvent event = parser.feed(lines[i]);
    if (event != want.events[i])
      fail("an event differs from the reference", "line " + std::to_string(i) + ": " + lines[i]);
    if (final) {
      // Trailers: nothing the answer was judged by may change.
      check(parser.finalHeaders() && parser.status() == finalStatus, "a trailer changed the status",
            lines[i]);
      const std::string* location = zol::findHeader(parser.headers(), "Location");
      const std::string* encoding = zol::findHeader(parser.headers(), "Content-Encoding");
      check((location ? *location : "") == finalLocation && (encoding ? *encoding : "") == finalEncoding &&
                zol::isGzipEncoded(parser.headers()) == finalGzip,
            "a trailer changed the Location or the content encoding", lines[i]);
    } else if (event == HeaderEvent::finalBlock) {
      final = true;
      finalStatus = parser.status();
      const std::string* location = zol::findHeader(parser.headers(), "Location");
      const std::string* encoding = zol::findHeader(parser.headers(), "Content-Encoding");
      finalLocation = location ? *location : "";
      finalEncoding = encoding ? *encoding : "";
      finalGzip = zol::isGzipEncoded(parser.headers());
    }
  }
  if (parser.status() != want.status)
    fail("the status differs from the reference",
         std::to_string(parser.status()) + " != " + std::to_string(want.status));
  if (parser.headers() != want.fields)
    fail("the fields differ from the reference", show(parser.headers()) + "  !=  " + show(want.fields));
  check(parser.finalHeaders() == want.final, "completion differs from the reference");
  check(parser.awaitingTunnel() == want.awaiting, "the tunnel state differs from the reference");
  check(!parser.finalHeaders() || parser.status() >= 200, "a final answer with an interim status");
  check(zol::conflictingContentLength(parser.headers()) == lengthsDiffer(parser.headers()),
        "Content-Length values judged unlike the reference", show(parser.headers()));
  check(zol::invalidContentLength(parser.headers()) == lengthsInvalid(parser.headers()),
        "Content-Length validity judged unlike the reference", show(parser.headers()));
  return 0;
}
