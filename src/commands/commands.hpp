// The handlers of the service commands. Each parses its own options, checks its arguments, forms
// the request and returns the result of printJSON unchanged; none writes anything itself.
#pragma once

#include <span>
#include <string>

#include "api/client.hpp"
#include "base/error.hpp"
#include "base/io.hpp"

namespace zol {

// `list [--limit N]`
Status runList(const Client& client, std::span<const std::string> args, Output& out);
// `search [--limit N] <query>`
Status runSearch(const Client& client, std::span<const std::string> args, Output& out);
// `get <transcript-id>`
Status runGet(const Client& client, std::span<const std::string> args, Output& out);
// `status <transcript-id>`
Status runStatus(const Client& client, std::span<const std::string> args, Output& out);
// `submit [--lang auto] <youtube-url>`
Status runSubmit(const Client& client, std::span<const std::string> args, Output& out);
// `summary get <id>` and `summary set <id> [--file path|-]`; in is read only by `summary set`.
Status runSummary(const Client& client, std::span<const std::string> args, Input& in, Output& out);

}  // namespace zol
