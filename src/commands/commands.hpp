// The commands: one table that names each command's words, arguments and options, says what the
// command needs and which handler carries it out. run dispatches from it and printUsage writes
// the usage text from it, one line a row.
//
// The handlers of the service commands each parse their own options, check their arguments, form
// the request and return the result of printJSON unchanged; none writes anything itself.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "base/env.hpp"
#include "base/error.hpp"
#include "base/io.hpp"

namespace zol {

// An option of a command: its name (typed after one or two dashes) and its value as the usage
// line shows it.
struct OptionSpec {
  std::string_view name;
  std::string_view value;
};

inline constexpr OptionSpec kLimitOption{"limit", "N"};
inline constexpr OptionSpec kLangOption{"lang", "auto"};
inline constexpr OptionSpec kFileOption{"file", "path|-"};

// What a command is run with.
struct CommandCall {
  std::span<const std::string> args;  // the words after the command word
  Input& in;
  Output& out;
  const EnvLookup& env;
  const Client* client = nullptr;  // set for the commands that need the client
};

// How far run goes before it hands a command over.
enum class Needs {
  nothing,          // no configuration and no environment variable
  configDirectory,  // only where the configuration file is: auth, which loads it itself
  client,           // the settings and a client: every command that sends a request
};

// One line of the usage text: "zol", the words, the arguments before the options, the options
// as "[--name value]", the arguments after them. The first of the words is the command word.
struct Command {
  std::string_view words;   // "list", "summary set"
  std::string_view before;  // "<transcript-id>"
  std::span<const OptionSpec> options;
  std::string_view after;  // "<query>"
  Needs needs;
  Status (*handler)(const CommandCall& call);
};

// Every row, in the order of the usage text. A command word with several lines (summary) has a
// row for each, all with the same handler.
std::span<const Command> commandTable();

// The first row whose command word is word, compared byte for byte; null when there is none.
const Command* findCommand(std::string_view word);

// The row as its line of the usage text shows it, without "zol ": "search [--limit N] <query>".
std::string usageLine(const Command& command);

// The refusal of a command's arguments: "usage: zol " and the first usage line of word.
Error usageError(std::string_view word);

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
