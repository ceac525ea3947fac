// What exists already on a re-run is not a failure, and a selection the
// server does not have is one: the failure status and the summaries say
// so, while every line stays as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"

namespace testing_support {
namespace {

TEST(HonestCounts, WhatExistsAlreadyIsNoFailure) {
  const struct {
    std::string what;
    std::string members;
    std::string route;
    Reply reply;
    int status;  // with failure_exit_status 3
  } cases[] = {
      {"folder uid taken (409)", R"("folders":[{"uid":"f","title":"F"}])", "POST /api/folders",
       Reply::Json(409, R"({"message":"a folder with the same UID already exists"})"), 0},
      {"folder uid taken (412, 9.x)", R"("folders":[{"uid":"f","title":"F"}])", "POST /api/folders",
       Reply::Json(
           412,
           R"({"message":"The folder has been changed by someone else","status":"version-mismatch"})"),
       0},
      {"folder uid taken (400, 8.0)", R"("folders":[{"uid":"f","title":"F"}])", "POST /api/folders",
       Reply::Json(400, R"({"message":"A folder/dashboard with the same uid already exists"})"), 0},
      {"another folder has the title", R"("folders":[{"uid":"f","title":"F"}])",
       "POST /api/folders",
       Reply::Json(
           409,
           R"({"message":"a folder with the same name already exists in the current location"})"),
       3},
      {"folder refused", R"("folders":[{"uid":"f","title":"F"}])", "POST /api/folders",
       Reply::Json(400, R"({"message":"bad request data"})"), 3},
      {"data source name taken", R"("datasource":[{"name":"p"}])", "POST /api/datasources",
       Reply::Json(409, R"({"message":"data source with the same name already exists"})"), 0},
      {"API key name taken", R"("apiKeys":[{"name":"k","role":"Viewer"}])", "POST /api/auth/keys",
       Reply::Json(409, R"({"message":"API Key Organization ID And Name Must Be Unique"})"), 0},
      {"API key refused", R"("apiKeys":[{"name":"k","role":"Viewer"}])", "POST /api/auth/keys",
       Reply::Json(400, R"({"message":"invalid role"})"), 3},
  };
  for (const auto& c : cases) {
    Router routes;
    routes.on("POST", "/api/folders/f/permissions",
              Reply::Json(200, R"({"message":"Folder permissions updated"})"));
    const std::size_t space = c.route.find(' ');
    routes.on(c.route.substr(0, space), c.route.substr(space + 1), c.reply);
    FakeServer grafana(FreeLoopbackAddress(0), 0, routes.handler());
    const std::string config =
        WriteFile(TempDir() + "/c.json",
                  ImportConfig(grafana.hostPort(),
                               R"(,"failure_exit_status":3,"chronograf":false,)" + c.members));
    const RunResult r = RunInTerminal({.args = {"-c", config}});
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    // The failure line is written as always.
    EXPECT_NE(r.out.find(" failed, params: "), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(r.out.find(", 1 existing") != std::string::npos, c.status == 0) << c.what << "\n"
                                                                              << r.out;
  }
}

TEST(HonestCounts, ASelectedUidTheServerDoesNotHaveFailsTheExportWithoutALine) {
  Router routes;
  routes
      .on("GET", "/api/search",
          Reply::Json(200, R"([{"id":1,"uid":"a","title":"A","type":"dash-db","folderUid":"ops"},)"
                           R"({"id":2,"uid":"ops","title":"Ops","type":"dash-folder"}])"))
      .on("GET", "/api/dashboards/uid/a",
          Reply::Json(200, R"({"dashboard":{"uid":"a","title":"A"}})"));
  FakeServer grafana(FreeLoopbackAddress(0), 0, routes.handler());
  const struct {
    std::string selection;
    int status;
  } cases[] = {
      {R"("folder_uid":["ops"])", 0},
      {R"("folder_uid":["ops","opps"])", 3},
      {R"("dashboard_uid":["a","b"])", 3},
      {R"("dashboard_uid":["a"])", 0},
  };
  for (const auto& c : cases) {
    const std::string dir = TempDir();
    const std::string config = WriteFile(
        dir + "/c.json",
        ImportConfig(grafana.hostPort(), R"(,"failure_exit_status":3,"export":{"export_path":")" +
                                             dir + R"(/out",)" + c.selection + "}"));
    const RunResult r = RunBinary({.args = {"-c", config, "-a", "export"}});
    EXPECT_EQ(r.status, c.status) << c.selection << "\n" << r.log;
    const std::vector<std::string> lines = Lines(r.log);
    ASSERT_EQ(lines.size(), 2u) << r.log;  // the dashboard's line and "finished"
    EXPECT_TRUE(lines[0].starts_with("export dashboard A")) << lines[0];
    const RunResult terminal = RunInTerminal({.args = {"-c", config, "-a", "export"}});
    EXPECT_EQ(terminal.out.find("found ") != std::string::npos, c.status != 0) << terminal.out;
  }
}

}  // namespace
}  // namespace testing_support

namespace testing_support {
namespace {

// A rerun of a restore without overwrite finds its folder and dashboard on
// the server: no failure. Another dashboard holding the title is one.
TEST(HonestCounts, ARestoreRerunFindsWhatItRestoredBefore) {
  const std::string dir = TempDir();
  WriteFile(
      dir + "/backup/manifest.json",
      R"({"format":"dashferry-backup/1","folders":[{"uid":"ops","title":"Ops"}],)"
      R"("dashboards":[{"uid":"cpu","title":"CPU","folderUid":"ops","file":"Ops/CPU__cpu.json"}]})");
  WriteFile(dir + "/backup/Ops/CPU__cpu.json", R"({"title":"CPU","uid":"cpu"})");
  const struct {
    std::string dashboardAnswer;
    int status;
  } cases[] = {
      {R"({"message":"The dashboard has been changed by someone else","status":"version-mismatch"})",
       0},
      {R"({"message":"A dashboard with the same uid already exists"})", 0},
      {R"({"message":"A dashboard with the same name in the folder already exists","status":"name-exists"})",
       3},
  };
  for (const auto& c : cases) {
    Router routes;
    routes
        .on("POST", "/api/folders",
            Reply::Json(409, R"({"message":"a folder with the same UID already exists"})"))
        .on("GET", "/api/folders/ops", Reply::Json(200, R"({"uid":"ops","title":"Ops"})"))
        .on("GET", "/api/datasources", Reply::Json(200, "[]"))
        .on("POST", "/api/dashboards/db", Reply::Json(412, c.dashboardAnswer));
    FakeServer grafana(FreeLoopbackAddress(0), 0, routes.handler());
    const std::string config = WriteFile(
        dir + "/c.json",
        ImportConfig(grafana.hostPort(),
                     R"(,"failure_exit_status":3,"restore":{"path":")" + dir + R"(/backup"})"));
    const RunResult r = RunInTerminal({.args = {"-c", config, "-m", "restore"}});
    EXPECT_EQ(r.status, c.status) << c.dashboardAnswer << "\n" << r.out;
    EXPECT_NE(r.out.find("restored 0 of 1 folders, 1 existing"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace testing_support
