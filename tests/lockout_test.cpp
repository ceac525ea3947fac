// A refused password must not be tried again and again: a real Grafana
// counts failed logins and locks the user out after a few. After the first
// 401 no further Grafana request goes out; Chronograf still gets its step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"

namespace testing_support {
namespace {

Reply Unauthorized() { return Reply::Json(401, R"({"message":"invalid username or password"})"); }

TEST(Lockout, ImportSendsOneGrafanaRequestAfterARefusal) {
  // Both servers share this address: Chronograf is bound to 8888 on it, while Grafana is given
  // port 0 and its real port is read back through hostPort().
  const std::string address = FreeLoopbackAddress(8888);
  FakeServer grafana(address, 0, [](const RecordedRequest&) { return Unauthorized(); });
  // Source 1 already exists, so the Chronograf step ends after its single GET; the last check
  // counts on that.
  Router chronografRoutes;
  chronografRoutes.on("GET", "/chronograf/v1/sources",
                      Reply::Json(200, R"({"sources":[{"id":"1"}]})"));
  FakeServer chronograf(address, 8888, chronografRoutes.handler());
  const std::string dir = TempDir();
  for (const char* name : {"a.json", "b.json", "c.json"})
    WriteFile(dir + "/dash/" + name, R"({"title":"x"})");
  // The text opens with a comma because it is spliced in behind the members that ImportConfig
  // writes itself. The exit status 3 set here is the one expected at the end.
  const std::string members =
      R"(,"failure_exit_status":3,"apiKeys":[{"name":"k1","role":"Viewer"},{"name":"k2","role":"Viewer"}],)"
      R"("datasource":[{"name":"prom","type":"prometheus"}],)"
      R"("folders":[{"uid":"f","title":"F","dashboard_path":")" +
      dir + R"(/dash"}])";
  const RunResult r = RunBinary(
      {.args = {"-c", WriteFile(dir + "/c.json", ImportConfig(grafana.hostPort(), members))}});

  // Fatal, because the next line indexes the first request.
  ASSERT_EQ(grafana.requests().size(), 1u) << r.log;
  EXPECT_EQ(grafana.requests()[0].target, "/api/auth/keys");
  // The log order shows the control flow: k1 is refused, Chronograf still takes its turn, then one
  // summary covers all that was held back. The 4 is 1 key + 1 data source + 2 for the folder; the
  // three dashboard files are not in that number.
  const std::vector<std::string> lines = Lines(r.log);
  ASSERT_EQ(lines.size(), 4u) << r.log;
  EXPECT_TRUE(lines[0].starts_with("add apikey k1 failed, ")) << lines[0];
  EXPECT_NE(lines[0].find("status:401 Unauthorized"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "default connection id = 1 is exist, no need to add, now exit.");
  // k2, the data source, the folder and its permission
  EXPECT_EQ(
      lines[2],
      "grafana refused the credentials (401): no further request was sent to it, 4 items left unsent");
  EXPECT_EQ(lines[3], "finished");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(chronograf.requests().size(), 1u);
}

TEST(Lockout, ExportDeletionAndCheckStopAtTheirFirstRefusal) {
  FakeServer grafana(FreeLoopbackAddress(0), 0, [](const RecordedRequest& request) {
    // The health route answers without credentials, as Grafana's does.
    if (request.target == "/api/health")
      return Reply::Json(200, R"({"database":"ok","version":"10.4.1"})");
    return Unauthorized();
  });
  const std::string dir = TempDir();
  const std::string cfg = WriteFile(
      dir + "/c.json",
      ImportConfig(
          grafana.hostPort(),
          R"(,"failure_exit_status":3,"export":{"export_path":"out"},"datasource":[{"name":"p"}])"));
  const struct {
    std::vector<std::string> args;
    std::size_t requests;  // those that need credentials
    // The check expects 1 even though the shared config sets failure_exit_status to 3, which
    // export and deletion do return.
    int status;
  } cases[] = {
      {{"-a", "export"}, 1, 3}, {{"-d", "abc"}, 1, 3}, {{"-a", "check", "-m", "datasource"}, 1, 1}};
  for (const auto& c : cases) {
    // One server records the requests of all three cases, so each case counts only from this index
    // on.
    const std::size_t before = grafana.requests().size();
    std::vector<std::string> args = {"-c", cfg};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The export path "out" is relative, so the working directory keeps any output inside the
    // temporary directory.
    const RunResult r = RunBinary({.args = args, .workDir = dir});
    std::size_t withCredentials = 0;
    const std::vector<RecordedRequest> all = grafana.requests();
    for (std::size_t i = before; i < all.size(); ++i)
      withCredentials += all[i].target != "/api/health";
    EXPECT_EQ(withCredentials, c.requests) << c.args[1] << "\n" << r.log;
    EXPECT_EQ(r.status, c.status) << c.args[1] << "\n" << r.log;
  }
}

}  // namespace
}  // namespace testing_support
