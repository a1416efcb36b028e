// The service command handlers over a real HttpClient and Client, with a fake transport that
// records each hop and answers 200 "{}".
#include "commands/commands.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system_error.hpp"
#include "testing/fake_transport.hpp"
#include "testing/temp_dir.hpp"

namespace zol {
namespace {

using Args = std::vector<std::string>;

// Ends without a slash because check appends each target, which starts with "/", straight to it.
// The fixture's client is built on the same string.
constexpr const char* kBase = "http://h:1";

// What a handler call should come to: a refusal (nothing sent) or one request.
struct Want {
  // check decides on this field alone: when it holds a message, the other three are not looked at.
  std::string error;  // "" when a request is expected
  std::string method;
  // Compared byte for byte with the recorded URL, so the cases must write it in its escaped form.
  std::string target;               // path and query after the base URL
  // An absent body and an empty one differ: a GET that carried "" would not equal std::nullopt.
  std::optional<std::string> body;  // the JSON body bytes, when one is sent
};

Want refused(std::string message) { return Want{std::move(message), "", "", std::nullopt}; }
Want get(std::string target) { return Want{"", "GET", std::move(target), std::nullopt}; }

// A call of a row: its command word, then its fixed words and "x" for each argument, up to where
// its options go (whole: all of them).
std::pair<std::string, Args> callOf(const Command& command, bool whole) {
  // The parts are joined with spaces and split again on white space, so an empty part adds no
  // argument.
  std::istringstream words(std::string(command.words) + " " + std::string(command.before) + " " +
                           (whole ? std::string(command.after) : ""));
  std::string word;
  // Only the first word names the command. A row whose words were "summary set" would give the
  // word "summary" and arguments that begin with "set", which is the split that findCommand and
  // the handlers expect.
  words >> word;
  Args args;
  // A word that begins with "<" is a placeholder and becomes "x"; other words are passed on
  // literally.
  for (std::string w; words >> w;) args.push_back(w.starts_with("<") ? "x" : w);
  return {word, args};
}

// One call of every row that sends a request.
std::vector<std::pair<std::string, Args>> oneCallOfEachRequest() {
  std::vector<std::pair<std::string, Args>> calls;
  for (const Command& command : commandTable()) {
    // The other rows are left out because the tests that use this list assert that a call succeeds
    // and reaches the transport.
    if (command.needs == Needs::client) calls.push_back(callOf(command, true));
  }
  return calls;
}

struct Case {
  std::string cmd;  // the command word
  Args args;
  Want want;
  // Cases for commands that read no input leave it out. For summary set without a file, the
  // default means an empty input, which is refused.
  std::string stdinText = {};
};

// Holds the chain a command runs through: the handler calls client, client sends through http, and
// http reaches transport, which records the hop. Members are initialized in the order they are
// declared, so transport must stay before http and http before client. The test framework builds a
// new fixture for each test, but cases within one test share it, so check clears the recorded hops
// and the output itself.
class CommandsTest : public ::testing::Test {
 protected:
  // Runs the command word's handler, as run would with a client.
  Status call(const std::string& word, const Args& args, Input& in) {
    const Command* command = findCommand(word);
    // A mistyped word in a case then shows up as a wrong message in check instead of a null
    // pointer being followed.
    if (command == nullptr) return Error{"no command " + word};
    // An empty environment keeps variables of the machine that runs the test from reaching the
    // handler.
    const EnvLookup env = envFromMap({});
    return command->handler(CommandCall{args, in, out, env, &client});
  }

