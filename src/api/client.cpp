#include "api/client.hpp"

// Placeholder implementation; replaced by the real one.
namespace zol {
Status Client::printJSON(Output&, std::string_view, std::string_view, const std::optional<BodyRecord>&) const {
  return Error{"not implemented"};
}
}  // namespace zol
