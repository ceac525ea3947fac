// `retry`: requests the server turned away for now (429, 503), and GETs and
// DELETEs that a gateway or the transport lost, are sent again after the
// server's Retry-After or a back-off, with one line per send again; without
// the member nothing is sent twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/pattern.h"
#include "support/run_binary.h"

#ifndef FIXED_CLOCK_LIBRARY
#define FIXED_CLOCK_LIBRARY ""
#endif

namespace {

using testing_support::FakeServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::Router;
using testing_support::RunBinary;
using testing_support::RunResult;

constexpr char kSeconds[] = "1797476258";
const std::string kStamp = std::string("-") + kSeconds + ".json";

// The program's clock stands still at kSeconds (tests/support/fixed_clock.cpp),
// so the file names in the lines are known.
std::map<std::string, std::string> fixedClock() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asanOptions = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
  return {{"LD_PRELOAD", FIXED_CLOCK_LIBRARY},
          {"DASHFERRY_FIXED_TIME", kSeconds},
          {"ASAN_OPTIONS", asanOptions + "verify_asan_link_order=0"}};
}

Reply withRetryAfter(Reply reply, const std::string& value) {
  reply.headers.emplace_back("Retry-After", value);
  return reply;
}

Reply tooMany(const std::string& retryAfter = "1") {
  return withRetryAfter(Reply::Json(429, R"({"message":"Too many requests"})"), retryAfter);
}

Reply board(const std::string& title) {
  return Reply::Json(200, R"({"meta":{},"dashboard":{"title":")" + title + R"("}})");
}

// The n-th reply for the n-th request of a route, the last one for every
// request after.
std::function<Reply(const RecordedRequest&)> inTurn(std::vector<Reply> replies) {
  auto served = std::make_shared<std::atomic<std::size_t>>(0);
  return [replies = std::move(replies), served](const RecordedRequest&) {
    const std::size_t n = (*served)++;
    return replies[std::min(n, replies.size() - 1)];
  };
}

std::string searchAnswer(const std::vector<std::string>& uids) {
  std::string body = "[";
  for (const std::string& uid : uids) {
    if (body.size() > 1) body += ",";
    body += R"({"id":1,"uid":")" + uid + R"(","title":"Board )" + uid + R"(","type":"dash-db"})";
  }
  return body + "]";
}

// A Grafana that lists the dashboards `uids` and answers each with the
// replies given for it in turn (a plain answer for the others).
Router exportRoutes(const std::vector<std::string>& uids,
                    const std::map<std::string, std::vector<Reply>>& turns) {
  Router router;
  // Each dashboard's first request goes out on a new connection: one lost
  // on a kept-alive connection would be sent again at once, as always.
  Reply search = Reply::Json(200, searchAnswer(uids));
  search.closeAfter = true;
  router.on("GET", "/api/search", search);
  for (const std::string& uid : uids) {
    const auto found = turns.find(uid);
    router.on(
        "GET", "/api/dashboards/uid/" + uid,
        inTurn(found != turns.end() ? found->second : std::vector<Reply>{board("Board " + uid)}));
  }
  return router;
}

RunResult runExport(const FakeServer& grafana, const std::string& extraMembers) {
  const std::string dir = testing_support::TempDir();
  const std::string cfg = testing_support::WriteConfig(
      dir, grafana.hostPort(), R"("export":{"export_path":"out"})" + extraMembers);
  return RunBinary({.args = {"-c", cfg, "-a", "export"}, .env = fixedClock(), .workDir = dir});
}

std::vector<std::string> targetsOf(const FakeServer& server) {
  std::vector<std::string> targets;
  for (const RecordedRequest& r : server.requests()) targets.push_back(r.method + " " + r.target);
  return targets;
}

std::size_t countOf(const std::vector<std::string>& targets, const std::string& target) {
  return static_cast<std::size_t>(std::count(targets.begin(), targets.end(), target));
}

std::string successLine(const std::string& uid) {
  return "export dashboard Board " + uid + " content to out/Board " + uid + kStamp + " success\n";
}

constexpr char kRetry3[] = R"(,"retry":{"attempts":3,"max_wait_s":30})";

