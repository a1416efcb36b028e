#include "config/auth.hpp"

#include <string_view>

#include "api/json.hpp"
#include "config/config.hpp"
#include "config/file.hpp"
#include "platform/paths.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

constexpr std::string_view kLiveKeyPrefix = "zol_live_";

// The file's one written form: two members, fixed order, two-space indent, final line feed.
std::string encodeConfigFile(std::string_view baseURL, std::string_view apiKey) {
  std::string out = "{\n  \"base_url\": ";
  appendJSONString(out, baseURL);
  out += ",\n  \"api_key\": ";
  appendJSONString(out, apiKey);
  out += "\n}\n";
  return out;
}

}  // namespace

Status runAuth(std::span<const std::string> args, Output& out, const EnvLookup& env) {
  if (args.size() != 2 || args[0] != "set") return Error{"usage: zol auth set <api-key>"};
  std::string_view key = trimSpace(args[1]);
  if (key.size() < kLiveKeyPrefix.size() || !key.starts_with(kLiveKeyPrefix)) return Error{"invalid API key"};

  // A file that does not load is refused before anything is written, so it stays as it was.
  Expected<Config> loaded = loadConfig(env);
  if (!loaded) return std::move(loaded).error();
  Expected<std::string> path = configPath(env);
  if (!path) return std::move(path).error();

  ZOL_TRY(makeDirectories(platform::parentDirectory(*path), 0700));

  std::string_view baseURL = loaded->BaseURL.empty() ? defaultBaseURL : std::string_view(loaded->BaseURL);
  ZOL_TRY(replaceFile(*path, encodeConfigFile(baseURL, key), 0600));

  (void)out.write("API key saved\n");
  return {};
}

}  // namespace zol
