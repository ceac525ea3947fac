// The restore module: a backup folder back onto a server, parents first,
// dashboards with their uids, permissions; conflicts on a second run; and
// manifests that are missing or are none.
#include <gtest/gtest.h>

#include <map>
#include <set>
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

// Folders and dashboards by uid, answered as Grafana 11 does: a taken folder
// uid 409, a known dashboard uid without overwrite 412.
struct FakeGrafana {
  std::set<std::string> folders;
  std::map<std::string, std::string> dashboards;  // uid -> body posted
  FakeServer::Handler handler() {
    return [this](const RecordedRequest& req) {
      const std::string route = req.method + " " + req.target;
      if (route == "POST /api/folders") {
        const std::string uid = req.body.substr(8, req.body.find('"', 8) - 8);  // {"uid":"...
        if (!folders.insert(uid).second) return Reply::Json(409, R"({"message":"a folder with the same UID already exists"})");
        return Reply::Json(200, R"({"uid":")" + uid + "\"}");
      }
      if (route == "POST /api/dashboards/db") {
        const std::size_t at = req.body.find(R"("uid":")") + 7;
        const std::string uid = req.body.substr(at, req.body.find('"', at) - at);
        if (dashboards.count(uid) && req.body.find(R"("overwrite":false)") != std::string::npos) {
          return Reply::Json(412, R"({"message":"The dashboard has been changed by someone else","status":"version-mismatch"})");
        }
        dashboards[uid] = req.body;
        return Reply::Json(200, R"({"status":"success","uid":")" + uid + "\"}");
      }
      if (req.method == "POST" && req.target.ends_with("/permissions")) {
        return Reply::Json(200, R"({"message":"Folder permissions updated"})");
      }
      return Reply::Json(404, R"({"message":"Not found"})");
    };
  }
};

const char* const kManifest =
    R"({"format":"dashferry-backup/1","time":"2026-01-01T00:00:00Z","serverVersion":"11.3.0",)"
    R"("folders":[{"uid":"a-child","title":"Child","parentUid":"z-parent","permissions":[]},)"
    R"({"uid":"z-parent","title":"Parent","parentUid":"","permissions":[{"permission":1,"role":"Viewer"},{"permission":4,"userId":3}]}],)"
    R"("dashboards":[{"uid":"d1","title":"One","folderUid":"a-child","version":9,"file":"Parent/Child/One__d1.json"},)"
    R"({"uid":"d2","title":"Gone","folderUid":"","version":1,"file":"General/Gone__d2.json"},)"
    R"({"uid":"d3","title":"Escape","folderUid":"","version":1,"file":"../escape.json"},)"
    R"({"uid":"d4","title":"Root","folderUid":"","version":2,"file":"General/Root__d4.json"}],"datasources":[]})";

std::string MakeBackup() {
  const std::string dir = testing_support::TempDir() + "/backup";
  testing_support::WriteFile(dir + "/manifest.json", kManifest);
  testing_support::WriteFile(dir + "/Parent/Child/One__d1.json",
                             R"({"id":5,"version":9,"uid":"stale","title":"One","panels":[{"x":1}]})");
  testing_support::WriteFile(dir + "/General/Root__d4.json", R"({"title":"Root","links":[{"url":"/d/d1"}]})");
  testing_support::WriteFile(dir + "/../escape.json", R"({"title":"Escape"})");
  return dir;
}

RunResult Restore(const FakeServer& server, const std::string& backup, bool overwrite, const std::string& modules = "restore") {
  const std::string cfg = testing_support::WriteConfig(
      testing_support::TempDir(), server.hostPort(),
      R"("restore":{"path":")" + backup + R"(","overwrite":)" + (overwrite ? "true" : "false") +
          R"(,"permissions":true})");
  std::vector<std::string> args = {"-c", cfg};
  if (!modules.empty()) args.insert(args.end(), {"-m", modules});
  return RunBinary({.args = args});
}

std::vector<std::string> Requests(const FakeServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target + " " + r.body);
  return out;
}

