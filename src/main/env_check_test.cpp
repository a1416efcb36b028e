// run and the environment: which variables each command reads, and that every one of them is
// judged (EnvCheck) before it is read, so that a variable that cannot be read stops exactly the
// commands that read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "main/run.hpp"
#include "platform/paths.hpp"
#include "testing/temp_dir.hpp"
#include "text/text.hpp"

namespace {

namespace fs = std::filesystem;

// What one run looked at: the names checked and the names read, in order.
struct Watched {
  std::vector<std::string> checked;
  std::vector<std::string> read;
  std::vector<std::string> readUnchecked;
};

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return zol::equalFoldASCII(n, name); });
}

// Runs args with env behind a lookup and a check that record what run asks them; refused names
// are refused by the check.
zol::Status watchedRun(const std::vector<std::string>& args, const zol::EnvLookup& env, Watched& watched,
                       const std::set<std::string>& refused = {}) {
  zol::StringInput in("summary text");
  zol::StringOutput out;
  zol::StringOutput err;
  zol::RunContext ctx{in, out, err,
                      [&](std::string_view name) {
                        watched.read.emplace_back(name);
                        if (!contains(watched.checked, name)) watched.readUnchecked.emplace_back(name);
                        return env(name);
                      },
                      [&](std::string_view name) -> zol::Status {
                        watched.checked.emplace_back(name);
                        if (refused.count(std::string(name)) != 0) {
                          return zol::Error{"environment variable " + std::string(name) + " is refused"};
                        }
                        return {};
                      }};
  return zol::run(args, ctx);
}

class RunEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    root = zol::testing::makeTempDir("zol-run");
    ASSERT_FALSE(root.empty());
  }
  void TearDown() override { fs::remove_all(zol::testing::fsPath(root)); }

  std::string root;
};

// Every name a command reads was judged before; a guard against a new reader that run does not
// know of. The requests go to a proxy on a closed loopback port, so they fail at once, but only
// after every variable of the exchange has been read.
TEST_F(RunEnvironment, EveryVariableReadWasCheckedFirst) {
  struct Case {
    std::vector<std::string> args;
    std::string baseURL;
  };
  const Case cases[] = {
      {{"version"}, ""},
      {{"auth", "set", "zol_live_abc"}, ""},
      {{"quota"}, "http://zol.invalid"},
      {{"quota"}, "https://zol.invalid"},
      {{"get", "x"}, "http://zol.invalid"},
      {{"summary", "set", "x"}, "https://zol.invalid"},
      {{"no-such-command"}, "http://zol.invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.baseURL);
    zol::EnvLookup env = zol::testing::configEnv(root, {{"ZOL_API_KEY", "zol_live_abc"},
                                                        {"ZOL_BASE_URL", c.baseURL},
                                                        {"HTTP_PROXY", "http://127.0.0.1:1"},
                                                        {"HTTPS_PROXY", "http://127.0.0.1:1"}});
    Watched watched;
    (void)watchedRun(c.args, env, watched);
    EXPECT_EQ(watched.readUnchecked, std::vector<std::string>{});
    if (c.args[0] == "version") {
      EXPECT_EQ(watched.checked, std::vector<std::string>{});
    }
    if (c.args[0] == "auth") {
      // auth set reads the configuration directory and nothing else.
      for (const std::string& name : watched.checked) {
        const auto dirVariables = zol::platform::userConfigDirVariables();
        EXPECT_NE(std::find(dirVariables.begin(), dirVariables.end(), name), dirVariables.end()) << name;
      }
    }
    if (!c.baseURL.empty() && c.args[0] != "no-such-command") {
      EXPECT_TRUE(contains(watched.read, c.baseURL[4] == 's' ? "HTTPS_PROXY" : "HTTP_PROXY"));
    }
  }
}

// A refused variable stops the commands that read it, with the check's error, before anything
// else of the command happens; one that no command reads stops nothing.
TEST_F(RunEnvironment, ARefusedVariableStopsOnlyTheCommandsThatReadIt) {
  const zol::EnvLookup env = zol::testing::configEnv(
      root, {{"ZOL_API_KEY", "zol_live_abc"}, {"ZOL_BASE_URL", "http://127.0.0.1:1"}, {"UNRELATED", "x"}});
  const std::string dirVariable(zol::platform::userConfigDirVariables().front());
  struct Case {
    std::vector<std::string> args;
    std::string refused;
    std::string want;  // the error's start; empty: not refused
  };
  const Case cases[] = {
      {{"version"}, dirVariable, ""},
      {{"version"}, "ZOL_API_KEY", ""},
      {{"auth", "set", "zol_live_abc"}, "ZOL_API_KEY", ""},
      {{"auth", "set", "zol_live_abc"}, dirVariable, "environment variable " + dirVariable},
      {{"quota"}, dirVariable, "environment variable " + dirVariable},
      {{"quota"}, "ZOL_API_KEY", "environment variable ZOL_API_KEY"},
      {{"quota"}, "https_proxy", "environment variable https_proxy"},
      {{"quota"}, "SSL_CERT_FILE", "environment variable SSL_CERT_FILE"},
      {{"get"}, "REQUEST_METHOD", "environment variable REQUEST_METHOD"},
      {{"quota"}, "UNRELATED", "Get "},  // refused by nothing: the request is sent and fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.refused);
    Watched watched;
    zol::Status got = watchedRun(c.args, env, watched, {c.refused});
    if (c.want.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().message;
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message.rfind(c.want, 0), 0u) << got.error().message;
      if (c.want.rfind("environment", 0) == 0) {
        EXPECT_FALSE(contains(watched.read, c.refused));
      }
    }
  }
}

}  // namespace
