// The dispatcher: one invocation of zol turned into one command.
#pragma once

#include <span>
#include <string>

#include "env.hpp"
#include "error.hpp"
#include "io.hpp"

namespace zol {

// The streams and the environment a run works with.
struct RunContext {
  Input& in;
  Output& out;
  Output& err;
  EnvLookup env;
};

// Writes the usage text and a line feed to out; a write failure is ignored.
void printUsage(Output& out);

// Runs the command in args (the arguments after the program's name).
[[nodiscard]] Status run(std::span<const std::string> args, RunContext& ctx);

}  // namespace zol
