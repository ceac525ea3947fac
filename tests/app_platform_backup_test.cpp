// The backup through the App Platform API (/apis) of Grafana 12 and later:
// folders and dashboards listed page by page, a dashboard stored in the v2
// schema kept whole, the manifest saying which schema each file holds; and
// a server without it (404) backed up as before.
#include <gtest/gtest.h>

#include <algorithm>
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

// The tests run the real program's export against a fake Grafana and compare its log, the requests
// it made and the tree it wrote. The fake is a table from request line to reply; a test edits that
// table to shape the server, then starts a FakeServer on its handler and calls the backup. The
// handler reads the table live through a pointer to the fake, so the fake has to be declared
// before the server, and an edit between two runs takes effect. The small builders above the table
// produce the JSON objects and list pages it serves.
const std::string kApis = "/apis/dashboard.grafana.app/";
// The namespace org-2 is built from the organisation id 2, which the program learns from GET
// /api/org or from grafana_org_id in the config.
const std::string kFolders = "/apis/folder.grafana.app/v1/namespaces/org-2/folders";
const std::string kDashboards = kApis + "v1/namespaces/org-2/dashboards";

// Beta versions are offered beside v1 and v2, and v1 is the preferred dashboard version. The
// expected requests use v1 for both lists and v2 for the second dashboard list, never a beta path.
const std::string kGroups =
    R"({"kind":"APIGroupList","apiVersion":"v1","groups":[)"
    R"({"name":"folder.grafana.app","versions":[{"groupVersion":"folder.grafana.app/v1","version":"v1"},)"
    R"({"groupVersion":"folder.grafana.app/v1beta1","version":"v1beta1"}]},)"
    R"({"name":"dashboard.grafana.app","versions":[{"groupVersion":"dashboard.grafana.app/v1","version":"v1"},)"
    R"({"groupVersion":"dashboard.grafana.app/v2beta1","version":"v2beta1"},)"
    R"({"groupVersion":"dashboard.grafana.app/v2","version":"v2"}],)"
    R"("preferredVersion":{"groupVersion":"dashboard.grafana.app/v1","version":"v1"}}]})";

// Builds the metadata shared by folders and dashboards. The generation of 5 matters: Two has no
// version in its spec, so the "version":5 in its manifest entry can come from here alone. The
// labels and the other annotation are extra fields that must not reach a backed up file.
std::string Meta(const std::string& name, const std::string& folder,
                 const std::string& extra = "") {
  std::string annotations = R"("grafana.app/updatedBy":"user:u1")";
  // An empty folder leaves the annotation out altogether instead of giving it an empty value. That
  // is how an object at the top level looks, and the manifest then shows "parentUid":"" for it.
  if (!folder.empty()) annotations += R"(,"grafana.app/folder":")" + folder + "\"";
  return R"({"name":")" + name + R"(","namespace":"org-2","uid":"k8s-)" + name +
         R"(","resourceVersion":"1771","generation":5,"creationTimestamp":"2026-04-01T00:00:00Z",)"
         R"("labels":{"grafana.app/deprecatedInternalID":"11"},"annotations":{)" +
         annotations + "}" + extra + "}";
}

// A folder names its parent through the same annotation by which a dashboard names its folder, so
// the parent is simply passed on to Meta; "" makes a top-level folder.
std::string Folder(const std::string& uid, const std::string& title, const std::string& parent) {
  return R"({"kind":"Folder","apiVersion":"folder.grafana.app/v1","metadata":)" +
         Meta(uid, parent) + R"(,"spec":{"title":")" + title + R"("}})";
}

// The v2 dashboard as the v2 version gives it.
const std::string kV2Spec =
    R"({"title":"Two","elements":{"panel-1":{"kind":"Panel","spec":{"id":1,"title":"p"}}},)"
    R"("layout":{"kind":"TabsLayout","spec":{"tabs":[]}}})";

const std::string kV2Dashboards = kApis + "v2/namespaces/org-2/dashboards";

