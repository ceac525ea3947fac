// Every organisation in one backup (export.organizations "all"): each in its
// own folder, asked for with its header; a token's run; and the restore that
// matches organisations by name, creating or skipping missing ones.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/organizations_backup.h"
#include "support/run_binary.h"

namespace {

using testing_support::FakeServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::RunBinary;
using testing_support::RunResult;

// Two organisations, each with one dashboard; what a request sees depends
// on its organisation header (none: the first).
Reply TwoOrganisations(const RecordedRequest& req) {
  // A request without the header falls into the first organisation, so only the exact value "2"
  // selects d2.
  const std::string org = req.header("X-Grafana-Org-Id");
  const std::string uid = org == "2" ? "d2" : "d1";
  const std::string route = req.method + " " + req.target;
  // The slash in "Team/B" cannot stand in a folder name, which makes the backup choose a directory
  // that differs from the organisation's name.
  if (route == "GET /api/orgs")
    return Reply::Json(200, R"([{"id":1,"name":"Main Org."},{"id":2,"name":"Team/B"}])");
  if (route == "GET /api/search")
    return Reply::Json(200,
                       R"([{"uid":")" + uid + R"(","title":"T)" + uid + R"(","type":"dash-db"}])");
  // The route is built from the uid that the header selected. Asking for d2 without header 2
  // therefore matches nothing here and ends in the 404 below, so a lost header makes the export
  // fail instead of passing unnoticed.
  if (route == "GET /api/dashboards/uid/" + uid)
    return Reply::Json(
        200, R"({"dashboard":{"uid":")" + uid + R"(","title":"T)" + uid + R"(","version":1}})");
  if (route == "GET /api/datasources") return Reply::Json(200, "[]");
  if (route == "GET /api/health") return Reply::Json(200, R"({"version":"11.3.0"})");
  return Reply::Json(404, R"({"message":"Not found"})");
}

TEST(Organizations, EachIsBackedUpIntoItsFolderWithItsHeader) {
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, TwoOrganisations);
  const std::string dir = testing_support::TempDir();
  const std::string cfg = testing_support::WriteConfig(
      dir, server.hostPort(),
      R"("export":{"layout":"tree","export_path":"out","organizations":"all"})");
  const RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
  EXPECT_EQ(r.status, 0) << r.log;
  // Searching for both log lines as one string also proves that the dashboard line directly
  // follows the line of its own organisation. "Main Org." keeps its space and dot in the path,
  // while "Team/B" becomes Team_B.
  EXPECT_NE(
      r.log.find("backup organization Main Org. (id 1) into out/Main Org.\n"
                 "backup dashboard Td1 content to out/Main Org./General/Td1__d1.json success\n"),
      std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find("backup organization Team/B (id 2) into out/Team_B\n"
                       "backup dashboard Td2 content to out/Team_B/General/Td2__d2.json success\n"),
            std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find("backup manifest out/manifest.json success, organizations: 2\n"),
            std::string::npos)
      << r.log;
  // The top manifest ties each directory to the organisation's id and unchanged name. The name
  // cannot be read back from the directory, since Team_B no longer shows the slash.
  const std::string manifest = testing_support::ReadFileOrEmpty(dir + "/out/manifest.json");
  EXPECT_NE(manifest.find(R"("organizations":[{"dir":"Main Org.","id":1,"name":"Main Org."},)"
                          R"({"dir":"Team_B","id":2,"name":"Team/B"}])"),
            std::string::npos)
      << manifest;
  EXPECT_NE(testing_support::ReadFileOrEmpty(dir + "/out/Team_B/manifest.json").find("\"d2\""),
            std::string::npos);
  // Maps each dashboard request to the organisation header it carried. Comparing the whole map
  // below also catches a dashboard that was never fetched or one that was not expected; for a
  // repeated target the last header wins.
  std::map<std::string, std::string> searchedIn;
  for (const RecordedRequest& req : server.requests()) {
    if (req.target.starts_with("/api/dashboards/uid/"))
      searchedIn[req.target] = req.header("X-Grafana-Org-Id");
  }
  EXPECT_EQ(searchedIn, (std::map<std::string, std::string>{{"/api/dashboards/uid/d1", "1"},
                                                            {"/api/dashboards/uid/d2", "2"}}));
}

