#include "main/run.hpp"

#include <string_view>

#include "api/client.hpp"
#include "commands/commands.hpp"
#include "config/config.hpp"
#include "http/curl.hpp"
#include "http/http.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

// What the settings and the HTTP exchange read: the two settings, the proxy variables (in both
// spellings; Windows matches names without regard to case anyway), the CGI marker that makes an
// http proxy untrustworthy, and the certificate locations.
constexpr std::string_view kRequestVariables[] = {
    "ZOL_API_KEY", "ZOL_BASE_URL", "HTTPS_PROXY",    "https_proxy",   "HTTP_PROXY",   "http_proxy",
    "NO_PROXY",    "no_proxy",     "REQUEST_METHOD", "SSL_CERT_FILE", "SSL_CERT_DIR",
};

// Refuses the first of names that is set to a value that cannot be read.
Status checkVariables(const RunContext& ctx, std::span<const std::string_view> names) {
  if (!ctx.envCheck) return {};
  for (std::string_view name : names) ZOL_TRY(ctx.envCheck(name));
  return {};
}

}  // namespace

std::span<const std::string_view> requestVariables() { return kRequestVariables; }

void printUsage(Output& out) {
  std::string text = "Usage:";
  for (const Command& command : commandTable()) text += "\n  zol " + usageLine(command);
  (void)out.write(text + "\n");
}

Status run(std::span<const std::string> args, RunContext& ctx) {
  if (args.empty()) {
    printUsage(ctx.err);
    return Error{"command required"};
  }
  const std::string& word = args[0];
  // Null for a word that is no command: it is refused only once a key has been found.
  const Command* command = findCommand(word);
  CommandCall call{args.subspan(1), ctx.in, ctx.out, ctx.env};

  if (command && command->needs == Needs::nothing) return command->handler(call);
  // A variable is judged just before the step that reads it, so one that zol does not read,
  // whatever it holds, never stops a command.
  ZOL_TRY(checkVariables(ctx, platform::userConfigDirVariables()));
  if (command && command->needs == Needs::configDirectory) return command->handler(call);

  ZOL_TRY_ASSIGN(const Settings loaded, loadConfig(ctx.env));
  ZOL_TRY(checkVariables(ctx, requestVariables()));
  const Settings settings = effectiveSettings(loaded, ctx.env);
  if (settings.apiKey.empty()) {
    return Error{"API key missing; run `zol auth set <key>` or set ZOL_API_KEY"};
  }

  // The transport sets up libcurl only when a request is actually sent.
  CurlTransport transport(ctx.env);
  HttpClient http(transport, HttpLimits{}, ctx.env);
  const Client client{normalizeBaseURL(settings.baseURL), settings.apiKey, &http};

  if (command) {
    call.client = &client;
    return command->handler(call);
  }

  printUsage(ctx.err);
  return Error{"unknown command " + quote(word)};
}

}  // namespace zol
