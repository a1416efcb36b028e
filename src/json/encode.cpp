/*
 * Builds JSON text by appending to a string. encodeBody walks the map in its own order and sends
 * each name and value through appendJSONString, which copies unescaped stretches whole and stops
 * only where bytes must be replaced. Malformed UTF-8 is replaced, not rejected, so neither
 * function reports an error.
 */
#include "json/encode.hpp"

#include "text/ascii.hpp"
#include "text/text.hpp"

namespace zol {

void appendJSONString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  std::size_t run = 0;  // start of the bytes not yet copied
  // Copies [run, i) but leaves run alone, so call it before i moves past the replaced bytes and
  // set run afterwards.
  const auto flush = [&] { out.append(text.substr(run, i - run)); };
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      const char* escape = nullptr;
      switch (b) {
        case '"':
          escape = "\\\"";
          break;
        case '\\':
          escape = "\\\\";
          break;
        case '\b':
          escape = "\\b";
          break;
        case '\t':
          escape = "\\t";
          break;
        case '\n':
          escape = "\\n";
          break;
        case '\f':
          escape = "\\f";
          break;
        case '\r':
          escape = "\\r";
          break;
        case '<':
          escape = "\\u003c";
          break;
        case '>':
          escape = "\\u003e";
          break;
        case '&':
          escape = "\\u0026";
          break;
        default:
          if (b >= 0x20) {
            ++i;
            // Continues the while loop, not the switch: the byte stays in the pending run, as 0x7F
            // does too.
            continue;
          }
      }
      flush();
      if (escape != nullptr) {
        out += escape;
      } else {
        out += "\\u00";
        appendHex(out, b, 2);
      }
      run = ++i;
      continue;
    }
    const DecodedRune d = decodeRune(text.substr(i));
    if (!d.valid) {
      flush();
      out += "\\ufffd";
      run = ++i;
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      flush();
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      run = i += d.size;
    } else {
      i += d.size;
    }
  }
  flush();
  out.push_back('"');
}

std::string encodeBody(const BodyRecord& body) {
  std::string out;
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : body) {
    if (!first) {
      out.push_back(',');
    }
    first = false;
    appendJSONString(out, name);
    out.push_back(':');
    appendJSONString(out, value);
  }
  out.push_back('}');
  return out;
}

}  // namespace zol
