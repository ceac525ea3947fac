// The folder module and the dashboard import of each folder's directory, run
// as the real program against a fake Grafana.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"

namespace testing_support {
namespace {

// Tests compare this byte for byte with the request body, so member order and the lack of spaces
// matter. The failure line of the log repeats the same text after "params: ", which is why the log
// expectation uses this constant too.
constexpr char kPermissionBody[] =
    R"({"items":[{"userId":0,"teamId":0,"role":"Viewer","permission":1}]})";
// Serves as the fake server's answer to a dashboard post and as the tail of the expected "add
// dashboard success" line, because the program logs the reply body unchanged after "resp: ".
constexpr char kImported[] =
    R"({"id":7,"slug":"cpu","status":"success","uid":"x1","url":"/d/x1/cpu","version":1})";

// The import body for a dashboard whose eight members are all null but the
// given title (already written as JSON).
std::string TitleOnlyBody(const std::string& titleJson, const std::string& folderUid,
                          bool overwrite) {
  // The pieces are joined as plain text, with nothing escaped here. titleJson therefore brings its
  // own quotes, as in "CPU" with them, or is the bare word null; folderUid is placed between
  // quotes and must need no escaping itself. The members stand in sorted order because the result
  // is compared as a string.
  return R"({"dashboard":{"panels":null,"refresh":null,"schemaVersion":null,"tags":null,"templating":null,"time":null,"timezone":null,"title":)" +
         titleJson + R"(},"folderUid":")" + folderUid +
         R"(","message":"import dashboard","overwrite":)" + (overwrite ? "true" : "false") + "}";
}

// Folders and permissions succeed; dashboards are imported.
Router AcceptingGrafana() {
  // Permissions are routed for the folder uid f alone. A test that configures another uid can look
  // at the request targets but should not build on the permission reply.
  Router routes;
  routes.on("POST", "/api/folders", Reply::Json(200, R"({"id":1})"))
      .on("POST", "/api/folders/f/permissions",
          Reply::Json(200, R"({"message":"Folder permissions updated"})"))
      .on("POST", "/api/dashboards/db", Reply::Json(200, kImported));
  return routes;
}

