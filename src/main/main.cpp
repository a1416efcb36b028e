// The entry point: binds the process's arguments, standard streams and environment, runs the
// command, and turns its result into the error line and the exit status.
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/run.hpp"
#include "platform/process.hpp"

namespace {

// Writes line to standard error through a stream of its own, which needs no memory: the one
// runCommand held may be half gone with the exception.
void lastWords(std::string_view line) noexcept {
  try {
    (void)zol::platform::standardStreams().err.write(line);
  } catch (...) {  // nothing is left to say it with
  }
}

int runCommand(int argc, char** argv) {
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

}  // namespace

// Errors are values, passed up to here; what is thrown all the same (an allocation that failed)
// ends the command with one error line too, written without allocating.
int main(int argc, char** argv) {
  try {
    return runCommand(argc, argv);
  } catch (const std::bad_alloc&) {
    lastWords("zol: out of memory\n");
  } catch (...) {
    lastWords("zol: internal error\n");
  }
  return EXIT_FAILURE;
}
