// Decoding arbitrary bytes as the configuration file: never crashes, fails exactly when the
// text is not valid JSON or holds the wrong kind of value, leaves the fields alone on failure,
// yields well-formed UTF-8, and never repeats a key it was decoding in its error message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/decode.hpp"
#include "json/layout.hpp"
#include "text/text.hpp"

namespace {

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

bool wellFormed(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const zol::DecodedRune d = zol::decodeRune(s.substr(i));
    if (!d.valid) {
      return false;
    }
    i += d.size;
  }
  return true;
}

constexpr std::string_view kSecret = "SECRETKEYVALUE";

void decode(std::string_view content) {
  zol::Settings fields{"https://default.example", "old"};
  const zol::Status st = zol::decodeConfigJSON(content, fields);
  const bool validJSON = zol::reindentJSON(content).has_value();
  if (!st.ok()) {
    const std::string& m = st.error().message;
    check(!m.empty() && m.find('\n') == std::string::npos && m.back() != '.');
    check(m.find(kSecret) == std::string::npos);
    // Every failure says where it lies; on valid JSON it can only be a value of the wrong kind.
    check(m.rfind("line ", 0) == 0);
    check(validJSON == (m.find(": cannot decode ") != std::string::npos));
    check(fields.baseURL == "https://default.example" && fields.apiKey == "old");
  } else {
    check(validJSON);
    check(wellFormed(fields.baseURL) && wellFormed(fields.apiKey));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  decode(in);
  // The same bytes after a member that holds a key: whatever follows, the key stays private.
  std::string withKey = "{\"api_key\":\"";
  withKey += kSecret;
  withKey += "\"";
  withKey += in;
  decode(withKey);
  return 0;
}
