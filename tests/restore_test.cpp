// The restore module: a backup folder back onto a server, parents first,
// dashboards with their uids, permissions; conflicts on a second run; and
// manifests that are missing or are none.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"

namespace {

using testing_support::FakeServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::RunBinary;
using testing_support::RunResult;

// The text of member `name` of a flat JSON object whose texts hold no
// escapes; empty when absent.
std::string Member(const std::string& body, const std::string& name) {
  // The quote in front of the name keeps "uid" from matching inside a longer name such as
  // "parentUid".
  const std::size_t at = body.find("\"" + name + "\":\"");
  if (at == std::string::npos) return {};
  // Skips the name and the four characters around it, two quotes, a colon and the opening quote:
  // for "uid" that is 3 + 4 = 7.
  const std::size_t start = at + name.size() + 4;
  return body.substr(start, body.find('"', start) - start);
}

struct Folder {
  std::string title;
  // Empty for a folder at the top level.
  std::string parentUid;
  bool operator==(const Folder&) const = default;
};

// Folders and dashboards by uid, answered as Grafana does: a taken folder
// uid 409, a title that another folder holds 409 too (before Grafana 11), a
// known dashboard uid without overwrite 412; a folder is read by its uid.
struct FakeGrafana {
  std::map<std::string, Folder> folders;          // uid -> folder
  std::map<std::string, std::string> dashboards;  // uid -> body posted
  // The handler holds a pointer to this object and changes its maps, so the object must outlive
  // the server; the tests declare it first. What one run creates is still there for the next run
  // against the same server, which the tests of repeated and resumed restores depend on.
  FakeServer::Handler handler() {
    return [this](const RecordedRequest& req) {
      const std::string route = req.method + " " + req.target;
      if (route == "GET /api/datasources") return Reply::Json(200, "[]");
      // The user of the recorded login has the same id here.
      if (route == "GET /api/org/users/lookup?query=carol")
        return Reply::Json(200, R"([{"userId":3,"login":"carol"}])");
      if (route == "POST /api/folders") {
        const std::string uid = Member(req.body, "uid");
        // The uid is checked before the title, so a folder posted a second time gets the message
        // about its uid, although its title is taken as well.
        if (folders.count(uid))
          return Reply::Json(409, R"({"message":"a folder with the same UID already exists"})");
        const Folder folder{Member(req.body, "title"), Member(req.body, "parentUid")};
        for (const auto& [other, taken] : folders) {
          // Titles collide under the same parent only; the same title under another parent is
          // accepted.
          if (taken.title == folder.title && taken.parentUid == folder.parentUid) {
            return Reply::Json(
                409,
                R"({"message":"a folder or dashboard in the general folder with the same name already exists"})");
          }
        }
        folders[uid] = folder;
        return Reply::Json(200, R"({"uid":")" + uid + "\"}");
      }
      if (req.method == "GET" && req.target.starts_with("/api/folders/")) {
        // 13 is the length of "/api/folders/", so what follows is the uid.
        const auto it = folders.find(req.target.substr(13));
        if (it == folders.end()) return Reply::Json(404, R"({"message":"folder not found"})");
        // A folder at the top level is answered without a parentUid member, so the program has to
        // treat a missing parent like the empty one in the manifest.
        const std::string parent =
            it->second.parentUid.empty() ? "" : R"(,"parentUid":")" + it->second.parentUid + "\"";
        return Reply::Json(200, R"({"id":1,"uid":")" + it->first + R"(","title":")" +
                                    it->second.title + "\"" + parent + "}");
      }
      if (route == "POST /api/dashboards/db") {
        // Takes the first "uid" member in the body, 7 being the length of the searched text.
        // "folderUid" does not match because of the quote before uid, and the dashboards of the
        // test backup have no other member of that name.
        const std::size_t at = req.body.find(R"("uid":")") + 7;
        const std::string uid = req.body.substr(at, req.body.find('"', at) - at);
        // Refuses without storing, so the earlier body stays as it was. With overwrite, or for a
        // new uid, the body is stored below.
        if (dashboards.count(uid) && req.body.find(R"("overwrite":false)") != std::string::npos) {
          return Reply::Json(
              412,
              R"({"message":"The dashboard has been changed by someone else","status":"version-mismatch"})");
        }
        dashboards[uid] = req.body;
        return Reply::Json(200, R"({"status":"success","uid":")" + uid + "\"}");
      }
      // Accepts the post for any folder, even one that does not exist here, and stores nothing.
      // Tests of permissions therefore look at the recorded requests.
      if (req.method == "POST" && req.target.ends_with("/permissions")) {
        return Reply::Json(200, R"({"message":"Folder permissions updated"})");
      }
      return Reply::Json(404, R"({"message":"Not found"})");
    };
  }
};

