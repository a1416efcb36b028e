// Subcommand options: one FlagSet per command, each option taking a value ("-name value",
// "-name=value", one or two dashes). Refusals come back as error values; nothing is printed.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zol {

// Reads an integer option's value: optional sign, 0b/0o/0x prefix or a leading 0 for octal,
// underscores between digits. The error message is the reason alone: "parse error" or
// "value out of range".
Expected<std::int64_t> parseFlagInt(std::string_view text);

// The options of one command and the arguments left after them.
class FlagSet {
 public:
  // An empty set; each command defines its options on one of its own.
  FlagSet() = default;

  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Defines an integer option; the reference stays valid for the set's lifetime and holds the
  // default until parse sets it.
  const std::int64_t& defineInt(const std::string& name, std::int64_t defaultValue);

  // Defines a text option, with the same lifetime guarantee as defineInt.
  const std::string& defineText(const std::string& name, std::string defaultValue);

  // Parses args from the front up to the first argument that is not an option (or past "--").
  // Stops at the first refusal, whose message is the whole error; options before it stay set.
  [[nodiscard]] Status parse(std::span<const std::string> args);

  // The arguments that follow the options, in order (valid after a successful parse).
  const std::vector<std::string>& remaining() const { return remaining_; }

 private:
  struct Flag {
    bool isInt = false;
    std::int64_t intValue = 0;
    std::string textValue;
  };

  // std::map keeps its nodes in place, so references handed out by define* stay valid.
  std::map<std::string, Flag, std::less<>> flags_;
  std::vector<std::string> remaining_;
};

}  // namespace zol
