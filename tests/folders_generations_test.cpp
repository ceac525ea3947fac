// Nested folders, whole-dashboard imports and kept folder permissions, run
// as the real program against a fake Grafana.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"

namespace testing_support {
namespace {

constexpr char kUpdated[] = R"({"message":"Folder permissions updated"})";
// What the program adds when the list holds no Viewer entry it can keep. It spells out both zero
// ids, unlike entries taken from the list, so the expected bodies show which Viewer was added and
// which was kept.
constexpr char kViewerItem[] = R"({"userId":0,"teamId":0,"role":"Viewer","permission":1})";
// Expected word for word in the log after "resp:", so a change here changes the log lines too.
constexpr char kImported[] =
    R"({"id":7,"slug":"cpu","status":"success","uid":"cpu","url":"/d/cpu/cpu","version":1})";

// One entry of a permission list as Grafana 10.x/11.x sends it.
std::string Entry(const std::string& who, int permission, const std::string& name,
                  bool inherited = false) {
  // `who` is a piece of raw JSON naming the user, team or role. Most of the other members are
  // there to be dropped: the body posted back may hold only who the entry is for and the
  // permission number.
  return R"({"folderId":5,"created":"2024-03-01T09:00:00Z","updated":"2024-03-01T09:00:00Z",)" +
         who + R"(,"permission":)" + std::to_string(permission) + R"(,"permissionName":")" + name +
         R"(","uid":"child","title":"Child","slug":"","isFolder":true,"url":"/dashboards/f/child/","inherited":)" +
         (inherited ? "true" : "false") + "}";
}

// The server sends every id member in each entry, zero or empty where it does not apply. A user
// entry is thus known by its userId other than 0, not by which members are present.
const std::string kAdminUser =
    R"("userId":1,"userUid":"u1","userLogin":"admin","userEmail":"admin@localhost","userAvatarUrl":"/avatar/46d2","teamId":0,"teamUid":"","teamEmail":"","teamAvatarUrl":"","team":"")";
const std::string kTeam =
    R"("userId":0,"userUid":"","userLogin":"","userEmail":"","userAvatarUrl":"","teamId":3,"teamUid":"t3","teamEmail":"","teamAvatarUrl":"/avatar/t","team":"ops")";
const std::string kUser5 =
    R"("userId":5,"userUid":"u5","userLogin":"eve","userEmail":"","userAvatarUrl":"","teamId":0,"teamUid":"","teamEmail":"","teamAvatarUrl":"","team":"")";
// Both ids are 0 and there is no role, so the entry gives permission to nobody and must be left
// out of the post.
const std::string kNobody =
    R"("userId":0,"userUid":"","userLogin":"","userEmail":"","userAvatarUrl":"","teamId":0,"teamUid":"","teamEmail":"","teamAvatarUrl":"","team":"")";
// A role entry is the nobody entry plus a role, as both ids stay 0.
std::string Role(const std::string& role) { return kNobody + R"(,"role":")" + role + "\""; }