// Two folders are set up so that a different step fails in each: creating the first gives 409, and
// setting permissions on the second gives 404. Each folder must still go through creation,
// permissions and dashboards, and the second must start although the first had a failure.
TEST(Folders, EveryStepRunsWhateverTheOnesBeforeGave) {
  const std::string address = FreeLoopbackAddress(8888);
  const std::string dir = TempDir() + "/ops";
  // The uid and id in this file must not reach the server: the expected post is TitleOnlyBody,
  // which carries the title and nulls and takes its folderUid from the folder entry.
  WriteFile(dir + "/one.json", R"({"title":"CPU","uid":"abc","id":3})");
  const std::string memDir = TempDir() + "/mem";
  WriteFile(memDir + "/mem.json", R"({"title":"Mem"})");
  Router routes;
  routes
      .on("POST", "/api/folders",
          [](const RecordedRequest& r) {
            // The quotes on both sides make this match the uid member and not the path.
            // dashboard_path also ends in ops, but there the name follows a slash, so the second
            // folder gets the 200 below and the first gets the 409.
            if (r.body.find("\"ops\"") != std::string::npos) {
              return Reply::Json(409, R"({"message":"a folder with the same UID already exists"})");
            }
            // The reply names the uid gen, yet the requests expected later still use the empty
            // configured uid: the permission path has two slashes in a row and the dashboard's
            // folderUid is empty. This pins that the uid in the answer is not taken over.
            return Reply::Json(200, R"({"id":2,"uid":"gen","title":"NoUid"})");
          })
      .on("POST", "/api/folders/ops/permissions",
          Reply::Json(200, R"({"message":"Folder permissions updated"})"))
      .on("POST", "/api/folders//permissions",
          Reply::Json(404, R"({"message":"folder not found","status":"not-found"})"))
      .on("POST", "/api/dashboards/db", Reply::Json(200, kImported));
  FakeServer grafana(address, 0, routes.handler());

  // A null entry holds no folder and is passed over.
  const RunResult run = RunImport(
      ImportConfig(grafana.hostPort(),
                   R"(,"folders":[null,{"uid":"ops","title":"Ops & <Infra>","dashboard_path":")" +
                       dir +
                       R"(","dashboard_overwrite":true},)"
                       R"({"title":"NoUid","dashboard_path":")" +
                       memDir + R"("}])"),
      "dashboard");

  const std::string opsBody =
      R"({"uid":"ops","title":"Ops \u0026 \u003cInfra\u003e","dashboard_path":")" + dir +
      R"(","dashboard_overwrite":true})";
  // The configuration leaves out uid and dashboard_overwrite for this folder. The request still
  // carries both, as an empty string and false.
  const std::string noUidBody = R"({"uid":"","title":"NoUid","dashboard_path":")" + memDir +
                                R"(","dashboard_overwrite":false})";
  // The whole list is compared in order, so it also proves that the first folder's permissions and
  // dashboards are finished before the second folder is created.
  EXPECT_EQ(Exchanges(grafana),
            (std::vector<std::string>{
                "POST /api/folders " + opsBody,
                std::string("POST /api/folders/ops/permissions ") + kPermissionBody,
                "POST /api/dashboards/db " + TitleOnlyBody(R"("CPU")", "ops", true),
                "POST /api/folders " + noUidBody,
                std::string("POST /api/folders//permissions ") + kPermissionBody,
                // A failed permission request does not hold the dashboards back.
                "POST /api/dashboards/db " + TitleOnlyBody(R"("Mem")", "", false),
            }));
  // The title shows as written in the first place and escaped in the body.
  EXPECT_EQ(
      run.log,
      LogOf({
          "add folder Ops & <Infra> failed, params: " + opsBody +
              R"(, err:<nil>, status:409 Conflict, message:{"message":"a folder with the same UID already exists"})",
          R"(add permissions Ops & <Infra> success, resp: {"message":"Folder permissions updated"})",
          std::string("add dashboard success, filename:one.json, resp: ") + kImported,
          R"(add folder NoUid success, resp: {"id":2,"uid":"gen","title":"NoUid"})",
          std::string("add permissions NoUid failed, params: ") + kPermissionBody +
              R"(, err:<nil>, status:404 Not Found, message:{"message":"folder not found","status":"not-found"})",
          std::string("add dashboard success, filename:mem.json, resp: ") + kImported,
      }));
  // Holds for the requests answered with 409 and 404 as well, since the loop covers whatever the
  // server recorded.
  for (const RecordedRequest& r : grafana.requests()) {
    EXPECT_EQ(r.header("Authorization"), kAuthorization);
    EXPECT_EQ(r.header("Content-Type"), "application/json;charset=utf-8");
  }
}

