// The usage text that the command table makes, byte for byte, and run's dispatch held against
// it, the list of command words that users read (and that the manual page and the completions
// are held against): every word there reaches its command, and a word that is not there is
// refused as unknown.
#include "main/run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"
#include "text/text.hpp"

namespace zol {
namespace {

// The command words of the usage text ("  zol <word> ..."), in its order, once each.
std::vector<std::string> usageWords() {
  StringOutput out;
  printUsage(out);
  std::vector<std::string> words;
  std::istringstream lines(out.text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("  zol ")) continue;
    std::istringstream fields(line);
    std::string zol, word;
    fields >> zol >> word;
    if (words.empty() || words.back() != word) words.push_back(word);
  }
  return words;
}

TEST(Usage, TheTableMakesTheUsageTextByteForByte) {
  const std::string want =
      "Usage:\n"
      "  zol version\n"
      "  zol auth set <api-key>\n"
      "  zol quota\n"
      "  zol list [--limit N]\n"
      "  zol search [--limit N] <query>\n"
      "  zol get <transcript-id>\n"
      "  zol status <transcript-id>\n"
      "  zol submit [--lang auto] <youtube-url>\n"
      "  zol summary get <transcript-id>\n"
      "  zol summary set <transcript-id> [--file path|-]\n";
  StringOutput out;
  printUsage(out);
  EXPECT_EQ(out.text, want);
  EXPECT_EQ(out.text.size(), 294u);
}

class Dispatch : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(testing::fsPath(dir_)); }

  // Runs args with a key, an empty configuration directory and a base URL where nothing
  // listens, so that no command gets as far as an answer; returns its error message, if any.
  std::string runWith(std::vector<std::string> args, StringOutput& err) {
    StringInput in("");
    StringOutput out;
    RunContext ctx{
        in, out, err,
        testing::configEnv(dir_, {{"ZOL_API_KEY", "zol_live_test"}, {"ZOL_BASE_URL", "http://127.0.0.1:9"}})};
    Status done = run(args, ctx);
    return done.ok() ? std::string() : done.error().message;
  }

  std::string dir_ = testing::makeTempDir("zol-run");
};

TEST_F(Dispatch, EveryWordOfTheUsageTextIsACommand) {
  const std::vector<std::string> words = usageWords();
  EXPECT_EQ(words, (std::vector<std::string>{"version", "auth", "quota", "list", "search", "get", "status",
                                             "submit", "summary"}));
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    StringOutput err;
    const std::string message = runWith({word}, err);
    EXPECT_FALSE(message.starts_with("unknown command")) << message;
    EXPECT_EQ(err.text, "");
  }
}

TEST_F(Dispatch, AWordOutsideTheUsageTextIsUnknown) {
  // A usage line's words are not one command word, and a word matches as a whole, NUL and all.
  for (const std::string& word : {std::string("lists"), std::string("Version"), std::string("help"),
                                  std::string("summaries"), std::string(""), std::string("summary set"),
                                  std::string("auth set"), std::string("list\0", 5), std::string("lis")}) {
    SCOPED_TRACE(word);
    StringOutput err;
    EXPECT_EQ(runWith({word}, err), "unknown command " + quote(word));
    EXPECT_TRUE(err.text.starts_with("Usage:\n")) << err.text;
  }
}

}  // namespace
}  // namespace zol
