// The restore of a backup that holds a v2 file: the file goes through the
// App Platform API (/apis), created in its folder, replaced in the server's
// resourceVersion with overwrite; a server without v2 fails that file alone.
#include <gtest/gtest.h>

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

// Serves both as the fake server's route and as the prefix of the expected requests. Its version,
// v2beta1, is the one MakeBackup records for d2, and its namespace, default, is the App Platform's
// name for organisation 1, the id that GET /api/org answers here.
const std::string kV2 = "/apis/dashboard.grafana.app/v2beta1/namespaces/default/dashboards";

// The dashboard group serves v2 beside v2beta1, so the cases that expect v2beta1 paths also show
// that the recorded version, when served, wins over a newer one.
const std::string kGroups =
    R"({"groups":[{"name":"dashboard.grafana.app","versions":[{"version":"v1"},{"version":"v2beta1"},{"version":"v2"}]},)"
    R"({"name":"folder.grafana.app","versions":[{"version":"v1"}]}]})";

// `message` goes into the JSON as it stands, so a caller must escape quotes itself: kExists writes
// \\\" in the source to leave \" in the body.
Reply Status(int code, const std::string& reason, const std::string& message) {
  return Reply::Json(
      code, R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":")" +
                message + R"(","reason":")" + reason + R"(","code":)" + std::to_string(code) + "}");
}

const Reply kExists =
    Status(409, "AlreadyExists", "dashboards.dashboard.grafana.app \\\"d2\\\" already exists");
// Has the HTTP code of kExists but another reason. Both show as "409 Conflict" in the log, so the
// reason in the body is what tells a stale resourceVersion from an object that already exists.
const Reply kStale = Status(409, "Conflict", "the object has been modified");

// A Grafana 13 in organisation 1 whose answers to the v2 dashboard's
// POST and PUT the test gives in order.
struct FakeGrafana13 {
  Reply apis = Reply::Json(200, kGroups);
  // Read with at(), so a request beyond the answers a test gave throws std::out_of_range instead
  // of reading past the end.
  std::vector<Reply> posts, puts;
  std::size_t postAt = 0, putAt = 0;
  // The handler holds a pointer to this object, so the fake must stay in place and outlive the
  // server. The tests declare it before the server, which makes it the later of the two to be
  // destroyed.
  FakeServer::Handler handler() {
    return [this](const RecordedRequest& req) {
      const std::string route = req.method + " " + req.target;
      if (route == "GET /api/datasources") return Reply::Json(200, "[]");
      if (route == "POST /api/folders") return Reply::Json(200, R"({"uid":"f1"})");
      if (route == "POST /api/dashboards/db")
        return Reply::Json(200, R"({"status":"success","uid":"d1"})");
      if (route == "GET /apis") return apis;
      if (route == "GET /api/org") return Reply::Json(200, R"({"id":1,"name":"Main Org."})");
      if (route == "POST " + kV2) return posts.at(postAt++);
      // The version served moves with the PUTs answered so far: putAt 0 gives "41", and after one
      // PUT putAt 1 gives "42". A second attempt that reused the first version would show in its
      // PUT body.
      if (route == "GET " + kV2 + "/d2") {
        return Reply::Json(200,
                           R"({"kind":"Dashboard","apiVersion":"dashboard.grafana.app/v2beta1",)"
                           R"("metadata":{"name":"d2","resourceVersion":"4)" +
                               std::to_string(putAt + 1) + R"("},"spec":{"title":"Old"}})");
      }
      if (route == "PUT " + kV2 + "/d2") return puts.at(putAt++);
      return Reply::Json(404, R"({"message":"Not found"})");
    };
  }
};

// Writes one dashboard per schema: d1 (v1) at the root and d2 (v2) in folder f1. The manifest's
// order, d1 before d2, is the order of the expected log lines and requests. The v2 file names no
// folder itself; its place is recorded in the manifest's folderUid alone.
std::string MakeBackup() {
  const std::string dir = testing_support::TempDir() + "/backup";
  testing_support::WriteFile(
      dir + "/manifest.json",
      R"({"format":"dashferry-backup/2","time":"2026-05-01T00:00:00Z","serverVersion":"13.0.1",)"
      R"("folders":[{"uid":"f1","title":"Ops","parentUid":"","permissions":[]}],)"
      R"("dashboards":[{"apiVersion":"dashboard.grafana.app/v1","file":"General/One__d1.json","folderUid":"",)"
      R"("schema":"v1","title":"One","uid":"d1","version":3},)"
      R"({"apiVersion":"dashboard.grafana.app/v2beta1","file":"Ops/Two__d2.json","folderUid":"f1",)"
      R"("schema":"v2","title":"Two","uid":"d2","version":5}],"datasources":[]})");
  testing_support::WriteFile(dir + "/General/One__d1.json", R"({"title":"One","uid":"d1"})");
  testing_support::WriteFile(
      dir + "/Ops/Two__d2.json",
      R"({"apiVersion":"dashboard.grafana.app/v2beta1","kind":"Dashboard","metadata":{"name":"d2"},)"
      R"("spec":{"layout":{"kind":"TabsLayout","spec":{"tabs":[]}},"title":"Two"}})");
  return dir;
}