// The child is listed before its parent, so restoring in list order would create it under a folder
// that does not exist yet. Of the four dashboards, d2 names a file that MakeBackup does not write
// and d3 a path that leads out of the backup folder. That is why complete runs on this backup
// count 2 dashboards restored and 2 failed.
const char* const kManifest =
    R"({"format":"dashferry-backup/1","time":"2026-01-01T00:00:00Z","serverVersion":"11.3.0",)"
    R"("folders":[{"uid":"a-child","title":"Child","parentUid":"z-parent","permissions":[]},)"
    R"({"uid":"z-parent","title":"Parent","parentUid":"","permissions":[{"permission":1,"role":"Viewer"},{"permission":4,"userId":3,"userLogin":"carol"}]}],)"
    R"("dashboards":[{"uid":"d1","title":"One","folderUid":"a-child","version":9,"file":"Parent/Child/One__d1.json"},)"
    R"({"uid":"d2","title":"Gone","folderUid":"","version":1,"file":"General/Gone__d2.json"},)"
    R"({"uid":"d3","title":"Escape","folderUid":"","version":1,"file":"../escape.json"},)"
    R"({"uid":"d4","title":"Root","folderUid":"","version":2,"file":"General/Root__d4.json"}],"datasources":[]})";

// Builds the folder that kManifest describes, without the file of d2. It lies one level below the
// temporary directory, so that "../escape.json" still ends up inside that directory.
std::string MakeBackup() {
  const std::string dir = testing_support::TempDir() + "/backup";
  testing_support::WriteFile(dir + "/manifest.json", kManifest);
  // The id, the version and the uid "stale" must not reach the server: the uid to restore under is
  // the manifest's d1.
  testing_support::WriteFile(
      dir + "/Parent/Child/One__d1.json",
      R"({"id":5,"version":9,"uid":"stale","title":"One","panels":[{"x":1}]})");
  testing_support::WriteFile(dir + "/General/Root__d4.json",
                             R"({"title":"Root","links":[{"url":"/d/d1"}]})");
  // This file really exists, so the error for d3 has to come from the check of the path and not
  // from a failed open.
  testing_support::WriteFile(dir + "/../escape.json", R"({"title":"Escape"})");
  return dir;
}

// Permissions are always switched on here, and overwrite is written out in both cases instead of
// being left to the default. An empty module list leaves out -m altogether.
RunResult Restore(const FakeServer& server, const std::string& backup, bool overwrite,
                  const std::string& modules = "restore") {
  const std::string cfg =
      testing_support::WriteConfig(testing_support::TempDir(), server.hostPort(),
                                   R"("restore":{"path":")" + backup + R"(","overwrite":)" +
                                       (overwrite ? "true" : "false") + R"(,"permissions":true})");
  std::vector<std::string> args = {"-c", cfg};
  if (!modules.empty()) args.insert(args.end(), {"-m", modules});
  return RunBinary({.args = args});
}