// A folder uid stays one path segment of its permission URL: uids as Grafana
// makes them pass unchanged, anything that would change the path is escaped.
TEST(Folders, PermissionPathHoldsTheUidAsOneSegment) {
  const std::string address = FreeLoopbackAddress(8888);
  FakeServer grafana(address, 0, AcceptingGrafana().handler());

  // None of these entries has a dashboard_path, so each folder should lead to one creation request
  // and one permission request.
  RunImport(ImportConfig(grafana.hostPort(),
                         R"(,"folders":[{"uid":"Ops-1_a.b~","title":"A"},)"
                         R"({"uid":"a b/c?d#e%f","title":"B"},{"uid":"..","title":"C"}])"),
            "dashboard");

  std::vector<std::string> targets;
  for (const RecordedRequest& r : grafana.requests()) {
    // Drops just the creation requests. A dashboard post would stay in the list and make the
    // comparison below fail.
    if (r.target != "/api/folders") targets.push_back(r.target);
  }
  // In the second uid the space becomes %20, the slash %2F, the question mark %3F, the hash %23
  // and the percent sign %25. The third consists of dots, which the first uid keeps unescaped, but
  // a segment that is exactly two dots means "go up one level": left as is, the path could be
  // resolved to /api/permissions. Hence %2E%2E.
  EXPECT_EQ(targets, (std::vector<std::string>{"/api/folders/Ops-1_a.b~/permissions",
                                               "/api/folders/a%20b%2Fc%3Fd%23e%25f/permissions",
                                               "/api/folders/%2E%2E/permissions"}));
}

TEST(DashboardImport, WalksTheDirectoryInByteOrderAndTakesOnlyJsonFiles) {
  const std::string address = FreeLoopbackAddress(8888);
  FakeServer grafana(address, 0, AcceptingGrafana().handler());
  const std::string root = TempDir();
  const std::string dir = root + "/dashboards";
  // "\xc3\xa9" is é: its first byte, taken unsigned, sorts after every ASCII name.
  for (const char* name : {"a.json", "B.json", "10.json", "9.json", ".json", "\xc3\xa9.json"}) {
    // Each file's title is its own name, so the posted bodies show which file was sent and in
    // which order.
    WriteFile(dir + "/" + name, std::string(R"({"title":")") + name + "\"}");
  }
  // These must leave no trace in the log or the posts: the suffix is case-sensitive, must come
  // last and needs its dot. sub.json is a real directory, passed over in silence although its name
  // fits, and files in subdirectories are not visited.
  for (const char* name : {"X.JSON", "a.json.bak", "json", "sub.json/in.json", "sub/in.json"}) {
    WriteFile(dir + "/" + name, R"({"title":"skipped"})");
  }
  // A link is read when it leads to a file inside the directory, skipped
  // when it leads outside.
  WriteFile(dir + "/sub/inside.txt", R"({"title":"linked"})");
  // The name of the link decides whether it is taken, not the name of its target: inside.txt has
  // the wrong suffix, but it is imported as link.json.
  std::filesystem::create_symlink(dir + "/sub/inside.txt", dir + "/link.json");
  WriteFile(root + "/outside.txt", R"({"title":"outside"})");
  std::filesystem::create_symlink(root + "/outside.txt", dir + "/outside.json");
  // A link to a directory is treated differently from a real directory with such a name: it is
  // tried as a file and reported as a read error.
  std::filesystem::create_symlink(dir + "/sub", dir + "/dirlink.json");
  // The missing target would lie outside the directory, yet the expected line is the read error
  // and not the one about leading outside.
  std::filesystem::create_symlink(root + "/gone.txt", dir + "/dangling.json");

  // The trailing "/" doubles the separator in the file paths, which still
  // name the same files.
  const RunResult run = RunImport(
      ImportConfig(grafana.hostPort(),
                   R"(,"folders":[{"uid":"f","title":"F","dashboard_path":")" + dir + R"(/"}])"),
      "dashboard");

  const std::string imported = std::string(", resp: ") + kImported;
  // By byte value the names start with 0x2e for the dot, then 1, 9, B, a, d, l, o and last 0xc3.
  // So 10.json precedes 9.json and B.json precedes a.json. Errors and skips appear at their place
  // in this order, not gathered at the end.
  EXPECT_EQ(run.log,
            LogOf({
                R"(add folder F success, resp: {"id":1})",
                R"(add permissions F success, resp: {"message":"Folder permissions updated"})",
                "add dashboard success, filename:.json" + imported,
                "add dashboard success, filename:10.json" + imported,
                "add dashboard success, filename:9.json" + imported,
                "add dashboard success, filename:B.json" + imported,
                "add dashboard success, filename:a.json" + imported,
                "get file content error, filename:dangling.json",
                "get file content error, filename:dirlink.json",
                "add dashboard success, filename:link.json" + imported,
                "skip dashboard file outside.json, it is a link that leads outside " + dir + "/",
                "add dashboard success, filename:\xc3\xa9.json" + imported,
            }));
  std::vector<std::string> posted;
  for (const RecordedRequest& r : grafana.requests()) {
    if (r.target == "/api/dashboards/db") posted.push_back(r.body);
  }
  EXPECT_EQ(posted, (std::vector<std::string>{
                        TitleOnlyBody(R"(".json")", "f", false),
                        TitleOnlyBody(R"("10.json")", "f", false),
                        TitleOnlyBody(R"("9.json")", "f", false),
                        TitleOnlyBody(R"("B.json")", "f", false),
                        TitleOnlyBody(R"("a.json")", "f", false),
                        TitleOnlyBody(R"("linked")", "f", false),
                        TitleOnlyBody("\"\xc3\xa9.json\"", "f", false),
                    }));
}

TEST(DashboardImport, SendsEightMembersOfEachFileAndGoesOnAfterABadOne) {
  const std::string address = FreeLoopbackAddress(8888);
  Router routes = AcceptingGrafana();
  // The path already has a route from AcceptingGrafana. The test depends on this later
  // registration being the one that answers.
  routes.on("POST", "/api/dashboards/db", [](const RecordedRequest& r) {
    // Only 200 counts: a Grafana that answers 201 has not imported the file.
    if (r.body.find(R"("title":"Created")") != std::string::npos) {
      return Reply::Json(201, R"({"id":8,"status":"success"})");
    }
    if (r.body.find(R"("title":"Exists")") != std::string::npos) {
      return Reply::Json(
          412,
          R"({"message":"A dashboard with the same name in the folder already exists","status":"name-exists"})");
    }
    return Reply::Json(200, kImported);
  });
  FakeServer grafana(address, 0, routes.handler());
  const std::string dir = TempDir();
  // The number that starts each file name fixes the order of the walk, which the line indexes
  // below rely on. The panel has an id of its own, which must survive while the id of the
  // dashboard itself is dropped.
  WriteFile(
      dir + "/1-full.json",
      R"({"id":12,"uid":"abc","version":3,"title":"Full","tags":["a","b"],"timezone":"browser",)"
      R"("schemaVersion":16,"refresh":"5s","time":{"to":"now","from":"now-6h"},"templating":{"list":[]},)"
      R"("panels":[{"type":"graph","id":1,"gridPos":{"y":0,"x":0},"fill":1.50,"max":1e2,"title":"a<b"}],)"
      R"("annotations":{"list":[]},"editable":true})");
  // Valid JSON of the wrong type is refused before posting, unlike the null in the next file,
  // which counts as a dashboard with all members unset and is posted.
  WriteFile(dir + "/2-array.json", "[1,2]");
  WriteFile(dir + "/3-null.json", "null");
  // The later of two equal names counts; names are matched case-sensitively.
  WriteFile(dir + "/4-dup.json", R"({"Title":"upper","panels":1,"panels":[2]})");
  WriteFile(dir + "/5-exists.json", R"({"title":"Exists"})");
  // An empty file is not valid JSON, so it is reported as a format error and not posted as an
  // empty dashboard.
  WriteFile(dir + "/6-empty.json", "");
  WriteFile(dir + "/7-created.json", R"({"title":"Created"})");

  const RunResult run = RunImport(
      ImportConfig(grafana.hostPort(),
                   R"(,"folders":[{"uid":"f","title":"F","dashboard_path":")" + dir + R"("}])"),
      "dashboard");

  const std::vector<std::string> lines = Lines(run.log);
  // Two lines for the folder, one for each of the seven files, and "finished" make ten. File n is
  // therefore reported at lines[n + 1]: 1-full.json at 2 and 7-created.json at 8. The assertion
  // stops the test before a shorter log could be indexed out of range.
  ASSERT_EQ(lines.size(), 10u) << run.log;
  EXPECT_EQ(lines[2],
            std::string("add dashboard success, filename:1-full.json, resp: ") + kImported);
  EXPECT_EQ(
      lines[3],
      "dashboardContent format error, err: json: cannot unmarshal array into dashboard of type object, folderUid: f");
  EXPECT_EQ(lines[4],
            std::string("add dashboard success, filename:3-null.json, resp: ") + kImported);
  EXPECT_EQ(lines[5],
            std::string("add dashboard success, filename:4-dup.json, resp: ") + kImported);
  EXPECT_EQ(
      lines[6],
      R"(import dashboard failed, filename: 5-exists.json, err:<nil>, status:412 Precondition Failed, message:{"message":"A dashboard with the same name in the folder already exists","status":"name-exists"})");
  // Just the start and end are pinned; the parser's own wording in between is left open.
  EXPECT_TRUE(Framed(lines[7], "dashboardContent format error, err: ", ", folderUid: f"));
  EXPECT_EQ(
      lines[8],
      R"(import dashboard failed, filename: 7-created.json, err:<nil>, status:201 Created, message:{"id":8,"status":"success"})");
  EXPECT_EQ(lines[9], "finished");

  std::vector<std::string> posted;
  for (const RecordedRequest& r : grafana.requests()) {
    if (r.target == "/api/dashboards/db") posted.push_back(r.body);
  }
  // Five posts for seven files, with the array and the empty file missing. For 4-dup.json the
  // title is null because "Title" does not match "title", and panels is [2] because it comes after
  // the 1. The 412 and 201 answers do not keep later files from being sent.
  EXPECT_EQ(
      posted,
      (std::vector<std::string>{
          // Members sorted at every depth, numbers in their shortest form,
          // id, uid, version and the other members dropped.
          R"({"dashboard":{"panels":[{"fill":1.5,"gridPos":{"x":0,"y":0},"id":1,"max":100,"title":"a\u003cb","type":"graph"}],)"
          R"("refresh":"5s","schemaVersion":16,"tags":["a","b"],"templating":{"list":[]},"time":{"from":"now-6h","to":"now"},)"
          R"("timezone":"browser","title":"Full"},"folderUid":"f","message":"import dashboard","overwrite":false})",
          TitleOnlyBody("null", "f", false),
          R"({"dashboard":{"panels":[2],"refresh":null,"schemaVersion":null,"tags":null,"templating":null,"time":null,"timezone":null,"title":null},"folderUid":"f","message":"import dashboard","overwrite":false})",
          TitleOnlyBody(R"("Exists")", "f", false),
          TitleOnlyBody(R"("Created")", "f", false),
      }));
}

// A dashboard object of the App Platform API (as a backup writes a
// schema-v2 dashboard) is no dashboard JSON: posted, it would be saved with
// an empty title and nothing of its spec. The import and the check name it.
TEST(DashboardImport, NamesAppPlatformObjectsAndPostsNone) {
  const std::string address = FreeLoopbackAddress(8888);
  Router routes = AcceptingGrafana();
  routes.on("POST", "/api/dashboards/db", Reply::Json(200, kImported));
  FakeServer grafana(address, 0, routes.handler());
  const std::string dir = TempDir();
  // The v2 version in apiVersion makes the message say "schema-v2 dashboard object"; the v1 object
  // that follows is refused too, but without that wording.
  WriteFile(dir + "/a-v2.json",
            R"({"apiVersion":"dashboard.grafana.app/v2beta1","kind":"Dashboard",)"
            R"("metadata":{"name":"v2-a"},"spec":{"title":"A","elements":{},"layout":{}}})");
  WriteFile(dir + "/b-v1.json", R"({"apiVersion":"dashboard.grafana.app/v1","kind":"Dashboard",)"
                                R"("metadata":{"name":"v1-b"},"spec":{"title":"B","panels":[]}})");
  // Another group's object, or a dashboard that has a member of that name,
  // is a dashboard JSON as before.
  WriteFile(dir + "/c-plain.json",
            R"({"title":"C","apiVersion":"folder.grafana.app/v1","spec":{}})");
  // Kept in a variable because the import and the check later run on the same configuration text.
  const std::string config =
      ImportConfig(grafana.hostPort(),
                   R"(,"folders":[{"uid":"f","title":"F","dashboard_path":")" + dir + R"("}])");
  const RunResult run = RunImport(config, "dashboard");
  const std::vector<std::string> lines = Lines(run.log);
  ASSERT_EQ(lines.size(), 6u) << run.log;
  EXPECT_EQ(
      lines[2],
      "skip dashboard file a-v2.json, it is a schema-v2 dashboard object of the App Platform "
      "API (apiVersion dashboard.grafana.app/v2beta1), which the folder import does not post");
  EXPECT_EQ(lines[3],
            "skip dashboard file b-v1.json, it is a dashboard object of the App Platform API "
            "(apiVersion dashboard.grafana.app/v1), which the folder import does not post");
  EXPECT_EQ(lines[4],
            std::string("add dashboard success, filename:c-plain.json, resp: ") + kImported);
  std::size_t posts = 0;
  // The comparison is evaluated before the addition, so each matching request adds one. Only
  // c-plain.json should be posted.
  for (const RecordedRequest& r : grafana.requests()) posts += r.target == "/api/dashboards/db";
  EXPECT_EQ(posts, 1u);
  // Refusing a file is reported in the log but does not make the run fail.
  EXPECT_EQ(run.status, 0);

  const std::string checkConfig = WriteFile(TempDir() + "/config.json", config);
  // Runs after the posts are counted, so the count covers the import alone. The expectations
  // search the log for single lines and leave the rest of the report open.
  const RunResult check =
      RunBinary({.args = {"-c", checkConfig, "-a", "check", "-m", "dashboard"}});
  EXPECT_NE(check.log.find("check: folder F: a-v2.json would be refused: it is a schema-v2 "
                           "dashboard object of the App Platform API (apiVersion "
                           "dashboard.grafana.app/v2beta1), which the folder import does not "
                           "post\n"),
            std::string::npos)
      << check.log;
  EXPECT_NE(check.log.find("check: folder F: b-v1.json would be refused: "), std::string::npos)
      << check.log;
}

// Thousands of files: each is read, posted and reported once, in byte order
// of the names, which here differs from numeric order (dash-10 before dash-9).
TEST(DashboardImport, ManyFilesArePostedOnceInByteOrder) {
  const std::string address = FreeLoopbackAddress(8888);
  FakeServer grafana(address, 0, AcceptingGrafana().handler());
  const std::string dir = TempDir();
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) {
    names.push_back("dash-" + std::to_string(i) + ".json");
    WriteFile(dir + "/" + names.back(), R"({"title":")" + names.back() + R"("})");
  }
  // Comparing strings puts dash-1.json, dash-10.json, dash-100.json and dash-1000.json next to
  // each other, because the dot (0x2e) is lower than any digit. This is the order the program's
  // walk must produce.
  std::sort(names.begin(), names.end());

  const RunResult run = RunImport(
      ImportConfig(grafana.hostPort(),
                   R"(,"folders":[{"uid":"f","title":"F","dashboard_path":")" + dir + R"("}])"),
      "dashboard");

  std::vector<std::string> wantLines = {
      R"(add folder F success, resp: {"id":1})",
      R"(add permissions F success, resp: {"message":"Folder permissions updated"})"};
  std::vector<std::string> wantBodies;
  for (const std::string& name : names) {
    wantLines.push_back("add dashboard success, filename:" + name + ", resp: " + kImported);
    wantBodies.push_back(TitleOnlyBody('"' + name + '"', "f", false));
  }
  wantLines.push_back("finished");
  // Comparing whole lists catches a file that is missing, repeated or out of place among the 2003
  // expected lines.
  EXPECT_EQ(Lines(run.log), wantLines);
  std::vector<std::string> posted;
  for (const RecordedRequest& r : grafana.requests()) {
    if (r.target == "/api/dashboards/db") posted.push_back(r.body);
  }
  EXPECT_EQ(posted, wantBodies);
}

