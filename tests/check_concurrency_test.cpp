// The check with its per-item GETs several at once (`concurrency`): the
// folders' parents, the permissions of the folders that exist already and
// the library panels of a backup. Whatever the width, the same lines in the
// same order and the same requests, at most that many under way.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/overlap.h"
#include "support/run_binary.h"

namespace {

using testing_support::FakeServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::Router;
using testing_support::RunBinary;
using testing_support::RunResult;

// The n-th answer of a kind of item: the earlier ones mostly slower, so
// that with several under way they complete out of order.
Reply late(Reply reply, int n) {
  reply.delayMs = ((12 - n) % 5) * 6;
  return reply;
}

struct ServerFolder {
  std::string uid, title, parentUid;
  std::string permissions;  // the answer's entries; empty: the server answers 500
};

// Grafana 11.1, which is asked for each folder's parent. "Sub" is the title
// of a child of Alpha and of one of Beta; the permissions of Alpha, Sub (of
// Alpha) and Deep hold entries the import's Viewer list would take away.
Router grafana11() {
  const std::string admin = R"({"role":"Admin","permission":4},)";
  const std::string viewer = R"({"role":"Viewer","permission":1})";
  const std::vector<ServerFolder> folders = {
      {"p1", "Alpha", "",
       "[" + admin + R"({"userId":7,"permission":2},{"userId":8,"permission":1},)" + viewer + "]"},
      {"p2", "Beta", "", "[" + admin + viewer + "]"},
      {"p3", "Gamma", "", "[" + viewer + "]"},
      {"s1", "Sub", "p1", "[" + admin + R"({"teamId":3,"permission":2},)" + viewer + "]"},
      {"s2", "Sub", "p2", ""},
      {"s3", "Deep", "s1",
       R"([{"userId":9,"permission":4},{"userId":2,"inherited":true,"permission":1}])"},
  };
  Router router;
  router.on("GET", "/api/health", Reply::Json(200, R"({"database":"ok","version":"11.1.0"})"));
  router.on("GET", "/api/user", Reply::Json(200, R"({"id":1,"login":"admin"})"));
  router.on("GET", "/api/org", Reply::Json(200, R"({"id":1,"name":"Main Org."})"));
  router.on("GET", "/api/datasources", Reply::Json(200, "[]"));
  std::string search = "[";
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const ServerFolder& f = folders[i];
    const int n = static_cast<int>(i);
    search += R"({"uid":")" + f.uid + R"(","title":")" + f.title + R"(","type":"dash-folder"},)";
    router.on("GET", "/api/folders/" + f.uid,
              late(Reply::Json(200, R"({"uid":")" + f.uid + R"(","title":")" + f.title +
                                        R"(","parentUid":")" + f.parentUid + R"("})"),
                   n));
    router.on("GET", "/api/folders/" + f.uid + "/permissions",
              late(f.permissions.empty() ? Reply::Json(500, R"({"message":"boom"})")
                                         : Reply::Json(200, f.permissions),
                   n));
  }
  search += R"({"uid":"cpu","title":"CPU","folderUid":"p2","type":"dash-db"}])";
  router.on("GET", "/api/search", Reply::Json(200, search));
  // The library panels by uid: l1, l4 and l7 exist; l5 cannot be read.
  for (int n = 1; n <= 7; ++n) {
    const std::string uid = "l" + std::to_string(n);
    Reply reply = Reply::Json(404, R"({"message":"library element could not be found"})");
    if (n == 1 || n == 4 || n == 7)
      reply = Reply::Json(200, R"({"result":{"uid":")" + uid + R"(","name":"Lib"}})");
    if (n == 5) reply = Reply::Json(500, R"({"message":"boom"})");
    router.on("GET", "/api/library-elements/" + uid, late(reply, n));
  }
  return router;
}

// The import's folders: existing ones (one keeping its permissions, one
// named twice, the second time after a new folder of its uid) among new
// ones, whose titles are taken or not by the children the parents' answers
// name.
std::string importFolders(const std::string& dir) {
  testing_support::WriteFile(dir + "/dash/a.json", R"({"title":"A"})");
  return R"("folders":[)"
         R"({"uid":"p1","title":"Alpha","dashboard_path":")" +
         dir +
         R"(/dash"},)"
         R"({"uid":"n1","title":"Sub","parent_uid":"p1"},)"
         R"({"uid":"p2","title":"Beta"},)"
         R"({"uid":"n2","title":"Sub","parent_uid":"p3"},)"
         R"({"uid":"p3","title":"Gamma","permission_keep_existing":true},)"
         R"({"uid":"s1","title":"Sub","parent_uid":"p1","dashboard_path":")" +
         dir +
         R"(/dash"},)"
         R"({"uid":"n2","title":"Sub","parent_uid":"p3"},)"
         R"({"uid":"s3","title":"Deep","parent_uid":"s1"},)"
         R"({"uid":"n3","title":"Deep","parent_uid":"s1"},)"
         R"({"uid":"s2","title":"Sub","parent_uid":"p2"}])";
}