// The space before the body is written even when the body is empty, so a GET is compared with a
// trailing space, as in "GET /api/datasources ".
std::vector<std::string> Requests(const FakeServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target + " " + r.body);
  return out;
}

// A full run against an empty server. The two dashboards that cannot be read do not stop the rest:
// the one after them is still restored, and the permissions still follow.
TEST(Restore, RebuildsFoldersDashboardsAndPermissions) {
  FakeGrafana fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string backup = MakeBackup();
  const RunResult r = Restore(server, backup, false, "restore");
  // The two failures leave the status at 0, as this configuration sets no exit status for
  // failures.
  EXPECT_EQ(r.status, 0);
  // The order of the log is part of the check: parents before children, then the dashboards as the
  // manifest lists them, then the permissions, then the counts.
  EXPECT_EQ(
      r.log,
      "restore folder Parent success, resp: {\"uid\":\"z-parent\"}\n"
      "restore folder Child success, resp: {\"uid\":\"a-child\"}\n"
      "restore dashboard One success, file:Parent/Child/One__d1.json, resp: {\"status\":\"success\",\"uid\":\"d1\"}\n"
      "restore dashboard Gone file General/Gone__d2.json error, err:open " +
          backup +
          "/General/Gone__d2.json: No such file or directory\n"
          "restore dashboard Escape file ../escape.json error, err:the path is not inside the backup folder\n"
          "restore dashboard Root success, file:General/Root__d4.json, resp: {\"status\":\"success\",\"uid\":\"d4\"}\n"
          "restore permissions Parent success, resp: {\"message\":\"Folder permissions updated\"}\n"
          "restore permissions Child success, resp: {\"message\":\"Folder permissions updated\"}\n"
          "restore from " +
          backup +
          " finished, folders: 2 created, 0 existing, 0 failed; dashboards: 2 restored, "
          "2 failed; permissions: 2 restored, 0 skipped, 0 failed\n"
          "finished\n");
  // The posted dashboards have lost id and version and carry the manifest's uid. The child goes
  // out with its parent's uid, which the server knows by then. An empty permission list is posted
  // as well, as "items":[], and counts as restored. The login is looked up before the first post
  // that needs its id.
  EXPECT_EQ(
      Requests(server),
      (std::vector<std::string>{
          "GET /api/datasources ",
          R"(POST /api/folders {"uid":"z-parent","title":"Parent"})",
          R"(POST /api/folders {"uid":"a-child","title":"Child","parentUid":"z-parent"})",
          R"(POST /api/dashboards/db {"dashboard":{"panels":[{"x":1}],"title":"One","uid":"d1"},"folderUid":"a-child","message":"restore from backup","overwrite":false})",
          R"(POST /api/dashboards/db {"dashboard":{"links":[{"url":"/d/d1"}],"title":"Root","uid":"d4"},"folderUid":"","message":"restore from backup","overwrite":false})",
          "GET /api/org/users/lookup?query=carol ",
          R"(POST /api/folders/z-parent/permissions {"items":[{"permission":1,"role":"Viewer"},{"permission":4,"userId":3}]})",
          R"(POST /api/folders/a-child/permissions {"items":[]})",
      }));
}

