/*
 * Tests early return by running small functions built on ZOL_TRY and ZOL_TRY_ASSIGN against steps
 * that fail on request. A Trace passed by reference logs the steps reached and counts evaluations,
 * so the tests can tell where a function left off and whether a macro ran its expression twice.
 * The last test repeats the check with Cause in place of Error, where value and error code share
 * one expected number.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.hpp"

namespace zol {
namespace {

// Records the steps a function reached, so a test can see where ZOL_TRY left it.
struct Trace {
  std::vector<std::string> steps;
  int evaluations = 0;

  Status step(std::string name, bool fails) {
    // Counting and logging come before the failure check, so a failing step is recorded too: a
    // failing "first" leaves one step and one evaluation.
    ++evaluations;
    steps.push_back(name);
    if (fails) return Error{name + " failed"};
    return {};
  }
  Expected<int> number(int n, bool fails) {
    ++evaluations;
    steps.push_back("number");
    if (fails) return Error{"no number"};
    return n;
  }
};

Status twoSteps(Trace& t, bool firstFails, bool secondFails) {
  ZOL_TRY(t.step("first", firstFails));
  ZOL_TRY(t.step("second", secondFails));
  t.steps.push_back("end");
  return {};
}

Expected<int> doubled(Trace& t, bool fails) {
  // The macro declares n in the function's own scope, not in an inner block, so it is usable
  // below: 21 gives 42.
  ZOL_TRY_ASSIGN(const int n, t.number(21, fails));
  t.steps.push_back("end");
  return 2 * n;
}

Status assignsExisting(Trace& t, int& out, bool fails) {
  ZOL_TRY_ASSIGN(out, t.number(7, fails));
  ZOL_TRY(t.number(8, false));  // an Expected whose value is not wanted
  return {};
}

TEST(Status, OkOrAnError) {
  const Status fine;
  EXPECT_TRUE(fine.ok());
  Status failed = Error{"open /x: permission denied"};
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "open /x: permission denied");
  // Moving selects the rvalue overload of error(), which lets the message be moved out; failed is
  // not read again after this.
  const Error taken = std::move(failed).error();
  EXPECT_EQ(taken.message, "open /x: permission denied");
}

TEST(Try, ReturnsTheFirstErrorUnchangedAndGoesOnOtherwise) {
  struct Case {
    bool firstFails;
    bool secondFails;
    std::vector<std::string> steps;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {false, false, {"first", "second", "end"}, ""},
      {true, false, {"first"}, "first failed"},
      {false, true, {"first", "second"}, "second failed"},
      {true, true, {"first"}, "first failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.firstFails << c.secondFails);
    Trace t;
    const Status s = twoSteps(t, c.firstFails, c.secondFails);
    EXPECT_EQ(t.steps, c.steps);
    // Every step but "end" evaluated its expression, once.
    EXPECT_EQ(t.evaluations, static_cast<int>(c.steps.size()) - (c.error.empty() ? 1 : 0));
    EXPECT_EQ(s.ok() ? std::string() : s.error().message, c.error);
  }
}

TEST(Try, AssignsTheValueOrReturnsTheError) {
  Trace good;
  const Expected<int> twice = doubled(good, false);
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(*twice, 42);
  EXPECT_EQ(good.steps, (std::vector<std::string>{"number", "end"}));

  Trace bad;
  const Expected<int> none = doubled(bad, true);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "no number");
  EXPECT_EQ(bad.steps, (std::vector<std::string>{"number"}));

  Trace into;
  int out = 0;
  ASSERT_TRUE(assignsExisting(into, out, false).ok());
  EXPECT_EQ(out, 7);
  EXPECT_EQ(into.evaluations, 2);  // each expression once
  // Reset so that the 7 from the successful call cannot mask the result: a failing call must
  // return before the assignment.
  out = 0;
  const Status failed = assignsExisting(into, out, true);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "no number");
  EXPECT_EQ(out, 0);
}

// The same family with another kind of error, as the system-call seam uses it: a cause that is
// no message yet.
struct Cause {
  int code;
};

Expected<void, Cause> step(bool fails) {
  if (fails) return Cause{5};
  return {};
}

Expected<int, Cause> stepsThenValue(bool firstFails, bool secondFails) {
  ZOL_TRY(step(firstFails));
  // The outer parentheses keep the comma in Expected<int, Cause> from splitting the macro's
  // arguments; both branches spell out the full type, so the conditional has one type.
  ZOL_TRY_ASSIGN(const int n, (secondFails ? Expected<int, Cause>(Cause{7}) : Expected<int, Cause>(3)));
  return n;
}

TEST(Try, CarriesAnotherKindOfErrorUnchanged) {
  struct Case {
    bool firstFails;
    bool secondFails;
    int want;  // the value, or the cause's code
  };
  for (const Case& c :
       {Case{false, false, 3}, Case{true, false, 5}, Case{false, true, 7}, Case{true, true, 5}}) {
    SCOPED_TRACE(::testing::Message() << c.firstFails << c.secondFails);
    const Expected<int, Cause> got = stepsThenValue(c.firstFails, c.secondFails);
    // When both fail, want is 5: the first step returns before the Cause{7} expression is
    // evaluated.
    EXPECT_EQ(got.ok() ? *got : got.error().code, c.want);
    EXPECT_EQ(got.ok(), !c.firstFails && !c.secondFails);
  }
}

}  // namespace
}  // namespace zol
