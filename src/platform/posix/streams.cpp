// The POSIX side of the standard streams: reads and writes on descriptors.
#include "platform/streams.hpp"

#include "platform/posix/posix.hpp"

namespace zol::platform {

Status HandleOutput::write(std::string_view data) {
  if (SystemStatus written = posix::writeAllTo(posix::descriptor(handle_), data); !written.ok()) {
    return fsError("write", name_, written.error());
  }
  return {};
}

Status HandleOutput::finish() { return {}; }

Expected<std::size_t> HandleInput::read(char* buf, std::size_t max) {
  SystemResult<std::size_t> n = posix::readFrom(posix::descriptor(handle_), buf, max, true);
  if (!n) return fsError("read", name_, n.error());
  return *n;
}

}  // namespace zol::platform