TEST(Restore, ASecondRunWithoutOverwriteReportsEveryConflictAndChangesNothing) {
  FakeGrafana fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string backup = MakeBackup();
  // Fills the fake server. The next run meets the folders and dashboards that this one made.
  ASSERT_EQ(Restore(server, backup, false).status, 0);
  // A copy of the stored bodies, since the map itself would change along with any dashboard that
  // is written again.
  const std::map<std::string, std::string> before = fake.dashboards;
  const std::size_t firstRequests = server.requests().size();

  const RunResult r = Restore(server, backup, false);
  const std::string conflict =
      "status:412 Precondition Failed, message:{\"message\":\"The dashboard has been changed by someone "
      "else\",\"status\":\"version-mismatch\"}\n";
  // A folder that exists is no failure and gets its permissions again, whereas an existing
  // dashboard counts as failed. Two conflicts and the two unreadable files make the 4 failures.
  EXPECT_EQ(
      r.log,
      "restore folder Parent exists, used as it is, status:409 Conflict, message:{\"message\":\"a folder with "
      "the same UID already exists\"}\n"
      "restore folder Child exists, used as it is, status:409 Conflict, message:{\"message\":\"a folder with "
      "the same UID already exists\"}\n"
      "restore dashboard One failed, file:Parent/Child/One__d1.json, err:<nil>, " +
          conflict + "restore dashboard Gone file General/Gone__d2.json error, err:open " + backup +
          "/General/Gone__d2.json: No such file or directory\n"
          "restore dashboard Escape file ../escape.json error, err:the path is not inside the backup folder\n"
          "restore dashboard Root failed, file:General/Root__d4.json, err:<nil>, " +
          conflict +
          // The folders are the backup's own: the same permissions again.
          "restore permissions Parent success, resp: {\"message\":\"Folder permissions updated\"}\n"
          "restore permissions Child success, resp: {\"message\":\"Folder permissions updated\"}\n"
          "restore from " +
          backup +
          " finished, folders: 0 created, 2 existing, 0 failed; dashboards: 0 restored, "
          "4 failed; permissions: 2 restored, 0 skipped, 0 failed\n"
          "finished\n");
  EXPECT_EQ(fake.dashboards, before);
  // The data source list, two folders, each looked up, two dashboards, the
  // recorded login, two permission lists.
  EXPECT_EQ(server.requests().size() - firstRequests, 10u);

  // With overwrite the dashboards are replaced and the permissions posted.
  const RunResult over = Restore(server, backup, true);
  EXPECT_NE(over.log.find(
                "dashboards: 2 restored, 2 failed; permissions: 2 restored, 0 skipped, 0 failed\n"),
            std::string::npos)
      << over.log;
}

