// Re-indenting answers of the largest size read (25 MiB) and encoding a large request body.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "json/encode.hpp"
#include "json/reindent.hpp"

namespace {

constexpr std::size_t kAnswerBytes = 26214400;

// A compact answer of the usual shape (an array of transcript records with text, numbers,
// escapes and non-ASCII letters) filled up to just under size bytes.
std::string makeAnswer(std::size_t size) {
  std::string out = "{\"items\":[";
  const std::string tail = "],\"total\":123456,\"next\":null}";
  for (std::size_t i = 0;; ++i) {
    std::string item = "{\"id\":\"tr_" + std::to_string(i) +
                       "\",\"url\":\"https://v.example/watch?v=abc\\u0026t=" + std::to_string(i) +
                       "\",\"status\":\"done\",\"duration\":" + std::to_string(i % 7200) +
                       ".25,\"lang\":\"en\",\"ok\":true,\"tags\":[\"a\",\"b\",{}],"
                       "\"text\":\"Caf\xc3\xa9 talk \\\"quoted\\\" line\\nnext line, with some more words "
                       "to make the record about the size of a short transcript excerpt.\"}";
    if (out.size() + item.size() + tail.size() + 1 > size) {
      break;
    }
    if (i > 0) {
      out += ',';
    }
    out += item;
  }
  out += tail;
  return out;
}

void reindentCompact(benchmark::State& state) {
  const std::string answer = makeAnswer(kAnswerBytes);
  for (auto _ : state) {
    auto out = zol::reindentJSON(answer);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(answer.size()));
}
BENCHMARK(reindentCompact)->Unit(benchmark::kMillisecond);

void reindentIndented(benchmark::State& state) {
  // An answer that arrives already indented: more white space to drop.
  const std::string answer = *zol::reindentJSON(makeAnswer(kAnswerBytes * 2 / 3));
  for (auto _ : state) {
    auto out = zol::reindentJSON(answer);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(answer.size()));
}
BENCHMARK(reindentIndented)->Unit(benchmark::kMillisecond);

void reindentInvalidAtEnd(benchmark::State& state) {
  // Cut one byte short, as an answer over the read limit is: the whole text is scanned in vain.
  std::string answer = makeAnswer(kAnswerBytes);
  answer.pop_back();
  for (auto _ : state) {
    auto out = zol::reindentJSON(answer);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(answer.size()));
}
BENCHMARK(reindentInvalidAtEnd)->Unit(benchmark::kMillisecond);

void encodeLargeBody(benchmark::State& state) {
  std::string summary;
  while (summary.size() < 4 * 1024 * 1024) {
    summary += "A summary paragraph with <tags> & \"quotes\", caf\xc3\xa9 and a line feed.\n";
  }
  const zol::BodyRecord body{{"summary", summary}};
  for (auto _ : state) {
    auto out = zol::encodeBody(body);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(summary.size()));
}
BENCHMARK(encodeLargeBody)->Unit(benchmark::kMillisecond);

}  // namespace
