#include "api/json.hpp"

// Placeholder implementations; replaced by the real ones.
namespace zol {
void appendJSONString(std::string& out, std::string_view text) { out += "\"" + std::string(text) + "\""; }
std::string encodeBody(const BodyRecord&) { return "{}"; }
std::optional<std::string> reindentJSON(std::string_view) { return std::nullopt; }
Status decodeConfigJSON(std::string_view, ConfigFields&) { return {}; }
}  // namespace zol