// A backup of seven library panels, l3's file missing.
std::string restoreOfLibraryPanels(const std::string& dir) {
  std::string panels;
  for (int n = 1; n <= 7; ++n) {
    const std::string uid = "l" + std::to_string(n);
    if (n != 3) {
      testing_support::WriteFile(dir + "/backup/library/" + uid + ".json",
                                 R"({"uid":")" + uid + R"(","name":"Lib )" + std::to_string(n) +
                                     R"(","model":{"type":"graph"}})");
    }
    panels += std::string(n > 1 ? "," : "") + R"({"uid":")" + uid + R"(","name":"Lib )" +
              std::to_string(n) + R"(","kind":1,"folderUid":"","file":"library/)" + uid +
              R"(.json"})";
  }
  testing_support::WriteFile(dir + "/backup/manifest.json",
                             R"({"format":"dashferry-backup/1","time":"2026-01-01T00:00:00Z",)"
                             R"("serverVersion":"11.1.0","folders":[],"dashboards":[],)"
                             R"("datasources":[],"libraryPanels":[)" +
                                 panels + "]}");
  return R"("restore":{"path":")" + dir + R"(/backup"})";
}

struct CheckRun {
  RunResult result;
  std::vector<RecordedRequest> requests;  // those of this run
};

CheckRun runCheck(const FakeServer& grafana, const std::string& dir, const std::string& members,
                  const std::string& modules) {
  CheckRun run;
  const std::size_t before = grafana.requests().size();
  const std::string cfg = testing_support::WriteConfig(dir, grafana.hostPort(), members);
  run.result = RunBinary({.args = {"-c", cfg, "-a", "check", "-m", modules}, .workDir = dir});
  run.requests = testing_support::SettledRequests(grafana, before);
  return run;
}

std::vector<std::string> targets(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const RecordedRequest& r : requests) out.push_back(r.method + " " + r.target);
  return out;
}

TEST(CheckConcurrency, TheSameLinesAndRequestsAtAnyWidth) {
  FakeServer grafana(testing_support::FreeLoopbackAddress(0), 0, grafana11().handler());
  const std::string dir = testing_support::TempDir();
  struct Case {
    std::string name;
    std::string members;
    std::string modules;
    std::vector<std::string> lines;  // of the run one at a time, in its order
  } cases[] = {
      {"folder import",
       importFolders(dir),
       "dashboard",
       {
           "check: folder Alpha (uid p1) exists already: the import would get a conflict",
           "check: warning: folder Alpha: the Viewer permission the import sets would remove 2 of "
           "its 4 permission entries; permission_keep_existing keeps them",
           "check: folder Alpha: 1 dashboard files would be posted",
           "check: folder Sub (uid n1) would fail: another folder has that title there",
           "check: folder Beta (uid p2) exists already: the import would get a conflict",
           "check: folder Sub (uid n2) would be created",
           "check: folder Gamma (uid p3) exists already: the import would get a conflict",
           "check: folder Sub (uid s1) exists already: the import would get a conflict",
           "check: warning: folder Sub: the Viewer permission the import sets would remove 1 of "
           "its 3 permission entries; permission_keep_existing keeps them",
           "check: folder Sub: 1 dashboard files would be posted",
           "check: folder Sub (uid n2) exists already: the import would get a conflict",
           "check: folder Deep (uid s3) exists already: the import would get a conflict",
           "check: warning: folder Deep: the Viewer permission the import sets would remove 1 of "
           "its 2 permission entries; permission_keep_existing keeps them",
           "check: folder Deep (uid n3) would fail: another folder has that title there",
           "check: folder Sub (uid s2) exists already: the import would get a conflict",
       }},
      {"restore with library panels",
       restoreOfLibraryPanels(dir),
       "restore",
       {
           "check: restore from " + dir + "/backup: library panel Lib 1 exists, left as it is",
           "check: restore from " + dir + "/backup: library panel Lib 2 (uid l2) would be created",
           "check: restore from " + dir +
               "/backup: library panel Lib 3 file library/l3.json "
               "cannot be read, err:open " +
               dir + "/backup/library/l3.json: No such file or directory",
           "check: restore from " + dir + "/backup: library panel Lib 4 exists, left as it is",
           "check: cannot read library panel Lib 5 (GET /api/library-elements/l5), err:<nil>, "
           "status:500 Internal Server Error, message:{\"message\":\"boom\"}",
           "check: restore from " + dir + "/backup: library panel Lib 6 (uid l6) would be created",
           "check: restore from " + dir + "/backup: library panel Lib 7 exists, left as it is",
           "check: restore from " + dir + "/backup: 0 folders and 0 dashboards would be restored",
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckRun plain = runCheck(grafana, dir, c.members, c.modules);
    EXPECT_EQ(plain.result.status, 1) << plain.result.log;
    // The lines of the per-item GETs, in order, among the run's others.
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      const std::size_t found = plain.result.log.find(line + "\n", at);
      ASSERT_NE(found, std::string::npos) << line << "\nin\n" << plain.result.log;
      at = found + line.size();
    }
    EXPECT_EQ(testing_support::MostAtOnce(plain.requests), 1u);
    std::vector<std::string> asked = targets(plain.requests);
    std::sort(asked.begin(), asked.end());

    for (const std::size_t width : {3u, 8u}) {
      SCOPED_TRACE("concurrency " + std::to_string(width));
      const CheckRun run = runCheck(
          grafana, dir, c.members + R"(,"concurrency":)" + std::to_string(width), c.modules);
      EXPECT_EQ(run.result.status, plain.result.status);
      EXPECT_EQ(run.result.log, plain.result.log);
      std::vector<std::string> same = targets(run.requests);
      std::sort(same.begin(), same.end());
      EXPECT_EQ(same, asked);
      const std::size_t most = testing_support::MostAtOnce(run.requests);
      EXPECT_LE(most, width);
      EXPECT_GT(most, 1u) << "the GETs never overlapped";
    }
  }
}

}  // namespace
