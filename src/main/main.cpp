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

  zol::platform::ProcessEnvironment env = zol::platform::processEnvironment();
  zol::RunContext ctx{streams.in, streams.out, streams.err, std::move(env.lookup), std::move(env.check)};
  zol::Status done = zol::run(*args, ctx);
  // The answer is over: a console shows now what its last write left of a cut character. A
  // failure there is a failure to write the answer, which is the command's.
  if (zol::Status finished = streams.out.finish(); done.ok() && !finished.ok()) done = std::move(finished);
  if (!done.ok()) {
    (void)streams.err.write("zol: " + done.error().message + "\n");
    (void)streams.err.finish();
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
