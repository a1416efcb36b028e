// The JSON paths that handle whole answers and request bodies, in bytes per second, on data of
// the two shapes the service sends (the same as bench/make_answers.py): lists of transcripts
// whose long text members hold a few escapes and non-ASCII letters, and one transcript with
// word-level timings, dense in short strings, numbers and nulls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/blocks.hpp"
#include "json/check.hpp"
#include "json/encode.hpp"
#include "json/layout.hpp"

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

// Appends seconds with two decimals, as a service's encoder writes a timing ("1.3", "12.05").
void appendSeconds(std::string& out, std::uint32_t hundredths) {
  out += std::to_string(hundredths / 100);
  if (const std::uint32_t frac = hundredths % 100; frac != 0) {
    out += '.';
    out += static_cast<char>('0' + frac / 10);
    if (frac % 10 != 0) out += static_cast<char>('0' + frac % 10);
  }
}

// A compact transcript with word-level timings of about size bytes: segments of start, end,
// speaker, confidence, text and words ({"w":"the","s":1.23,"e":1.45,"c":0.98}), some speakers
// and confidences null.
std::string makeDenseAnswer(std::size_t size) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  std::uniform_int_distribution<std::uint32_t> gap(0, 30), length(8, 60), confidence(40, 100), percent(0, 99),
      count(5, 25);
  std::string out =
      "{\"id\":\"tr00000001\",\"title\":\"Lecture 1: climate and oceans\",\"lang\":\"en\","
      "\"status\":\"completed\",\"summary\":null,\"segments\":[";
  std::uint32_t clock = 0;
  std::string text;
  std::string words;
  for (std::size_t segment = 0; out.size() < size; ++segment) {
    if (segment > 0) out += ',';
    const std::uint32_t start = clock;
    text.clear();
    words.clear();
    for (std::uint32_t k = count(rng); k > 0; --k) {
      const std::string_view word = kWords[pick(rng)];
      const std::uint32_t begin = clock + gap(rng);
      clock = begin + length(rng);
      if (!text.empty()) text += ' ';
      text += word;
      words += words.empty() ? "{\"w\":" : ",{\"w\":";
      appendServiceString(words, word);
      words += ",\"s\":";
      appendSeconds(words, begin);
      words += ",\"e\":";
      appendSeconds(words, clock);
      words += ",\"c\":";
      if (percent(rng) < 3) {
        words += "null}";
      } else {
        appendSeconds(words, confidence(rng));
        words += '}';
      }
    }
    out += "{\"id\":" + std::to_string(segment) + ",\"start\":";
    appendSeconds(out, start);
    out += ",\"end\":";
    appendSeconds(out, clock);
    out += percent(rng) < 10 ? ",\"speaker\":null"
                             : ",\"speaker\":\"S" + std::to_string(1 + percent(rng) % 4) + "\"";
    out += ",\"confidence\":0.";
    out += std::to_string(600 + percent(rng) * 4);
    out += ",\"text\":";
    appendServiceString(out, text);
    out += ",\"words\":[" + words + "]}";
  }
  out += "]}";
  return out;
}

const std::string& denseAnswer() {
  static const std::string answer = makeDenseAnswer(kAnswerBytes);
  return answer;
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

// The benchmarks with an argument run once for each kind of vector the processor offers (the
// argument is json::widestVectors: 0 for 16 bytes, 1 for AVX2, 2 for AVX-512).

// What printing an answer costs once it is in memory: the validity test, then the layout handed
// to an output in pieces (here one that drops them, as /dev/null does).
void printAnswer(benchmark::State& state, const std::string& answer) {
  zol::json::widestVectors = static_cast<int>(state.range(0));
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
  zol::json::widestVectors = static_cast<int>(state.range(0));
  const std::string& answer = compactAnswer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zol::isValidJSON(answer));
  }
  setBytes(state, answer.size());
}
BENCHMARK(validity)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1)->Arg(2);

void validityDense(benchmark::State& state) {
  zol::json::widestVectors = static_cast<int>(state.range(0));
  const std::string& answer = denseAnswer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zol::isValidJSON(answer));
  }
  setBytes(state, answer.size());
}
BENCHMARK(validityDense)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1)->Arg(2);

void validityIndented(benchmark::State& state) {
  zol::json::widestVectors = static_cast<int>(state.range(0));
  const std::string& answer = indentedAnswer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zol::isValidJSON(answer));
  }
  setBytes(state, answer.size());
}
BENCHMARK(validityIndented)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1)->Arg(2);

void validityAndReindent(benchmark::State& state) { printAnswer(state, compactAnswer()); }
BENCHMARK(validityAndReindent)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1)->Arg(2);

void validityAndReindentDense(benchmark::State& state) { printAnswer(state, denseAnswer()); }
BENCHMARK(validityAndReindentDense)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1)->Arg(2);

void validityAndReindentIndented(benchmark::State& state) { printAnswer(state, indentedAnswer()); }
BENCHMARK(validityAndReindentIndented)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1)->Arg(2);

// The layout alone, of an answer already found valid.
void reindentOnly(benchmark::State& state, const std::string& answer) {
  zol::json::widestVectors = static_cast<int>(state.range(0));
  std::size_t written = 0;
  for (auto _ : state) {
    zol::Status status = zol::writeReindentedJSON(answer, "\n", [&](std::string_view piece) {
      written += piece.size();
      return zol::Status{};
    });
    benchmark::DoNotOptimize(status);
  }
  benchmark::DoNotOptimize(written);
  setBytes(state, answer.size());
}

void reindent(benchmark::State& state) { reindentOnly(state, compactAnswer()); }
BENCHMARK(reindent)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1)->Arg(2);

void reindentDense(benchmark::State& state) { reindentOnly(state, denseAnswer()); }
BENCHMARK(reindentDense)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1)->Arg(2);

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