RunResult Restore(const FakeServer& server, const std::string& backup, bool overwrite) {
  const std::string cfg =
      testing_support::WriteConfig(testing_support::TempDir(), server.hostPort(),
                                   R"("restore":{"path":")" + backup + R"(","overwrite":)" +
                                       (overwrite ? "true" : "false") + "}");
  return RunBinary({.args = {"-c", cfg, "-m", "restore"}});
}

// Joins method, target and body with single spaces, so a request without a body ends in a space.
// The expected strings, such as "GET /apis ", must keep it.
std::vector<std::string> Requests(const FakeServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target + " " + r.body);
  return out;
}

// The file's object plus the folder annotation, whose "f1" comes from the manifest. A create
// carries no resourceVersion; Replace differs from it in the method, the /d2 path and that one
// member.
const std::string kCreate =
    "POST " + kV2 +
    R"( {"apiVersion":"dashboard.grafana.app/v2beta1","kind":"Dashboard","metadata":{"annotations":{"grafana.app/folder":"f1"},"name":"d2"},)"
    R"("spec":{"layout":{"kind":"TabsLayout","spec":{"tabs":[]}},"title":"Two"}})";
std::string Replace(const std::string& resourceVersion) {
  return "PUT " + kV2 +
         R"(/d2 {"apiVersion":"dashboard.grafana.app/v2beta1","kind":"Dashboard","metadata":{"annotations":{"grafana.app/folder":"f1"},"name":"d2","resourceVersion":")" +
         resourceVersion +
         R"("},"spec":{"layout":{"kind":"TabsLayout","spec":{"tabs":[]}},"title":"Two"}})";
}
const std::string kGet = "GET " + kV2 + "/d2 ";

// Follows the v2 file from the first POST. Without overwrite a 409 ends it; with overwrite the
// object is read and a PUT sent in the version just read. A stale answer gets one more read and
// PUT: 41, then 42, then the file fails with the last answer.
TEST(AppPlatformRestore, AV2FileIsCreatedOrReplacedThroughTheAppPlatform) {
  const std::string ok = "restore dashboard Two success, file:Ops/Two__d2.json, resp: ";
  // err:<nil> marks a failure the server answered, so the status and the body follow it.
  const std::string failed = "restore dashboard Two failed, file:Ops/Two__d2.json, err:<nil>, ";
  const struct {
    const char* name;
    bool overwrite;
    // The server's answers in order, one for each POST or PUT that the case expects in v2Requests.
    std::vector<Reply> posts, puts;
    std::string line;                     // the v2 file's
    std::vector<std::string> v2Requests;  // after GET /apis and GET /api/org
    // Dashboard One is restored in each case, so the v2 file's outcome decides between "2
    // restored, 0 failed" and "1 restored, 1 failed".
    const char* counts;
  } cases[] = {
      {"created",
       false,
       {Reply::Json(201, R"({"metadata":{"name":"d2"}})")},
       {},
       ok + R"({"metadata":{"name":"d2"}})",
       {kCreate},
       "2 restored, 0 failed"},
      {"replaced",
       true,
       {kExists},
       {Reply::Json(200, R"({"metadata":{"resourceVersion":"42"}})")},
       ok + R"({"metadata":{"resourceVersion":"42"}})",
       {kCreate, kGet, Replace("41")},
       "2 restored, 0 failed"},
      {"stale twice",
       true,
       {kExists},
       {kStale, kStale},
       failed + "status:409 Conflict, message:" + kStale.body,
       {kCreate, kGet, Replace("41"), kGet, Replace("42")},
       "1 restored, 1 failed"},
      {"exists",
       false,
       {kExists},
       {},
       failed + "status:409 Conflict, message:" + kExists.body,
       {kCreate},
       "1 restored, 1 failed"},
  };
  for (const auto& c : cases) {
    // A new fake per case starts postAt and putAt at 0; otherwise the versions would not begin at
    // 41.
    FakeGrafana13 fake;
    fake.posts = c.posts;
    fake.puts = c.puts;
    FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
    const std::string backup = MakeBackup();
    const RunResult r = Restore(server, backup, c.overwrite);
    EXPECT_EQ(r.log,
              "restore folder Ops success, resp: {\"uid\":\"f1\"}\n"
              "restore dashboard One success, file:General/One__d1.json, resp: "
              "{\"status\":\"success\",\"uid\":\"d1\"}\n" +
                  c.line + "\nrestore from " + backup +
                  " finished, folders: 1 created, 0 existing, 0 failed; dashboards: " + c.counts +
                  "; permissions: 0 restored, 0 skipped, 0 failed\nfinished\n")
        << c.name;
    // The requests common to the cases. /apis and /api/org come after the classic dashboard's
    // POST, when the v2 file's turn comes.
    std::vector<std::string> want = {
        "GET /api/datasources ", R"(POST /api/folders {"uid":"f1","title":"Ops"})",
        R"(POST /api/dashboards/db {"dashboard":{"title":"One","uid":"d1"},"folderUid":"","message":"restore from backup","overwrite":)" +
            std::string(c.overwrite ? "true" : "false") + "}",
        "GET /apis ", "GET /api/org "};
    want.insert(want.end(), c.v2Requests.begin(), c.v2Requests.end());
    // Comparing whole lists also rules out extra requests: "exists" must stop after its POST
    // without reading d2, and "stale twice" must not send a third PUT.
    EXPECT_EQ(Requests(server), want) << c.name;
  }
}

