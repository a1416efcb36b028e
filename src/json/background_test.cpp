#include "json/background.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "json/scanner.hpp"
#include "testing/json_helpers.hpp"

namespace zol {
namespace {

// A text arriving in pieces into storage that grows as an answer's body does: full, it moves to
// storage twice as large, after release, and the old storage is spoilt and freed, so that a read
// of it after release shows (as a wrong verdict, or to the address sanitizer).
class Arrival {
 public:
  explicit Arrival(BackgroundJSONCheck& check) : check_(check) {}

  void add(std::string_view piece) {
    if (size_ + piece.size() > capacity_) {
      check_.release();
      const std::size_t grown = std::max(2 * capacity_, size_ + piece.size());
      std::unique_ptr<char[]> bigger(new char[grown]);
      if (size_ > 0) std::memcpy(bigger.get(), storage_.get(), size_);
      if (capacity_ > 0) std::memset(storage_.get(), '[', capacity_);
      storage_ = std::move(bigger);
      capacity_ = grown;
    }
    std::memcpy(storage_.get() + size_, piece.data(), piece.size());
    size_ += piece.size();
    check_.advance(text());
  }
  std::string_view text() const { return {storage_.get(), size_}; }

 private:
  BackgroundJSONCheck& check_;
  std::unique_ptr<char[]> storage_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

bool checkArriving(std::string_view text, std::size_t piece, std::size_t threadFrom,
                   bool* threaded = nullptr) {
  BackgroundJSONCheck check(threadFrom);
  Arrival arrival(check);
  for (std::size_t at = 0; at < text.size(); at += piece) arrival.add(text.substr(at, piece));
  check.release();  // as the transfer does when it ends
  if (threaded != nullptr) *threaded = check.threaded();
  return check.finish(arrival.text());
}

// Word-level timings, about size bytes.
std::string timings(std::size_t size) {
  std::string text = "{\"words\":[";
  for (int k = 0; text.size() < size; ++k) {
    if (k > 0) text += ',';
    text += R"({"w":"w\"ord)" + std::to_string(k) + R"(","s":1.)" + std::to_string(k % 97) +
            R"(,"e":2.5e1,"c":null,"x":[true,false,{}]})";
  }
  return text + "]}";
}

TEST(BackgroundJSONCheck, AgreesWithTheWholeTestWhileTheTextArrivesAndMoves) {
  const std::string valid = timings(300'000);
  const std::string deep = repeat("[", kMaxJSONDepth) + repeat("]", kMaxJSONDepth);
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"valid", valid},
      {"cut short", valid.substr(0, valid.size() - 1)},
      {"bad byte in the middle", valid.substr(0, 150'000) + "\x01" + valid.substr(150'001)},
      {"bad escape near the start", "[\"\\x\"," + valid + "]"},
      {"two values", valid + " " + valid},
      {"nesting at the limit", deep},
      {"nesting past the limit", "[" + deep + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool want = isValidJSON(c.text);
    for (const std::size_t piece : {std::size_t{1000}, std::size_t{16384}, std::size_t{99'999}}) {
      bool threaded = false;
      EXPECT_EQ(checkArriving(c.text, piece, 0, &threaded), want) << "pieces of " << piece;
      EXPECT_TRUE(threaded);
    }
    bool threaded = true;
    EXPECT_EQ(checkArriving(c.text, 16384, c.text.size() + 1, &threaded), want) << "on one thread";
    EXPECT_FALSE(threaded);
  }
}

TEST(BackgroundJSONCheck, EndsItsThreadWhenDroppedUnfinished) {
  // A transfer that fails leaves the test unfinished: the thread must end, whatever it was doing.
  const std::string text = timings(2'000'000);
  for (const std::size_t cut : {std::size_t{1} << 20, text.size()}) {
    BackgroundJSONCheck check(0);
    check.advance(std::string_view(text).substr(0, cut));
    EXPECT_TRUE(check.threaded());
  }
}

}  // namespace
}  // namespace zol
