#include "api/policy.hpp"

// Placeholder implementations; replaced by the real ones.
namespace zol {
RedirectKind redirectKind(int, bool) { return RedirectKind::none; }
bool keepsAuthorization(const URL&, const URL&, const URL&) { return true; }
std::optional<std::string> refererFor(const URL&, const URL&) { return std::nullopt; }
Expected<std::optional<URL>> proxyFor(const URL&, const EnvLookup&) { return std::optional<URL>{}; }
bool matchesNoProxy(std::string_view, std::string_view, std::string_view) { return false; }
}  // namespace zol
