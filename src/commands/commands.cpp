#include "commands/commands.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cli/flags.hpp"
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

}  // namespace

Status runList(const Client& client, std::span<const std::string> args, Output& out) {
  FlagSet flags;
  const std::int64_t& limit = flags.defineInt("limit", kDefaultLimit);
  ZOL_TRY(flags.parse(args));
  // Whatever follows the options is ignored.
  QueryParams query{{"limit", {std::to_string(limit)}}};
  return client.printJSON(out, "GET", kTranscripts + "?" + encodeQuery(query));
}

Status runSearch(const Client& client, std::span<const std::string> args, Output& out) {
  FlagSet flags;
  const std::int64_t& limit = flags.defineInt("limit", kDefaultLimit);
  ZOL_TRY(flags.parse(args));
  std::string joined;
  const std::vector<std::string>& words = flags.remaining();
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined.push_back(' ');
    joined += words[i];
  }
  std::string_view text = trimSpace(joined);
  if (text.empty()) return Error{"usage: zol search [--limit N] <query>"};
  QueryParams query{{"q", {std::string(text)}}, {"limit", {std::to_string(limit)}}};
  return client.printJSON(out, "GET", kTranscripts + "/search?" + encodeQuery(query));
}

Status runGet(const Client& client, std::span<const std::string> args, Output& out) {
  if (args.size() != 1) return Error{"usage: zol get <transcript-id>"};
  return client.printJSON(out, "GET", transcriptPath(args[0]));
}

Status runStatus(const Client& client, std::span<const std::string> args, Output& out) {
  if (args.size() != 1) return Error{"usage: zol status <transcript-id>"};
  return client.printJSON(out, "GET", transcriptPath(args[0], "/status"));
}

Status runSubmit(const Client& client, std::span<const std::string> args, Output& out) {
  FlagSet flags;
  const std::string& lang = flags.defineText("lang", "auto");  // the caption language
  ZOL_TRY(flags.parse(args));
  if (flags.remaining().size() != 1) return Error{"usage: zol submit [--lang auto] <youtube-url>"};
  BodyRecord body{{"url", flags.remaining().front()}, {"lang", lang}};
  return client.printJSON(out, "POST", kTranscripts, body);
}

Status runSummary(const Client& client, std::span<const std::string> args, Input& in, Output& out) {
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
  const std::string& file = flags.defineText("file", "-");  // "-" is standard input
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