  // Runs one case on a fresh transport and checks the request or the refusal.
  void check(const Case& c) {
    std::string trace = c.cmd;
    // The brackets make empty and space-only arguments visible, as in "submit [ u ]". The cut at
    // 60 bytes keeps very long arguments from flooding the output.
    for (const std::string& a : c.args) trace += " [" + a.substr(0, 60) + "]";
    SCOPED_TRACE(trace);
    // Without these two resets, the hop and the text of the previous case would still be there,
    // and the count of one hop below would fail from the second request on.
    transport.hops.clear();
    out.text.clear();
    StringInput in(c.stdinText);
    Status st = call(c.cmd, c.args, in);
    if (!c.want.error.empty()) {
      // A failed ASSERT returns from check only, so the loop in the calling test goes on to its
      // next case.
      ASSERT_FALSE(st.ok()) << "expected a refusal";
      EXPECT_EQ(st.error().message, c.want.error);
      EXPECT_TRUE(transport.hops.empty()) << "a refusal sent a request";
      EXPECT_EQ(out.text, "");
      return;
    }
    ASSERT_TRUE(st.ok()) << st.error().message;
    // Must come before hops[0] is touched. It also shows that a command costs exactly one hop.
    ASSERT_EQ(transport.hops.size(), 1u);
    const testing::SeenHop& hop = transport.hops[0];
    EXPECT_EQ(hop.method, c.want.method);
    EXPECT_EQ(hop.url, kBase + c.want.target);
    EXPECT_EQ(hop.body, c.want.body);
    // The transport answers "{}", and the line feed is added when the result is printed.
    EXPECT_EQ(out.text, "{}\n");
  }