TEST(DashboardImport, DirectoryTests) {
  const std::string address = FreeLoopbackAddress(8888);
  FakeServer grafana(address, 0, AcceptingGrafana().handler());
  const std::string root = TempDir();
  WriteFile(root + "/real/a.json", R"({"title":"A"})");
  // The dashboard directory may itself be a link. Its files then count as inside, so a.json is
  // imported and not skipped as leading outside.
  std::filesystem::create_symlink(root + "/real", root + "/linked");
  WriteFile(root + "/plain.json", R"({"title":"P"})");
  std::filesystem::create_directories(root + "/empty");
  WriteFile(root + "/nothing/readme.txt", "no dashboards here");

  // Missing paths, a regular file and a path below a regular file share one message. A directory
  // without .json files, empty or not, adds no line at all.
  static const struct {
    const char* path;                // below the test's directory
    std::vector<std::string> lines;  // after the folder's two lines
    std::size_t dashboards;          // dashboard requests made
  } cases[] = {
      {"/missing", {"dashboard path is not a dir"}, 0},
      {"/plain.json", {"dashboard path is not a dir"}, 0},
      {"/plain.json/x", {"dashboard path is not a dir"}, 0},
      {"/linked", {std::string("add dashboard success, filename:a.json, resp: ") + kImported}, 1},
      {"/empty", {}, 0},
      {"/nothing", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // One server takes the requests of all cases and its list keeps growing, so each case is
    // judged by the difference.
    const std::size_t before = grafana.requests().size();
    const RunResult run =
        RunImport(ImportConfig(grafana.hostPort(),
                               R"(,"folders":[{"uid":"f","title":"F","dashboard_path":")" + root +
                                   c.path + R"("}])"),
                  "dashboard");
    std::string want =
        "add folder F success, resp: {\"id\":1}\n"
        "add permissions F success, resp: {\"message\":\"Folder permissions updated\"}\n";
    for (const std::string& line : c.lines) want += line + "\n";
    EXPECT_EQ(run.log, want + "finished\n");
    // The 2 stands for the folder and permission requests, which are made even when the dashboard
    // path is unusable.
    EXPECT_EQ(grafana.requests().size() - before, 2 + c.dashboards);
  }
}

