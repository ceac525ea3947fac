// API-key entries with an expiry, on servers with keys and on servers that
// make a service-account token instead, run as the real program against a
// fake Grafana.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"

namespace testing_support {
namespace {

// The tests put an apiKeys list into a config, run the import against a fake server, and compare
// the requests received, the log line and, with token_file, the file left on disk. When the key
// endpoint answers 410, the expected path goes on to create a service account and then a token
// under the id in that reply. kAccount and kToken are those two replies, so the id 2 in kAccount
// has to agree with the 2 in the token route.
constexpr char kAccount[] =
    R"({"id":2,"name":"reader","login":"sa-1-reader","orgId":1,"role":"Viewer"})";
constexpr char kToken[] = R"({"id":7,"name":"reader","key":"glsa_0123456789abcdef"})";

TEST(ApiKeys, ExpirySecondsTravelsAsSecondsToLiveWithTheKeyAndTheToken) {
  // Both servers in this test take this one address, so the first lives in an inner block: it has
  // to be destroyed before the second starts on the same port.
  const std::string address = FreeLoopbackAddress(8888);
  const std::string keys =
      R"("apiKeys":[{"name":"reader","role":"Viewer","expiry_seconds":86400}])";
  {
    Router routes;
    routes.on("POST", "/api/auth/keys",
              Reply::Json(200, R"({"id":1,"name":"reader","key":"eyJrIjoi"})"));
    FakeServer grafana(address, 0, routes.handler());
    const RunResult run =
        RunImport(ImportConfig(grafana.hostPort(), "," + std::string(keys)), "apiKeys");
    // The 86400 from expiry_seconds (24 * 3600, one day) has to arrive unscaled as secondsToLive.
    EXPECT_EQ(Exchanges(grafana),
              std::vector<std::string>{
                  R"(POST /api/auth/keys {"name":"reader","role":"Viewer","secondsToLive":86400})"})
        << run.log;
  }
  Router routes;
  routes
      .on("POST", "/api/auth/keys",
          Reply::Json(410, R"({"message":"this endpoint has been removed"})"))
      .on("POST", "/api/serviceaccounts", Reply::Json(201, kAccount))
      .on("POST", "/api/serviceaccounts/2/tokens", Reply::Json(200, kToken));
  FakeServer grafana(address, 0, routes.handler());
  const RunResult run =
      RunImport(ImportConfig(grafana.hostPort(), "," + std::string(keys)), "apiKeys");
  // The key request still comes first and meets the 410. The role then goes with the account
  // request and the lifetime with the token request; neither carries both.
  EXPECT_EQ(Exchanges(grafana),
            (std::vector<std::string>{
                R"(POST /api/auth/keys {"name":"reader","role":"Viewer","secondsToLive":86400})",
                R"(POST /api/serviceaccounts {"name":"reader","role":"Viewer","isDisabled":false})",
                R"(POST /api/serviceaccounts/2/tokens {"name":"reader","secondsToLive":86400})"}))
      << run.log;
  EXPECT_EQ(run.log, LogOf({std::string("add apikey reader success, resp: ") + kToken}));
}

TEST(ApiKeys, ExpiryThatIsNotAPositiveWholeNumberIsABadSetting) {
  FakeServer grafana(FreeLoopbackAddress(0), 0, Router().handler());
  // 0 and -5 fail on range, 1.5 on being a fraction, and the last on being a JSON string although
  // its digits would do. The value is pasted in raw, so its quotes reach the config.
  for (const char* expiry : {"0", "-5", "1.5", "\"60\""}) {
    const RunResult run = RunImport(
        ImportConfig(grafana.hostPort(),
                     std::string(R"(,"apiKeys":[{"name":"k","role":"Viewer","expiry_seconds":)") +
                         expiry + "}]"),
        "apiKeys");
    EXPECT_EQ(run.status, 1) << expiry;
    EXPECT_TRUE(run.log.starts_with("Unmarshal: ")) << run.log;
  }
  // A count of zero after four runs shows that the setting is refused before anything is sent.
  EXPECT_EQ(grafana.requests().size(), 0u);
}

// token_file: the new key or token goes to the file, mode 0600, and the line
// shows "***" in its place; a file that cannot be written keeps the key in
// the line, since it exists nowhere else.
TEST(ApiKeys, TokenFileTakesTheKeyOutOfTheLine) {
  const std::string address = FreeLoopbackAddress(8888);
  const std::string dir = TempDir();
  Router routes;
  routes.on("POST", "/api/auth/keys",
            Reply::Json(200, R"({"id":1,"name":"reader","key":"eyJrIjoiU0VDUkVU"})"));
  FakeServer grafana(address, 0, routes.handler());
  const struct {
    std::string file;
    std::string line;
    int status;  // with failure_exit_status 3
  } cases[] = {
      {dir + "/reader.key",
       R"(add apikey reader success, resp: {"id":1,"name":"reader","key":"***"})", 0},
      {dir + "/missing/reader.key",
       "add apikey reader success, but token_file " + dir +
           "/missing/reader.key was not written, err:open " + dir +
           R"(/missing/reader.key: No such file or directory; the key stays in this line, resp: {"id":1,"name":"reader","key":"eyJrIjoiU0VDUkVU"})",
       3},
  };
  for (const auto& c : cases) {
    const RunResult run = RunImport(
        ImportConfig(
            grafana.hostPort(),
            R"(,"failure_exit_status":3,"apiKeys":[{"name":"reader","role":"Viewer","token_file":")" +
                c.file + R"("}])"),
        "apiKeys");
    EXPECT_EQ(run.log, LogOf({c.line}));
    EXPECT_EQ(run.status, c.status);
  }
  // The file holds the bare key and a newline, not the JSON reply. The second case wrote
  // elsewhere, so this is still the first run's key.
  EXPECT_EQ(ReadFileOrEmpty(dir + "/reader.key"), "eyJrIjoiU0VDUkVU\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/reader.key").c_str(), &st), 0);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so an extra bit of any
  // kind fails the comparison.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace testing_support