  testing::FakeTransport transport;
  HttpClient http{transport, HttpLimits{}, envFromMap({})};
  // The key is the one HeadersOfEveryRequest expects after "Bearer ".
  Client client{kBase, "zol_live_k", &http};
  StringOutput out;
};

// The largest signed 64-bit number. List uses it as the last accepted limit; one more, ending in
// 808, is refused as out of range.
constexpr const char* kMax = "9223372036854775807";

TEST_F(CommandsTest, List) {
  // Options end at the first plain word or at "--", so in "extra --limit 5" the limit stays at 20.
  // One dash works like two. The number is parsed and written again in decimal: 0x10 is sent as 16
  // and +007 as 7. Only the 64-bit range is checked here, so 0 and -1 go out as given. Plain words
  // after the options are ignored.
  const std::vector<Case> cases = {
      {"list", {}, get("/api/transcripts?limit=20")},
      {"list", {"--limit", "5", "extra", "words"}, get("/api/transcripts?limit=5")},
      {"list", {"extra", "--limit", "5"}, get("/api/transcripts?limit=20")},
      {"list", {"--limit=0"}, get("/api/transcripts?limit=0")},
      {"list", {"--limit", "-1"}, get("/api/transcripts?limit=-1")},
      {"list", {"--limit", "0x10"}, get("/api/transcripts?limit=16")},
      {"list", {"--limit", "+007"}, get("/api/transcripts?limit=7")},
      {"list", {"--limit", kMax}, get(std::string("/api/transcripts?limit=") + kMax)},
      {"list", {"-limit=-9223372036854775808"}, get("/api/transcripts?limit=-9223372036854775808")},
      {"list", {"--", "--limit", "5"}, get("/api/transcripts?limit=20")},
      {"list",
       {"--limit", "9223372036854775808"},
       refused("invalid value \"9223372036854775808\" for flag -limit: value out of range")},
      {"list", {"--limit=abc"}, refused("invalid value \"abc\" for flag -limit: parse error")},
      {"list", {"--limit"}, refused("flag needs an argument: -limit")},
      {"list", {"--lang=x"}, refused("flag provided but not defined: -lang")},
      {"list", {"--help"}, refused("flag: help requested")},
  };
  for (const Case& c : cases) check(c);
}

TEST_F(CommandsTest, Search) {
  const std::string usage = "usage: zol search [--limit N] <query>";
  const std::string s = "/api/transcripts/search?";
  // The words are joined with one space each and the result is then trimmed. {"a", "", "b"}
  // becomes "a", two spaces, "b" and is sent as a++b, while {"", "a", ""} becomes " a " and is
  // sent as a. Trimming knows Unicode spaces such as U+00A0 and U+3000 but leaves inner ones, so
  // the tab in the middle survives as %09. Nothing left after trimming gives the usage text. A
  // byte that is not valid UTF-8 is escaped like any other, so 0xFF becomes %FF.
  const std::vector<Case> cases = {
      {"search", {"--limit", "5", "climate", "change"}, get(s + "limit=5&q=climate+change")},
      {"search", {"climate", "--limit", "5"}, get(s + "limit=20&q=climate+--limit+5")},
      {"search", {"a", "b"}, get(s + "limit=20&q=a+b")},
      {"search", {"a  b"}, get(s + "limit=20&q=a++b")},
      {"search", {"  a "}, get(s + "limit=20&q=a")},
      {"search", {"", "a", ""}, get(s + "limit=20&q=a")},
      {"search", {"a", "", "b"}, get(s + "limit=20&q=a++b")},
      {"search",
       {"\xc2\xa0"
        "a\t",
        "b\xe3\x80\x80"},
       get(s + "limit=20&q=a%09+b")},
      {"search", {"a+b&c=d"}, get(s + "limit=20&q=a%2Bb%26c%3Dd")},
      {"search", {"caf\xc3\xa9"}, get(s + "limit=20&q=caf%C3%A9")},
      {"search", {"-"}, get(s + "limit=20&q=-")},
      {"search", {"--", "--limit"}, get(s + "limit=20&q=--limit")},
      {"search", {"\xff\x01"}, get(s + "limit=20&q=%FF%01")},
      {"search", {"--limit=0x10", "x"}, get(s + "limit=16&q=x")},
      {"search", {}, refused(usage)},
      {"search", {"--limit", "5"}, refused(usage)},
      {"search", {"   "}, refused(usage)},
      {"search", {"", ""}, refused(usage)},
      {"search", {"\n\xc2\x85\xe2\x80\xa8"}, refused(usage)},
      {"search", {"--limit=x", "q"}, refused("invalid value \"x\" for flag -limit: parse error")},
      {"search", {"-h", "q"}, refused("flag: help requested")},
  };
  for (const Case& c : cases) check(c);
}

TEST_F(CommandsTest, GetAndStatus) {
  const std::string t = "/api/transcripts/";
  // Neither command parses options, so "--limit" and "-h" are ids. An id is one path segment: "/"
  // becomes %2F, and "%" is escaped even where it already starts an escape, so a%20b is sent as
  // a%2520b. The id is not trimmed, and an empty one is still sent. A count of arguments other
  // than one gives the usage text.
  const std::vector<Case> cases = {
      {"get", {"12"}, get(t + "12")},
      {"get", {"--limit"}, get(t + "--limit")},
      {"get", {"-h"}, get(t + "-h")},
      {"get", {"a/b"}, get(t + "a%2Fb")},
      {"get", {"a?b#c"}, get(t + "a%3Fb%23c")},
      {"get", {"50%"}, get(t + "50%25")},
      {"get", {" a b "}, get(t + "%20a%20b%20")},
      {"get", {"a+b:c=d$e&f~g@h"}, get(t + "a+b:c=d$e&f~g@h")},
      {"get", {"a%20b"}, get(t + "a%2520b")},
      {"get", {".."}, get(t + "..")},
      {"get", {""}, get(t)},
      {"get", {}, refused("usage: zol get <transcript-id>")},
      {"get", {"a", "b"}, refused("usage: zol get <transcript-id>")},
      {"status", {"12"}, get(t + "12/status")},
      {"status", {"a/b"}, get(t + "a%2Fb/status")},
      {"status", {"\xc3\xa9\n"}, get(t + "%C3%A9%0A/status")},
      {"status", {""}, get(t + "/status")},
      {"status", {}, refused("usage: zol status <transcript-id>")},
      {"status", {"a", "b"}, refused("usage: zol status <transcript-id>")},
  };
  for (const Case& c : cases) check(c);
}

// The body is compared as bytes, so the cases also fix the order of the members, lang before url,
// and the way characters are escaped.
Want post(std::string body) { return Want{"", "POST", "/api/transcripts", std::move(body)}; }

TEST_F(CommandsTest, Submit) {
  const std::string usage = "usage: zol submit [--lang auto] <youtube-url>";
  const std::string url = "https://www.youtube.com/watch?v=abc&t=10";
  const std::string escapedURL = "https://www.youtube.com/watch?v=abc\\u0026t=10";
  const std::vector<Case> cases = {
      {"submit", {url}, post("{\"lang\":\"auto\",\"url\":\"" + escapedURL + "\"}")},
      {"submit", {"--lang", "en", "u"}, post(R"({"lang":"en","url":"u"})")},
      {"submit", {"--lang=", "u"}, post(R"({"lang":"","url":"u"})")},
      {"submit", {"--lang", "--", "u"}, post(R"({"lang":"--","url":"u"})")},
      {"submit", {"--lang=a=b", "u"}, post(R"({"lang":"a=b","url":"u"})")},
      {"submit", {"--", "--lang"}, post(R"({"lang":"auto","url":"--lang"})")},
      {"submit", {" u "}, post(R"({"lang":"auto","url":" u "})")},
      {"submit", {"not a url"}, post(R"({"lang":"auto","url":"not a url"})")},
      {"submit", {""}, post(R"({"lang":"auto","url":""})")},
      {"submit", {"-"}, post(R"({"lang":"auto","url":"-"})")},
      {"submit",
       {"a\"<b>\n\x01\x7f/"},
       post("{\"lang\":\"auto\",\"url\":\"a\\\"\\u003cb\\u003e\\n\\u0001\x7f/\"}")},
      {"submit", {"\xff"}, post(R"({"lang":"auto","url":"\ufffd"})")},
      {"submit", {url, "--lang", "en"}, refused(usage)},
      {"submit", {}, refused(usage)},
      {"submit", {"a", "b"}, refused(usage)},
      {"submit", {"--lang", "en"}, refused(usage)},
      {"submit", {"--lang"}, refused("flag needs an argument: -lang")},
      {"submit", {"--limit=5", "u"}, refused("flag provided but not defined: -limit")},
      {"submit", {"--help", "u"}, refused("flag: help requested")},
  };
  for (const Case& c : cases) check(c);
}

Want put(std::string id, std::string summary) {
  // Neither argument is escaped here: the caller passes the id as it stands in the URL, such as
  // a%2Fb, and the summary as it stands inside the JSON string.
  return Want{"", "PUT", "/api/transcripts/" + std::move(id) + "/summary",
              "{\"summary\":\"" + std::move(summary) + "\"}"};
}

// How summary set refuses a directory given as its file: POSIX opens it and fails to read it,
// Windows does not open a directory as a file at all (access denied).
std::string dirRefusal(const std::string& dir) {
#ifdef _WIN32
  return "open " + dir + ": " + platform::describe(platform::SystemError{5});
#else
  // The message begins with "read", not "open", because opening the directory succeeds here.
  return "read " + dir + ": is a directory";
#endif
}

// A temporary directory with files for summary set; removed with its content afterwards.
class SummaryFiles {
 public:
  // dir is empty when no directory could be made, so a test asserts on it before it relies on the
  // files.
  SummaryFiles() : dir(testing::makeTempDir("zol-summary")) {}
  ~SummaryFiles() {
    std::error_code ec;
    // The overload with an error code keeps a failed cleanup from throwing out of the destructor.
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  // The destructor deletes the directory, so a copy would remove it while the other object still
  // needs it.
  SummaryFiles(const SummaryFiles&) = delete;
  SummaryFiles& operator=(const SummaryFiles&) = delete;

  std::string write(const std::string& name, const std::string& content) {
    std::string path = testing::joinNative(dir, name);
    // Binary mode keeps line feeds as they are on Windows. The unnamed stream is closed at the end
    // of the statement, so the content is complete before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    files.push_back(path);
    return path;
  }

  std::string dir;
  std::vector<std::string> files;
};

TEST_F(CommandsTest, SummaryDispatchAndGet) {
  const std::string usage = "usage: zol summary get <id> | zol summary set <id> [--file path|-]";
  const std::string t = "/api/transcripts/";
  // With fewer than two words the usage text comes first, whatever the word is, so "foo" alone
  // gives usage and "foo 12" gives the unknown command. The match is exact in case. summary get
  // takes one id and no options, so "--file" right after it is the id, and anything further is
  // refused.
  const std::vector<Case> cases = {
      {"summary", {}, refused(usage)},
      {"summary", {"get"}, refused(usage)},
      {"summary", {"set"}, refused(usage)},
      {"summary", {"foo"}, refused(usage)},
      {"summary", {"foo", "12"}, refused("unknown summary command \"foo\"")},
      {"summary", {"GET", "12"}, refused("unknown summary command \"GET\"")},
      {"summary", {"", "12"}, refused("unknown summary command \"\"")},
      {"summary", {"get", "12", "extra"}, refused("usage: zol summary get <id>")},
      {"summary", {"get", "12", "--file", "x"}, refused("usage: zol summary get <id>")},
      {"summary", {"get", "12"}, get(t + "12/summary")},
      {"summary", {"get", "a/b"}, get(t + "a%2Fb/summary")},
      {"summary", {"get", ""}, get(t + "/summary")},
      {"summary", {"get", "--file"}, get(t + "--file/summary")},
  };
  for (const Case& c : cases) check(c);
}

TEST_F(CommandsTest, SummarySetSourcesAndOptions) {
  SummaryFiles files;
  ASSERT_FALSE(files.dir.empty());
  // The white space at both ends is there to be trimmed: the cases expect only "from the file".
  const std::string notes = files.write("notes.txt", "\n  from the file \t\n");
  // Given to the file cases as well, so that reading the wrong source shows in the body instead of
  // passing unnoticed.
  const std::string stdinText = "from stdin\n";
  const std::string missing = testing::joinNative(files.dir, "missing");
  using platform::describe;
  using platform::Fault;
  using platform::systemError;
#ifdef _WIN32
  // Windows names an empty path a missing path (ERROR_PATH_NOT_FOUND), not a missing file.
  const std::string emptyName = describe(platform::SystemError{3});
#else
  const std::string emptyName = "no such file or directory";
  // Ties the literal texts of this platform to what describe returns, since the cases below build
  // their expected messages from both.
  EXPECT_EQ(describe(systemError(Fault::notFound)), emptyName);
  EXPECT_EQ(describe(systemError(Fault::isDirectory)), "is a directory");
#endif
  // The word after "set" is the id, even when it looks like an option, and options are parsed only
  // from there on. So in "set --file notes 12" the id is "--file", the path is a plain word that
  // ends the options, and the summary comes from the input. A word before --file ends them in the
  // same way. "-" means the input, as does no option, but an empty file name is opened and fails
  // instead of falling back to the input.
  const std::vector<Case> cases = {
      {"summary", {"set", "12"}, put("12", "from stdin"), stdinText},
      {"summary", {"set", "12", "--file", "-"}, put("12", "from stdin"), stdinText},
      {"summary", {"set", "12", "--file=-"}, put("12", "from stdin"), stdinText},
      {"summary", {"set", "12", "--file", notes}, put("12", "from the file"), stdinText},
      {"summary", {"set", "12", "-file=" + notes, "extra"}, put("12", "from the file"), stdinText},
      {"summary", {"set", "--file", notes, "12"}, put("--file", "from stdin"), stdinText},
      {"summary", {"set", "12", "extra", "--file", notes}, put("12", "from stdin"), stdinText},
      {"summary", {"set", "a/b"}, put("a%2Fb", "from stdin"), stdinText},
      {"summary", {"set", ""}, put("", "from stdin"), stdinText},
      {"summary", {"set", "12"}, put("12", "a\\u0026b\\u003c"), "a&b<"},
      {"summary", {"set", "12", "--file"}, refused("flag needs an argument: -file"), stdinText},
      {"summary", {"set", "12", "--lang=en"}, refused("flag provided but not defined: -lang"), stdinText},
      {"summary", {"set", "12", "--file="}, refused("open : " + emptyName), stdinText},
      {"summary",
       {"set", "12", "--file", missing},
       refused("open " + missing + ": " + describe(systemError(Fault::notFound))),
       stdinText},
      {"summary", {"set", "12", "--file", files.dir}, refused(dirRefusal(files.dir)), stdinText},
  };
  for (const Case& c : cases) check(c);
}

#ifndef _WIN32
TEST_F(CommandsTest, SummarySetUnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  SummaryFiles files;
  const std::string locked = files.write("locked.txt", "text");
  // Mode 0 stops the file from being opened but not from being deleted, which depends on the
  // directory, so the cleanup of SummaryFiles still works.
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  check({"summary", {"set", "12", "--file", locked}, refused("open " + locked + ": permission denied")});
}
#endif

TEST_F(CommandsTest, SummarySetLimits) {
  const std::string usage = "summary must contain 1 to 20000 characters";
  const std::string text(20000, 'a');
  // 10000 characters of two bytes each make 20000 bytes. This text is accepted and one more such
  // character is refused, so the limit counts bytes.
  const std::string e10000 = [] {
    std::string s;
    for (int i = 0; i < 10000; ++i) s += "\xc3\xa9";
    return s;
  }();
  const std::string spaces(100, ' ');
  const std::string text30k(30000, 'b');
  // With one line feed added this is 20000 bytes, one less than the read can hold, so it is
  // accepted and trimmed back to 19999.
  const std::string text19999(19999, 'a');
  // The input counts before trimming: 20000 letters pass, but with one space before or after them
  // they fill the 20001 bytes and are refused. In the case with the three-byte character, the
  // space and 19998 letters take 19999 bytes, so the read ends after two bytes of that character.
  // Trimming would leave 20000 bytes with a broken end, which is why a full read is refused
  // outright. Input that is empty or only white space gets the same message.
  const std::vector<Case> cases = {
      {"summary", {"set", "1"}, put("1", text), text},
      {"summary", {"set", "1"}, put("1", text19999), text19999 + "\n"},
      {"summary", {"set", "1"}, put("1", text19999), "\n" + text19999},
      {"summary", {"set", "1"}, put("1", e10000), e10000},
      {"summary", {"set", "1"}, put("1", "x"), "\t\n\v\f\r x \xc2\x85\xc2\xa0\xe3\x80\x80"},
      // A text that ends in the first two bytes of a three-byte character: each is sent as U+FFFD.
      {"summary", {"set", "1"}, put("1", "abc\\ufffd\\ufffd"), " abc\xe2\x82"},
      // Input that fills all 20001 bytes of the read is refused, even where trimming would bring
      // what was read under the limit: the text may go on past the read, and only its head would
      // be sent.
      {"summary", {"set", "1"}, refused(usage), text + "\n"},
      {"summary", {"set", "1"}, refused(usage), " " + text},
      {"summary", {"set", "1"}, refused(usage), text + std::string(100000, ' ')},
      {"summary", {"set", "1"}, refused(usage), spaces + text30k},
      {"summary", {"set", "1"}, refused(usage), " " + std::string(19998, 'a') + "\xe2\x82\xac tail"},
      {"summary", {"set", "1"}, refused(usage), std::string(20001, ' ')},
      {"summary", {"set", "1"}, refused(usage), text + "a"},
      {"summary", {"set", "1"}, refused(usage), std::string(50000, 'a')},
      {"summary", {"set", "1"}, refused(usage), e10000 + "\xc3\xa9"},
      {"summary", {"set", "1"}, refused(usage), ""},
      {"summary",
       {"set", "1"},
       refused(usage),
       " \t\n\r\v\f\xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80"
       "\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf"
       "\xe2\x81\x9f\xe3\x80\x80"},
  };
  for (const Case& c : cases) check(c);

  SummaryFiles files;
  const std::string big = files.write("big.txt", text30k);
  // 120000 bytes in all, yet accepted below. For a file the limit applies to the trimmed text,
  // unlike the input stream, where a full read is refused whatever it holds.
  const std::string padded =
      files.write("padded.txt", std::string(50000, '\n') + text + std::string(50000, ' '));
  const std::string empty = files.write("empty.txt", "");
  const std::string blank = files.write("blank.txt", "\n\t\xc2\xa0\n");
  // Nothing here can be trimmed away, so all 30000 bytes count.
  check({"summary", {"set", "1", "--file", big}, refused(usage)});
  check({"summary", {"set", "1", "--file", padded}, put("1", text)});
  check({"summary", {"set", "1", "--file", empty}, refused(usage)});
  check({"summary", {"set", "1", "--file", blank}, refused(usage)});
}

// An endless input that hands out a few bytes per call and remembers what it was asked for.
class EndlessInput final : public Input {
 public:
  explicit EndlessInput(std::size_t chunk) : chunk_(chunk) {}
  // Returns at least one byte whenever max is not zero, given a chunk above zero, so it never
  // reports an end. The reader has to stop by itself.
  Expected<std::size_t> read(char* buf, std::size_t max) override {
    ++calls;
    // Taking the smaller of the two keeps the loop from writing past the end of buf.
    std::size_t n = std::min(max, chunk_);
    for (std::size_t i = 0; i < n; ++i) buf[i] = 'z';
    total += n;
    return n;
  }
  std::size_t total = 0;
  std::size_t calls = 0;

