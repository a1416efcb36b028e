#include "text/text.hpp"

// Placeholder implementations; replaced by the real ones.
namespace zol {
DecodedRune decodeRune(std::string_view s) { return {static_cast<unsigned char>(s[0]), 1, true}; }
void appendRune(std::string& out, char32_t r) { out.push_back(static_cast<char>(r)); }
bool isUnicodeSpace(char32_t r) { return r == ' '; }
std::string_view trimSpace(std::string_view s) { return s; }
std::string quote(std::string_view s) { return "\"" + std::string(s) + "\""; }
std::string describeErrno(int) { return "error"; }
Error fsError(std::string_view op, std::string_view path, int err) {
  return Error{std::string(op) + " " + std::string(path) + ": " + describeErrno(err)};
}
}  // namespace zol