// Grafana 11 and older answer 404 to /apis, and a 12 without dynamic
// dashboards serves no v2 version: the v2 file fails with its reason, the
// classic one is restored.
TEST(AppPlatformRestore, AServerWithoutV2FailsTheV2FileAlone) {
  const struct {
    // The first case has an error answer whose status and body are reported. In the second /apis
    // succeeds but lists v1beta1 alone, so the status and message in the line stay empty.
    Reply apis;
    std::string line;
  } cases[] = {
      {Reply::Json(404, R"({"message":"Not found"})"),
       "restore dashboard Two failed, file:Ops/Two__d2.json, err:the server serves no version of "
       "the v2 dashboard schema, status:404 Not Found, message:{\"message\":\"Not found\"}"},
      {Reply::Json(
           200,
           R"({"groups":[{"name":"dashboard.grafana.app","versions":[{"version":"v1beta1"}]}]})"),
       "restore dashboard Two failed, file:Ops/Two__d2.json, err:the server serves no version of "
       "the v2 dashboard schema, status:, message:"},
  };
  for (const auto& c : cases) {
    FakeGrafana13 fake;
    fake.apis = c.apis;
    FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
    const std::string backup = MakeBackup();
    // Overwrite is on, yet the file must still fail: there is no v2 endpoint to replace it
    // through.
    const RunResult r = Restore(server, backup, true);
    EXPECT_EQ(r.log,
              "restore folder Ops success, resp: {\"uid\":\"f1\"}\n"
              "restore dashboard One success, file:General/One__d1.json, resp: "
              "{\"status\":\"success\",\"uid\":\"d1\"}\n" +
                  c.line + "\nrestore from " + backup +
                  " finished, folders: 1 created, 0 existing, 0 failed; dashboards: 1 restored, 1 "
                  "failed; permissions: 0 restored, 0 skipped, 0 failed\nfinished\n");
    // The other three are the folder's POST, the classic dashboard's POST and GET /apis. Neither
    // /api/org nor a v2 path may be asked once no v2 version is found.
    EXPECT_EQ(server.requests().size(), 4u);  // the data source list first
  }
}

// The version the file was read in, when served, else the newest v2.
TEST(AppPlatformRestore, TheNewestV2VersionWhenTheRecordedOneIsNotServed) {
  // No POST answers are given: the fake's v2 route is spelled with v2beta1, so the POST to /v2/
  // falls through to the 404. The test looks at what was sent, not at the outcome.
  FakeGrafana13 fake;
  fake.apis = Reply::Json(
      200,
      R"({"groups":[{"name":"dashboard.grafana.app","versions":[{"version":"v2alpha1"},{"version":"v2"}]}]})");
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const RunResult r = Restore(server, MakeBackup(), false);
  const std::vector<RecordedRequest> requests = server.requests();
  // Must be an ASSERT, since the lines below index requests[5], the dashboard's POST after /apis
  // and /api/org.
  ASSERT_EQ(requests.size(), 6u) << r.log;  // the data source list first
  EXPECT_EQ(requests[5].method + " " + requests[5].target,
            "POST /apis/dashboard.grafana.app/v2/namespaces/default/dashboards");
  // The file says v2beta1, so the body's apiVersion has to be rewritten to match the version in
  // the path.
  EXPECT_TRUE(requests[5].body.starts_with(R"({"apiVersion":"dashboard.grafana.app/v2",)"))
      << requests[5].body;
}

}  // namespace
