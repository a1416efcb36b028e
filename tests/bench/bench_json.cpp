// The JSON paths that handle whole answers and request bodies, in bytes per second, on data of
// the shape the service sends: lists of transcripts whose long text members hold a few escapes
// and non-ASCII letters (the same shape as bench/make_answers.py).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "error.hpp"
#include "json/encode.hpp"
#include "json/reindent.hpp"

namespace {

constexpr std::size_t kAnswerBytes = 25'000'000;

// The words of a transcript's text: mostly plain ASCII, with quotes and a line feed that become
// escapes and three words with non-ASCII letters.
constexpr std::string_view kWords[] = {"the",
                                       "climate",
                                       "model",
                                       "shows",
                                       "a",
                                       "warming",
                                       "trend",
                                       "since",
                                       "1850",
                                       "and",
                                       "the",
                                       "ocean",
                                       "takes",
                                       "up",
                                       "most",
                                       "of",
                                       "the",
                                       "heat",
                                       "while",
                                       "ice",
                                       "sheets",
                                       "lose",
                                       "mass",
                                       "faster",
                                       "than",
                                       "expected",
                                       "caf\xc3\xa9",
                                       "na\xc3\xafve",
                                       "\xc3\xbc"
                                       "ber",
                                       "\"quoted\"",
                                       "words,",
                                       "numbers",
                                       "like",
                                       "3.14",
                                       "and",
                                       "42,",
                                       "and",
                                       "a",
                                       "line\nbreak",
                                       "now",
                                       "and",
                                       "then"};

// Appends text as a JSON string the way a service's encoder writes it: quotes, backslashes and
// control bytes escaped, everything else (non-ASCII, "&") as it is.
void appendServiceString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

std::string transcriptText(std::mt19937& rng, std::size_t bytes) {
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  std::string text;
  while (text.size() < bytes) {
    if (!text.empty()) text += ' ';
    text += kWords[pick(rng)];
  }
  return text;
}

// A compact list answer of about size bytes: {"transcripts":[{...},...],"count":N}.
std::string makeAnswer(std::size_t size) {
  std::mt19937 rng(1);
  const std::size_t textBytes = std::min<std::size_t>(4000, std::max<std::size_t>(200, size / 50));
  std::string out = "{\"transcripts\":[";
  std::size_t count = 0;
  while (out.size() < size) {
    if (count > 0) out += ',';
    const std::string n = std::to_string(count);
    out += "{\"id\":\"tr" + std::string(8 - std::min<std::size_t>(8, n.size()), '0') + n + "\",";
    out += "\"title\":\"Lecture " + n + ": climate and oceans\",";
    out += "\"url\":\"https://www.youtube.com/watch?v=v" + n + "&t=42\",";
    out += "\"lang\":\"en\",\"status\":\"completed\",";
    out += "\"duration_seconds\":" + std::to_string(600 + count % 3600) + ",";
    out += "\"created_at\":\"2025-05-27T11:02:33Z\",\"text\":";
    appendServiceString(out, transcriptText(rng, textBytes));
    out += ",\"summary\":null}";
    ++count;
  }
  out += "],\"count\":" + std::to_string(count) + "}";
  return out;
}

const std::string& compactAnswer() {
  static const std::string answer = makeAnswer(kAnswerBytes);
  return answer;
}

// The same answer as it arrives from a service that indents its own output.
const std::string& indentedAnswer() {
  static const std::string answer = *zol::reindentJSON(compactAnswer());
  return answer;
}

void setBytes(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

// What printing an answer costs once it is in memory: the validity test, then the layout handed
// to an output in pieces (here one that drops them, as /dev/null does).
void printAnswer(benchmark::State& state, const std::string& answer) {
  std::size_t written = 0;
  for (auto _ : state) {
    const bool valid = zol::isValidJSON(answer);
    zol::Status status = zol::writeReindentedJSON(answer, "\n", [&](std::string_view piece) {
      written += piece.size();
      return zol::Status{};
    });
    benchmark::DoNotOptimize(valid);
    benchmark::DoNotOptimize(status);
  }
  benchmark::DoNotOptimize(written);
  setBytes(state, answer.size());
}

void validity(benchmark::State& state) {
  const std::string& answer = compactAnswer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zol::isValidJSON(answer));
  }
  setBytes(state, answer.size());
}
BENCHMARK(validity)->Unit(benchmark::kMillisecond);

void validityIndented(benchmark::State& state) {
  const std::string& answer = indentedAnswer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zol::isValidJSON(answer));
  }
  setBytes(state, answer.size());
}
BENCHMARK(validityIndented)->Unit(benchmark::kMillisecond);

void validityAndReindent(benchmark::State& state) { printAnswer(state, compactAnswer()); }
BENCHMARK(validityAndReindent)->Unit(benchmark::kMillisecond);

void validityAndReindentIndented(benchmark::State& state) { printAnswer(state, indentedAnswer()); }
BENCHMARK(validityAndReindentIndented)->Unit(benchmark::kMillisecond);

void validityCutShort(benchmark::State& state) {
  // One byte short, as a cut answer is: the whole text is scanned before it is found invalid.
  const std::string answer = compactAnswer().substr(0, compactAnswer().size() - 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(zol::isValidJSON(answer));
  }
  setBytes(state, answer.size());
}
BENCHMARK(validityCutShort)->Unit(benchmark::kMillisecond);

void reindentToString(benchmark::State& state) {
  // The layout into one string, as tests and the fuzz targets use it.
  const std::string& answer = compactAnswer();
  for (auto _ : state) {
    auto out = zol::reindentJSON(answer);
    benchmark::DoNotOptimize(out);
  }
  setBytes(state, answer.size());
}
BENCHMARK(reindentToString)->Unit(benchmark::kMillisecond);

void encodeSummary(benchmark::State& state) {
  // A long summary of transcript text, as summary set sends it; the words with "&", "<" and ">"
  // are what the body's escapes add to the service's own.
  std::mt19937 rng(2);
  std::string summary;
  while (summary.size() < 4 * 1024 * 1024) {
    summary += transcriptText(rng, 1000);
    summary += " <b>Q&A</b>\n";
  }
  const zol::BodyRecord body{{"summary", summary}};
  for (auto _ : state) {
    auto out = zol::encodeBody(body);
    benchmark::DoNotOptimize(out);
  }
  setBytes(state, summary.size());
}
BENCHMARK(encodeSummary)->Unit(benchmark::kMillisecond);

}  // namespace