 private:
  std::size_t chunk_;
};

TEST_F(CommandsTest, SummarySetReadsAtMost20001BytesOfStdin) {
  // The sizes lie far below, below and above the limit. With 4096, five full chunks would make
  // 20480 bytes, so a total of exactly 20001 shows that the reader asks only for what it still has
  // room for. With 1 MiB a single request without a bound would overshoot.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
    SCOPED_TRACE(chunk);
    EndlessInput in(chunk);
    // The handler is called directly, so the arguments start after the command word.
    Status st = runSummary(client, Args{"set", "1"}, in, out);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "summary must contain 1 to 20000 characters");
    EXPECT_EQ(in.total, 20001u);
    EXPECT_TRUE(transport.hops.empty());
  }

  // Text followed by white space past the read is refused all the same, after 20001 bytes.
  StringInput longIn(std::string(20000, 'a') + std::string(30000, '\n'));
  // The input holds 50000 bytes, of which the last 30000 are line feeds that trimming would drop.
  Status padded = runSummary(client, Args{"set", "1"}, longIn, out);
  ASSERT_FALSE(padded.ok());
  EXPECT_EQ(padded.error().message, "summary must contain 1 to 20000 characters");
  EXPECT_EQ(longIn.consumed(), 20001u);
  EXPECT_TRUE(transport.hops.empty());
  // A stream that ends on its own is read to its end, not beyond.
  StringInput shortIn("short");
  ASSERT_TRUE(runSummary(client, Args{"set", "1"}, shortIn, out).ok());
  EXPECT_EQ(shortIn.consumed(), 5u);