// A folder the server holds before the restore, under the backup's uid or
// with its title: only one that is the backup's own (uid, title and parent
// as recorded) gets the recorded permissions without overwrite; a folder
// that could not be created is a failure, whatever the status said.
TEST(Restore, AFolderFoundOnTheServerIsUsedOnlyWhenItIsTheBackupsOwn) {
  // The exact post to look for. Its presence shows whether the recorded permissions reached
  // z-parent, whatever the log says.
  const std::string parentPermissions =
      R"(POST /api/folders/z-parent/permissions {"items":[{"permission":1,"role":"Viewer"},{"permission":4,"userId":3}]})";
  struct Case {
    const char* name;
    // The server's folders at the start, by uid. They decide the case: only an entry with the uid
    // z-parent, the title "Parent" and no parent equals the recorded folder in all three respects.
    std::map<std::string, Folder> before;
    std::vector<std::string> wantLines;  // each a line of the log
    // Permissions that are held back are counted as failed, not as skipped, although the line in
    // the log says "skipped".
    std::string wantCounts;              // the closing line from "folders:"
    // True in the last case too. There z-parent could not be created because another uid holds its
    // title, yet its permissions are still posted, and the fake server accepts them without
    // knowing the folder. The child is created for the same reason.
    bool parentPermissionsPosted;
  } cases[] = {
      {"left by an earlier run of this backup",
       {{"z-parent", {"Parent", ""}}},
       {"restore folder Parent exists, used as it is, status:409 Conflict, message:{\"message\":\"a folder with the "
        "same UID already exists\"}",
        "restore permissions Parent success, resp: {\"message\":\"Folder permissions updated\"}"},
       "folders: 1 created, 1 existing, 0 failed; dashboards: 2 restored, 2 failed; permissions: 2 restored, 0 "
       "skipped, 0 failed",
       true},
      {"the uid with another title",
       {{"z-parent", {"Renamed", ""}}},
       {"restore folder Parent exists, used as it is, status:409 Conflict, message:{\"message\":\"a folder with the "
        "same UID already exists\"}",
        "restore permissions Parent skipped, the folder existed and overwrite is off"},
       "folders: 1 created, 1 existing, 0 failed; dashboards: 2 restored, 2 failed; permissions: 1 restored, 0 "
       "skipped, 1 failed",
       false},
      {"the uid under another parent",
       {{"z-parent", {"Parent", "elsewhere"}}},
       {"restore permissions Parent skipped, the folder existed and overwrite is off"},
       "folders: 1 created, 1 existing, 0 failed; dashboards: 2 restored, 2 failed; permissions: 1 restored, 0 "
       "skipped, 1 failed",
       false},
      {"the title held by another folder (409 before Grafana 11)",
       {{"other", {"Parent", ""}}},
       {R"(restore folder Parent failed, params: {"uid":"z-parent","title":"Parent"}, err:<nil>, status:409 Conflict, )"
        R"(message:{"message":"a folder or dashboard in the general folder with the same name already exists"})"},
       "folders: 1 created, 0 existing, 1 failed; dashboards: 2 restored, 2 failed; permissions: 2 restored, 0 "
       "skipped, 0 failed",
       true},
  };
  for (const Case& c : cases) {
    FakeGrafana fake;
    // Has to be in place before the run, which makes its decisions from the answers to its first
    // folder requests.
    fake.folders = c.before;
    FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
    const std::string backup = MakeBackup();
    const RunResult r = Restore(server, backup, false);
    const std::vector<std::string> lines = testing_support::Lines(r.log);
    for (const std::string& want : c.wantLines) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end())
          << c.name << ": " << want << "\n"
          << r.log;
    }
    // The counts are searched together with the start of the line and its line break, so that
    // nothing may stand after them.
    EXPECT_NE(r.log.find("restore from " + backup + " finished, " + c.wantCounts + "\n"),
              std::string::npos)
        << c.name << "\n"
        << r.log;
    const std::vector<std::string> sent = Requests(server);
    // Both directions matter: the post must be there in the first and last case, and must be
    // absent in the other two.
    EXPECT_EQ(std::find(sent.begin(), sent.end(), parentPermissions) != sent.end(),
              c.parentPermissionsPosted)
        << c.name;
  }
}

// A restore stopped after its folders were made is run again without
// overwrite: the folders it made are found and get their permissions.
TEST(Restore, AnInterruptedRestoreIsResumedWithThePermissions) {
  FakeGrafana fake;
  // Starts at 0 and receives the id of the running program through onStart, for the signal that
  // the handler sends.
  std::atomic<int> pid{0};
  const FakeServer::Handler answer = fake.handler();
  std::atomic<bool> interrupt{true};
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, [&](const RecordedRequest& req) {
    // The exchange makes this happen once. It stands second, so requests for other paths do not
    // use it up: both folders are created normally, and the first dashboard request triggers the
    // signal. This request does not reach the fake's own handler, so no dashboard is stored.
    if (req.target == "/api/dashboards/db" && interrupt.exchange(false)) {
      ::kill(pid.load(), SIGINT);
      Reply slow = Reply::Json(500, "{}");
      // Holds the answer back for a minute, so that the signal ends the run and not the 500.
      slow.delayMs = 60000;
      return slow;
    }
    return answer(req);
  });
  const std::string backup = MakeBackup();
  const std::string cfg = testing_support::WriteConfig(
      testing_support::TempDir(), server.hostPort(),
      R"("restore":{"path":")" + backup + R"(","overwrite":false,"permissions":true})");
  const RunResult first =
      RunBinary({.args = {"-c", cfg, "-m", "restore"}, .onStart = [&](int p) { pid = p; }});
  // 128 plus the signal number, 130 for SIGINT, is the usual shell status of a program ended by a
  // signal.
  ASSERT_EQ(first.status, 128 + SIGINT) << first.log;
  // The run has to stop after the folders and before the permissions; otherwise the second run
  // would have nothing to make up for.
  ASSERT_EQ(fake.folders.size(), 2u);

  // The same configuration, with overwrite still off. Both folders exist with the recorded uid,
  // title and parent, so they count as the backup's own. The dashboards meet no conflict, because
  // the first run stored none.
  const RunResult again = RunBinary({.args = {"-c", cfg, "-m", "restore"}});
  EXPECT_NE(
      again.log.find(
          "restore permissions Parent success, resp: {\"message\":\"Folder permissions updated\"}\n"
          "restore permissions Child success, resp: {\"message\":\"Folder permissions updated\"}\n"
          "restore from " +
          backup +
          " finished, folders: 0 created, 2 existing, 0 failed; "
          "dashboards: 2 restored, 2 failed; permissions: 2 restored, 0 skipped, 0 failed\n"),
      std::string::npos)
      << again.log;
}

