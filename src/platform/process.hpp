// What the process receives from the system: its arguments, its environment and its standard
// streams, and the setup they need before anything else runs. Only main binds these; the code
// below it gets them handed down. The process id is the exception: it names temporary files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "env.hpp"
#include "error.hpp"
#include "platform/streams.hpp"

namespace zol::platform {

// Makes the process safe to run before it opens anything: a closed standard descriptor is parked
// on the null device so no file zol opens takes its place, and a reader that went away makes
// writes fail instead of ending the process.
void prepareProcess();

// The arguments after the program's name, as UTF-8 texts. POSIX takes them from argc and argv;
// Windows ignores both and splits its wide command line, which can fail to convert.
Expected<std::vector<std::string>> commandArguments(int argc, char** argv);

// The process environment as a lookup by name (on Windows, names match without regard to case).
// Windows hands its environment over in UTF-16, which fails when a value holds a surrogate
// without its partner: no UTF-8 text can carry that, so the run is refused.
Expected<EnvLookup> processEnvironment();

// The standard input, output and error, named "/dev/stdin", "/dev/stdout" and "/dev/stderr" in
// the errors of their reads and writes.
struct StandardStreams {
  HandleInput in;
  HandleOutput out;
  HandleOutput err;
};

// The process's standard streams (call prepareProcess first).
StandardStreams standardStreams();

// The system's id of this process.
std::uint64_t processId();

}  // namespace zol::platform
