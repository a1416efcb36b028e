#include "config/config.hpp"

// Placeholder implementations; replaced by the real ones.
namespace zol {
Expected<std::string> configPath(const EnvLookup&) { return Error{"not implemented"}; }
Expected<Config> loadConfig(const EnvLookup&) { return Config{std::string(defaultBaseURL), ""}; }
std::string normalizeBaseURL(std::string_view text) { return std::string(text); }
EffectiveSettings effectiveSettings(const Config& loaded, const EnvLookup&) {
  return {loaded.APIKey, loaded.BaseURL};
}
}  // namespace zol