// spec and status are pasted in as raw JSON and have to be valid objects. The default status of {}
// carries no conversion entry, which stands for a dashboard the server had no trouble giving in
// v2.
std::string V2Object(const std::string& name, const std::string& folder, const std::string& spec,
                     const std::string& status = "{}") {
  return R"({"kind":"Dashboard","apiVersion":"dashboard.grafana.app/v2","metadata":)" +
         Meta(name, folder) + R"(,"spec":)" + spec + R"(,"status":)" + status + "}";
}

// A dashboard of the v2 list that the server could not convert to v2.
std::string V2Failed(const std::string& name, const std::string& stored) {
  // The empty spec means that nothing useful can be taken from such an item. The stored argument
  // tells two cases apart: "v1" is a classic dashboard, already complete in the v1 list, while
  // "v2" is one whose content still has to be fetched. The folder is fixed to f2, so this suits
  // dashboards in Child.
  return V2Object(name, "f2", "{}",
                  R"({"conversion":{"failed":true,"storedVersion":")" + stored +
                      R"(","error":"cannot convert"}})");
}

// Makes one page. next becomes metadata.continue, and an empty string marks the last page; the v1
// pages in the table end the other way, with no continue field, so both forms are covered.
std::string V2List(const std::vector<std::string>& items, const std::string& next) {
  std::string list =
      R"({"kind":"DashboardList","apiVersion":"dashboard.grafana.app/v2","metadata":{"continue":")" +
      next + R"("},"items":[)";
  // The comma goes before every item but the first, so an empty vector gives "items":[], a valid
  // page without dashboards.
  for (std::size_t i = 0; i < items.size(); ++i) list += (i == 0 ? "" : ",") + items[i];
  return list + "]}";
}

// A Grafana 13 in organisation 2: Ops and Child inside it; dashboard One
// (classic schema) on the first page, Two (stored as v2) on the second.
struct FakeGrafana13 {
  // Keys are method, space and full target with the query, matched exactly. The first continue
  // token holds + and /, so a program that sent it unescaped would miss the %2B%2F route and get a
  // 404. Child is listed ahead of its parent Ops, while the manifest has to name Ops first. The
  // permission of f2 is marked inherited, and the manifest accordingly gives Child an empty
  // permissions list. The panel value 1.50 has to come out as 1.5.
  std::map<std::string, Reply> routes = {
      {"GET /apis", Reply::Json(200, kGroups)},
      {"GET /api/org", Reply::Json(200, R"({"id":2,"name":"Second"})")},
      {"GET " + kFolders + "?limit=100",
       Reply::Json(
           200,
           R"({"kind":"FolderList","apiVersion":"folder.grafana.app/v1","metadata":{},"items":[)" +
               Folder("f2", "Child", "f1") + "," + Folder("f1", "Ops", "") + "]}")},
      {"GET " + kDashboards + "?limit=100",
       Reply::Json(
           200,
           R"({"kind":"DashboardList","apiVersion":"dashboard.grafana.app/v1","metadata":{"continue":"eyJvIjox+/"},"items":[)"
           R"({"kind":"Dashboard","apiVersion":"dashboard.grafana.app/v1","metadata":)" +
               Meta("d1", "f2") +
               R"(,"spec":{"title":"One","panels":[{"id":1,"x":1.50}],"schemaVersion":41,"uid":"d1","version":5,"id":11},"status":{}}]})")},
      {"GET " + kDashboards + "?limit=100&continue=eyJvIjox%2B%2F",
       Reply::Json(
           200,
           R"({"kind":"DashboardList","apiVersion":"dashboard.grafana.app/v1","metadata":{},"items":[)"
           R"({"kind":"Dashboard","apiVersion":"dashboard.grafana.app/v1","metadata":)" +
               Meta("d2", "f2") +
               R"(,"spec":{"title":"Two","panels":[]},)"
               R"("status":{"conversion":{"failed":false,"storedVersion":"v2"}}}]})")},
      // The same list at v2: One, stored in the classic schema, fails to
      // convert; Two as stored, on a page of its own.
      {"GET " + kV2Dashboards + "?limit=100",
       Reply::Json(200, V2List({V2Failed("d1", "v1")}, "djI="))},
      {"GET " + kV2Dashboards + "?limit=100&continue=djI%3D",
       Reply::Json(200, V2List({V2Object("d2", "f2", kV2Spec)}, ""))},
      {"GET " + kApis + "v2/namespaces/org-2/dashboards/d2",
       Reply::Json(200,
                   R"({"kind":"Dashboard","apiVersion":"dashboard.grafana.app/v2","metadata":)" +
                       Meta("d2", "f2") + R"(,"spec":)" + kV2Spec + R"(,"status":{}})")},
      {"GET /api/folders/f1/permissions",
       Reply::Json(200, R"([{"role":"Viewer","permission":1,"inherited":false}])")},
      {"GET /api/folders/f2/permissions",
       Reply::Json(200, R"([{"role":"Viewer","permission":1,"inherited":true}])")},
      {"GET /api/datasources", Reply::Json(200, R"([{"id":1,"uid":"p","name":"prom"}])")},
      {"GET /api/health", Reply::Json(200, R"({"database":"ok","version":"13.0.1"})")},
      // What the same server answers through the classic API.
      {"GET /api/search",
       Reply::Json(
           200,
           R"([{"uid":"f1","title":"Ops","type":"dash-folder"},{"uid":"f2","title":"Child","type":"dash-folder","folderUid":"f1"},)"
           R"({"uid":"d1","title":"One","type":"dash-db","folderUid":"f2"}])")},
      {"GET /api/folders/f1", Reply::Json(200, R"({"uid":"f1","title":"Ops"})")},
      {"GET /api/dashboards/uid/d1",
       Reply::Json(
           200,
           R"({"meta":{"folderUid":"f2"},"dashboard":{"id":11,"uid":"d1","title":"One","version":5,"schemaVersion":41,"panels":[{"id":1,"x":1.50}]}})")},
  };
  // The closure keeps a bare this, so the object must stay where it is, and alive, for as long as
  // the server may call it. Replies are looked up on each request, not copied when the server
  // starts.
  FakeServer::Handler handler() {
    return [this](const RecordedRequest& req) {
      const auto it = routes.find(req.method + " " + req.target);
      // Unlisted requests get a 404, and the backup relies on some of them being harmless: the
      // library elements page and /api/datasources/uid/p have no route, yet the runs that ask for
      // them end with status 0.
      return it != routes.end() ? it->second : Reply::Json(404, R"({"message":"Not found"})");
    };
  }
};

