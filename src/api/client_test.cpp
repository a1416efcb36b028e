// printJSON: the request it forms, the status rule and what reaches the output.
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "testing/fake_transport.hpp"

namespace zol {
namespace {

// Runs Client::printJSON against a fake transport, with no network, and checks both ends of the
// exchange: the hop the transport recorded, and the Status and text that came out. Tests script an
// answer's status and body with transport.answer, call printJSON, then compare. Answers go to a
// StringOutput, except in the last test, where this class refuses each write so that the error can
// be followed back to the caller.
class FailingOutput final : public Output {
 public:
  Status write(std::string_view) override { return Error{"write /dev/stdout: broken pipe"}; }
};

// Member order matters: http is built from transport and client points at http, so each must be
// declared after what it uses.
struct PrintJSONTest : ::testing::Test {
  testing::FakeTransport transport;
  HttpClient http{transport, HttpLimits{}, envFromMap({})};
  Client client{"http://h:1/base", "zol_live_k", &http};
  StringOutput out;
};

TEST_F(PrintJSONTest, FormsTheRequest) {
  ASSERT_TRUE(
      client.printJSON(out, "POST", "/api/transcripts", BodyRecord{{"url", "u"}, {"lang", "auto"}}).ok());
  ASSERT_EQ(transport.hops.size(), 1u);
  const auto& hop = transport.hops[0];
  EXPECT_EQ(hop.method, "POST");
  EXPECT_EQ(hop.url, "http://h:1/base/api/transcripts");
  // The url was given first but lang comes out first: members follow the record's own iteration
  // order, not the order written in the test.
  EXPECT_EQ(hop.body, "{\"lang\":\"auto\",\"url\":\"u\"}");
  EXPECT_EQ(hop.headers, (Headers{{"Authorization", "Bearer zol_live_k"},
                                  {"Accept", "application/json"},
                                  {"Content-Type", "application/json"}}));

  ASSERT_TRUE(client.printJSON(out, "GET", "/api/transcript-access").ok());
  // Without a body the request must carry neither a body nor a Content-Type, which would describe
  // nothing.
  EXPECT_EQ(transport.hops[1].body, std::nullopt);
  EXPECT_EQ(findHeader(transport.hops[1].headers, "Content-Type"), nullptr);
}

// Covers both sides of the 299/300 edge. The 500 case shows that trimming takes the no-break space
// (C2 A0) off the end but keeps the line feed inside the message.
TEST_F(PrintJSONTest, StatusRule) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;
  } cases[] = {
      {200, "{}", std::nullopt}, {201, "{}", std::nullopt},
      {299, "{}", std::nullopt}, {300, "x", "HTTP 300: x"},
      {404, "", "HTTP 404: "},   {500, " \n line one\nline two\xc2\xa0\n", "HTTP 500: line one\nline two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    out.text.clear();
    transport.answer(c.status, c.body);
    Status s = client.printJSON(out, "GET", "/x");
    EXPECT_EQ(s.ok() ? std::nullopt : std::optional<std::string>(s.error().message), c.error);
    if (c.error) {
      EXPECT_EQ(out.text, "");
    }
  }
}

// White space after the top-level value is kept and the final line feed added after it, so an
// answer ending in a line feed prints two. Text that isn't one JSON value, such as "{} {}", goes
// out unchanged with no line feed added.
TEST_F(PrintJSONTest, Output) {
  struct Case {
    std::string body;
    std::string printed;
  } cases[] = {
      {"{\"a\":1}", "{\n  \"a\": 1\n}\n"},
      {"{\"a\":1}\n", "{\n  \"a\": 1\n}\n\n"},
      {" [ ] ", "[] \n"},
      {"\"s\"", "\"s\"\n"},
      {"<html>not json</html>", "<html>not json</html>"},
      {"{} {}", "{} {}"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    out.text.clear();
    transport.answer(200, c.body);
    ASSERT_TRUE(client.printJSON(out, "GET", "/x").ok());
    EXPECT_EQ(out.text, c.printed);
  }
}

TEST_F(PrintJSONTest, AnswersAtAndPastTheNestingLimit) {
  // An answer nested as deep as allowed is laid out; one level deeper, and it goes out as it came.
  // Large answers too: a long string before the nesting puts its end past the first 64 KiB the
  // validity test indexes at once.
  constexpr std::size_t kLimit = 10000;  // the levels an answer may nest
  for (const std::size_t lead : {std::size_t{0}, std::size_t{70000}}) {
    for (const std::size_t depth : {kLimit, kLimit + 1}) {
      SCOPED_TRACE(std::to_string(lead) + " bytes of string, depth " + std::to_string(depth));
      // The outer bracket plus depth - 1 inner ones make depth levels: with lead 0 and depth 3
      // this is ["",[[0]]].
      const std::string body = "[\"" + std::string(lead, 's') + "\"," + std::string(depth - 1, '[') + "0" +
                               std::string(depth, ']');
      out.text.clear();
      transport.answer(200, body);
      ASSERT_TRUE(client.printJSON(out, "GET", "/x").ok());
      if (depth > kLimit) {
        EXPECT_TRUE(out.text == body);
      } else {
        // Only the two ends are compared: at 10000 levels the indentation alone comes to about 200
        // MB.
        EXPECT_EQ(out.text.substr(0, 5), "[\n  \"");
        EXPECT_EQ(out.text.substr(out.text.size() - 3), "\n]\n");
      }
    }
  }
}

// The 404 case expects the size error because the cap is tested before the status.
TEST_F(PrintJSONTest, AnswerOverTheCapFailsAndPrintsNothing) {
  const std::string tooLong = "answer exceeded 25 MiB (26214400 bytes)";
  struct Case {
    int status;
    std::size_t size;
    std::optional<std::string> error;
  } cases[] = {
      {200, maxResponseBytes, std::nullopt},
      {200, maxResponseBytes + 1, tooLong},
      {200, maxResponseBytes + 10, tooLong},
      {404, maxResponseBytes + 1, tooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    out.text.clear();
    transport.answer(c.status, std::string(c.size, 'x'));
    Status s = client.printJSON(out, "GET", "/x");
    EXPECT_EQ(s.ok() ? std::nullopt : std::optional<std::string>(s.error().message), c.error);
    // A run of x is not JSON, so an answer of exactly the cap is printed byte for byte.
    EXPECT_EQ(out.text.size(), c.error ? 0 : c.size);
  }
}

// Relies on the fake's unscripted answer having a 2xx status and a non-empty body, since printJSON
// returns success on an empty one without calling write.
TEST_F(PrintJSONTest, ReportsWriteFailures) {
  FailingOutput failing;
  Status s = client.printJSON(failing, "GET", "/x");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message, "write /dev/stdout: broken pipe");
}

}  // namespace
}  // namespace zol