// The manifest is checked as a whole before the first request, so an error in its last entry
// leaves the server as untouched as a missing file does. Repeated uids are reported together for
// each kind, and identical entries count as repeated too. A uid with a line break is shown in
// escaped form, which keeps the message on one line.
TEST(Restore, AManifestThatIsMissingOrIsNoneSendsNothing) {
  struct Case {
    const char* manifest;  // nullptr: no file
    // "<dir>" stands for the backup folder, whose path is known only once the case runs.
    std::string wantLine;
  } cases[] = {
      {nullptr,
       "restore manifest <dir>/manifest.json read fail, err:open <dir>/manifest.json: No such file or directory\n"},
      {"{",
       "restore manifest <dir>/manifest.json is not a backup manifest, err:unexpected end of JSON input\n"},
      {R"({"folders":[],"dashboards":[]})",
       "restore manifest <dir>/manifest.json is not a backup manifest, err:no \"format\":\"dashferry-backup/1\" member\n"},
      {R"({"format":"dashferry-backup/1","dashboards":{}})",
       "restore manifest <dir>/manifest.json is not a backup manifest, err:json: cannot unmarshal object into "
       "dashboards of type list\n"},
      // Two entries of one uid: the second would replace the first.
      {R"({"format":"dashferry-backup/1","folders":[{"uid":"f","title":"A"},{"uid":"g","title":"B"},{"uid":"f","title":"C"}],)"
       R"("dashboards":[{"uid":"d1","title":"One","file":"a.json"},{"uid":"d\n2","title":"Two","file":"b.json"},)"
       R"({"uid":"d1","title":"Other","file":"c.json"},{"uid":"d\n2","title":"Three","file":"d.json"}]})",
       "restore manifest <dir>/manifest.json is not a backup manifest, err:folder uids given twice: \"f\"; "
       "dashboard uids given twice: \"d\\n2\", \"d1\"\n"},
      {R"({"format":"dashferry-backup/1","dashboards":[{"uid":"d1","file":"a.json"},{"uid":"d1","file":"a.json"}]})",
       "restore manifest <dir>/manifest.json is not a backup manifest, err:dashboard uids given twice: \"d1\"\n"},
      // A broken entry after good ones, as the dashboards are checked one
      // at a time before any request.
      {R"({"format":"dashferry-backup/1","folders":[{"uid":"f","title":"F"}],)"
       R"("dashboards":[{"uid":"a","file":"a.json"},{"uid":"b","file":"b.json"},{"uid":"c","version":1.5}]})",
       "restore manifest <dir>/manifest.json is not a backup manifest, err:json: cannot unmarshal number 1.5 "
       "into version of type int64\n"},
      {R"({"format":"dashferry-backup/1","folders":[{"uid":"f","title":"F"},{"uid":"g","permissions":[{"role":7}]}],)"
       R"("dashboards":[{"uid":"a","file":"a.json"}]})",
       "restore manifest <dir>/manifest.json is not a backup manifest, err:json: cannot unmarshal number 7 into "
       "role of type string\n"},
  };
  for (const Case& c : cases) {
    FakeGrafana fake;
    FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
    const std::string dir = testing_support::TempDir() + "/b";
    if (c.manifest != nullptr) testing_support::WriteFile(dir + "/manifest.json", c.manifest);
    // Overwrite is on, and still nothing may be sent.
    const RunResult r = Restore(server, dir, true);
    std::string want = c.wantLine;
    // Replaces each "<dir>", 5 characters long, until none is left; some cases have two. The loop
    // ends because the path put in does not contain that text itself.
    for (std::size_t at; (at = want.find("<dir>")) != std::string::npos;) want.replace(at, 5, dir);
    // The program still closes with "finished", and no summary of counts comes before it.
    EXPECT_EQ(r.log, want + "finished\n") << (c.manifest ? c.manifest : "(none)");
    EXPECT_TRUE(server.requests().empty());
  }
}