  // A named file is not the input stream: the input is left alone.
  StringInput untouched("never read");
  SummaryFiles files;
  std::string f = files.write("f.txt", "from file");
  // The source is chosen before anything is read, so the input shows no byte consumed even though
  // the command succeeds.
  ASSERT_TRUE(runSummary(client, Args{"set", "1", "--file", f}, untouched, out).ok());
  EXPECT_EQ(untouched.consumed(), 0u);
}

// Hands out one byte and then fails, so the error reaches a reader that already holds some text.
class FailingInput final : public Input {
 public:
  Expected<std::size_t> read(char* buf, std::size_t max) override {
    // With max at zero there is no room for the byte, so it is not written.
    if (!served && max > 0) {
      buf[0] = 'x';
      served = true;
      return std::size_t{1};
    }
    return Error{"read /dev/stdin: input/output error"};
  }
  bool served = false;
};

TEST_F(CommandsTest, SummarySetStdinReadFailureSendsNothing) {
  FailingInput in;
  // The "x" read before the failure would be a valid summary by itself. The test shows that such a
  // partial text is dropped and the read error comes back unchanged.
  Status st = runSummary(client, Args{"set", "1"}, in, out);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, "read /dev/stdin: input/output error");
  EXPECT_TRUE(transport.hops.empty());
}

