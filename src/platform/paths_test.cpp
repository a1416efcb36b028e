// The POSIX path rules of the platform seam.
// Built for POSIX only; platform_windows_test.cpp holds the Windows side.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <string>

#include "platform/paths.hpp"

namespace zol::platform {
namespace {

// Runs one table of paths through four functions at once, so each row shows how differently they
// treat the same text, then checks joining separately.
TEST(PlatformPaths, TakenApartJoinedAndCleaned) {
  struct Case {
    std::string path;
    std::string parent;
    std::string base;
    std::string clean;
    bool absolute;
  };
  // Only cleanPath resolves dots: for "./a/../../b" the parent stays "./a/../..", while cleaning
  // cancels a and gives "../b". At the root a leading ".." is dropped, so "/../a/./b/.." becomes
  // "/a".
  const Case cases[] = {
      {"/a/b/c", "/a/b", "c", "/a/b/c", true},
      {"/a/b/c//", "/a/b", "c", "/a/b/c", true},
      {"/a//b", "/a", "b", "/a/b", true},
      {"/c", "/", "c", "/c", true},
      {"/", "/", "", "/", true},
      {"//", "/", "", "/", true},
      {"c", ".", "c", "c", false},
      {"", ".", "", ".", false},
      {"./a/../../b", "./a/../..", "b", "../b", false},
      {"/../a/./b/..", "/../a/./b", "..", "/a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parentDirectory(c.path), c.parent);
    EXPECT_EQ(baseName(c.path), c.base);
    EXPECT_EQ(cleanPath(c.path), c.clean);
    EXPECT_EQ(isAbsolutePath(c.path), c.absolute);
  }
  EXPECT_EQ(joinPath("/a/b", "c"), "/a/b/c");
  EXPECT_EQ(joinPath("/", "c"), "/c");
  // Joining does not clean, so the "." stays.
  EXPECT_EQ(joinPath(".", "c"), "./c");
}

}  // namespace
}  // namespace zol::platform

#endif  // _WIN32
