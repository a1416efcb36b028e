// The POSIX side of the process: argv, getenv, descriptors 0 to 2 and SIGPIPE.
#include "platform/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "platform/posix/posix.hpp"

namespace zol::platform {
namespace {

// A closed standard descriptor would be handed to the next file zol opens, so that a write
// meant for the terminal could land in the configuration file. Park such a descriptor on
// /dev/null opened in the opposite direction: it is then taken, and its reads or writes still
// fail the way they would on a closed descriptor.
void guardStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    int flags = fd == 0 ? O_WRONLY : O_RDONLY;
    int opened = ::open("/dev/null", flags);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

void prepareProcess() {
  guardStandardDescriptors();
  // A reader that went away must make writes fail with EPIPE, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
}

Expected<std::vector<std::string>> commandArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

ProcessEnvironment processEnvironment() {
  return {[](std::string_view name) -> std::optional<std::string> {
            const char* value = std::getenv(std::string(name).c_str());
            if (value == nullptr) return std::nullopt;
            return std::string(value);
          },
          [](std::string_view) -> Status { return {}; }};
}

StandardStreams standardStreams() {
  return {HandleInput(STDIN_FILENO, "/dev/stdin"), HandleOutput(STDOUT_FILENO, "/dev/stdout"),
          HandleOutput(STDERR_FILENO, "/dev/stderr")};
}

std::uint64_t processId() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace zol::platform
