// The backup of an organisation's alerting (export.alerting): each object in
// its own file below alerting/, recorded in the manifest, and nothing
// written when one of the reads failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/run_binary.h"

namespace {

using testing_support::FakeServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::RunBinary;
using testing_support::RunResult;

constexpr char kRules[] =
    R"([{"id":7,"uid":"r1","orgID":1,"folderUID":"f1","ruleGroup":"cpu","title":"High",)"
    R"("data":[{"refId":"A","datasourceUid":"prom1"}]},)"
    R"({"id":8,"uid":"r2","orgID":1,"folderUID":"f2","ruleGroup":"a/b","title":"Low","data":[]},)"
    R"({"id":9,"uid":"r3","orgID":1,"folderUID":"f1","ruleGroup":"cpu","title":"Higher","data":[]}])";

// A Grafana 11 without dashboards that serves the provisioning API.
std::map<std::string, Reply> Routes() {
  const std::string p = "GET /api/v1/provisioning";
  return {
      {"GET /api/search", Reply::Json(200, "[]")},
      {"GET /api/datasources", Reply::Json(200, "[]")},
      {"GET /api/health", Reply::Json(200, R"({"version":"11.3.0"})")},
      {p + "/alert-rules", Reply::Json(200, kRules)},
      {p + "/folder/f1/rule-groups/cpu",
       Reply::Json(200, R"({"title":"cpu","folderUid":"f1","interval":60,"rules":[]})")},
      {p + "/folder/f2/rule-groups/a%2Fb",
       Reply::Json(200, R"({"title":"a/b","folderUid":"f2","interval":300,"rules":[]})")},
      {p + "/contact-points",
       Reply::Json(
           200,
           R"([{"uid":"cp1","name":"ops","type":"slack","settings":{"token":"[REDACTED]"}}])")},
      {p + "/policies", Reply::Json(200, R"({"receiver":"ops","group_by":["alertname"]})")},
      {p + "/templates", Reply::Json(200, R"([{"name":"tpl","template":"x"}])")},
      {p + "/mute-timings", Reply::Json(200, R"([{"name":"nights","time_intervals":[]}])")},
  };
}

FakeServer::Handler HandlerOf(std::map<std::string, Reply> routes) {
  return [routes](const RecordedRequest& req) {
    const auto it = routes.find(req.method + " " + req.target);
    return it != routes.end() ? it->second : Reply::Json(404, R"({"message":"Not found"})");
  };
}

// Every file below `dir`, by relative path.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(dir)) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    files[std::filesystem::relative(e.path(), dir).string()] =
        testing_support::ReadFileOrEmpty(e.path().string());
  }
  return files;
}

RunResult Backup(const FakeServer& server, const std::string& dir, const std::string& extra) {
  const std::string cfg = testing_support::WriteConfig(
      dir, server.hostPort(), R"("export":{"layout":"tree","export_path":"out")" + extra + "}");
  return RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
}

TEST(AlertingBackup, WritesEachObjectIntoItsFileAndTheManifest) {
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, HandlerOf(Routes()));
  const std::string dir = testing_support::TempDir();
  const RunResult r = Backup(server, dir, R"(,"alerting":true)");
  EXPECT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(r.log,
            "backup alerting rule group cpu to out/alerting/rules/f1/cpu.json success\n"
            "backup alerting rule group a/b to out/alerting/rules/f2/a_b.json success\n"
            "backup alerting contact point ops to out/alerting/contact-points/ops__cp1.json "
            "success\n"
            "backup alerting policies tree to out/alerting/policies.json success\n"
            "backup alerting template tpl to out/alerting/templates/tpl.json success\n"
            "backup alerting mute timing nights to out/alerting/mute-timings/nights.json success\n"
            "backup manifest out/manifest.json success, folders: 0, dashboards: 0, datasources: 0\n"
            "backup left 0 files in out that this backup did not write\n"
            "finished\n");
  std::map<std::string, std::string> files = Files(dir + "/out");
  const std::string manifest = files["manifest.json"];
  files.erase("manifest.json");
  EXPECT_EQ(
      files,
      (std::map<std::string, std::string>{
          // Each object with its members in byte order, as the manifest.
          {"alerting/rules/f1/cpu.json",
           R"({"folderUid":"f1","interval":60,"rules":[)"
           R"({"data":[{"datasourceUid":"prom1","refId":"A"}],"folderUID":"f1","id":7,"orgID":1,)"
           R"("ruleGroup":"cpu","title":"High","uid":"r1"},)"
           R"({"data":[],"folderUID":"f1","id":9,"orgID":1,"ruleGroup":"cpu","title":"Higher","uid":"r3"}],)"
           R"("title":"cpu"})"},
          {"alerting/rules/f2/a_b.json",
           R"({"folderUid":"f2","interval":300,"rules":[)"
           R"({"data":[],"folderUID":"f2","id":8,"orgID":1,"ruleGroup":"a/b","title":"Low","uid":"r2"}],)"
           R"("title":"a/b"})"},
          {"alerting/contact-points/ops__cp1.json",
           R"({"name":"ops","settings":{"token":"[REDACTED]"},"type":"slack","uid":"cp1"})"},
          {"alerting/policies.json", R"({"group_by":["alertname"],"receiver":"ops"})"},
          {"alerting/templates/tpl.json", R"({"name":"tpl","template":"x"})"},
          {"alerting/mute-timings/nights.json", R"({"name":"nights","time_intervals":[]})"},
      }));
  EXPECT_NE(
      manifest.find(
          R"({"alerting":{"contactPoints":[{"file":"alerting/contact-points/ops__cp1.json","name":"ops","uid":"cp1"}],)"
          R"("muteTimings":[{"file":"alerting/mute-timings/nights.json","name":"nights"}],)"
          R"("policies":"alerting/policies.json",)"
          R"("ruleGroups":[{"file":"alerting/rules/f1/cpu.json","folderUid":"f1","name":"cpu"},)"
          R"({"file":"alerting/rules/f2/a_b.json","folderUid":"f2","name":"a/b"}],)"
          R"("templates":[{"file":"alerting/templates/tpl.json","name":"tpl"}]},"dashboards":[])"),
      std::string::npos)
      << manifest;
}

TEST(AlertingBackup, AFailedReadWritesNothing) {
  std::map<std::string, Reply> routes = Routes();
  routes["GET /api/v1/provisioning/mute-timings"] =
      Reply::Json(500, R"({"message":"database is locked"})");
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, HandlerOf(routes));
  const std::string dir = testing_support::TempDir();
  const RunResult r = Backup(server, dir, R"(,"alerting":true)");
  EXPECT_EQ(r.log,
            "get alerting mute timings fail, err:<nil>, status:500 Internal Server Error, "
            "message:{\"message\":\"database is locked\"}\n"
            "backup manifest out/manifest.json not written, 1 failures; an earlier manifest stays "
            "as it was\n"
            "backup left 0 files in out that this backup did not write\n"
            "finished\n");
  EXPECT_EQ(Files(dir + "/out"), (std::map<std::string, std::string>{}));
}

TEST(AlertingBackup, WithoutTheMemberNoAlertingIsAskedFor) {
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, HandlerOf(Routes()));
  const std::string dir = testing_support::TempDir();
  const RunResult r = Backup(server, dir, "");
  EXPECT_EQ(r.status, 0);
  for (const RecordedRequest& req : server.requests()) {
    EXPECT_EQ(req.target.find("provisioning"), std::string::npos) << req.target;
  }
  EXPECT_EQ(testing_support::ReadFileOrEmpty(dir + "/out/manifest.json").find("alerting"),
            std::string::npos);
}

}  // namespace
