#include "commands/commands.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cli/flags.hpp"
#include "commands/auth.hpp"
#include "commands/encode.hpp"
#include "platform/file.hpp"
#include "platform/streams.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

constexpr std::int64_t kDefaultLimit = 20;
constexpr std::size_t kMaxSummaryBytes = 20000;
// One byte more than the largest summary is enough to tell "too long" from "fits", so standard
// input is never read further, however much it could deliver.
constexpr std::size_t kSummaryReadCap = kMaxSummaryBytes + 1;
constexpr const char* kSummaryLimit = "summary must contain 1 to 20000 characters";
constexpr std::size_t kFileReadPiece = 65536;

const std::string kTranscripts = "/api/transcripts";

Status readCapped(Input& in, std::string& text) {
  auto buf = std::make_unique<char[]>(kSummaryReadCap);
  std::size_t have = 0;
  while (have < kSummaryReadCap) {
    ZOL_TRY_ASSIGN(const std::size_t n, in.read(buf.get() + have, kSummaryReadCap - have));
    if (n == 0) break;
    have += n;
  }
  text.assign(buf.get(), have);
  return {};
}

// Reads the summary file in pieces and trims it on the way, so that whatever the file is (a
// device that never ends, gigabytes of white space) at most the limit is held, and reading
// stops as soon as the trimmed text must be longer. Nothing when it is.
Expected<std::optional<std::string>> readTrimmedFile(const std::string& path) {
  platform::SystemResult<platform::File> opened = platform::openForReading(path);
  if (!opened) return platform::fsError("open", path, opened.error());
  // Everything wanted has been read when the owner closes the file; a failing close cannot
  // change it.
  const platform::File owner = std::move(*opened);
  platform::HandleInput file(owner.get(), path);
  SpaceTrimmer trimmer(kMaxSummaryBytes);
  auto buf = std::make_unique<char[]>(kFileReadPiece);
  for (;;) {
    ZOL_TRY_ASSIGN(const std::size_t n, file.read(buf.get(), kFileReadPiece));
    if (n == 0) return trimmer.finish();
    if (!trimmer.append(std::string_view(buf.get(), n))) return std::optional<std::string>{};
  }
}

std::string transcriptPath(const std::string& id, std::string_view suffix = {}) {
  return kTranscripts + "/" + escapePathSegment(id) + std::string(suffix);
}

constexpr std::string_view kVersion = ZOL_VERSION;

constexpr OptionSpec kLimitOnly[] = {kLimitOption};
constexpr OptionSpec kLangOnly[] = {kLangOption};
constexpr OptionSpec kFileOnly[] = {kFileOption};

// The handlers as the table calls them. version is answered here and quota with one request:
// neither has a handler of its own. The version line is the one write whose failure does not
// count.
Status version(const CommandCall& c) {
  (void)c.out.write("zol " + std::string(kVersion) + "\n");
  return {};
}
Status auth(const CommandCall& c) { return runAuth(c.args, c.out, c.env); }
Status quota(const CommandCall& c) { return c.client->printJSON(c.out, "GET", "/api/transcript-access"); }
Status list(const CommandCall& c) { return runList(*c.client, c.args, c.out); }
Status search(const CommandCall& c) { return runSearch(*c.client, c.args, c.out); }
Status get(const CommandCall& c) { return runGet(*c.client, c.args, c.out); }
Status status(const CommandCall& c) { return runStatus(*c.client, c.args, c.out); }
Status submit(const CommandCall& c) { return runSubmit(*c.client, c.args, c.out); }
Status summary(const CommandCall& c) { return runSummary(*c.client, c.args, c.in, c.out); }

constexpr std::span<const OptionSpec> kNoOption;

// words, arguments before the options, options, arguments after them, needs, handler.
constexpr Command kCommands[] = {
    {"version", "", kNoOption, "", Needs::nothing, version},
    {"auth set", "", kNoOption, "<api-key>", Needs::configDirectory, auth},
    {"quota", "", kNoOption, "", Needs::client, quota},
    {"list", "", kLimitOnly, "", Needs::client, list},
    {"search", "", kLimitOnly, "<query>", Needs::client, search},
    {"get", "", kNoOption, "<transcript-id>", Needs::client, get},
    {"status", "", kNoOption, "<transcript-id>", Needs::client, status},
    {"submit", "", kLangOnly, "<youtube-url>", Needs::client, submit},
    {"summary get", "", kNoOption, "<transcript-id>", Needs::client, summary},
    {"summary set", "<transcript-id>", kFileOnly, "", Needs::client, summary},
};