// After creating the folder the program reads its permissions, reduces them to what can be posted,
// adds a Viewer if none is left and posts the result. Grafana replaces the whole list on such a
// post, so an entry lost on the way would take away somebody's access.
TEST(FoldersGenerations, KeepExistingPermissionsPostsTheListBackWithTheViewer) {
  const std::string address = FreeLoopbackAddress(8888);
  // One server serves all cases. It starts without routes and gets new ones before each run.
  FakeServer grafana(address, 0, Router().handler());
  const std::string get = "GET /api/folders/child/permissions";
  const std::string post = "POST /api/folders/child/permissions ";

  // In the second case six entries shrink to two: the Admin role, the inherited user 5, the entry
  // for nobody and the inherited Viewer drop out, while team 3 and Editor stay. No Viewer is left,
  // so the standard one is appended. A user with permission 4 stays, as the first case shows; only
  // the Admin role is dropped. A list that is refused or has even one unreadable entry leads to no
  // post at all, because posting just the readable part would remove the rest.
  static const struct {
    const char* what;
    Reply listed;
    std::optional<std::string> posted;  // the permission body; none when nothing is posted
    // The log line expected after the one for the created folder. On failure "params:" is empty,
    // since no body had been built yet.
    std::string line;
  } cases[] = {
      {"a root folder of 11.x: the Viewer entry is kept as listed, Admin users stay",
       Reply::Json(200, "[" + Entry(kAdminUser, 4, "Admin") + "," +
                            Entry(Role("Editor"), 2, "Edit") + "," +
                            Entry(Role("Viewer"), 1, "View") + "]"),
       R"({"items":[{"userId":1,"permission":4},{"role":"Editor","permission":2},{"role":"Viewer","permission":1}]})",
       std::string("add permissions Child success, resp: ") + kUpdated},
      {"teams, inherited entries, the Admin role and entries naming nobody",
       Reply::Json(200, "[" + Entry(Role("Admin"), 4, "Admin") + "," +
                            Entry(kUser5, 1, "View", true) + "," + Entry(kTeam, 2, "Edit") + "," +
                            Entry(kNobody, 1, "View") + "," + Entry(Role("Editor"), 2, "Edit") +
                            "," + Entry(Role("Viewer"), 1, "View", true) + "]"),
       std::string(R"({"items":[{"teamId":3,"permission":2},{"role":"Editor","permission":2},)") +
           kViewerItem + "]}",
       std::string("add permissions Child success, resp: ") + kUpdated},
      {"a Viewer entry with Edit is kept as it is",
       Reply::Json(200, "[" + Entry(Role("Viewer"), 2, "Edit") + "]"),
       R"({"items":[{"role":"Viewer","permission":2}]})",
       std::string("add permissions Child success, resp: ") + kUpdated},
      {"an empty list", Reply::Json(200, "[]"), std::string(R"({"items":[)") + kViewerItem + "]}",
       std::string("add permissions Child success, resp: ") + kUpdated},
      {"the list refused", Reply::Json(403, R"({"message":"Access denied"})"), std::nullopt,
       R"(add permissions Child failed, params: , err:<nil>, status:403 Forbidden, message:{"message":"Access denied"})"},
      {"an unknown folder",
       Reply::Json(404, R"({"message":"folder not found","status":"not-found"})"), std::nullopt,
       R"(add permissions Child failed, params: , err:<nil>, status:404 Not Found, message:{"message":"folder not found","status":"not-found"})"},
      {"an object instead of a list", Reply::Json(200, R"({"items":[]})"), std::nullopt,
       R"(add permissions Child failed, params: , err:<nil>, status:200 OK, message:{"items":[]})"},
      {"a list of other things", Reply::Json(200, R"([{"role":"Editor","permission":2},"Viewer"])"),
       std::nullopt,
       R"(add permissions Child failed, params: , err:<nil>, status:200 OK, message:[{"role":"Editor","permission":2},"Viewer"])"},
      {"an entry whose members have the wrong kind",
       Reply::Json(200, R"([{"userId":"5","permission":1}])"), std::nullopt,
       R"(add permissions Child failed, params: , err:<nil>, status:200 OK, message:[{"userId":"5","permission":1}])"},
      {"not JSON", Reply::Json(200, "<html>"), std::nullopt,
       "add permissions Child failed, params: , err:<nil>, status:200 OK, message:<html>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Router routes;
    // Creating the folder succeeds in every case, so each run gets as far as reading the
    // permissions.
    routes.on("POST", "/api/folders", Reply::Json(200, R"({"id":5,"uid":"child"})"))
        .on("GET", "/api/folders/child/permissions", c.listed)
        .on("POST", "/api/folders/child/permissions", Reply::Json(200, kUpdated));
    grafana.setHandler(routes.handler());
    // Requests pile up over the cases, so the count before the run marks where this case begins.
    const std::size_t before = grafana.requests().size();

    const RunResult run = RunImport(
        ImportConfig(
            grafana.hostPort(),
            R"(,"folders":[{"uid":"child","title":"Child","parent_uid":"parent","permission_keep_existing":true}])"),
        "dashboard");

    // The parent is sent as "parentUid", and the setting to keep permissions is not part of the
    // body.
    std::vector<std::string> want = {
        R"(POST /api/folders {"uid":"child","title":"Child","dashboard_path":"","dashboard_overwrite":false,"parentUid":"parent"})",
        get};
    // When nothing should be posted the list ends with the read, so the comparison below also
    // fails on an unexpected post.
    if (c.posted) want.push_back(post + *c.posted);
    std::vector<std::string> exchanges = Exchanges(grafana);
    exchanges.erase(exchanges.begin(), exchanges.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(exchanges, want);
    EXPECT_EQ(run.log,
              LogOf({R"(add folder Child success, resp: {"id":5,"uid":"child"})", c.line}));
  }
}

// The list is read from the same escaped uid segment the post goes to; an
// unreachable server gives the failure line with the transport error, and
// the dashboards are imported all the same.
TEST(FoldersGenerations, KeepExistingReadsTheEscapedUidAndSurvivesAServerGoneAway) {
  // The folder answer carries no uid, so the one in the permission path has to come from the
  // config: "a b" becomes "a%20b". The connection is then closed without an answer to that read,
  // which gives an error but no status.
  const std::string address = FreeLoopbackAddress(8888);
  Router routes;
  routes.on("POST", "/api/folders", Reply::Json(200, R"({"id":5})"))
      .on("GET", "/api/folders/a%20b/permissions", Reply::Close())
      .on("POST", "/api/dashboards/db", Reply::Json(200, kImported));
  FakeServer grafana(address, 0, routes.handler());
  const std::string dir = TempDir();
  WriteFile(dir + "/cpu.json", R"({"title":"CPU"})");

  const RunResult run = RunImport(
      ImportConfig(grafana.hostPort(),
                   R"(,"folders":[{"uid":"a b","title":"AB","permission_keep_existing":true,)"
                   R"("dashboard_path":")" +
                       dir + R"("}])"),
      "dashboard");

  const std::vector<std::string> lines = Lines(run.log);
  // Fatal, because the lines are read by position below.
  ASSERT_EQ(lines.size(), 4u) << run.log;
  // Only the start and the end are fixed; the transport's reason between them may vary.
  EXPECT_TRUE(Framed(lines[1],
                     "add permissions AB failed, params: , err:Get \"http://admin:***@" +
                         grafana.hostPort() + "/api/folders/a%20b/permissions\": ",
                     ", status:, message:"));
  // The dashboard is imported although the permissions could not be read, so one failure does not
  // hold up the rest of the folder.
  EXPECT_EQ(lines[2], std::string("add dashboard success, filename:cpu.json, resp: ") + kImported);
  // Method and target are joined without a space, which is why the text compared has none. Without
  // a list that was read, a post could only overwrite permissions nobody has seen.
  for (const RecordedRequest& r : grafana.requests())
    EXPECT_NE(r.method + r.target, "POST/api/folders/a%20b/permissions");
}

