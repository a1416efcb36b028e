#include "config/config.hpp"

#include <optional>

#include "config/decode.hpp"
#include "config/file.hpp"
#include "json/encode.hpp"
#include "platform/paths.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

// The file's one written form: two members, fixed order, two-space indent, final line feed.
std::string encodeConfigFile(const Config& config) {
  std::string out = "{\n  \"base_url\": ";
  appendJSONString(out, config.BaseURL);
  out += ",\n  \"api_key\": ";
  appendJSONString(out, config.APIKey);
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
  Expected<std::string> dir = platform::userConfigDir(env);
  if (!dir) return std::move(dir).error();
  return platform::cleanPath(platform::joinPath(platform::joinPath(*dir, "zol"), "config.json"));
}

Expected<Config> loadConfig(const EnvLookup& env) {
  Expected<std::string> path = configPath(env);
  if (!path) return std::move(path).error();

  Expected<std::optional<std::string>> content = readFileIfExists(*path);
  if (!content) return std::move(content).error();

  ConfigFields fields{std::string(defaultBaseURL), ""};
  if (*content) {
    if (Status failed = decodeConfigJSON(**content, fields)) {
      return Error{"invalid config: " + failed->message};
    }
  }
  if (fields.baseURL.empty()) fields.baseURL = defaultBaseURL;
  return Config{std::move(fields.baseURL), std::move(fields.apiKey)};
}

Status saveConfig(const EnvLookup& env, const Config& config) {
  Expected<std::string> path = configPath(env);
  if (!path) return std::move(path).error();
  ZOL_TRY(makeDirectories(platform::parentDirectory(*path), 0700));
  return replaceFile(*path, encodeConfigFile(config), 0600);
}

std::string normalizeBaseURL(std::string_view text) {
  std::string_view url = trimSpace(text);
  if (url.empty()) url = defaultBaseURL;
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

EffectiveSettings effectiveSettings(const Config& loaded, const EnvLookup& env) {
  EffectiveSettings settings;
  settings.apiKey = trimmedSetting(env, "ZOL_API_KEY").value_or(loaded.APIKey);
  settings.baseURL = trimmedSetting(env, "ZOL_BASE_URL").value_or(loaded.BaseURL);
  return settings;
}

}  // namespace zol
