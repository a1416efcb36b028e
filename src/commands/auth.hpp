// `zol auth set <api-key>`: checks a key and stores it in the configuration file.
#pragma once

#include <span>
#include <string>

#include "base/env.hpp"
#include "base/error.hpp"
#include "base/io.hpp"

namespace zol {

// Runs `auth` with the words after it; env is used only to locate the configuration directory.
Status runAuth(std::span<const std::string> args, Output& out, const EnvLookup& env);

}  // namespace zol
