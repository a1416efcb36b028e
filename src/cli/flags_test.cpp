/*
 * Checks parseFlagInt and FlagSet with tables of inputs, each row giving the value wanted or the
 * exact error text. The integer tables call parseFlagInt directly, while the option tables define
 * one option on a new FlagSet per row, call parse, and then read the result through the reference
 * that defineInt or defineText returned. An empty error text marks an option row that must
 * succeed. Rows run under SCOPED_TRACE, so a failure shows its input; a failed ASSERT ends its
 * function, and the rows after it do not run.
 */
#include "cli/flags.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace zol {
namespace {

using Args = std::vector<std::string>;

// The two ends are not symmetric: the magnitude 9223372036854775808 is accepted only behind a
// minus sign, so the tables try the last value that fits and the first that does not on both
// sides.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// ---- integer syntax --------------------------------------------------------------------------

struct IntCase {
  std::string text;
  std::int64_t value;  // expected value when reason is empty
  std::string reason;  // "" for success, else "parse error" or "value out of range"
};

// Base selection, underscores and the range ends. For "0x_1F" the prefix is cut off and counts as
// a digit, so the underscore may follow it, and 1 * 16 + 15 gives 31. The long run of zeros ending
// in 42 is octal, 4 * 8 + 2 = 34. A 1 with 21 zeros in octal is 8^21 = 2^63, which fits only as a
// negative value.
TEST(ParseFlagInt, AcceptedForms) {
  const std::vector<IntCase> cases = {
      {"5", 5, ""},
      {"+5", 5, ""},
      {"-5", -5, ""},
      {"0", 0, ""},
      {"-0", 0, ""},
      {"+0", 0, ""},
      {"0x1F", 31, ""},
      {"0X1f", 31, ""},
      {"0x_1F", 31, ""},
      {"0xff_ff", 65535, ""},
      {"-0x10", -16, ""},
      {"010", 8, ""},
      {"0o10", 8, ""},
      {"0O17", 15, ""},
      {"0_10", 8, ""},  // the octal 0 counts as a digit before an underscore
      {"00", 0, ""},
      {"0b101", 5, ""},
      {"0B1_0_1", 5, ""},
      {"0b_1", 1, ""},
      {"1_000", 1000, ""},
      {"1_2_3", 123, ""},
      {"00000000000000000000000000000000000042", 34, ""},  // leading zeros: octal, no overflow
      {"9223372036854775807", kMax, ""},
      {"-9223372036854775808", kMin, ""},
      {"0x7FFFFFFFFFFFFFFF", kMax, ""},
      {"-0x8000000000000000", kMin, ""},
      {"0b111111111111111111111111111111111111111111111111111111111111111", kMax, ""},
      {"0777777777777777777777", kMax, ""},
      {"-01000000000000000000000", kMin, ""},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.text);
    Expected<std::int64_t> got = parseFlagInt(c.text);
    // This must be an ASSERT because the next line reads the value, which exists only on success;
    // the streamed error is evaluated only when the check fails.
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(*got, c.value);
  }
}

