/*
 * Joins an operation, a path and the system's description of a failure into one error message.
 */
#include "platform/system_error.hpp"

namespace zol::platform {

Error fsError(std::string_view op, std::string_view path, SystemError err) {
  std::string message;
  message.reserve(op.size() + path.size() + 40);
  message.append(op).append(" ").append(path).append(": ").append(describe(err));
  return Error{std::move(message)};
}

}  // namespace zol::platform
