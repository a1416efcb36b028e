#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "http/buffer.hpp"

namespace zol {
namespace {

// Fills the whole room of b with a pattern that tells every offset apart.
std::string fill(Buffer& b) {
  std::string written;
  const std::span<char> room = b.room();
  for (std::size_t i = 0; i < room.size(); ++i)
    written.push_back(static_cast<char>('a' + (i * 7 + i / 251) % 26));
  std::memcpy(room.data(), written.data(), written.size());
  b.commit(written.size());
  return written;
}

TEST(Buffer, HoldsWhatIsWrittenIntoItsRoomSmallOrLarge) {
  // Below and above the size where the system's large blocks take over from the heap, and one
  // that ends just past a 2 MiB boundary.
  for (std::size_t capacity : {std::size_t{1}, std::size_t{100}, Buffer::kLargeFrom - 1, Buffer::kLargeFrom,
                               (std::size_t{2} << 20) + 3}) {
    SCOPED_TRACE(capacity);
    Buffer b = Buffer::withCapacity(capacity);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.capacity(), capacity);
    EXPECT_EQ(b.room().size(), capacity);
    const std::string written = fill(b);
    EXPECT_EQ(b.view(), written);
    EXPECT_TRUE(b.room().empty());
    b.truncate(capacity / 2);
    EXPECT_EQ(b.view(), written.substr(0, capacity / 2));
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.capacity(), capacity);
  }
}

TEST(Buffer, GrowsInStepsToTheLimitAndNeverOffersRoomPastIt) {
  // Full: each next room comes from one move to kGrowth times the capacity (at least kLargeFrom),
  // the last one to exactly the limit.
  const std::size_t limit = Buffer::kLargeFrom * Buffer::kGrowth * 3;
  Buffer b = Buffer::withCapacity(4);
  b.append("abcd");
  std::string written = "abcd";
  for (std::size_t capacity : {Buffer::kLargeFrom, Buffer::kLargeFrom * Buffer::kGrowth, limit}) {
    SCOPED_TRACE(capacity);
    const std::span<char> room = b.roomUpTo(limit);
    EXPECT_EQ(b.capacity(), capacity);
    EXPECT_EQ(room.size(), capacity - written.size());
    EXPECT_EQ(b.view(), written);
    written += fill(b);
  }
  EXPECT_TRUE(b.roomUpTo(limit).empty());
  EXPECT_EQ(b.view(), written);
  EXPECT_EQ(b.size(), limit);

  // A limit below the next step is the step.
  Buffer s = Buffer::withCapacity(4);
  s.append("abcd");
  EXPECT_EQ(s.roomUpTo(10).size(), 6u);
  EXPECT_EQ(s.capacity(), 10u);

  // Room that is there already is offered only up to the limit, and a limit at or below the
  // size offers none.
  Buffer c = Buffer::withCapacity(100);
  c.append("12345");
  EXPECT_EQ(c.roomUpTo(8).size(), 3u);
  EXPECT_EQ(c.roomUpTo(5).size(), 0u);
  EXPECT_EQ(c.roomUpTo(2).size(), 0u);
  EXPECT_EQ(c.capacity(), 100u);
}

TEST(Buffer, ReserveKeepsTheContentAndMovingLeavesNothingBehind) {
  Buffer b("some text");
  EXPECT_EQ(b.capacity(), 9u);
  b.reserve(Buffer::kLargeFrom * 2);
  EXPECT_EQ(b, "some text");
  EXPECT_EQ(b.capacity(), Buffer::kLargeFrom * 2);
  b.reserve(20);
  EXPECT_EQ(b, "some text");
  EXPECT_EQ(b.capacity(), 20u);

  Buffer moved(std::move(b));
  EXPECT_EQ(moved, "some text");
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): what a moved-from buffer holds
  EXPECT_EQ(b.capacity(), 0u);
  Buffer assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned, "some text");
  EXPECT_EQ(moved.capacity(), 0u);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace zol
