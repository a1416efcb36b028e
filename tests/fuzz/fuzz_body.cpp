// Encoding arbitrary bytes into a request body: the result is always valid JSON, holds only
// well-formed UTF-8 without the bytes that must be escaped, and decodes back to the input with
// each ill-formed byte replaced by U+FFFD.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/decode.hpp"
#include "json/encode.hpp"
#include "json/layout.hpp"
#include "text/text.hpp"

namespace {

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

// The input as the decoder should give it back: every byte outside well-formed UTF-8 as U+FFFD.
std::string sanitized(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const zol::DecodedRune d = zol::decodeRune(s.substr(i));
    if (d.valid) {
      out.append(s.substr(i, d.size));
    } else {
      out += "\xef\xbf\xbd";
    }
    i += d.size;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  // Split the input at its first NUL into a member name and a value, to vary both.
  const std::size_t cut = in.find('\0');
  const std::string name(in.substr(0, cut));
  const std::string value(cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1));
  const std::string body = zol::encodeBody({{name, value}, {"url", std::string(in)}});
  check(zol::reindentJSON(body).has_value());
  check(sanitized(body) == body);
  for (const char c : body) {
    check(static_cast<unsigned char>(c) >= 0x20 && c != '<' && c != '>' && c != '&');
  }
  check(body.find("\xe2\x80\xa8") == std::string::npos && body.find("\xe2\x80\xa9") == std::string::npos);

  std::string file = "{\"base_url\":";
  zol::appendJSONString(file, in);
  file += "}";
  zol::Settings fields;
  check(zol::decodeConfigJSON(file, fields).ok());
  check(fields.baseURL == sanitized(in));
  return 0;
}
