// Addresses that cannot be what the operator meant, and secrets read from
// files and the environment, trimmed as Grafana trims them.
#include <gtest/gtest.h>

#include <string>

#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"

namespace testing_support {
namespace {

TEST(Address, EmptyOrHostPortWithAPathIsABadSettingWhenGrafanaWouldBeAsked) {
  FakeServer grafana(FreeLoopbackAddress(0), 0, Router().handler());
  const std::string empty =
      "grafana_addr is empty: give host:port or a base URL, http(s)://host[:port][/path]; "
      "nothing was sent\n";
  const struct {
    std::string addr;
    std::vector<std::string> args;
    std::string members;
    std::string log;
  } cases[] = {
      {"", {"-a", "export"}, "", empty},
      {"", {"-d", "abc"}, "", empty},
      {"", {"-m", "dashboard"}, R"(,"folders":[{"uid":"a","title":"A"}])", empty},
      {"", {"-m", "apiKeys"}, R"(,"apiKeys":[{"name":"k","role":"Viewer"}])", empty},
      // Nothing for Grafana: the run goes on as it always did.
      {"", {"-m", "apiKeys"}, "", "finished\n"},
      {grafana.hostPort() + "/",
       {"-a", "export"},
       "",
       "grafana_addr: \"" + grafana.hostPort() +
           "/\" holds a \"/\": host:port has no path; write a base URL, http://host:port/path\n"},
      {grafana.hostPort() + "/grafana",
       {"-m", "none"},
       "",
       "grafana_addr: \"" + grafana.hostPort() +
           "/grafana\" holds a \"/\": host:port has no path; write a base URL, http://host:port/path\n"},
  };
  for (const auto& c : cases) {
    const std::string cfg = WriteFile(TempDir() + "/c.json", ImportConfig(c.addr, c.members));
    std::vector<std::string> args = {"-c", cfg};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunBinary({.args = args});
    EXPECT_EQ(r.log, c.log) << c.addr << " " << c.members;
    EXPECT_EQ(r.status, c.log == "finished\n" ? 0 : 1) << c.addr;
  }
  EXPECT_EQ(grafana.requests().size(), 0u);
}

TEST(Secrets, FileAndEnvironmentValuesAreTrimmedOfWhiteSpace) {
  Router routes;
  routes.on("DELETE", "/api/dashboards/uid/a", Reply::Json(200, R"({"title":"A"})"));
  FakeServer grafana(FreeLoopbackAddress(0), 0, routes.handler());
  const std::string dir = TempDir();
  const std::string tokenFile = WriteFile(dir + "/token", " glsa_token\r\n");
  const std::string withFile =
      WriteFile(dir + "/file.json", R"({"grafana_addr":")" + grafana.hostPort() +
                                        R"(","grafana_token":"$__file{)" + tokenFile + R"(}"})");
  ASSERT_EQ(RunBinary({.args = {"-c", withFile, "-d", "a"}}).status, 0);
  const std::string withEnv =
      WriteFile(dir + "/env.json",
                R"({"grafana_addr":")" + grafana.hostPort() +
                    R"(","grafana_user":"u","grafana_pass":"$__env{DASHFERRY_TEST_PASS}"})");
  ASSERT_EQ(
      RunBinary({.args = {"-c", withEnv, "-d", "a"}, .env = {{"DASHFERRY_TEST_PASS", "\tpw\n"}}})
          .status,
      0);
  const auto requests = grafana.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer glsa_token");
  EXPECT_EQ(requests[1].header("Authorization"), "Basic dTpwdw==");  // u:pw
}

}  // namespace
}  // namespace testing_support
