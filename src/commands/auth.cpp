#include "commands/auth.hpp"

#include <string_view>

#include "commands/commands.hpp"
#include "config/config.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

constexpr std::string_view kLiveKeyPrefix = "zol_live_";

}  // namespace

Status runAuth(std::span<const std::string> args, Output& out, const EnvLookup& env) {
  if (args.size() != 2 || args[0] != "set") return usageError("auth");
  std::string_view key = trimSpace(args[1]);
  if (key.size() < kLiveKeyPrefix.size() || !key.starts_with(kLiveKeyPrefix)) return Error{"invalid API key"};

  // A file that does not load is refused before anything is written, so it stays as it was.
  ZOL_TRY_ASSIGN(Settings loaded, loadConfig(env));

  // The base URL is stored as loading gave it, byte for byte; should it be empty, the default is
  // stored instead, so that a saved file always names one.
  Settings record{loaded.baseURL.empty() ? std::string(defaultBaseURL) : std::move(loaded.baseURL),
                  std::string(key)};
  ZOL_TRY(saveConfig(env, record));

  (void)out.write("API key saved\n");
  return {};
}

}  // namespace zol
