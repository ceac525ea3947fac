// What every request carries and how answers turn into lines, seen through
// the export's search and the deletion.
#include <gtest/gtest.h>

#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/run_binary.h"

namespace {

using testing_support::FakeServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::RunBinary;
using testing_support::RunResult;

// The expected value is "Basic " plus the base64 form of user, colon and password. With both empty
// the lone ":" still gives "Og==", so the header is sent even then. A colon in the password, a
// space in the user and characters such as ? # % are encoded as they stand, without URL escaping.
TEST(Requests, BasicAuthorizationFromUserAndPassword) {
  struct Case {
    std::string user, password, header;
  } cases[] = {
      {"admin", "secret", "Basic YWRtaW46c2VjcmV0"},
      {"", "", "Basic Og=="},
      {"api_key", "a:b@c", "Basic YXBpX2tleTphOmJAYw=="},
      {"us er", "p/w?#%", "Basic dXMgZXI6cC93PyMl"},
  };
  std::string address = testing_support::FreeLoopbackAddress(0);
  for (const Case& c : cases) {
    // A new server per case keeps the recorded requests apart, so one request is expected each
    // time.
    FakeServer grafana(address, 0, [](const RecordedRequest&) { return Reply::Json(200, "[]"); });
    std::string dir = testing_support::TempDir();
    std::string cfg = testing_support::WriteFile(
        dir + "/c.json", R"({"grafana_addr":")" + grafana.hostPort() + R"(","grafana_user":")" +
                             c.user + R"(","grafana_pass":")" + c.password +
                             R"(","export":{"export_path":"o"}})");
    RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
    EXPECT_EQ(r.log, "finished\n");
    auto requests = grafana.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/search") << "the credentials never enter the request line";
    EXPECT_EQ(requests[0].header("Authorization"), c.header) << c.user;
    EXPECT_FALSE(requests[0].hasHeader("Content-Type"));
    EXPECT_EQ(requests[0].body, "");
  }
}

// The text after the URL comes from the failed connection and is not compared, hence starts_with.
// The stars appear although the password is empty, so the line does not reveal that none is set.
TEST(Requests, ErrorTextShowsStarsForAnEmptyPassword) {
  std::string address = testing_support::FreeLoopbackAddress(0);
  std::string cfg =
      testing_support::WriteConfig(testing_support::TempDir(), address + ":1", "", "");
  RunResult r = RunBinary({.args = {"-c", cfg, "-d", "x"}});
  EXPECT_TRUE(
      r.log.starts_with("delete dashboard x failed, response , err:Delete \"http://admin:***@" +
                        address + ":1/api/dashboards/uid/x\": "))
      << r.log;
}

TEST(Requests, RedirectsStopAfterTenRequests) {
  std::string address = testing_support::FreeLoopbackAddress(0);
  FakeServer grafana(address, 0, [](const RecordedRequest& req) {
    // The target's length builds a chain that ends in a loop: /api/search has 11 characters and
    // leads to /loop11, that to /loop7, that to /loop6, which leads to itself. The ten requests
    // are the first three and seven times /loop6.
    return Reply::Redirect(302, "/loop" + std::to_string(req.target.size()));
  });
  std::string cfg = testing_support::WriteConfig(testing_support::TempDir(), grafana.hostPort());
  RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}});
  EXPECT_EQ(grafana.requests().size(), 10u);
  EXPECT_EQ(
      r.log,
      "get dashbaord info fail, err:Get \"/loop6\": stopped after 10 redirects, status:302 Found, "
      "message:\nfinished\n");
}

TEST(Requests, StatusTextAndBodyAsSent) {
  std::string address = testing_support::FreeLoopbackAddress(0);
  Reply odd;
  odd.statusLine = "HTTP/1.1 418 I'm a teapot, really";
  // The percent sequences must come out unchanged, which fails if the body is ever used as a
  // format string. The line break is kept too, so one message covers two lines of the log.
  odd.body = "line one\nline two % %s %v";
  FakeServer grafana(address, 0, [&](const RecordedRequest&) { return odd; });
  std::string cfg = testing_support::WriteConfig(testing_support::TempDir(), grafana.hostPort());
  RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}});
  EXPECT_EQ(
      r.log,
      "get dashbaord info fail, err:<nil>, status:418 I'm a teapot, really, message:line one\n"
      "line two % %s %v\nfinished\n");
}

TEST(Requests, LoopbackNeverGoesThroughTheProxy) {
  std::string address = testing_support::FreeLoopbackAddress(0);
  // Answers 502, so a run that went through the proxy would also log a failure instead of the bare
  // "finished".
  FakeServer proxy(address, 0, [](const RecordedRequest&) { return Reply::Json(502, "{}"); });
  FakeServer grafana(address, 0, [](const RecordedRequest&) { return Reply::Json(200, "[]"); });
  std::string cfg = testing_support::WriteConfig(testing_support::TempDir(), grafana.hostPort());
  for (const char* var : {"HTTP_PROXY", "http_proxy"}) {
    RunResult r = RunBinary(
        {.args = {"-c", cfg, "-a", "export"}, .env = {{var, "http://" + proxy.hostPort()}}});
    EXPECT_EQ(r.log, "finished\n");
  }
  EXPECT_TRUE(proxy.requests().empty());
  // One search per run, and one run per spelling of the variable.
  EXPECT_EQ(grafana.requests().size(), 2u);
}

TEST(Requests, OneConnectionServesTheWholeRun) {
  std::string address = testing_support::FreeLoopbackAddress(0);
  FakeServer grafana(address, 0, [](const RecordedRequest& req) {
    if (req.target == "/api/search") {
      return Reply::Json(
          200,
          R"([{"uid":"a","title":"A","type":"dash-db"},{"uid":"b","title":"B","type":"dash-db"}])");
    }
    return Reply::Json(200, R"({"dashboard":{}})");
  });
  std::string dir = testing_support::TempDir();
  std::string cfg =
      testing_support::WriteConfig(dir, grafana.hostPort(), R"("export":{"export_path":"o"})");
  RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
  // One search and one read for each of the two dashboards; the connection count below shows that
  // all three shared a connection.
  EXPECT_EQ(grafana.requests().size(), 3u) << r.log;
  EXPECT_EQ(grafana.connections(), 1);
}

}  // namespace
