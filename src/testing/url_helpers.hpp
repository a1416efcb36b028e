// Test helpers for URLs.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "http/url.hpp"

namespace zol::testing {

// Parses text, failing the current test (and returning an empty URL) when it does not parse.
inline URL mustParse(std::string_view text) {
  auto u = parseURL(text);
  EXPECT_TRUE(u.ok()) << text << ": " << (u.ok() ? "" : u.error().message);
  return u.ok() ? *u : URL{};
}

}  // namespace zol::testing