TEST(Retry, TooManyRequestsTwiceThenTheAnswer) {
  FakeServer grafana(
      testing_support::FreeLoopbackAddress(0), 0,
      exportRoutes({"abc"}, {{"abc", {tooMany(), tooMany(), board("Board abc")}}}).handler());
  const RunResult r = runExport(grafana, kRetry3);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.log,
            "retry GET /api/dashboards/uid/abc after status:429 Too Many Requests, waiting 1s "
            "(attempt 2 of 3)\n"
            "retry GET /api/dashboards/uid/abc after status:429 Too Many Requests, waiting 1s "
            "(attempt 3 of 3)\n" +
                successLine("abc") + "finished\n");
  EXPECT_EQ(countOf(targetsOf(grafana), "GET /api/dashboards/uid/abc"), 3u);
}

// Without the member, and with the member absent or null, the first answer
// is the item's: today's failure line, one request.
TEST(Retry, WithoutTheMemberNothingIsSentAgain) {
  for (const std::string members : {"", R"(,"retry":null)", R"(,"retry":{"attempts":1})"}) {
    FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0,
                       exportRoutes({"abc"}, {{"abc", {tooMany(), board("Board abc")}}}).handler());
    const RunResult r = runExport(grafana, members);
    EXPECT_EQ(r.status, 0) << members;
    EXPECT_EQ(r.log,
              "get dashboard Board abc fail, err:<nil>, status:429 Too Many Requests, "
              "message:{\"message\":\"Too many requests\"}\n"
              "finished\n")
        << members;
    EXPECT_EQ(targetsOf(grafana),
              (std::vector<std::string>{"GET /api/search", "GET /api/dashboards/uid/abc"}))
        << members;
  }
}

// Always 503, without Retry-After: `attempts` sends, waits of the back-off
// (0.5 s, then 1 s, each drawn within its step and at most max_wait_s),
// and the failure line of the last send.
TEST(Retry, UnavailableStormGivesUpAfterTheAttempts) {
  FakeServer grafana(
      testing_support::FreeLoopbackAddress(0), 0,
      exportRoutes({"abc"}, {{"abc", {Reply::Json(503, R"({"message":"later"})")}}}).handler());
  const RunResult r = runExport(grafana, R"(,"retry":{"attempts":3,"max_wait_s":1})");
  EXPECT_EQ(r.status, 0);
  const std::string retry =
      "retry GET /api/dashboards/uid/abc after status:503 Service Unavailable, waiting ";
  EXPECT_TRUE(testing_support::FullMatch(
      r.log, testing_support::RegexLiteral(retry) + R"(0\.[345]s \(attempt 2 of 3\)\n)" +
                 testing_support::RegexLiteral(retry) + R"((0\.[5-9]|1)s \(attempt 3 of 3\)\n)" +
                 testing_support::RegexLiteral(
                     "get dashboard Board abc fail, err:<nil>, status:503 Service Unavailable, "
                     "message:{\"message\":\"later\"}\nfinished\n")))
      << r.log;
  EXPECT_EQ(countOf(targetsOf(grafana), "GET /api/dashboards/uid/abc"), 3u);
}