// The dashboards are read from the manifest again as they are restored: a
// manifest rewritten after it was checked is not taken for the one checked.
TEST(Restore, AManifestRewrittenDuringTheRestoreIsReported) {
  // Runs with one worker and with four, since the change has to be noticed, and the lines have to
  // come in the same order, in both.
  for (const int concurrency : {1, 4}) {
    FakeGrafana fake;
    const FakeServer::Handler answer = fake.handler();
    const std::string backup = MakeBackup();
    // The exchange below lets the rewriting happen once, at the first folder post. By then the
    // manifest has been checked, and its dashboards have yet to be restored.
    std::atomic<bool> rewrite{true};
    FakeServer server(testing_support::FreeLoopbackAddress(0), 0, [&](const RecordedRequest& req) {
      // Before the first dashboard: the folders come first.
      if (req.target == "/api/folders" && rewrite.exchange(false)) {
        // The entry of d2 is cut out together with its comma, so the new manifest is valid JSON
        // with one dashboard fewer. A parse error could not reveal the change; only a comparison
        // with what was checked can.
        std::string fewer = kManifest;
        const std::string gone =
            R"({"uid":"d2","title":"Gone","folderUid":"","version":1,"file":"General/Gone__d2.json"},)";
        fewer.erase(fewer.find(gone), gone.size());
        testing_support::WriteFile(backup + "/manifest.json", fewer);
      }
      return answer(req);
    });
    const std::string cfg = testing_support::WriteConfig(
        testing_support::TempDir(), server.hostPort(),
        R"("concurrency":)" + std::to_string(concurrency) + R"(,"restore":{"path":")" + backup +
            R"(","overwrite":false,"permissions":false})");
    const RunResult r = RunBinary({.args = {"-c", cfg, "-m", "restore"}});
    // The dashboards that are still listed are restored, d4 being the last of them, and the
    // warning follows directly before the summary. Permissions are off in this configuration, so
    // no lines of theirs come between.
    EXPECT_NE(r.log.find("restore dashboard Root success, file:General/Root__d4.json, resp: "
                         "{\"status\":\"success\",\"uid\":\"d4\"}\n"
                         "restore manifest " +
                         backup +
                         "/manifest.json changed while the restore read it, its dashboards are "
                         "not all restored\n"
                         "restore from " +
                         backup + " finished"),
              std::string::npos)
        << concurrency << "\n"
        << r.log;
  }
}

// The configuration has a complete "restore" section, a valid backup and overwrite on, but -m
// names two other modules. The section alone must not start a restore: no request is sent, and the
// log has nothing but the closing line.
TEST(Restore, RunsOnlyWhenItsKeyIsSelected) {
  FakeGrafana fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const RunResult r = Restore(server, MakeBackup(), true, "dashboard,apiKeys");
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(r.log, "finished\n");
}

}  // namespace
