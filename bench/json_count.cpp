// What printing an answer costs once it is in memory, for counting instructions under callgrind
// (bench/count.sh): reads the file named by the first argument, tests it and, if valid, lays it
// out to a sink that drops the pieces, as zol does with an answer bound for /dev/null. The same
// source builds against an earlier tree whose validity test ran beside the transfer and whose
// layout took threads: there it feeds the test in pieces of 128 KiB, as the transfer did, and
// lays out on as many threads as the second argument says (2 unless told).
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/error.hpp"
#if __has_include("json/check.hpp")
#include "json/check.hpp"
#include "json/layout.hpp"
#else
#include "json/background.hpp"
#include "json/reindent.hpp"
#endif

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // One read of the whole file, which adds next to nothing to the count.
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) return 2;
  std::string text;
  char buffer[1 << 16];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  std::fclose(file);
  std::size_t written = 0;
  const zol::LayoutSink sink = [&](std::string_view piece) {
    written += piece.size();
    return zol::Status{};
  };
#if __has_include("json/check.hpp")
  (void)argc;
  if (!zol::isValidJSON(text)) return 1;
  if (!zol::writeReindentedJSON(text, "\n", sink).ok()) return 1;
#else
  const unsigned processors = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 2;
  zol::BackgroundJSONCheck check;
  for (std::size_t at = 128 << 10; at < text.size(); at += 128 << 10) {
    check.advance(std::string_view(text).substr(0, at));
  }
  if (!check.finish(text)) return 1;
  if (!zol::writeReindentedJSON(text, "\n", sink, check.splits(), zol::kLayoutPieceBytes,
                                zol::layoutThreadsFor(text.size(), processors))
           .ok()) {
    return 1;
  }
#endif
  std::printf("%zu bytes in, %zu bytes out\n", text.size(), written);
  return 0;
}
