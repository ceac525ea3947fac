// report_file: one JSON document at the end of every run, interrupted or
// not, with the counts and each failed item, and no secret in it.
#include <gtest/gtest.h>

#include <csignal>

#include <atomic>
#include <string>

#include "json_oracle/json_value.h"
#include "platform/json.h"
#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"

namespace testing_support {
namespace {

// Runs the program with report_file set and reads back the JSON it leaves behind, once after a
// partly failed import and once after an interrupt. ReadReport parses the file; Number and Text
// fetch members and return a marker value when one is absent or of another kind, so a malformed
// report fails a comparison instead of crashing the test.
json::Value ReadReport(const std::string& path) {
  const json::ParseResult parsed = json::Parse(ReadFileOrEmpty(path));
  EXPECT_TRUE(parsed.ok()) << parsed.error;
  return parsed.ok() ? parsed.value : json::Value();
}

// No expected count or status is negative, so -1 for a missing member cannot pass by accident.
std::int64_t Number(const json::Value& object, const char* name) {
  const json::Value* v = object.find(name);
  return v != nullptr && v->kind() == json::Value::Kind::Number
             ? static_cast<std::int64_t>(v->number())
             : -1;
}

std::string Text(const json::Value& object, const char* name) {
  const json::Value* v = object.find(name);
  return v != nullptr && v->kind() == json::Value::Kind::String ? v->text() : "<none>";
}

TEST(Report, CountsAndEveryFailedItemWithoutSecrets) {
  Router routes;
  // The item is recognised by its quoted name in the body. Its failure text therefore holds the
  // password, which the report must not repeat.
  routes.on("POST", "/api/datasources", [](const RecordedRequest& request) {
    // A server that quotes the request, password and all.
    if (request.body.find("\"bad\"") != std::string::npos)
      return Reply::Json(500, "cannot save: " + request.body);
    return Reply::Json(200, R"({"id":1,"message":"Datasource added"})");
  });
  FakeServer grafana(FreeLoopbackAddress(0), 0, routes.handler());
  const std::string dir = TempDir();
  // ImportConfig takes its extra members with a leading comma.
  const std::string config = WriteFile(
      dir + "/c.json",
      ImportConfig(
          grafana.hostPort(),
          R"(,"failure_exit_status":4,"report_file":")" + dir +
              R"(/report.json","datasource":[)"
              R"({"name":"good","password":"pw-one-secret"},{"name":"bad","password":"pw-two-secret"}])"));
  // Only data sources are imported, hence the single entry expected in `counts`.
  const RunResult r = RunBinary({.args = {"-c", config, "-m", "datasource"}});
  // The 4 is failure_exit_status from the configuration, used because one item failed.
  EXPECT_EQ(r.status, 4);
  const std::string text = ReadFileOrEmpty(dir + "/report.json");
  // Searches the raw text rather than single members, so a secret is found wherever it stands.
  for (const char* secret : {"pw-one-secret", "pw-two-secret", kGrafanaPass}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
  const json::Value report = ReadReport(dir + "/report.json");
  EXPECT_EQ(Text(report, "action"), "import");
  EXPECT_EQ(Number(report, "exitStatus"), 4);
  // Only the length is checked, since the time differs from run to run.
  EXPECT_EQ(Text(report, "started").size(), 20u);
  const json::Value* counts = report.find("counts");
  // The checks run from left to right: pointer, kind, then size, so items() is used only on an
  // array and items()[0] below exists.
  ASSERT_TRUE(counts != nullptr && counts->kind() == json::Value::Kind::Array &&
              counts->items().size() == 1u)
      << text;
  const json::Value& datasources = counts->items()[0];
  EXPECT_EQ(Text(datasources, "kind"), "data sources");
  // Done, failed and skipped add up to the total: 1 + 1 + 0 = 2.
  EXPECT_EQ(Number(datasources, "total"), 2);
  EXPECT_EQ(Number(datasources, "done"), 1);
  EXPECT_EQ(Number(datasources, "failed"), 1);
  EXPECT_EQ(Number(datasources, "skipped"), 0);
  const json::Value* failed = report.find("failed");
  ASSERT_TRUE(failed != nullptr && failed->kind() == json::Value::Kind::Array &&
              failed->items().size() == 1u)
      << text;
  EXPECT_EQ(Text(failed->items()[0], "item"), "data source bad");
  EXPECT_TRUE(Text(failed->items()[0], "line").starts_with("add datasource bad failed, params: "))
      << text;
  // The log is what it is without the member.
  EXPECT_EQ(Lines(r.log).size(), 3u) << r.log;
}

TEST(Report, AnInterruptedRunStillWritesItsReport) {
  // Written by onStart and read in the server's handler, hence atomic. It must be stored before
  // the first request comes in, because kill with pid 0 signals the caller's own process group.
  std::atomic<int> pid{0};
  FakeServer grafana(FreeLoopbackAddress(0), 0, [&](const RecordedRequest&) {
    ::kill(pid.load(), SIGINT);
    Reply slow = Reply::Json(200, "{}");
    // Holds the reply back for a minute, so the run is still waiting when the signal arrives and
    // cannot end normally first.
    slow.delayMs = 60000;
    return slow;
  });
  const std::string dir = TempDir();
  const std::string config =
      WriteFile(dir + "/c.json",
                ImportConfig(grafana.hostPort(), R"(,"report_file":")" + dir + R"(/report.json")"));
  const RunResult r =
      RunBinary({.args = {"-c", config, "-d", "abc"}, .onStart = [&](int p) { pid = p; }});
  // 130 is 128 plus 2, the number of SIGINT, as shells report it.
  EXPECT_EQ(r.status, 130);
  const json::Value report = ReadReport(dir + "/report.json");
  EXPECT_EQ(Text(report, "action"), "delete");
  EXPECT_EQ(Number(report, "exitStatus"), 130);
  const json::Value* counts = report.find("counts");
  ASSERT_TRUE(counts != nullptr && counts->kind() == json::Value::Kind::Array &&
              counts->items().size() == 1u);
  // The one dashboard whose deletion was cut short counts as skipped.
  EXPECT_EQ(Number(counts->items()[0], "skipped"), 1);
}

}  // namespace
}  // namespace testing_support
