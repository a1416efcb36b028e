#include "config/auth.hpp"

// Placeholder implementation; replaced by the real one.
namespace zol {
Status runAuth(std::span<const std::string>, Output&, const EnvLookup&) { return Error{"not implemented"}; }
}  // namespace zol
