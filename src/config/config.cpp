#include "config/config.hpp"

#include <optional>
#include <vector>

#include "api/json.hpp"
#include "config/file.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

// Lexical normalization of a POSIX path: runs of "/" collapse, "." elements go and ".." removes
// the element before it (never the root), so that error messages show a tidy path.
std::string cleanPath(std::string_view path) {
  bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> elements;
  std::size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(pos, end - pos);
    pos = end;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }
      continue;
    }
    elements.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(elements[i]);
  }
  return out.empty() ? "." : out;
}

// The per-user configuration directory on Linux and other Unix systems, following the XDG base
// directory rules: a relative $XDG_CONFIG_HOME is to be ignored.
Expected<std::string> userConfigDir(const EnvLookup& env) {
  std::optional<std::string> xdg = env("XDG_CONFIG_HOME");
  if (xdg && !xdg->empty() && xdg->front() == '/') return *xdg;
  std::optional<std::string> home = env("HOME");
  if (home && !home->empty()) return *home + "/.config";
  return Error{"neither $XDG_CONFIG_HOME nor $HOME are defined"};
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
  Expected<std::string> dir = userConfigDir(env);
  if (!dir) return std::move(dir).error();
  return cleanPath(*dir + "/zol/config.json");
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
