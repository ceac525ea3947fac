// Deleting one dashboard with -d.
#include <gtest/gtest.h>

#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/run_binary.h"

namespace {

using testing_support::FakeServer;
using testing_support::Reply;
using testing_support::RunBinary;
using testing_support::RunResult;

// One deletion: the uid given to -d, the server's answer, and the request target and log text that
// must result. The log text leaves out the closing "finished" line, which the test adds.
struct DeleteCase {
  std::string uid;
  Reply reply;
  std::string wantTarget;
  std::string wantLog;
};

// Only status 200 counts as success; 202 and 204 are logged as failures although they are in the
// 2xx range. The exit status is 0 in every case, so the log alone tells the outcome.
TEST(Delete, OutcomeLines) {
  std::string address = testing_support::FreeLoopbackAddress(0);
  // The answer's body goes into the log unchanged, line feeds included. The uid is logged as given
  // but escaped in the target: a/b?c becomes a%2Fb%3Fc, and ".." becomes %2E%2E, since plain dots
  // could be taken as a step up in the path.
  const DeleteCase cases[] = {
      {"abc", Reply::Json(200, R"({"id":2,"message":"Dashboard CPU deleted","title":"CPU"})"),
       "/api/dashboards/uid/abc",
       "delete dashboard abc success {\"id\":2,\"message\":\"Dashboard CPU deleted\",\"title\":\"CPU\"}\n"},
      {"nope", Reply::Json(404, R"({"message":"Dashboard not found"})"), "/api/dashboards/uid/nope",
       "delete dashboard nope failed, response {\"message\":\"Dashboard not found\"}, err:<nil>\n"},
      {"x", Reply::Json(202, "accepted"), "/api/dashboards/uid/x",
       "delete dashboard x failed, response accepted, err:<nil>\n"},
      {"x", Reply::Json(204, ""), "/api/dashboards/uid/x",
       "delete dashboard x failed, response , err:<nil>\n"},
      {"empty", Reply::Json(200, ""), "/api/dashboards/uid/empty",
       "delete dashboard empty success \n"},
      {"lines", Reply::Json(500, "first\nsecond\n"), "/api/dashboards/uid/lines",
       "delete dashboard lines failed, response first\nsecond\n, err:<nil>\n"},
      {"a/b?c", Reply::Json(404, "{}"), "/api/dashboards/uid/a%2Fb%3Fc",
       "delete dashboard a/b?c failed, response {}, err:<nil>\n"},
      {"..", Reply::Json(404, "{}"), "/api/dashboards/uid/%2E%2E",
       "delete dashboard .. failed, response {}, err:<nil>\n"},
  };
  for (const DeleteCase& c : cases) {
    // Every request gets the same answer whatever its path, so a wrong target shows up in the
    // record below and not as a 404.
    FakeServer grafana(address, 0,
                       [&](const testing_support::RecordedRequest&) { return c.reply; });
    std::string cfg = testing_support::WriteConfig(testing_support::TempDir(), grafana.hostPort());
    RunResult r = RunBinary({.args = {"-c", cfg, "-d", c.uid}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log, c.wantLog + "finished\n") << c.uid;
    auto requests = grafana.requests();
    // Exactly one request, and requests[0] is read next.
    ASSERT_EQ(requests.size(), 1u) << c.uid;
    EXPECT_EQ(requests[0].method, "DELETE");
    EXPECT_EQ(requests[0].target, c.wantTarget);
    EXPECT_EQ(requests[0].body, "");
    EXPECT_FALSE(requests[0].hasHeader("Content-Type"));
    EXPECT_EQ(requests[0].header("Authorization"), "Basic YWRtaW46c2VjcmV0");  // admin:secret
  }
}

TEST(Delete, UnreachableServerGivesOneLineWithoutPassword) {
  std::string address = testing_support::FreeLoopbackAddress(0);
  std::string cfg = testing_support::WriteConfig(testing_support::TempDir(), address + ":1");
  RunResult r = RunBinary({.args = {"-c", cfg, "-d", "abc"}});
  EXPECT_EQ(r.status, 0);
  // The user name stays visible and the password is masked. The text stops where the system's
  // reason for the failed connection begins.
  std::string want = "delete dashboard abc failed, response , err:Delete \"http://admin:***@" +
                     address + ":1/api/dashboards/uid/abc\": ";
  EXPECT_TRUE(r.log.starts_with(want)) << r.log;
  EXPECT_TRUE(r.log.ends_with("\nfinished\n")) << r.log;
  // The reason is not compared, so the whole log is searched for the password.
  EXPECT_EQ(r.log.find("secret"), std::string::npos);
  // Two line feeds: one for the failure, one for "finished".
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), '\n'), 2);
}

TEST(Delete, ControlCharacterIsRefusedBeforeSending) {
  std::string address = testing_support::FreeLoopbackAddress(0);
  FakeServer grafana(
      address, 0, [](const testing_support::RecordedRequest&) { return Reply::Json(200, "{}"); });
  std::string cfg = testing_support::WriteConfig(testing_support::TempDir(), grafana.hostPort());
  RunResult r = RunBinary({.args = {"-c", cfg, "-d", "a\nb"}});
  EXPECT_EQ(r.status, 0);
  // The uid appears twice: first with its real line feed, which splits the message over two lines,
  // then inside the quoted URL as a backslash and an n.
  EXPECT_EQ(r.log, "delete dashboard a\nb failed, response , err:parse \"http://admin:***@" +
                       grafana.hostPort() +
                       "/api/dashboards/uid/a\\nb\": invalid control character in URL\nfinished\n");
  // The server would have answered 200, so the failure was decided before anything was sent.
  EXPECT_TRUE(grafana.requests().empty());
}

}  // namespace
