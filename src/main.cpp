// The entry point: binds the process's arguments, descriptors and environment, runs the command,
// and turns its result into the error line and the exit status.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "io.hpp"
#include "main/run.hpp"

namespace {

// A closed standard descriptor would be handed to the next file zol opens, so that a write
// meant for the terminal could land in the configuration file. Park such a descriptor on
// /dev/null opened in the opposite direction: it is then taken, and its reads or writes still
// fail the way they would on a closed descriptor.
void guardStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int flags = fd == 0 ? O_WRONLY : O_RDONLY;
    int opened = open("/dev/null", flags);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  guardStandardDescriptors();
  // A reader that went away must make writes fail with EPIPE, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  zol::FdInput in(STDIN_FILENO, "/dev/stdin");
  zol::FdOutput out(STDOUT_FILENO, "/dev/stdout");
  zol::FdOutput err(STDERR_FILENO, "/dev/stderr");
  zol::RunContext ctx{in, out, err, [](std::string_view name) -> std::optional<std::string> {
                        const char* value = std::getenv(std::string(name).c_str());
                        if (value == nullptr) return std::nullopt;
                        return std::string(value);
                      }};

  if (zol::Status failure = zol::run(args, ctx)) {
    (void)err.write("zol: " + failure->message + "\n");
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
