// The dispatcher: one invocation of zol turned into one command.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/env.hpp"
#include "base/error.hpp"
#include "base/io.hpp"

namespace zol {

// The streams and the environment a run works with. envCheck refuses a variable that is set
// but cannot be read; run asks it about each variable before the step that reads it (none: every
// variable is readable).
struct RunContext {
  Input& in;
  Output& out;
  Output& err;
  EnvLookup env;
  EnvCheck envCheck = {};
};

// The names of the environment variables that a command sending a request reads besides those
// of the configuration directory: the settings' and the HTTP exchange's (proxies, certificates).
// version reads no variable, auth only those of the configuration directory.
std::span<const std::string_view> requestVariables();

// Writes the usage text and a line feed to out; a write failure is ignored.
void printUsage(Output& out);

// Runs the command in args (the arguments after the program's name).
[[nodiscard]] Status run(std::span<const std::string> args, RunContext& ctx);

}  // namespace zol