// What a GET sends again for: the gateway's 502 and 504, and the transport
// errors a second try may mend. One send again each, then the answer.
TEST(Retry, GetsAreSentAgainAfterGatewayAndTransportErrors) {
  const struct {
    const char* name;
    Reply first;
    std::string why;  // pattern of the line's reason
  } cases[] = {
      {"502", Reply::Json(502, "{}"), "status:502 Bad Gateway"},
      {"504", Reply::Json(504, "{}"), "status:504 Gateway Timeout"},
      {"empty reply", Reply::Close(),
       R"(err:Get "http://admin:\*\*\*@[0-9.:]+/api/dashboards/uid/abc": Empty reply from server)"},
      {"reset", Reply::Reset(),
       R"(err:Get "http://admin:\*\*\*@[0-9.:]+/api/dashboards/uid/abc": Recv failure: .*)"},
  };
  for (const auto& c : cases) {
    FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0,
                       exportRoutes({"abc"}, {{"abc", {c.first, board("Board abc")}}}).handler());
    const RunResult r = runExport(grafana, R"(,"retry":{"attempts":2,"max_wait_s":1})");
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_TRUE(testing_support::FullMatch(
        r.log, "retry GET /api/dashboards/uid/abc after " + c.why +
                   R"(, waiting 0\.[345]s \(attempt 2 of 2\)\n)" +
                   testing_support::RegexLiteral(successLine("abc") + "finished\n")))
        << c.name << "\n"
        << r.log;
    EXPECT_EQ(countOf(targetsOf(grafana), "GET /api/dashboards/uid/abc"), 2u) << c.name;
  }
}

// A 401, a 404 and a 500 are the server's last word: sent once.
TEST(Retry, OtherStatusesAreNotSentAgain) {
  for (const int code : {401, 404, 500}) {
    FakeServer grafana(
        testing_support::FreeLoopbackAddress(0), 0,
        exportRoutes({"abc"}, {{"abc", {Reply::Json(code, "{}"), board("Board abc")}}}).handler());
    const RunResult r = runExport(grafana, kRetry3);
    EXPECT_EQ(r.log.find("retry"), std::string::npos) << code << "\n" << r.log;
    EXPECT_EQ(countOf(targetsOf(grafana), "GET /api/dashboards/uid/abc"), 1u) << code;
  }
}

TEST(Retry, MaxWaitCapsTheServersRetryAfter) {
  FakeServer grafana(
      testing_support::FreeLoopbackAddress(0), 0,
      exportRoutes({"abc"}, {{"abc", {tooMany("100"), board("Board abc")}}}).handler());
  const RunResult r = runExport(grafana, R"(,"retry":{"attempts":2,"max_wait_s":1})");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.log,
            "retry GET /api/dashboards/uid/abc after status:429 Too Many Requests, waiting 1s "
            "(attempt 2 of 2)\n" +
                successLine("abc") + "finished\n");
}

// A data source's POST: the server that says it did nothing (503) gets it
// again; a connection lost under it, or a gateway's error, may have come
// after the server acted, so it is sent once.
TEST(Retry, PostsAreSentAgainOnlyWhenTheServerDidNothing) {
  const struct {
    const char* name;
    Reply first;
    std::size_t posts;
    std::string linePattern;
  } cases[] = {
      {"503 then 200", withRetryAfter(Reply::Json(503, "{}"), "1"), 2,
       testing_support::RegexLiteral("retry POST /api/datasources after status:503 Service "
                                     "Unavailable, waiting 1s (attempt 2 of 3)\n"
                                     "add datasource influx success, resp: {\"id\":7}\n")},
      {"reset", Reply::Reset(), 1,
       R"(add datasource influx failed, params: .*, err:Post .*, status:, message:\n)"},
      {"empty reply", Reply::Close(), 1,
       R"(add datasource influx failed, params: .*, err:Post .*: Empty reply from server, status:, message:\n)"},
      {"502", Reply::Json(502, "{}"), 1,
       R"(add datasource influx failed, params: .*, err:<nil>, status:502 Bad Gateway, message:\{\}\n)"},
  };
  for (const auto& c : cases) {
    Router router;
    router.on("POST", "/api/datasources", inTurn({c.first, Reply::Json(200, R"({"id":7})")}));
    FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, router.handler());
    const std::string dir = testing_support::TempDir();
    const std::string cfg = testing_support::WriteConfig(
        dir, grafana.hostPort(),
        R"("datasource":[{"name":"influx","type":"influxdb"}])" + std::string(kRetry3));
    const RunResult r =
        RunBinary({.args = {"-c", cfg, "-a", "import", "-m", "datasource"}, .workDir = dir});
    EXPECT_TRUE(testing_support::FullMatch(r.log, c.linePattern + "finished\n")) << c.name << "\n"
                                                                                 << r.log;
    EXPECT_EQ(countOf(targetsOf(grafana), "POST /api/datasources"), c.posts) << c.name;
  }
}

