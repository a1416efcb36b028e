// The entry point: binds the process's arguments, standard streams and environment, runs the
// command, and turns its result into the error line and the exit status.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "main/run.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  zol::platform::prepareProcess();
  zol::platform::StandardStreams streams = zol::platform::standardStreams();

  zol::Expected<std::vector<std::string>> args = zol::platform::commandArguments(argc, argv);
  if (!args) {
    (void)streams.err.write("zol: " + args.error().message + "\n");
    return EXIT_FAILURE;
  }

  zol::Expected<zol::EnvLookup> env = zol::platform::processEnvironment();
  if (!env) {
    (void)streams.err.write("zol: " + env.error().message + "\n");
    return EXIT_FAILURE;
  }

  zol::RunContext ctx{streams.in, streams.out, streams.err, std::move(*env)};
  if (zol::Status done = zol::run(*args, ctx); !done.ok()) {
    (void)streams.err.write("zol: " + done.error().message + "\n");
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