// Beyond refusal itself, the rows fix which reason wins: the digit scan first, then underscores,
// then the signed range. "9223372036854775808_" passes the scan, since 2^63 fits in 64 unsigned
// bits, and so fails on its underscore as a parse error. "99999999999999999999_" overflows at its
// twentieth digit, before the underscore is reached, and is out of range. Reordering the steps in
// parseFlagInt would change these messages.
TEST(ParseFlagInt, RefusedForms) {
  const std::string pe = "parse error";
  const std::string oor = "value out of range";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", pe},
      {"+", pe},
      {"-", pe},
      {"+-5", pe},
      {"--5", pe},
      {" 5", pe},
      {"5 ", pe},
      {"5\n", pe},
      {"08", pe},
      {"09", pe},
      {"0x", pe},  // a prefix needs a byte after it; then "x" is no octal digit
      {"0b", pe},
      {"0o", pe},
      {"0X", pe},
      {"0b2", pe},
      {"0o8", pe},
      {"0xg", pe},
      {"0x1.0", pe},
      {"1__0", pe},
      {"_1", pe},
      {"1_", pe},
      {"_", pe},
      {"0_", pe},
      {"0x_", pe},
      {"0x1_", pe},
      {"0x__1", pe},
      {"+_1", pe},
      {"-_1", pe},
      {"5.0", pe},
      {"1e3", pe},
      {"5=6", pe},
      {"abc", pe},
      {"0x1g", pe},
      {"\xff", pe},
      {"1\xc3\xa9", pe},
      {"9223372036854775808", oor},
      {"-9223372036854775809", oor},
      {"0x8000000000000000", oor},
      {"-0x8000000000000001", oor},
      {"18446744073709551615", oor},   // fits the magnitude scan, not the signed range
      {"18446744073709551616", oor},   // overflows during the scan
      {"99999999999999999999x", oor},  // overflow comes before the stray letter
      {"99999999999999999999_", oor},  // overflow comes before the misplaced underscore
      {"x99999999999999999999", pe},   // stray letter comes first
      {"1_99999999999999999999", oor},
      {"_99999999999999999999", oor},  // overflow is judged before underscores
      {"9223372036854775808_", pe},    // underscores are judged before the signed range
      {"-_9223372036854775809", pe},
      {"1x99999999999999999999", pe},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE("text: \"" + text + "\"");
    Expected<std::int64_t> got = parseFlagInt(text);
    // Streaming the value is fine here, as it is evaluated only when parsing unexpectedly
    // succeeded.
    ASSERT_FALSE(got.ok()) << "parsed as " << *got;
    EXPECT_EQ(got.error().message, reason);
  }
}

// ---- the parser over the option set of `list` ---------------------------------------------------

struct ParseCase {
  Args args;
  std::string error;   // "" when the parse must succeed
  std::int64_t limit;  // the option's value afterwards (checked on success)
  Args remaining;      // checked on success
};