// Under `concurrency` a 429 holds up the whole window: nothing more is sent
// before its wait is over, and the dashboard turned away is sent again with
// the first of those after it. The lines keep the listing's order; the
// retry line comes when it happens.
TEST(Retry, TheParallelWindowWaitsAsAWhole) {
  const std::vector<std::string> uids = {"d1", "d2", "d3", "d4", "d5"};
  Reply slow = board("Board d2");
  // Under way while d1 is turned away, and done well before the 1 s wait
  // ends, so that a window that did not wait as a whole would send d3 to d5
  // before d1 again; long enough for the 429 to be read first on a busy
  // machine.
  slow.delayMs = 650;
  FakeServer grafana(
      testing_support::FreeLoopbackAddress(0), 0,
      exportRoutes(uids, {{"d1", {tooMany(), board("Board d1")}}, {"d2", {slow}}}).handler());
  const RunResult r = runExport(grafana, R"(,"concurrency":2)" + std::string(kRetry3));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.log,
            "retry GET /api/dashboards/uid/d1 after status:429 Too Many Requests, waiting 1s "
            "(attempt 2 of 3)\n" +
                successLine("d1") + successLine("d2") + successLine("d3") + successLine("d4") +
                successLine("d5") + "finished\n");
  const std::vector<std::string> targets = targetsOf(grafana);
  ASSERT_EQ(countOf(targets, "GET /api/dashboards/uid/d1"), 2u);
  // Nothing after d2 in the listing reaches the server before the wait
  // the 429 asked for is over. A window that waited for d1 alone would
  // send d3 at once in d1's place. Times, not the order the server saw:
  // d1 again and d3 leave together when the wait ends, and d4 may follow
  // d3 before d1's new connection is through.
  const std::vector<RecordedRequest> requests = grafana.requests();
  const auto first = std::find_if(requests.begin(), requests.end(), [](const auto& q) {
    return q.target == "/api/dashboards/uid/d1";
  });
  ASSERT_NE(first, requests.end());
  for (const char* later :
       {"/api/dashboards/uid/d3", "/api/dashboards/uid/d4", "/api/dashboards/uid/d5"}) {
    const auto sent = std::find_if(requests.begin(), requests.end(),
                                   [&](const auto& q) { return q.target == later; });
    ASSERT_NE(sent, requests.end()) << later;
    EXPECT_GE(
        std::chrono::duration_cast<std::chrono::milliseconds>(sent->received - first->answered)
            .count(),
        990)
        << later;
  }
}

TEST(Retry, MisspeltMembersStopTheRun) {
  const struct {
    const char* members;
    const char* line;
  } cases[] = {
      {R"("retyr":{"attempts":3})",
       "unknown member retyr in the configuration, did you mean retry? nothing was sent\n"},
      {R"("retry":{"attempt":3})",
       "unknown member attempt in retry, did you mean attempts? nothing was sent\n"},
      {R"("retry":{"max_wait":3})",
       "unknown member max_wait in retry, did you mean max_wait_s? nothing was sent\n"},
  };
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0,
                     [](const RecordedRequest&) { return Reply::Json(200, "[]"); });
  for (const auto& c : cases) {
    const std::string dir = testing_support::TempDir();
    const std::string cfg = testing_support::WriteConfig(dir, grafana.hostPort(), c.members);
    const RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
    EXPECT_EQ(r.status, 1) << c.members;
    EXPECT_EQ(r.log, c.line) << c.members;
  }
  EXPECT_EQ(grafana.requests().size(), 0u);
}

TEST(Retry, OutOfRangeMembersStopTheLoading) {
  const struct {
    const char* members;
    const char* line;
  } cases[] = {
      {R"("retry":{"attempts":0})", "Unmarshal: retry.attempts 0 is not from 1 to 10\n"},
      {R"("retry":{"max_wait_s":7200})",
       "Unmarshal: retry.max_wait_s 7200 is not from 1 to 3600\n"},
  };
  for (const auto& c : cases) {
    const std::string dir = testing_support::TempDir();
    const std::string cfg = testing_support::WriteConfig(dir, "127.0.0.1:1", c.members);
    const RunResult r = RunBinary({.args = {"-c", cfg, "-a", "check"}, .workDir = dir});
    EXPECT_EQ(r.status, 1) << c.members;
    EXPECT_EQ(r.log, c.line) << c.members;
  }
}

}  // namespace