// Returns path relative to dir mapped to content, so that one comparison catches missing, extra
// and altered files alike.
std::map<std::string, std::string> ReadTree(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string text = testing_support::ReadFileOrEmpty(e.path().string());
    // The manifest carries the time of the run, which no expected text could match. The marker is
    // 8 characters long, and the 20 after it are a timestamp such as 2026-04-01T00:00:00Z,
    // replaced by <t>. A timestamp of another length would leave a remainder or eat into the JSON,
    // and the comparison would fail. Files without the marker stay as they are.
    const std::size_t time = text.find("\"time\":\"");
    if (time != std::string::npos) text.replace(time + 8, 20, "<t>");
    files[std::filesystem::relative(e.path(), dir).string()] = text;
  }
  return files;
}

// The order is that in which the server recorded the requests. Most tests here compare it
// directly, so the sequence of calls is part of what they pin down.
std::vector<std::string> Targets(const FakeServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

// extra is put in front of the "export" member, so a non-empty value has to end with a comma, as
// in "grafana_org_id":2, below. The export path is relative and resolved against workDir, which
// keeps the temporary directory's name out of the log lines.
RunResult Backup(const FakeServer& server, const std::string& dir, const std::string& extra = "") {
  const std::string cfg = testing_support::WriteConfig(
      dir, server.hostPort(), extra + R"("export":{"layout":"tree","export_path":"out"})");
  return RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
}

// The id 11 and version 5 of the source are gone, the uid stays, and the keys are in sorted order.
// The v1 list and the classic API both have to lead to exactly this text.
const std::string kOneFile =
    R"({"panels":[{"id":1,"x":1.5}],"schemaVersion":41,"title":"One","uid":"d1"})";

// The path of a file is made from the folder titles, then title, two underscores and uid:
// Ops/Child/One__d1.json. Several tests share this text, so a change of wording in the log has to
// be made here once.
const std::string kTwoDashboardsLog =
    "backup dashboard One content to out/Ops/Child/One__d1.json success\n"
    "backup dashboard Two content to out/Ops/Child/Two__d2.json success\n"
    "backup manifest out/manifest.json success, folders: 2, dashboards: 2, datasources: 1\n"
    "backup left 0 files in out that this backup did not write\n"
    "finished\n";
// What the backup of FakeGrafana13 writes.
const std::map<std::string, std::string> kTwoDashboards = {
    {"Ops/Child/One__d1.json", kOneFile},
    {"Ops/Child/Two__d2.json",
     R"({"apiVersion":"dashboard.grafana.app/v2","kind":"Dashboard","metadata":{"name":"d2"},)"
     R"("spec":{"elements":{"panel-1":{"kind":"Panel","spec":{"id":1,"title":"p"}}},)"
     R"("layout":{"kind":"TabsLayout","spec":{"tabs":[]}},"title":"Two"}})"},
    {"manifest.json",
     R"({"dashboards":[{"apiVersion":"dashboard.grafana.app/v1","file":"Ops/Child/One__d1.json","folderUid":"f2",)"
     R"("schema":"v1","title":"One","uid":"d1","version":5},)"
     R"({"apiVersion":"dashboard.grafana.app/v2","file":"Ops/Child/Two__d2.json","folderUid":"f2",)"
     R"("schema":"v2","title":"Two","uid":"d2","version":5}],)"
     R"("datasources":[{"id":1,"name":"prom","uid":"p"}],)"
     R"("folders":[{"parentUid":"","permissions":[{"permission":1,"role":"Viewer"}],"title":"Ops","uid":"f1"},)"
     R"({"parentUid":"f1","permissions":[],"title":"Child","uid":"f2"}],)"
     R"("format":"dashferry-backup/2","serverVersion":"13.0.1","time":"<t>"})"},
};

TEST(AppPlatformBackup, ListsPageByPageAndKeepsAV2DashboardWhole) {
  FakeGrafana13 fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string dir = testing_support::TempDir();
  const RunResult r = Backup(server, dir);
  EXPECT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(r.log, kTwoDashboardsLog);
  // The organisation is asked for before the folder list because its id completes that path. Both
  // v1 pages are read before the v2 list begins, and Two is taken from that list, so no request
  // for /dashboards/d2 appears. The permissions come after the dashboard lists.
  EXPECT_EQ(
      Targets(server),
      (std::vector<std::string>{
          "GET /apis", "GET /api/org", "GET " + kFolders + "?limit=100",
          "GET " + kDashboards + "?limit=100",
          "GET " + kDashboards + "?limit=100&continue=eyJvIjox%2B%2F",
          "GET " + kV2Dashboards + "?limit=100",
          "GET " + kV2Dashboards + "?limit=100&continue=djI%3D", "GET /api/folders/f1/permissions",
          "GET /api/folders/f2/permissions", "GET /api/library-elements?perPage=100&page=1",
          "GET /api/datasources", "GET /api/datasources/uid/p", "GET /api/health"}));
  // One and Two have to differ in the manifest: apiVersion v1 with schema v1 against v2 with v2. A
  // single v2 dashboard makes the format dashferry-backup/2.
  EXPECT_EQ(ReadTree(dir + "/out"), kTwoDashboards);
}

// Without a v2 dashboard the format stays the one every restore reads, and
// the classic dashboard's file is the same byte for byte whichever API it
// came through. grafana_org_id names the namespace without asking.
TEST(AppPlatformBackup, ClassicOnlyKeepsTheFirstFormatAndTheClassicBytes) {
  FakeGrafana13 fake;
  // Dropping the second page takes Two, the one v2 dashboard, out of the listing. The continue
  // token of the first page has to go as well, or the program would ask for the erased page and
  // get a 404.
  fake.routes.erase("GET " + kDashboards + "?limit=100&continue=eyJvIjox%2B%2F");
  std::string& firstPage = fake.routes["GET " + kDashboards + "?limit=100"].body;
  const std::string next = R"("continue":"eyJvIjox+/")";
  // Should the token in the table change without this copy of it, find returns npos and replace
  // throws, so the test stops here instead of running on an unedited page.
  firstPage.replace(firstPage.find(next), next.size(), R"("continue":"")");
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string dir = testing_support::TempDir();
  const RunResult r = Backup(server, dir, R"("grafana_org_id":2,)");
  EXPECT_EQ(r.status, 0) << r.log;
  const std::vector<std::string> targets = Targets(server);
  // Stops the test before targets[1] is read when the program sent too few requests.
  ASSERT_GE(targets.size(), 2u);
  // The folder list comes straight after /apis, where the run without grafana_org_id has GET
  // /api/org.
  EXPECT_EQ(targets[1], "GET " + kFolders + "?limit=100");
  const std::map<std::string, std::string> files = ReadTree(dir + "/out");
  EXPECT_EQ(files.at("Ops/Child/One__d1.json"), kOneFile);
  EXPECT_NE(files.at("manifest.json").find(R"("format":"dashferry-backup/1")"), std::string::npos)
      << files.at("manifest.json");

  // The same server without /apis: the classic path gives the same file.
  fake.routes.erase("GET /apis");
  // The server is still the one started above and now answers 404 to /apis. A new directory makes
  // sure that the file compared below was written by this second run.
  const std::string classicDir = testing_support::TempDir();
  const RunResult classic = Backup(server, classicDir);
  EXPECT_EQ(classic.status, 0) << classic.log;
  EXPECT_EQ(ReadTree(classicDir + "/out").at("Ops/Child/One__d1.json"), kOneFile);
}

// A dashboard that a later page lists again (moved while the pages were
// read) is one file, and the selection is checked against what the lists
// gave: the listed uids are found, one that no list gave fails the run.
TEST(AppPlatformBackup, ADashboardListedTwiceIsOneFileAndTheSelectionIsChecked) {
  FakeGrafana13 fake;
  const std::string& firstPage = fake.routes["GET " + kDashboards + "?limit=100"].body;
  // The 9 is the length of "items":[ and moves from its start to the first item. The page has one
  // item, so the text up to the last ]} is the whole of d1.
  const std::size_t items = firstPage.find(R"("items":[)") + 9;
  const std::string d1 = firstPage.substr(items, firstPage.rfind("]}") - items);
  std::string& secondPage =
      fake.routes["GET " + kDashboards + "?limit=100&continue=eyJvIjox%2B%2F"].body;
  // d1 goes in front of d2, so the repeated dashboard is met before the new one. A program that
  // counted it again would report 3 dashboards or list d1 twice in the manifest.
  secondPage.insert(secondPage.find(R"("items":[)") + 9, d1 + ",");
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  // The failing cases name a dashboard, gone, and a folder, f3, that the server does not have. In
  // the last case f1 is not selected, yet as the parent of f2 it still has to appear in the path
  // and in the manifest.
  const struct {
    std::string selection;
    int status;
  } cases[] = {
      {R"("dashboard_uid":["d1","d2"])", 0},
      {R"("folder_uid":["f1","f2"],"dashboard_uid":["d1","d2"])", 0},
      {R"("dashboard_uid":["d1","d2","gone"])", 3},
      {R"("folder_uid":["f2","f3"],"dashboard_uid":["d1","d2"])", 3},
  };
  for (const auto& c : cases) {
    const std::string dir = testing_support::TempDir();
    // The config is written out here because Backup closes the export object itself, and the
    // selection has to go inside it. With failure_exit_status at 3, an unmet selection can be told
    // from a plain success.
    const std::string cfg = testing_support::WriteConfig(
        dir, server.hostPort(),
        R"("failure_exit_status":3,"export":{"layout":"tree","export_path":"out",)" + c.selection +
            "}");
    const RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
    EXPECT_EQ(r.status, c.status) << c.selection << "\n" << r.log;
    // The log and the tree are the same in all four cases, so a uid that was not found shows in
    // the exit status and does not hold back the rest of the backup.
    EXPECT_EQ(r.log, kTwoDashboardsLog) << c.selection;
    EXPECT_EQ(ReadTree(dir + "/out"), kTwoDashboards) << c.selection;
  }
}

// Grafana 11 and older answer 404 to /apis; so does a 12 whose groups are
// not served. The backup is the classic one, with no line of the question.
TEST(AppPlatformBackup, AServerWithoutItIsBackedUpAsBefore) {
  const std::string withoutFolders =
      R"({"groups":[{"name":"dashboard.grafana.app","versions":[{"version":"v1beta1"}]}]})";
  // The second reply is a 200 that has the dashboard group but no folder group. It has to lead to
  // the very same requests and files as the 404.
  for (const Reply& apis :
       {Reply::Json(404, R"({"message":"Not found"})"), Reply::Json(200, withoutFolders)}) {
    FakeGrafana13 fake;
    fake.routes["GET /apis"] = apis;
    FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
    const std::string dir = testing_support::TempDir();
    const RunResult r = Backup(server, dir);
    EXPECT_EQ(r.status, 0) << r.log;
    // The classic search of the fake knows just One, hence a single dashboard in the count.
    // Comparing the whole log also proves that the unanswered /apis question leaves no line.
    EXPECT_EQ(
        r.log,
        "backup dashboard One content to out/Ops/Child/One__d1.json success\n"
        "backup manifest out/manifest.json success, folders: 2, dashboards: 1, datasources: 1\n"
        "backup left 0 files in out that this backup did not write\n"
        "finished\n");
    // /apis is asked once and then dropped: neither /api/org nor another /apis path follows.
    // Folder f1 is read on its own, while f2, whose search entry already names its parent, is not.
    EXPECT_EQ(Targets(server),
              (std::vector<std::string>{
                  "GET /apis", "GET /api/search", "GET /api/folders/f1",
                  "GET /api/folders/f1/permissions", "GET /api/folders/f2/permissions",
                  "GET /api/dashboards/uid/d1", "GET /api/library-elements?perPage=100&page=1",
                  "GET /api/datasources", "GET /api/datasources/uid/p", "GET /api/health"}));
    const std::map<std::string, std::string> files = ReadTree(dir + "/out");
    EXPECT_EQ(files.at("Ops/Child/One__d1.json"), kOneFile);
    // Entries from the classic API carry neither apiVersion nor schema, and the format is
    // dashferry-backup/1.
    EXPECT_EQ(
        files.at("manifest.json"),
        R"({"dashboards":[{"file":"Ops/Child/One__d1.json","folderUid":"f2","title":"One","uid":"d1","version":5}],)"
        R"("datasources":[{"id":1,"name":"prom","uid":"p"}],)"
        R"("folders":[{"parentUid":"","permissions":[{"permission":1,"role":"Viewer"}],"title":"Ops","uid":"f1"},)"
        R"({"parentUid":"f1","permissions":[],"title":"Child","uid":"f2"}],)"
        R"("format":"dashferry-backup/1","serverVersion":"13.0.1","time":"<t>"})");
  }
}

// A read that fails leaves no backup behind: the second page or the v2
// read failing removes what the run wrote and keeps the earlier manifest.
TEST(AppPlatformBackup, AFailedReadWritesNothing) {
  // routes lists the requests to be answered with 500, and line is the log line that must result.
  // The message part of it repeats the body of the reply word for word, so the two texts have to
  // be changed together.
  const struct {
    std::vector<std::string> routes;
    std::string line;
  } cases[] = {
      {{"GET " + kDashboards + "?limit=100&continue=eyJvIjox%2B%2F"},
       "get dashbaord info fail, err:<nil>, status:500 Internal Server Error, message:"
       R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"boom","code":500})"},
      // The v2 list failing, Two is read on its own, and that fails too.
      {{"GET " + kV2Dashboards + "?limit=100&continue=djI%3D",
        "GET " + kApis + "v2/namespaces/org-2/dashboards/d2"},
       "get dashboard Two fail, err:<nil>, status:500 Internal Server Error, message:"
       R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"boom","code":500})"},
  };
  for (const auto& c : cases) {
    FakeGrafana13 fake;
    for (const std::string& route : c.routes) {
      fake.routes[route] = Reply::Json(
          500,
          R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"boom","code":500})");
    }
    FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
    const std::string dir = testing_support::TempDir();
    // The earlier manifest is planted so that its survival can be seen; with an empty directory, a
    // run that deleted it would look the same as one that kept it.
    testing_support::WriteFile(dir + "/out/manifest.json", "earlier");
    const RunResult r = Backup(server, dir);
    EXPECT_NE(r.log.find(c.line + "\n"), std::string::npos) << r.log;
    // The count is 1 in both cases. In the second one two requests fail, but the failed v2 list
    // merely leads to the single read, and that read is what counts as the failure.
    EXPECT_NE(r.log.find("backup manifest out/manifest.json not written, 1 failures"),
              std::string::npos)
        << r.log;
    const std::map<std::string, std::string> files = ReadTree(dir + "/out");
    // Equality with a one-entry map also shows that no file of One is left, although its page was
    // answered normally in both cases.
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"manifest.json", "earlier"}}))
        << c.routes.front();
  }
}