// Three files go through one folder: a full dashboard, a null and an array. Each file is judged by
// itself, and the last one must fail without a request.
TEST(FoldersGenerations, KeepAllSendsTheWholeDashboardLessIdAndVersion) {
  const std::string address = FreeLoopbackAddress(8888);
  Router routes;
  routes.on("POST", "/api/folders", Reply::Json(200, R"({"id":1})"))
      .on("POST", "/api/folders/f/permissions", Reply::Json(200, kUpdated))
      .on("POST", "/api/dashboards/db", Reply::Json(200, kImported));
  FakeServer grafana(address, 0, routes.handler());
  const std::string dir = TempDir();
  // Holds members that an import choosing only known ones could lose, such as annotations and
  // links. "Version" and "ID" differ from the dropped names only in case and have to survive, as
  // does the "id" inside the panel, since only the top level is stripped. The digits in the file
  // names fix the order of the imports.
  WriteFile(
      dir + "/1-full.json",
      R"({"id":12,"uid":"cpu","version":3,"title":"CPU & <load>","tags":["a"],"description":"d",)"
      R"("annotations":{"list":[{"name":"Deploys","enable":true,"iconColor":"red"}]},)"
      R"("links":[{"title":"Runbook","url":"https://runbooks/x","type":"link"}],"graphTooltip":1,)"
      R"("panels":[{"id":1,"fill":1.50,"max":1e2}],"Version":9,"ID":4})");
  // A null becomes an empty dashboard and is still posted.
  WriteFile(dir + "/2-null.json", "null");
  // An array cannot become a dashboard, so it gives a format error and no post.
  WriteFile(dir + "/3-array.json", "[1]");

  // Keeping existing permissions is not switched on here, so the program posts the single Viewer
  // entry without reading the list first.
  const RunResult run =
      RunImport(ImportConfig(grafana.hostPort(),
                             R"(,"folders":[{"uid":"f","title":"F","dashboard_path":")" + dir +
                                 R"(","dashboard_overwrite":true,"dashboard_keep_all":true}])"),
                "dashboard");

  EXPECT_EQ(
      Exchanges(grafana),
      (std::vector<std::string>{
          "POST /api/folders "
          R"({"uid":"f","title":"F","dashboard_path":")" +
              dir + R"(","dashboard_overwrite":true})",
          std::string("POST /api/folders/f/permissions {\"items\":[") + kViewerItem + "]}",
          // Every member in name order but id and version (exact names).
          R"(POST /api/dashboards/db {"dashboard":{"ID":4,"Version":9,"annotations":{"list":[{"enable":true,"iconColor":"red","name":"Deploys"}]},)"
          R"("description":"d","graphTooltip":1,"links":[{"title":"Runbook","type":"link","url":"https://runbooks/x"}],)"
          R"("panels":[{"fill":1.5,"id":1,"max":100}],"tags":["a"],"title":"CPU \u0026 \u003cload\u003e","uid":"cpu"},)"
          R"("folderUid":"f","message":"import dashboard","overwrite":true})",
          R"(POST /api/dashboards/db {"dashboard":{},"folderUid":"f","message":"import dashboard","overwrite":true})",
      }));
  // The line for the array names the folder uid and not the file, unlike the success lines above
  // it.
  EXPECT_EQ(
      run.log,
      LogOf({
          R"(add folder F success, resp: {"id":1})",
          std::string("add permissions F success, resp: ") + kUpdated,
          std::string("add dashboard success, filename:1-full.json, resp: ") + kImported,
          std::string("add dashboard success, filename:2-null.json, resp: ") + kImported,
          "dashboardContent format error, err: json: cannot unmarshal array into dashboard of type object, folderUid: f",
      }));
}

}  // namespace
}  // namespace testing_support