TEST(Restore, RebuildsFoldersDashboardsAndPermissions) {
  FakeGrafana fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string backup = MakeBackup();
  const RunResult r = Restore(server, backup, false, "restore");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.log,
            "restore folder Parent success, resp: {\"uid\":\"z-parent\"}\n"
            "restore folder Child success, resp: {\"uid\":\"a-child\"}\n"
            "restore dashboard One success, file:Parent/Child/One__d1.json, resp: {\"status\":\"success\",\"uid\":\"d1\"}\n"
            "restore dashboard Gone file General/Gone__d2.json error, err:open " + backup +
                "/General/Gone__d2.json: No such file or directory\n"
            "restore dashboard Escape file ../escape.json error, err:the path is not inside the backup folder\n"
            "restore dashboard Root success, file:General/Root__d4.json, resp: {\"status\":\"success\",\"uid\":\"d4\"}\n"
            "restore permissions Parent success, resp: {\"message\":\"Folder permissions updated\"}\n"
            "restore permissions Child success, resp: {\"message\":\"Folder permissions updated\"}\n"
            "restore from " + backup + " finished, folders: 2 created, 0 existing, 0 failed; dashboards: 2 restored, "
            "2 failed; permissions: 2 restored, 0 skipped, 0 failed\n"
            "finished\n");
  EXPECT_EQ(Requests(server),
            (std::vector<std::string>{
                R"(POST /api/folders {"uid":"z-parent","title":"Parent"})",
                R"(POST /api/folders {"uid":"a-child","title":"Child","parentUid":"z-parent"})",
                R"(POST /api/dashboards/db {"dashboard":{"panels":[{"x":1}],"title":"One","uid":"d1"},"folderUid":"a-child","message":"restore from backup","overwrite":false})",
                R"(POST /api/dashboards/db {"dashboard":{"links":[{"url":"/d/d1"}],"title":"Root","uid":"d4"},"folderUid":"","message":"restore from backup","overwrite":false})",
                R"(POST /api/folders/z-parent/permissions {"items":[{"permission":1,"role":"Viewer"},{"permission":4,"userId":3}]})",
                R"(POST /api/folders/a-child/permissions {"items":[]})",
            }));
}

TEST(Restore, ASecondRunWithoutOverwriteReportsEveryConflictAndChangesNothing) {
  FakeGrafana fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string backup = MakeBackup();
  ASSERT_EQ(Restore(server, backup, false).status, 0);
  const std::map<std::string, std::string> before = fake.dashboards;
  const std::size_t firstRequests = server.requests().size();

  const RunResult r = Restore(server, backup, false);
  const std::string conflict =
      "status:412 Precondition Failed, message:{\"message\":\"The dashboard has been changed by someone "
      "else\",\"status\":\"version-mismatch\"}\n";
  EXPECT_EQ(r.log,
            "restore folder Parent exists, used as it is, status:409 Conflict, message:{\"message\":\"a folder with "
            "the same UID already exists\"}\n"
            "restore folder Child exists, used as it is, status:409 Conflict, message:{\"message\":\"a folder with "
            "the same UID already exists\"}\n"
            "restore dashboard One failed, file:Parent/Child/One__d1.json, err:<nil>, " + conflict +
            "restore dashboard Gone file General/Gone__d2.json error, err:open " + backup +
                "/General/Gone__d2.json: No such file or directory\n"
            "restore dashboard Escape file ../escape.json error, err:the path is not inside the backup folder\n"
            "restore dashboard Root failed, file:General/Root__d4.json, err:<nil>, " + conflict +
            "restore permissions Parent skipped, the folder existed and overwrite is off\n"
            "restore permissions Child skipped, the folder existed and overwrite is off\n"
            "restore from " + backup + " finished, folders: 0 created, 2 existing, 0 failed; dashboards: 0 restored, "
            "4 failed; permissions: 0 restored, 2 skipped, 0 failed\n"
            "finished\n");
  EXPECT_EQ(fake.dashboards, before);
  EXPECT_EQ(server.requests().size() - firstRequests, 4u);  // two folders, two dashboards, no permissions

  // With overwrite the dashboards are replaced and the permissions posted.
  const RunResult over = Restore(server, backup, true);
  EXPECT_NE(over.log.find("dashboards: 2 restored, 2 failed; permissions: 2 restored, 0 skipped, 0 failed\n"),
            std::string::npos)
      << over.log;
}

TEST(Restore, AManifestThatIsMissingOrIsNoneSendsNothing) {
  struct Case {
    const char* manifest;  // nullptr: no file
    std::string wantLine;
  } cases[] = {
      {nullptr, "restore manifest <dir>/manifest.json read fail, err:open <dir>/manifest.json: No such file or directory\n"},
      {"{", "restore manifest <dir>/manifest.json is not a backup manifest, err:unexpected end of JSON input\n"},
      {R"({"folders":[],"dashboards":[]})",
       "restore manifest <dir>/manifest.json is not a backup manifest, err:no \"format\":\"dashferry-backup/1\" member\n"},
      {R"({"format":"dashferry-backup/1","dashboards":{}})",
       "restore manifest <dir>/manifest.json is not a backup manifest, err:json: cannot unmarshal object into "
       "dashboards of type list\n"},
  };
  for (const Case& c : cases) {
    FakeGrafana fake;
    FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
    const std::string dir = testing_support::TempDir() + "/b";
    if (c.manifest != nullptr) testing_support::WriteFile(dir + "/manifest.json", c.manifest);
    const RunResult r = Restore(server, dir, true);
    std::string want = c.wantLine;
    for (std::size_t at; (at = want.find("<dir>")) != std::string::npos;) want.replace(at, 5, dir);
    EXPECT_EQ(r.log, want + "finished\n") << (c.manifest ? c.manifest : "(none)");
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST(Restore, RunsOnlyWhenItsKeyIsSelected) {
  FakeGrafana fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const RunResult r = Restore(server, MakeBackup(), true, "dashboard,apiKeys");
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(r.log, "finished\n");
}

}  // namespace