std::string_view commandWord(const Command& command) {
  return command.words.substr(0, command.words.find(' '));
}

}  // namespace

std::span<const Command> commandTable() { return kCommands; }

const Command* findCommand(std::string_view word) {
  for (const Command& command : kCommands) {
    if (commandWord(command) == word) return &command;
  }
  return nullptr;
}

std::string usageLine(const Command& command) {
  std::string line(command.words);
  auto add = [&line](std::string_view part) {
    if (!part.empty()) line.append(" ").append(part);
  };
  add(command.before);
  for (const OptionSpec& option : command.options) {
    line.append(" [--").append(option.name).append(" ").append(option.value).append("]");
  }
  add(command.after);
  return line;
}

Error usageError(std::string_view word) {
  const Command* command = findCommand(word);
  return Error{"usage: zol " + (command ? usageLine(*command) : std::string(word))};
}

Status runList(const Client& client, std::span<const std::string> args, Output& out) {
  FlagSet flags;
  const std::int64_t& limit = flags.defineInt(std::string(kLimitOption.name), kDefaultLimit);
  ZOL_TRY(flags.parse(args));
  // Whatever follows the options is ignored.
  QueryParams query{{"limit", {std::to_string(limit)}}};
  return client.printJSON(out, "GET", kTranscripts + "?" + encodeQuery(query));
}

Status runSearch(const Client& client, std::span<const std::string> args, Output& out) {
  FlagSet flags;
  const std::int64_t& limit = flags.defineInt(std::string(kLimitOption.name), kDefaultLimit);
  ZOL_TRY(flags.parse(args));
  std::string joined;
  const std::vector<std::string>& words = flags.remaining();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined.push_back(' ');
    joined += words[i];
  }
  std::string_view text = trimSpace(joined);
  if (text.empty()) return usageError("search");
  QueryParams query{{"q", {std::string(text)}}, {"limit", {std::to_string(limit)}}};
  return client.printJSON(out, "GET", kTranscripts + "/search?" + encodeQuery(query));
}

Status runGet(const Client& client, std::span<const std::string> args, Output& out) {
  if (args.size() != 1) return usageError("get");
  return client.printJSON(out, "GET", transcriptPath(args[0]));
}

Status runStatus(const Client& client, std::span<const std::string> args, Output& out) {
  if (args.size() != 1) return usageError("status");
  return client.printJSON(out, "GET", transcriptPath(args[0], "/status"));
}

Status runSubmit(const Client& client, std::span<const std::string> args, Output& out) {
  FlagSet flags;
  // The caption language; the usage line shows its default.
  const std::string& lang = flags.defineText(std::string(kLangOption.name), std::string(kLangOption.value));
  ZOL_TRY(flags.parse(args));
  if (flags.remaining().size() != 1) return usageError("submit");
  BodyRecord body{{"url", flags.remaining().front()}, {"lang", lang}};
  return client.printJSON(out, "POST", kTranscripts, body);
}

Status runSummary(const Client& client, std::span<const std::string> args, Input& in, Output& out) {
  // The two summary messages name the identifier <id>, unlike the usage text's two lines.
  if (args.size() < 2) {
    return Error{"usage: zol summary get <id> | zol summary set <id> [--file path|-]"};
  }
  const std::string& action = args[0];
  const std::string path = transcriptPath(args[1], "/summary");

  if (action == "get") {
    if (args.size() > 2) return Error{"usage: zol summary get <id>"};
    return client.printJSON(out, "GET", path);
  }
  if (action != "set") return Error{"unknown summary command " + quote(action)};

  FlagSet flags;
  const std::string& file = flags.defineText(std::string(kFileOption.name), "-");  // "-" is standard input
  ZOL_TRY(flags.parse(args.subspan(2)));
  // Arguments left after the options are ignored.

  std::string text;
  if (file == "-") {
    std::string raw;
    ZOL_TRY(readCapped(in, raw));
    // Input that fills the whole read may go on past it, and trimming the part read could bring
    // a longer text under the limit: its head would be sent and the rest lost without a word.
    if (raw.size() == kSummaryReadCap) return Error{kSummaryLimit};
    text = trimSpace(raw);
  } else {
    ZOL_TRY_ASSIGN(std::optional<std::string> trimmed, readTrimmedFile(file));
    if (!trimmed) return Error{kSummaryLimit};
    text = std::move(*trimmed);
  }
  if (text.empty() || text.size() > kMaxSummaryBytes) return Error{kSummaryLimit};
  BodyRecord body{{"summary", std::move(text)}};
  return client.printJSON(out, "PUT", path, body);
}

}  // namespace zol