// A v2 dashboard that the v2 list cannot give is read on its own and backed
// up whole all the same: one whose conversion failed in the list, one the
// list lacks (made again between the two lists), or any when the list
// fails.
TEST(AppPlatformBackup, AV2DashboardTheV2ListCannotGiveIsReadOnItsOwn) {
  const std::string page2 = "GET " + kV2Dashboards + "?limit=100&continue=djI%3D";
  // The replies stand for a failed conversion, a list without d2, and a failed request. All three
  // replace the second v2 page, while the first still hands out its continue token, so the page is
  // reached each time.
  for (const Reply& reply :
       {Reply::Json(200, V2List({V2Failed("d2", "v2")}, "")), Reply::Json(200, V2List({}, "")),
        Reply::Json(500, R"({"kind":"Status","code":500})")}) {
    FakeGrafana13 fake;
    fake.routes[page2] = reply;
    FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
    const std::string dir = testing_support::TempDir();
    const RunResult r = Backup(server, dir);
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.log, kTwoDashboardsLog);
    const std::vector<std::string> targets = Targets(server);
    // The range below ends at index 8, and a shorter vector would make those iterators invalid.
    ASSERT_GE(targets.size(), 8u);
    // Five requests come before these: /apis, /api/org, the folder list and two v1 pages. Index 5
    // and 6 are the v2 pages, and index 7 is the single read of d2, which follows them directly.
    EXPECT_EQ(std::vector<std::string>(targets.begin() + 5, targets.begin() + 8),
              (std::vector<std::string>{"GET " + kV2Dashboards + "?limit=100", page2,
                                        "GET " + kV2Dashboards + "/d2"}));
    EXPECT_EQ(ReadTree(dir + "/out"), kTwoDashboards);
  }
}