// Every row defines the integer option limit with default 20, so 20 in an accepted row means that
// parse never set it. In {"--limit", "3", "--", "--"} the first "--" ends the options and is
// dropped, while the second is left as an ordinary argument. Refused rows carry 0 and an empty
// list only to fill the fields.
TEST(FlagSetTable, ListLimit) {
  const std::vector<ParseCase> cases = {
      // accepted forms
      {{}, "", 20, {}},
      {{"--limit=5"}, "", 5, {}},
      {{"-limit=5"}, "", 5, {}},
      {{"--limit", "5"}, "", 5, {}},
      {{"-limit", "5"}, "", 5, {}},
      {{"--limit", "-5"}, "", -5, {}},
      {{"--limit=+5"}, "", 5, {}},
      {{"--limit", "5", "--limit", "7"}, "", 7, {}},
      {{"--limit=0x1F"}, "", 31, {}},
      {{"--limit=9223372036854775807"}, "", kMax, {}},
      {{"--limit=-9223372036854775808"}, "", kMin, {}},
      {{"--limit", "5", "extra", "words"}, "", 5, {"extra", "words"}},
      // where the options end
      {{"--", "--limit", "5"}, "", 20, {"--limit", "5"}},
      {{"--limit", "3", "--", "--"}, "", 3, {"--"}},
      {{"-", "--limit", "5"}, "", 20, {"-", "--limit", "5"}},
      {{"", "--limit", "5"}, "", 20, {"", "--limit", "5"}},
      {{"extra", "--limit", "5"}, "", 20, {"extra", "--limit", "5"}},
      {{"--limit", "5", "-"}, "", 5, {"-"}},
      {{"--limit", "5", ""}, "", 5, {""}},
      // the value is the next argument whatever its form
      {{"--limit", "--"}, "invalid value \"--\" for flag -limit: parse error", 0, {}},
      {{"--limit", ""}, "invalid value \"\" for flag -limit: parse error", 0, {}},
      // refused integer values
      {{"--limit="}, "invalid value \"\" for flag -limit: parse error", 0, {}},
      {{"--limit", "5", "--limit", "x"}, "invalid value \"x\" for flag -limit: parse error", 0, {}},
      {{"--limit=08"}, "invalid value \"08\" for flag -limit: parse error", 0, {}},
      {{"--limit=5=6"}, "invalid value \"5=6\" for flag -limit: parse error", 0, {}},
      {{"--limit=9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -limit: value out of range",
       0,
       {}},
      {{"-limit", "-9223372036854775809"},
       "invalid value \"-9223372036854775809\" for flag -limit: value out of range",
       0,
       {}},
      // malformed options, undefined options and missing values
      {{"--limit"}, "flag needs an argument: -limit", 0, {}},
      {{"-limit"}, "flag needs an argument: -limit", 0, {}},
      {{"--limit", "5", "--limit"}, "flag needs an argument: -limit", 0, {}},
      {{"---limit=5"}, "bad flag syntax: ---limit=5", 0, {}},
      {{"-=5"}, "bad flag syntax: -=5", 0, {}},
      {{"--=5"}, "bad flag syntax: --=5", 0, {}},
      {{"--="}, "bad flag syntax: --=", 0, {}},
      {{"---"}, "bad flag syntax: ---", 0, {}},
      {{"--LIMIT=5"}, "flag provided but not defined: -LIMIT", 0, {}},
      {{"--colour=red"}, "flag provided but not defined: -colour", 0, {}},
      {{"-5"}, "flag provided but not defined: -5", 0, {}},
      {{"--lang=x"}, "flag provided but not defined: -lang", 0, {}},
      {{"--limit", "5", "--nope", "x"}, "flag provided but not defined: -nope", 0, {}},
      {{"--a=b=c"}, "flag provided but not defined: -a", 0, {}},
      {{"-h"}, "flag: help requested", 0, {}},
      {{"--h"}, "flag: help requested", 0, {}},
      {{"-help"}, "flag: help requested", 0, {}},
      {{"--help"}, "flag: help requested", 0, {}},
      {{"--help=yes"}, "flag: help requested", 0, {}},
      {{"-h="}, "flag: help requested", 0, {}},
      {{"--limit", "5", "-h"}, "flag: help requested", 0, {}},
      {{"-H"}, "flag provided but not defined: -H", 0, {}},
      {{"--helpme"}, "flag provided but not defined: -helpme", 0, {}},
      // the first refusal wins, later faults are never looked at
      {{"--bad", "--limit=x"}, "flag provided but not defined: -bad", 0, {}},
      {{"--limit=x", "--bad"}, "invalid value \"x\" for flag -limit: parse error", 0, {}},
  };
  for (const ParseCase& c : cases) {
    std::string trace;
    // The brackets keep empty arguments and arguments with spaces visible in the trace.
    for (const std::string& a : c.args) trace += "[" + a + "] ";
    SCOPED_TRACE(trace);
    // A new set per row brings the default back; a shared one would carry the previous row's value
    // over.
    FlagSet set;
    // Taken before parse on purpose: reading through it later also checks that parse writes into
    // the same stored flag.
    const std::int64_t& limit = set.defineInt("limit", 20);
    Status st = set.parse(c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(st.ok()) << st.error().message;
      EXPECT_EQ(limit, c.limit);
      EXPECT_EQ(set.remaining(), c.remaining);
    } else {
      // The option's value is not compared on refusal, because an earlier option may already have
      // set it: {"--limit", "5", "--limit"} leaves 5, not the 0 in its row.
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message, c.error);
    }
  }
}

