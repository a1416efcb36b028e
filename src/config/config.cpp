#include "config/config.hpp"

#include <optional>

#include "config/decode.hpp"
#include "config/file.hpp"
#include "json/encode.hpp"
#include "platform/paths.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

// The configuration file is config.json in the folder zol of the per-user configuration directory.
constexpr std::string_view kConfigFolder = "zol";
constexpr std::string_view kConfigFileName = "config.json";

// The file's one written form: two members, fixed order, two-space indent, final line feed.
std::string encodeConfigFile(const Settings& settings) {
  std::string out = "{\n  \"base_url\": ";
  appendJSONString(out, settings.baseURL);
  out += ",\n  \"api_key\": ";
  appendJSONString(out, settings.apiKey);
  out += "\n}\n";
  return out;
}

// The trimmed value of an environment variable, when it is set to something other than space.
std::optional<std::string> trimmedSetting(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (!value) return std::nullopt;
  std::string_view trimmed = trimSpace(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

Expected<std::string> configPath(const EnvLookup& env) {
  return platform::userConfigFile(env, kConfigFolder, kConfigFileName);
}

Expected<Settings> loadConfig(const EnvLookup& env) {
  ZOL_TRY_ASSIGN(const std::string path, configPath(env));
  ZOL_TRY_ASSIGN(const std::optional<std::string> content, readFileIfExists(path));

  Settings settings{std::string(defaultBaseURL), ""};
  if (content) {
    if (Status decoded = decodeConfigJSON(*content, settings); !decoded.ok()) {
      // The decoder says where in the text; the path says which file that is.
      return Error{"invalid config: " + path + ": " + decoded.error().message};
    }
  }
  if (settings.baseURL.empty()) settings.baseURL = defaultBaseURL;
  return settings;
}

Status saveConfig(const EnvLookup& env, const Settings& settings) {
  ZOL_TRY_ASSIGN(const std::string path, configPath(env));
  ZOL_TRY(makeDirectories(platform::parentDirectory(path), 0700));
  return replaceFile(path, encodeConfigFile(settings), 0600);
}

std::string normalizeBaseURL(std::string_view text) {
  std::string_view url = trimSpace(text);
  if (url.empty()) url = defaultBaseURL;
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

Settings effectiveSettings(const Settings& loaded, const EnvLookup& env) {
  Settings settings;
  settings.baseURL = trimmedSetting(env, "ZOL_BASE_URL").value_or(loaded.baseURL);
  settings.apiKey = trimmedSetting(env, "ZOL_API_KEY").value_or(loaded.apiKey);
  return settings;
}

}  // namespace zol