// Run as nobody: root reads every directory. The configuration and the
// folder above the locked one are open to nobody.
TEST(DashboardImport, UnreadableDirectory) {
  const std::string address = FreeLoopbackAddress(8888);
  FakeServer grafana(address, 0, AcceptingGrafana().handler());
  const std::string top = TempDir();
  ::chmod(top.c_str(), 0755);
  const std::string dir = top + "/locked";
  WriteFile(dir + "/a.json", R"({"title":"A"})");
  // The configuration lies beside the locked directory, not in it, so that nobody can still read
  // it. Both files are written before the mode is set to 0.
  const std::string config = WriteFile(
      top + "/config.json",
      ImportConfig(grafana.hostPort(),
                   R"(,"folders":[{"uid":"f","title":"F","dashboard_path":")" + dir + R"("}])"));
  ::chmod(dir.c_str(), 0);

  const RunResult run = RunBinary({.args = {"-c", config, "-m", "dashboard"}, .asNobody = true});
  ::chmod(dir.c_str(), 0700);

  const std::vector<std::string> lines = Lines(run.log);
  ASSERT_EQ(lines.size(), 4u) << run.log;
  // The empty last argument leaves the end of the line open, since the error text comes from the
  // system.
  EXPECT_TRUE(Framed(lines[2], "get dir " + dir + " error, err:", ""));
  // The folder and its permissions were still requested; no dashboard was posted.
  EXPECT_EQ(grafana.requests().size(), 2u);
}

}  // namespace
}  // namespace testing_support