TEST(Organizations, ATokenSaysWhyItBacksUpItsOwnAlone) {
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, TwoOrganisations);
  const std::string dir = testing_support::TempDir();
  // This config is written out by hand because it must carry a token and no user or password.
  const std::string cfg = testing_support::WriteFile(
      dir + "/config.json", R"({"grafana_addr":")" + server.hostPort() +
                                R"(","grafana_token":"tok","export":{"layout":"tree",)"
                                R"("export_path":"out","organizations":"all"}})");
  const RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
  EXPECT_EQ(r.status, 0) << r.log;
  // Position 0 means that the notice must be the very first thing in the log, ahead of any backup
  // line.
  EXPECT_EQ(r.log.find("backup of every organization needs the Basic credentials of a server "
                       "administrator; grafana_token acts in its own organization alone, which is "
                       "backed up\n"),
            0u)
      << r.log;
  // The token run must neither list the organisations nor name one in a header. The fake server
  // answers such requests as the first organisation, which is why d1 is the dashboard expected
  // below.
  for (const RecordedRequest& req : server.requests()) {
    EXPECT_NE(req.target, "/api/orgs");
    EXPECT_FALSE(req.hasHeader("X-Grafana-Org-Id")) << req.target;
  }
  // With a single organisation the manifest of its dashboards lies directly in out, with no
  // organisation folder between.
  EXPECT_NE(testing_support::ReadFileOrEmpty(dir + "/out/manifest.json").find("\"d1\""),
            std::string::npos);
}

TEST(Organizations, TheRestoreMatchesByNameAndCreatesOrSkipsTheMissing) {
  for (const bool create : {false, true}) {
    // Each pass gets a fresh server, so its recorded requests start empty. The existing
    // organisation has id 4 and a created one gets 9, so the headers expected below can be traced
    // to the list and to the creation reply. GET /api/datasources falls through to 404, and the
    // dashboards are expected to be sent all the same.
    FakeServer server(testing_support::FreeLoopbackAddress(0), 0, [](const RecordedRequest& req) {
      const std::string route = req.method + " " + req.target;
      if (route == "GET /api/orgs") return Reply::Json(200, R"([{"id":4,"name":"Main Org."}])");
      if (route == "POST /api/orgs")
        return Reply::Json(200, R"({"message":"Organization created","orgId":9})");
      if (route == "POST /api/dashboards/db") return Reply::Json(200, R"({"status":"success"})");
      return Reply::Json(404, R"({"message":"Not found"})");
    });
    const std::string backup = testing_support::MakeOrganizationsBackup();
    const std::string cfg = testing_support::WriteConfig(
        testing_support::TempDir(), server.hostPort(),
        R"("restore":{"path":")" + backup + R"(","create_organizations":)" +
            (create ? "true" : "false") + "}");
    const RunResult r = RunBinary({.args = {"-c", cfg, "-m", "restore"}});
    // Each request becomes "method target organisation body". An absent header and an empty body
    // leave only their separators, hence the two trailing spaces in "GET /api/orgs  " and the one
    // after the 4 in "GET /api/datasources 4 ".
    std::vector<std::string> sent;
    for (const RecordedRequest& req : server.requests()) {
      sent.push_back(req.method + " " + req.target + " " + req.header("X-Grafana-Org-Id") + " " +
                     req.body);
    }
    // Each organisation's restore reads its data sources first, for the
    // dashboards' references.
    std::vector<std::string> expected = {
        "GET /api/orgs  ", "GET /api/datasources 4 ",
        R"(POST /api/dashboards/db 4 {"dashboard":{"title":"x","uid":"uMain"},"folderUid":"","message":"restore from backup","overwrite":false})"};
    // Creation adds three requests: the POST that makes the organisation, sent without an
    // organisation header, then the data source read and the dashboard, both under the new id 9.
    if (create) {
      expected.push_back(R"(POST /api/orgs  {"name":"Other"})");
      expected.push_back("GET /api/datasources 9 ");
      expected.push_back(
          R"(POST /api/dashboards/db 9 {"dashboard":{"title":"x","uid":"uOther"},"folderUid":"","message":"restore from backup","overwrite":false})");
      EXPECT_NE(r.log.find("restore organization Other created, resp: "), std::string::npos)
          << r.log;
    } else {
      EXPECT_NE(r.log.find("restore organization Other skipped, the server has no organization "
                           "of that name and restore.create_organizations is off\n"),
                std::string::npos)
          << r.log;
    }
    // The full list is compared in order. With creation off, this also proves that nothing
    // belonging to "Other" was sent to the server under some other organisation.
    EXPECT_EQ(sent, expected) << create;
  }
}

}  // namespace