// Each handler takes exactly the options its rows of the table name (the usage text shows those):
// a row's own option wants a value, the table's other options are unknown to it, and a command
// whose rows name none parses no option at all.
TEST_F(CommandsTest, EachHandlerDefinesTheOptionsOfItsRow) {
  std::vector<std::string_view> names;
  for (const Command& command : commandTable()) {
    for (const OptionSpec& option : command.options) names.push_back(option.name);
  }
  // With no names the loops below would check nothing and the test would pass.
  ASSERT_FALSE(names.empty());
  for (const Command& row : commandTable()) {
    if (row.needs != Needs::client) continue;
    // Leaves out the words from the options on, so that the option added below is the last word
    // and has no value to take.
    const auto [cmd, prefix] = callOf(row, false);
    for (std::string_view name : names) {
      SCOPED_TRACE(std::string(row.words) + " --" + std::string(name));
      Args args = prefix;
      args.push_back("--" + std::string(name));
      // Lets a command that gets as far as reading its input find a text there.
      StringInput in("text");
      transport.hops.clear();
      const Status st = call(cmd, args, in);
      // Success becomes an empty message, so a row's own option that was accepted without a value
      // fails the comparison below.
      const std::string message = st.ok() ? "" : st.error().message;
      const bool own = std::any_of(row.options.begin(), row.options.end(),
                                   [&](const OptionSpec& o) { return o.name == name; });
      if (own) {
        EXPECT_EQ(message, "flag needs an argument: -" + std::string(name));
      } else if (!row.options.empty()) {
        EXPECT_EQ(message, "flag provided but not defined: -" + std::string(name));
      } else {
        // Here "--name" is an ordinary word. The command may succeed or complain about its
        // arguments, but the message must not come from option parsing.
        EXPECT_FALSE(message.starts_with("flag")) << message;
      }
    }
  }
}