// The first pair stores 5. The second fails inside parseFlagInt before anything is assigned, so
// the result is neither the default 20 nor a half-read value.
TEST(FlagSetTable, OptionsBeforeARefusalStaySet) {
  FlagSet set;
  const std::int64_t& limit = set.defineInt("limit", 20);
  // The temporary Args lives to the end of this statement, which is enough because parse copies
  // what it keeps.
  Status st = set.parse(Args{"--limit", "5", "--limit", "x"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(limit, 5);
}

TEST(FlagSetTable, ValueQuotedInMessage) {
  // The value goes through %q quoting; plain printable text only gains the quotes.
  FlagSet set;
  (void)set.defineInt("limit", 20);
  // The value is six bytes: a, a double quote, b, a backslash, c and a newline. The last three
  // special ones each come back as a two-character escape, which keeps the message on one line.
  Status st = set.parse(Args{"--limit=a\"b\\c\n"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "invalid value \"a\\\"b\\\\c\\n\" for flag -limit: parse error");
}

// parse looks a name up among the defined options before it considers help, so a command may
// define h or help for itself. The first reference must also survive the second define call.
TEST(FlagSetTable, HelpWordsAreOrdinaryWhenDefined) {
  FlagSet set;
  const std::string& h = set.defineText("h", "");
  const std::int64_t& help = set.defineInt("help", 1);
  ASSERT_TRUE(set.parse(Args{"-h", "v", "--help=3"}).ok());
  EXPECT_EQ(h, "v");
  EXPECT_EQ(help, 3);
}

// The whole name up to "=" is compared, so two extra bytes after a defined name make it a
// different one. The message repeats those bytes raw, since names, unlike values, are not quoted.
TEST(FlagSetTable, NamesAreMatchedByteForByte) {
  FlagSet set;
  (void)set.defineText("lang", "auto");
  Status st = set.parse(Args{"--lang\xc3\xa9=x"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "flag provided but not defined: -lang\xc3\xa9");
}

// ---- text options ------------------------------------------------------------------------------

struct TextCase {
  Args args;
  std::string error;
  std::string value;
  Args remaining;
};

// Runs each row against a set holding the single text option with default def; setName serves only
// to label the trace.
void runTextCases(const std::string& setName, const std::string& option, const std::string& def,
                  const std::vector<TextCase>& cases) {
  for (const TextCase& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "[" + a + "] ";
    SCOPED_TRACE(setName + ": " + trace);
    FlagSet set;
    const std::string& value = set.defineText(option, def);
    Status st = set.parse(c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(st.ok()) << st.error().message;
      // Compared only on success, so the value and remaining fields of refused rows have no
      // effect.
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(set.remaining(), c.remaining);
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message, c.error);
    }
  }
}

// "--lang=" sets an empty text, whereas "--lang" as the last argument is refused. An argument in
// value position is taken unseen, so "--" there is the value and does not end the options.
// "--lang=a=b" splits at the first "=", giving "a=b".
TEST(FlagSetTable, SubmitLang) {
  runTextCases("submit", "lang", "auto",
               {
                   {{"u"}, "", "auto", {"u"}},
                   {{"--lang", "en", "u"}, "", "en", {"u"}},
                   {{"--lang=", "u"}, "", "", {"u"}},
                   {{"--lang", "", "u"}, "", "", {"u"}},
                   {{"--lang", "--", "u"}, "", "--", {"u"}},
                   {{"--lang", "-x", "u"}, "", "-x", {"u"}},
                   {{"--lang=a=b", "u"}, "", "a=b", {"u"}},
                   {{"--lang= en ", "u"}, "", " en ", {"u"}},
                   {{"--lang", "en", "--lang=fr"}, "", "fr", {}},
                   {{"u", "--lang", "en"}, "", "auto", {"u", "--lang", "en"}},
                   {{"--lang"}, "flag needs an argument: -lang", "", {}},
                   {{"--limit=5"}, "flag provided but not defined: -limit", "", {}},
               });
}

// A lone "-" has two roles: after --file it is taken as the value, but in option position it would
// end the options.
TEST(FlagSetTable, SummarySetFile) {
  runTextCases("summary set", "file", "-",
               {
                   {{}, "", "-", {}},
                   {{"--file", "-"}, "", "-", {}},
                   {{"--file=-"}, "", "-", {}},
                   {{"--file", "notes.txt", "extra"}, "", "notes.txt", {"extra"}},
                   {{"extra", "--file", "notes.txt"}, "", "-", {"extra", "--file", "notes.txt"}},
                   {{"--file="}, "", "", {}},
                   {{"--file"}, "flag needs an argument: -file", "", {}},
               });
}

// Length alone is no reason for refusal. Twenty ones still fit in 64 unsigned bits, so the scan
// stops with an overflow at the twenty-first digit, yet the message must repeat all 100000.
TEST(FlagSetTable, VeryLongArguments) {
  const std::string digits(100000, '1');
  FlagSet set;
  (void)set.defineInt("limit", 20);
  Status st = set.parse(Args{"--limit=" + digits});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "invalid value \"" + digits + "\" for flag -limit: value out of range");

  // An unknown name of the same length must also come back whole in the message.
  const std::string name(100000, 'n');
  FlagSet other;
  (void)other.defineInt("limit", 20);
  st = other.parse(Args{"--" + name});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "flag provided but not defined: -" + name);
}

}  // namespace
}  // namespace zol
