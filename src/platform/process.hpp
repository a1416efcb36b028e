// What the process receives from the system: its arguments, its environment and its standard
// streams, and the setup they need before anything else runs. Only main binds these; the code
// below it gets them handed down. The process id is the exception: it names temporary files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "base/error.hpp"
#include "platform/streams.hpp"

namespace zol::platform {

// Makes the process safe to run before it opens anything: a closed standard descriptor is parked
// on the null device so no file zol opens takes its place, and a reader that went away makes
// writes fail instead of ending the process.
void prepareProcess();

// The arguments after the program's name, as UTF-8 texts. POSIX takes them from argc and argv;
// Windows ignores both and splits its wide command line, which can fail to convert.
Expected<std::vector<std::string>> commandArguments(int argc, char** argv);

// The process environment: lookup finds a variable by name (on Windows, names match without
// regard to case); check refuses a variable that is set but cannot be read. Windows hands its
// environment over in UTF-16, and a value holding a surrogate without its partner has no UTF-8
// form: lookup finds nothing there, and check names the variable (never its value, which may be
// the API key). Nothing is judged until it is asked for, so such a value in a variable zol never
// reads changes nothing. POSIX values are bytes, all of them readable.
struct ProcessEnvironment {
  EnvLookup lookup;
  EnvCheck check;
};
ProcessEnvironment processEnvironment();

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