TEST_F(CommandsTest, HeadersOfEveryRequest) {
  for (const auto& [cmd, args] : oneCallOfEachRequest()) {
    SCOPED_TRACE(cmd);
    transport.hops.clear();
    // An empty input would make summary set refuse, and no request would be there to look at.
    StringInput in("text");
    ASSERT_TRUE(call(cmd, args, in).ok());
    ASSERT_EQ(transport.hops.size(), 1u);
    // The list is compared as a whole, so an extra header fails the test just as a missing one
    // does.
    Headers want{{"Authorization", "Bearer zol_live_k"}, {"Accept", "application/json"}};
    // Content-Type is expected only on requests that carry a body.
    if (transport.hops[0].body) want.push_back({"Content-Type", "application/json"});
    EXPECT_EQ(transport.hops[0].headers, want);
  }
}

TEST_F(CommandsTest, PrintJSONResultIsReturnedUnchanged) {
  for (const auto& [cmd, args] : oneCallOfEachRequest()) {
    SCOPED_TRACE(cmd);
    out.text.clear();
    // The body has white space at both ends and inside. Only the ends are trimmed for the message;
    // the inner line feed stays.
    transport.answer(404, "\n not found\nat all \n");
    StringInput in("text");
    Status st = call(cmd, args, in);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, "HTTP 404: not found\nat all");
    EXPECT_EQ(out.text, "");

    // Replaces the 404 for the second half of the round. The second call also gets its own input,
    // because the first may have been read to its end.
    transport.answer(200, "[1,{\"a\":[]}]");
    StringInput again("text");
    ASSERT_TRUE(call(cmd, args, again).ok());
    // The answer is laid out anew with two spaces for each level, while an empty array stays "[]"
    // on one line.
    EXPECT_EQ(out.text, "[\n  1,\n  {\n    \"a\": []\n  }\n]\n");
  }
}

}  // namespace
}  // namespace zol