// Whatever the concurrency, the lines, the files and the manifest are
// those of one request at a time: the next page is asked for while a
// page's files are written, and the dashboards the v2 list cannot give are
// read several at once, each taken in its turn.
TEST(AppPlatformBackup, EveryConcurrencyWritesTheSameLinesAndFiles) {
  // Builds an item of the v1 list. status decides how the dashboard is treated: {} for a classic
  // one, storedV2 for one whose content has to come from v2. The panels are empty, so a v2
  // dashboard saved from this item by mistake would differ from the expected file.
  const auto listed = [](const std::string& name, const std::string& title,
                         const std::string& status) {
    return R"({"kind":"Dashboard","apiVersion":"dashboard.grafana.app/v1","metadata":)" +
           Meta(name, "f2") + R"(,"spec":{"title":")" + title + R"(","panels":[]},"status":)" +
           status + "}";
  };
  const std::string storedV2 = R"({"conversion":{"failed":false,"storedVersion":"v2"}})";
  FakeGrafana13 fake;
  // Two from the v2 list; Three and Five, which it cannot convert, read on
  // their own; Four in the classic schema.
  fake.routes["GET " + kDashboards + "?limit=100&continue=eyJvIjox%2B%2F"] = Reply::Json(
      200,
      R"({"kind":"DashboardList","apiVersion":"dashboard.grafana.app/v1","metadata":{},"items":[)" +
          listed("d2", "Two", storedV2) + "," + listed("d3", "Three", storedV2) + "," +
          listed("d4", "Four", "{}") + "," + listed("d5", "Five", storedV2) + "]}");
  fake.routes["GET " + kV2Dashboards + "?limit=100&continue=djI%3D"] =
      Reply::Json(200, V2List({V2Object("d2", "f2", kV2Spec), V2Failed("d3", "v2"),
                               V2Failed("d4", "v1"), V2Failed("d5", "v2")},
                              ""));
  // Three and Five get a route of their own because their items in the v2 list have an empty spec;
  // without it the single read would meet the 404.
  for (const std::string title : {"Three", "Five"}) {
    const std::string name = title == "Three" ? "d3" : "d5";
    fake.routes["GET " + kV2Dashboards + "/" + name] = Reply::Json(
        200, V2Object(name, "f2",
                      R"({"title":")" + title + R"(","layout":{"kind":"GridLayout","spec":{}}})"));
  }
  // These hold the results of the run with concurrency 1, the measure for the others.
  RunResult one;
  std::map<std::string, std::string> oneFiles;
  std::vector<std::string> oneTargets;
  // 1 has to stay first: the later rounds compare with what it stored and would otherwise be held
  // against empty values.
  for (const int k : {1, 3, 8}) {
    SCOPED_TRACE(k);
    // A new server for each round starts with no recorded requests, so the targets of one run do
    // not mix with those of the last.
    FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
    const std::string dir = testing_support::TempDir();
    const RunResult r = Backup(server, dir, R"("concurrency":)" + std::to_string(k) + ",");
    EXPECT_EQ(r.status, 0) << r.log;
    const std::map<std::string, std::string> files = ReadTree(dir + "/out");
    std::vector<std::string> targets = Targets(server);
    // With several requests under way their order of arrival may vary, so it is taken out of the
    // comparison. Sorting keeps duplicates, so a dashboard read twice would still show.
    std::sort(targets.begin(), targets.end());
    if (k != 1) {
      EXPECT_EQ(r.log, one.log);
      EXPECT_EQ(files, oneFiles);
      EXPECT_EQ(targets, oneTargets);
      continue;
    }
    // The lines follow the order of the v1 lists, d1 to d5, although Three and Five arrive through
    // reads of their own and Four does not.
    EXPECT_EQ(r.log,
              "backup dashboard One content to out/Ops/Child/One__d1.json success\n"
              "backup dashboard Two content to out/Ops/Child/Two__d2.json success\n"
              "backup dashboard Three content to out/Ops/Child/Three__d3.json success\n"
              "backup dashboard Four content to out/Ops/Child/Four__d4.json success\n"
              "backup dashboard Five content to out/Ops/Child/Five__d5.json success\n"
              "backup manifest out/manifest.json success, folders: 2, dashboards: 5, "
              "datasources: 1\n"
              "backup left 0 files in out that this backup did not write\n"
              "finished\n");
    EXPECT_EQ(files.at("Ops/Child/Two__d2.json"), kTwoDashboards.at("Ops/Child/Two__d2.json"));
    // The file has the form used for Two: apiVersion, kind, the name as the sole metadata, and the
    // spec with sorted keys, layout before title. Whether the content came from the list or from a
    // single read makes no difference.
    EXPECT_EQ(
        files.at("Ops/Child/Five__d5.json"),
        R"({"apiVersion":"dashboard.grafana.app/v2","kind":"Dashboard","metadata":{"name":"d5"},)"
        R"("spec":{"layout":{"kind":"GridLayout","spec":{}},"title":"Five"}})");
    // Two came with the v2 list, not read on its own.
    EXPECT_EQ(std::count(targets.begin(), targets.end(), "GET " + kV2Dashboards + "/d2"), 0);
    one = r;
    oneFiles = files;
    oneTargets = targets;
  }
}

}  // namespace
