// The backup (export layout "tree"): folder tree, file contents, manifest,
// a second run over the same files, and runs that fail part way.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "json_oracle/json_value.h"
#include "platform/json.h"
#include "support/backup_tree.h"
#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/overlap.h"
#include "support/run_binary.h"
#include "support/standin_process.h"

namespace {

using testing_support::FakeServer;
using testing_support::ReadTree;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::RunBinary;
using testing_support::RunResult;
using testing_support::WithoutTime;

// "a" and 127 two-byte characters: 255 bytes.
const std::string kLongTitle = "a" + [] {
  std::string s;
  for (int i = 0; i < 127; ++i) s += "\xc3\xa9";
  return s;
}();

// Builds one search result. The title and uid are pasted in without escaping, so they must need
// none. An empty folderUid leaves the member out, which is how a root dashboard appears, and a
// folder whose parent the search does not tell.
std::string hit(const std::string& uid, const std::string& title, const std::string& folderUid,
                const std::string& type = "dash-db") {
  std::string h =
      R"({"id":1,"uid":")" + uid + R"(","title":")" + title + R"(","type":")" + type + "\"";
  if (!folderUid.empty()) h += R"(,"folderUid":")" + folderUid + "\"";
  return h + "}";
}

// A Grafana 11 with nested folders: Ops, and Child inside it. The search
// gives neither folder's parent, as 11.x does.
struct FakeGrafana {
  // Keyed by method, space and target. The data covers the awkward cases: "a/b" and "a_b" sit in
  // one folder and become the same file name but for the uid, f2's permission is inherited, f1's
  // entries carry zero ids, and the data sources come in another order than the manifest's. A test
  // changes an entry to change the server.
  std::map<std::string, Reply> routes = {
      {"GET /api/search",
       Reply::Json(200, "[" + hit("f1", "Ops", "", "dash-folder") + "," +
                            hit("f2", "Child", "", "dash-folder") + "," + hit("d1", "a/b", "f2") +
                            "," + hit("d2", "a_b", "f2") + "," + hit("d3", kLongTitle, "") + "," +
                            hit("d4", "Four", "f1") + "]")},
      {"GET /api/folders/f2",
       Reply::Json(
           200,
           R"({"id":2,"uid":"f2","title":"Child","parentUid":"f1","parents":[{"uid":"f1","title":"Ops"}]})")},
      {"GET /api/folders/f1", Reply::Json(200, R"({"id":1,"uid":"f1","title":"Ops"})")},
      {"GET /api/folders/f1/permissions",
       Reply::Json(
           200,
           R"([{"folderId":1,"created":"2024-01-01T00:00:00Z","userId":0,"teamId":0,"role":"Viewer",)"
           R"("permission":1,"permissionName":"View","inherited":false},)"
           R"({"userId":3,"userLogin":"ann","teamId":0,"permission":4,"inherited":false}])")},
      {"GET /api/folders/f2/permissions",
       Reply::Json(200, R"([{"role":"Editor","permission":2,"inherited":true}])")},
      {"GET /api/dashboards/uid/d1",
       Reply::Json(
           200,
           R"({"meta":{"folderUid":"f2"},"dashboard":{"id":11,"uid":"d1","title":"a/b","version":3,)"
           R"("panels":[{"id":1,"x":1.50}],"links":[{"url":"/d/d2"}]}})")},
      {"GET /api/dashboards/uid/d2",
       Reply::Json(200, R"({"dashboard":{"id":12,"uid":"d2","title":"a_b","version":1}})")},
      {"GET /api/dashboards/uid/d3",
       Reply::Json(200, R"({"dashboard":{"id":13,"uid":"d3","title":")" + kLongTitle +
                            R"(","version":1}})")},
      {"GET /api/dashboards/uid/d4",
       Reply::Json(
           200, R"({"dashboard":{"id":14,"uid":"d4","title":"Four","version":7,"tags":["<&>"]}})")},
      {"GET /api/datasources",
       Reply::Json(200,
                   R"([{"id":2,"uid":"zz","name":"prom","type":"prometheus","jsonData":{}},)"
                   R"({"id":1,"uid":"aa","name":"influx","type":"influxdb","basicAuth":false}])")},
      {"GET /api/health",
       Reply::Json(200, "{\n  \"database\": \"ok\",\n  \"version\": \"11.3.0\"\n}")},
  };
  // Looks the route up at the time of the request, through a pointer to this object. A test can
  // therefore edit `routes` while the server runs, and the fake must outlive the requests.
  // Unlisted routes answer 404.
  FakeServer::Handler handler() {
    return [this](const RecordedRequest& req) {
      const auto it = routes.find(req.method + " " + req.target);
      return it != routes.end() ? it->second : Reply::Json(404, R"({"message":"Not found"})");
    };
  }
};

std::vector<std::string> Targets(const FakeServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

// `extra` is pasted into the "export" object behind export_path, so it must be empty or start with
// a comma. The binary runs in `dir`, which puts the relative export_path at dir/out and keeps the
// log free of the temporary directory's name.
RunResult Backup(const FakeServer& server, const std::string& dir, const std::string& extra = "") {
  const std::string cfg = testing_support::WriteConfig(
      dir, server.hostPort(), R"("export":{"layout":"tree","export_path":"out")" + extra + "}");
  return RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
}

// The title's "a" plus 244 bytes, that is 122 whole two-byte characters, plus the nine bytes of
// "__d3.json" make 254. One more character would make 256, over the 255 a file name may have, so
// the cut leaves one byte unused.
const std::string kLongFile = "General/a" + kLongTitle.substr(1, 244) + "__d3.json";

// Checks one clean run from four sides: the log, the requests in order, the files and the
// manifest. The 404s for /apis, the library elements and the single data sources do not count as
// failures, as the exit status is still 0.
TEST(Backup, WritesTheTreeAndTheManifest) {
  FakeGrafana fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string dir = testing_support::TempDir();
  const RunResult r = Backup(server, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.log,
      "backup dashboard a/b content to out/Ops/Child/a_b__d1.json success\n"
      "backup dashboard a_b content to out/Ops/Child/a_b__d2.json success\n"
      "backup dashboard " +
          kLongTitle + " content to out/" + kLongFile +
          " success\n"
          "backup dashboard Four content to out/Ops/Four__d4.json success\n"
          "backup manifest out/manifest.json success, folders: 2, dashboards: 4, datasources: 2\n"
          "backup left 0 files in out that this backup did not write\n"
          "finished\n");
  // The backup asks first whether the server serves the App Platform API;
  // this one answers 404, as Grafana 11 does.
  EXPECT_EQ(
      Targets(server),
      (std::vector<std::string>{
          "GET /apis", "GET /api/search", "GET /api/folders/f2", "GET /api/folders/f1/permissions",
          "GET /api/folders/f2/permissions", "GET /api/dashboards/uid/d1",
          "GET /api/dashboards/uid/d2", "GET /api/dashboards/uid/d3", "GET /api/dashboards/uid/d4",
          "GET /api/library-elements?perPage=100&page=1", "GET /api/datasources",
          "GET /api/datasources/uid/zz", "GET /api/datasources/uid/aa", "GET /api/health"}));
  EXPECT_EQ(kLongFile.size() - 8, 254u);  // the name fits in 255 bytes, cut at a character boundary
  // The manifest's time changes from run to run, so WithoutTime puts "<t>" in its place before the
  // comparison.
  std::map<std::string, std::string> files = ReadTree(dir + "/out");
  files["manifest.json"] = WithoutTime(files["manifest.json"]);
  // Traces the source data into files. Dashboards lose id and version, the version moving to the
  // manifest; members are sorted, 1.50 becomes 1.5, and "<&>" is escaped. In the manifest f2's
  // inherited permission is dropped, giving an empty list, and f1's entries lose their zero ids.
  const std::map<std::string, std::string> want = {
      {"Ops/Child/a_b__d1.json",
       R"({"links":[{"url":"/d/d2"}],"panels":[{"id":1,"x":1.5}],"title":"a/b","uid":"d1"})"},
      {"Ops/Child/a_b__d2.json", R"({"title":"a_b","uid":"d2"})"},
      {kLongFile, R"({"title":")" + kLongTitle + R"(","uid":"d3"})"},
      {"Ops/Four__d4.json", R"({"tags":["\u003c\u0026\u003e"],"title":"Four","uid":"d4"})"},
      {"manifest.json",
       R"({"dashboards":[{"file":"Ops/Child/a_b__d1.json","folderUid":"f2","title":"a/b","uid":"d1","version":3},)"
       R"({"file":"Ops/Child/a_b__d2.json","folderUid":"f2","title":"a_b","uid":"d2","version":1},)"
       R"({"file":")" +
           kLongFile + R"(","folderUid":"","title":")" + kLongTitle +
           R"(","uid":"d3","version":1},)"
           R"({"file":"Ops/Four__d4.json","folderUid":"f1","title":"Four","uid":"d4","version":7}],)"
           R"("datasources":[{"basicAuth":false,"id":1,"name":"influx","type":"influxdb","uid":"aa"},)"
           R"({"id":2,"jsonData":{},"name":"prom","type":"prometheus","uid":"zz"}],)"
           R"("folders":[{"parentUid":"","permissions":[{"permission":1,"role":"Viewer"},{"permission":4,"userId":3,"userLogin":"ann"}],)"
           R"("title":"Ops","uid":"f1"},{"parentUid":"f1","permissions":[],"title":"Child","uid":"f2"}],)"
           R"("format":"dashferry-backup/1","serverVersion":"11.3.0","time":"<t>"})"},
  };
  EXPECT_EQ(files, want);
}

// Runs three backups into one directory: two against an unchanged server, whose trees must match
// but for the time, and one after the server changed, whose stale files must be counted and kept.
TEST(Backup, ASecondRunRewritesTheSameBytesAndCountsWhatTheServerLost) {
  FakeGrafana fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string dir = testing_support::TempDir();
  // Later comparisons need a complete first backup, so a failed one ends the test here.
  ASSERT_EQ(Backup(server, dir).status, 0);
  std::map<std::string, std::string> first = ReadTree(dir + "/out");

  const RunResult again = Backup(server, dir);
  std::map<std::string, std::string> second = ReadTree(dir + "/out");
  first["manifest.json"] = WithoutTime(first["manifest.json"]);
  second["manifest.json"] = WithoutTime(second["manifest.json"]);
  EXPECT_EQ(second, first);
  EXPECT_NE(again.log.find("backup left 0 files in out that this backup did not write\n"),
            std::string::npos)
      << again.log;

  // Four is deleted on the server and a/b renamed: their files stay, counted.
  fake.routes["GET /api/search"] =
      Reply::Json(200, "[" + hit("f1", "Ops", "", "dash-folder") + "," +
                           hit("f2", "Child", "", "dash-folder") + "," + hit("d1", "a b", "f2") +
                           "," + hit("d2", "a_b", "f2") + "," + hit("d3", kLongTitle, "") + "]");
  // Only the search result was changed; the dashboard's own answer still says "a/b". The expected
  // name "a b__d1.json" thus shows that file names follow the title the search gives.
  const RunResult third = Backup(server, dir);
  EXPECT_NE(third.log.find("backup dashboard a b content to out/Ops/Child/a b__d1.json success\n"),
            std::string::npos);
  // The two files left are Ops/Four__d4.json, whose dashboard is gone, and Ops/Child/a_b__d1.json,
  // the old name of the renamed one.
  EXPECT_NE(
      third.log.find(
          "backup manifest out/manifest.json success, folders: 2, dashboards: 3, datasources: 2\n"
          "backup left 2 files in out that this backup did not write\n"),
      std::string::npos)
      << third.log;
  // The stale file stays on disk, but the new manifest must not list it, as the manifest describes
  // what this run found on the server.
  const std::map<std::string, std::string> files = ReadTree(dir + "/out");
  EXPECT_EQ(files.count("Ops/Four__d4.json"), 1u);
  EXPECT_EQ(files.at("manifest.json").find("d4"), std::string::npos);
}

// One good backup is made, then five runs each with a single broken route go into the same
// directory. The manifest has to keep its bytes through them.
TEST(Backup, AFailedRunLeavesTheEarlierManifestAsItWas) {
  FakeGrafana fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string dir = testing_support::TempDir();
  ASSERT_EQ(Backup(server, dir).status, 0);
  // Kept with its time, unlike in the tests that compare trees: even a manifest rewritten with the
  // same content would differ.
  const std::string manifest = testing_support::ReadFileOrEmpty(dir + "/out/manifest.json");

  struct Case {
    std::string route;
    Reply reply;
    // Searched for in the log rather than compared with it. The closed connection has no HTTP
    // status, so its line carries an error text in place of <nil>, and the expected part stops at
    // the opening quote.
    std::string wantLine;
  } cases[] = {
      {"GET /api/dashboards/uid/d2", Reply::Close(), "get dashboard a_b fail, err:Get \""},
      {"GET /api/folders/f2/permissions", Reply::Json(403, R"({"message":"Access denied"})"),
       "get permissions Child fail, err:<nil>, status:403 Forbidden, message:{\"message\":\"Access denied\"}\n"},
      {"GET /api/folders/f2", Reply::Json(404, R"({"message":"folder not found"})"),
       "get folder f2 fail, err:<nil>, status:404 Not Found, message:{\"message\":\"folder not found\"}\n"},
      {"GET /api/datasources", Reply::Json(500, "{}"),
       "get datasources fail, err:<nil>, status:500 Internal Server Error, message:{}\n"},
      {"GET /api/search", Reply::Json(500, "{}"),
       "get dashbaord info fail, err:<nil>, status:500 Internal Server Error, message:{}\n"},
  };
  for (const Case& c : cases) {
    // Starts from the full set of routes, so one failure per case is in play and the count in the
    // log is 1.
    FakeGrafana broken;
    broken.routes[c.route] = c.reply;
    server.setHandler(broken.handler());
    const RunResult r = Backup(server, dir);
    EXPECT_NE(r.log.find(c.wantLine), std::string::npos) << c.route << "\n" << r.log;
    // The other four failures are counted and reported at the manifest step. A failed search is
    // exempt from this check, though not from the one below it.
    if (c.route != "GET /api/search") {
      EXPECT_NE(
          r.log.find(
              "backup manifest out/manifest.json not written, 1 failures; an earlier manifest stays as "
              "it was\n"),
          std::string::npos)
          << c.route << "\n"
          << r.log;
    }
    EXPECT_EQ(testing_support::ReadFileOrEmpty(dir + "/out/manifest.json"), manifest) << c.route;
  }
}

// Indented files are for people: < & > stand as themselves there, while the
// compact files keep the escapes.
TEST(Backup, IndentLaysFilesOutByTwoSpaces) {
  // Selects a single dashboard, which also shows how a selection narrows the manifest's folders.
  FakeGrafana fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string dir = testing_support::TempDir();
  const RunResult r = Backup(server, dir, R"(,"indent":true,"dashboard_uid":["d4"])");
  EXPECT_EQ(r.status, 0);
  const std::map<std::string, std::string> files = ReadTree(dir + "/out");
  // One dashboard file and the manifest. The at() calls below need both to be there.
  ASSERT_EQ(files.size(), 2u) << r.log;
  EXPECT_EQ(files.at("Ops/Four__d4.json"),
            "{\n  \"tags\": [\n    \"<&>\"\n  ],\n  \"title\": \"Four\",\n  \"uid\": \"d4\"\n}");
  // The selection holds: one dashboard, and only the folder that holds it.
  EXPECT_TRUE(
      files.at("manifest.json")
          .starts_with("{\n  \"dashboards\": [\n    {\n      \"file\": \"Ops/Four__d4.json\",\n"))
      << files.at("manifest.json");
  // The first folder listed has an empty parent, which is Ops; the next check makes sure that
  // Child, which holds no selected dashboard, is left out.
  EXPECT_NE(files.at("manifest.json").find("\"folders\": [\n    {\n      \"parentUid\": \"\",\n"),
            std::string::npos);
  EXPECT_EQ(files.at("manifest.json").find("Child"), std::string::npos);
}

// Layout names are case-sensitive: "Tree" is refused, not taken for "tree". No server is started,
// and the log must hold the one line, so the run has to stop while reading its config.
TEST(Backup, UnknownLayoutStopsTheRun) {
  const std::string dir = testing_support::TempDir();
  const std::string cfg =
      testing_support::WriteConfig(dir, "127.0.0.1:9", R"("export":{"layout":"Tree"})");
  const RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.log, "Unmarshal: export.layout must be \"flat\" or \"tree\", not \"Tree\"\n");
}

// The state a backup must carry over, read through the API of `server`:
// every folder (uid: title, parent uid, chain of parents) and every
// dashboard (uid: folder uid, the object but id and version), by uid.
std::map<std::string, std::string> ServerState(const testing_support::Standin& server) {
  testing_support::StandinApi api(server.hostPort());
  const auto text = [](const json::Value* v) {
    return v != nullptr ? json::Write(*v) : std::string("<none>");
  };
  const json::ParseResult hits = json::Parse(api.get("/api/search?limit=5000"));
  // Both conditions matter to the loop below: a search answer that does not parse, or is no array,
  // has no list of hits to walk.
  EXPECT_TRUE(hits.ok() && hits.value.kind() == json::Value::Kind::Array);
  std::map<std::string, std::string> state;
  for (const json::Value& hit : hits.value.items()) {
    const json::Value* uidMember = hit.find("uid");
    const std::string uid = uidMember != nullptr ? uidMember->text() : "";
    // text() returns JSON, so the string is compared with its quotes.
    if (text(hit.find("type")) == R"("dash-folder")") {
      const json::ParseResult f = json::Parse(api.get("/api/folders/" + uid));
      // The chain of parents by uid and title; their ids and times are the server's own.
      std::string chain;
      // A root folder, or a server that tells no parents, has the member absent or null; the chain
      // then stays empty.
      if (const json::Value* parents = f.value.find("parents");
          parents != nullptr && !parents->isNull()) {
        for (const json::Value& p : parents->items())
          chain += " / " + text(p.find("uid")) + " " + text(p.find("title"));
      }
      // The prefixes "folder " and "dashboard " keep the two kinds apart in one map, even if they
      // share a uid.
      state["folder " + uid] =
          text(f.value.find("title")) + " parent " + text(f.value.find("parentUid")) + chain;
      continue;
    }
    const json::ParseResult d = json::Parse(api.get("/api/dashboards/uid/" + uid));
    const json::Value* meta = d.value.find("meta");
    // A copy, because the next step erases members from it. Without a dashboard in the answer it
    // is a default value, which the erase check reports by uid.
    json::Value dashboard =
        d.value.find("dashboard") != nullptr ? *d.value.find("dashboard") : json::Value();
    // Both members are the server's own and would differ after a restore. They must have been
    // present; the second is erased only when the first erase succeeded.
    EXPECT_TRUE(dashboard.erase("id") && dashboard.erase("version")) << uid;
    state["dashboard " + uid] = "in " + text(meta != nullptr ? meta->find("folderUid") : nullptr) +
                                " " + json::Write(dashboard);
  }
  return state;
}

// One failure per item that differs, so that a fault shows which one.
void ExpectSameState(const std::map<std::string, std::string>& got,
                     const std::map<std::string, std::string>& want) {
  // Walks the wanted items first, for missing and changed ones; the loop after it finds items that
  // only `got` has. Neither loop alone would catch both.
  for (const auto& [item, value] : want) {
    const auto it = got.find(item);
    if (it == got.end()) {
      ADD_FAILURE() << item << " is missing";
    } else {
      EXPECT_EQ(it->second, value) << item;
    }
  }
  for (const auto& entry : got)
    EXPECT_EQ(want.count(entry.first), 1u) << entry.first << " is extra";
}

struct RoundTrip {
  // Becomes the last part of the test's name, where GoogleTest takes letters, digits and
  // underscores; hence "Tree_12_x" for release "12.x".
  std::string name;
  std::vector<std::string> seed;  // the first server's seed options
  std::string version;            // both servers play this release
  // What the seeds create, used to check the counts in the logs. When both seeds are given they
  // add up: 3 + 5 = 8 folders and 36 + 7 = 43 dashboards.
  int folders, dashboards;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name instead of
// dumping the struct's bytes.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

// Holds no state; TEST_P needs a fixture class to carry the parameter.
class BackupRoundTrip : public testing::TestWithParam<RoundTrip> {};

// Back up the seeded stand-in, restore into a fresh one, back that up: the
// two backups hold the same bytes but for the manifest's time, and the
// second server holds, read through its API, the same folders (uids,
// titles, parents) and dashboards (uids, folders, every member but id and
// version). A second restore without overwrite then changes nothing.
TEST_P(BackupRoundTrip, ThroughAFreshServerLosesNothing) {
  const RoundTrip& c = GetParam();
  // Both servers get the same release, but the seed options go to the first alone. The second must
  // start empty, or the restore would find existing items.
  std::vector<std::string> firstArgs = {"--grafana-version", c.version};
  firstArgs.insert(firstArgs.end(), c.seed.begin(), c.seed.end());
  testing_support::Standin first(testing_support::FreeLoopbackAddress(0), firstArgs);
  testing_support::Standin fresh(testing_support::FreeLoopbackAddress(0),
                                 {"--grafana-version", c.version});
  ASSERT_FALSE(first.hostPort().empty());
  ASSERT_FALSE(fresh.hostPort().empty());
  const std::string dir = testing_support::TempDir();
  // The config goes to a TempDir() while the binary works in `dir`. Relative paths in the config,
  // "one", "two" and "three", therefore meet in one directory whichever server a run talks to.
  // `args` is taken by value so that the config option can be put in front.
  const auto run = [&](const testing_support::Standin& server, const std::string& members,
                       std::vector<std::string> args) {
    const std::string cfg =
        testing_support::WriteConfig(testing_support::TempDir(), server.hostPort(), members);
    args.insert(args.begin(), {"-c", cfg});
    return RunBinary({.args = args, .workDir = dir});
  };
  // The seeded dashboards use this data source; the restore creates it on
  // the fresh server, so their references resolve there as they did here.
  testing_support::StandinApi(first.hostPort())
      .post(
          "/api/datasources",
          R"({"name":"prom","type":"prometheus","url":"http://p:9090","access":"proxy","uid":"prom-main"})");
  // Used for both restores. With overwrite false the first can create the dashboards, and the
  // second has to leave them as they are.
  const std::string restore =
      R"("restore":{"path":"one","overwrite":false,"permissions":true,"datasources":true})";
  const std::string folders = std::to_string(c.folders), dashboards = std::to_string(c.dashboards);

  ASSERT_EQ(
      run(first, R"("export":{"layout":"tree","export_path":"one"})", {"-a", "export"}).status, 0);
  const RunResult restored = run(fresh, restore, {"-m", "restore"});
  // Exact counts: the folders and dashboards of the seed are created, and permissions are restored
  // once per folder. Starting the text at " finished" leaves out the path.
  EXPECT_NE(restored.log.find(" finished, folders: " + folders +
                              " created, 0 existing, 0 failed; dashboards: " + dashboards +
                              " restored, 0 failed; permissions: " + folders +
                              " restored, 0 skipped, 0 failed\n"),
            std::string::npos)
      << restored.log;
  ASSERT_EQ(
      run(fresh, R"("export":{"layout":"tree","export_path":"two"})", {"-a", "export"}).status, 0);

  // "one" comes from the seeded server, "two" from the restored one. From here `one` is the
  // reference for both later backups.
  std::map<std::string, std::string> one = ReadTree(dir + "/one");
  std::map<std::string, std::string> two = ReadTree(dir + "/two");
  // The dashboards, the manifest, and the library panels the tree seed's
  // dashboards use.
  const std::size_t libraryPanels =
      static_cast<std::size_t>(std::count_if(one.begin(), one.end(), [](const auto& f) {
        // Library panels are told by their file suffix and counted apart, because the seed's
        // figures in RoundTrip do not include them.
        return f.first.ends_with(".library-panel.json");
      }));
  // The extra one is the manifest. For Tree_11_3 that makes 7 + 1 = 8 files besides the library
  // panels.
  EXPECT_EQ(one.size() - libraryPanels, static_cast<std::size_t>(c.dashboards) + 1);
  one["manifest.json"] = WithoutTime(one["manifest.json"]);
  two["manifest.json"] = WithoutTime(two["manifest.json"]);
  // Compares paths and contents in one step, so renamed, missing and extra files fail it as well
  // as changed ones.
  EXPECT_EQ(two, one);
  // Equal backups would miss something that the backup itself drops, so the servers are also
  // compared through their API.
  const std::map<std::string, std::string> state = ServerState(first);
  // Guards the comparison below, which two empty maps would pass.
  EXPECT_EQ(state.size(), static_cast<std::size_t>(c.folders + c.dashboards));
  ExpectSameState(ServerState(fresh), state);

  // The folders are the backup's own (same uid, title and parent): their
  // recorded permissions are posted again, which changes nothing.
  const RunResult again = run(fresh, restore, {"-m", "restore"});
  // The dashboards exist and overwrite is off, so each one counts as failed here. That is the
  // expected result, and the checks after it show that nothing moved on the server.
  EXPECT_NE(again.log.find(" finished, folders: 0 created, " + folders +
                           " existing, 0 failed; dashboards: 0 restored, " + dashboards +
                           " failed; permissions: " + folders + " restored, 0 skipped, 0 failed\n"),
            std::string::npos)
      << again.log;
  // A third backup, taken after the refused restore, must still equal the first.
  ASSERT_EQ(
      run(fresh, R"("export":{"layout":"tree","export_path":"three"})", {"-a", "export"}).status,
      0);
  std::map<std::string, std::string> three = ReadTree(dir + "/three");
  three["manifest.json"] = WithoutTime(three["manifest.json"]);
  EXPECT_EQ(three, one);
  ExpectSameState(ServerState(fresh), state);
}

// The plain seed repeats titles across folders and at the root; the tree
// seed nests three deep, repeats one title in three folders and at the
// root, and has titles that are unsafe as file names.
INSTANTIATE_TEST_SUITE_P(
    Seeds, BackupRoundTrip,
    testing::Values(RoundTrip{"Plain_10_4", {"--seed", "36"}, "10.4", 3, 36},
                    RoundTrip{"Tree_11_3", {"--seed-tree"}, "11.3", 5, 7},
                    RoundTrip{"Tree_12_x", {"--seed-tree"}, "12.x", 5, 7},
                    RoundTrip{"PlainAndTree_12_x", {"--seed", "36", "--seed-tree"}, "12.x", 8, 43},
                    RoundTrip{"PlainAndTree_13_x", {"--seed", "36", "--seed-tree"}, "13.x", 8, 43}),
    [](const testing::TestParamInfo<RoundTrip>& p) { return p.param.name; });

}  // namespace

namespace {

// Two folders of one title under one parent, and a root folder titled
// General, each get a directory of their own: "<title>__<uid>". Folders whose
// name is their own keep it.
TEST(Backup, FoldersThatWouldShareADirectoryGetTheirUids) {
  // Replaces the search result and adds routes for the new folders and dashboards; f1 and d4 keep
  // the routes of FakeGrafana. None of the three folders has a parent, so f1 and f3, both titled
  // Ops, would share a directory. "General" is where root dashboards go, so f4 would collide with
  // d7.
  FakeGrafana fake;
  fake.routes["GET /api/search"] = Reply::Json(
      200, "[" + hit("f1", "Ops", "", "dash-folder") + "," + hit("f3", "Ops", "", "dash-folder") +
               "," + hit("f4", "General", "", "dash-folder") + "," + hit("d4", "Four", "f1") + "," +
               hit("d5", "Five", "f3") + "," + hit("d6", "Six", "f4") + "," +
               hit("d7", "Seven", "") + "]");
  for (const char* uid : {"f3", "f4"}) {
    // The second character of the uid picks the title: f3 is another Ops, f4 is General.
    fake.routes[std::string("GET /api/folders/") + uid] =
        Reply::Json(200, std::string(R"({"uid":")") + uid + R"(","title":")" +
                             (uid[1] == '3' ? "Ops" : "General") + R"("})");
    fake.routes[std::string("GET /api/folders/") + uid + "/permissions"] = Reply::Json(200, "[]");
  }
  for (const char* uid : {"d5", "d6", "d7"}) {
    // The title here is "T", yet the expected files are named Five, Six and Seven, after the
    // search.
    fake.routes[std::string("GET /api/dashboards/uid/") + uid] =
        Reply::Json(200, std::string(R"({"dashboard":{"uid":")") + uid + R"(","title":"T"}})");
  }
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string dir = testing_support::TempDir();
  const RunResult r = Backup(server, dir);
  EXPECT_EQ(r.status, 0) << r.log;
  std::vector<std::string> paths;
  for (const auto& [path, content] : ReadTree(dir + "/out")) paths.push_back(path);
  // Both Ops folders get a uid, not just the second, so the names do not depend on which was
  // listed first. The plain General directory stays with the root dashboard. The order is the
  // map's: '/' sorts before '_'.
  EXPECT_EQ(paths, (std::vector<std::string>{"General/Seven__d7.json", "General__f4/Six__d6.json",
                                             "Ops__f1/Four__d4.json", "Ops__f3/Five__d5.json",
                                             "manifest.json"}))
      << r.log;
}

// Six folders the search lists without their parents, as Grafana 11 does,
// each asked for and its permissions read; the answers come slowest first.
// `failing` makes one lookup answer 404 and one permission list 500.
FakeGrafana ManyFolders(bool failing) {
  // Returned by value, so a caller must take handler() from its own copy: the handler keeps a
  // pointer to the object it was made from.
  FakeGrafana fake;
  std::string search = "[";
  for (int n = 1; n <= 6; ++n) {
    const std::string uid = "f" + std::to_string(n);
    const std::string title = "Team " + std::to_string(n);
    // Each folder fN is followed by its one dashboard dN; the sixth pair closes the array instead
    // of adding a comma.
    search += hit(uid, title, "", "dash-folder") + "," + hit("d" + std::to_string(n), "B", uid) +
              (n < 6 ? "," : "]");
    Reply folder = Reply::Json(200, R"({"uid":")" + uid + R"(","title":")" + title + R"("})");
    // The level alternates between 2 for odd n and 1 for even n, so permissions attached to a
    // neighbouring folder would show in the manifest.
    Reply permissions = Reply::Json(
        200, R"([{"role":"Viewer","permission":)" + std::to_string(n % 2 + 1) + R"(}])");
    // The two failures hit different folders and different phases, so one run has to report both a
    // failed lookup and a failed permission read.
    if (failing && n == 2) folder = Reply::Json(404, R"({"message":"folder not found"})");
    if (failing && n == 4) permissions = Reply::Json(500, R"({"message":"boom"})");
    // Folder 1 waits (7 - 1) * 6 = 36 ms and folder 6 waits 6 ms. Requests sent together are thus
    // answered in the reverse of their order, and output written as answers arrive would come out
    // in the wrong order.
    folder.delayMs = (7 - n) * 6;
    permissions.delayMs = (7 - n) * 6;
    fake.routes["GET /api/folders/" + uid] = folder;
    fake.routes["GET /api/folders/" + uid + "/permissions"] = permissions;
    fake.routes["GET /api/dashboards/uid/d" + std::to_string(n)] =
        Reply::Json(200, R"({"dashboard":{"title":"B","version":1}})");
  }
  fake.routes["GET /api/search"] = Reply::Json(200, search);
  return fake;
}

// Under `concurrency` the folder lookups and permission reads go several at
// once, their lines, files and manifest those of one at a time; at 1 they
// go one by one.
TEST(Backup, FolderReadsOverlapUnderConcurrencyWithTheLinesOfOneAtATime) {
  // Runs both the clean and the failing server, since the order of error lines must hold under
  // concurrency too.
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing" : "clean");
    FakeGrafana fake = ManyFolders(failing);
    // What one run leaves behind, gathered so that a concurrent run can be compared with the
    // sequential one member by member.
    struct Seen {
      RunResult result;
      std::map<std::string, std::string> files;
      // Concurrent requests may arrive in a different order from run to run, so sorting leaves
      // just the question of which requests were made and how often.
      std::vector<std::string> targets;  // sorted
      std::size_t lookupsAtOnce = 0;
      std::size_t permissionsAtOnce = 0;
    };
    // Each run gets its own server and directory, so request records and files do not mix. The
    // relative path "out" keeps the logs comparable between the directories.
    const auto run = [&](const std::string& member) {
      FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
      const std::string dir = testing_support::TempDir();
      Seen seen;
      const std::string cfg = testing_support::WriteConfig(
          dir, server.hostPort(), R"("export":{"layout":"tree","export_path":"out"})" + member);
      seen.result = RunBinary({.args = {"-c", cfg, "-a", "export"}, .workDir = dir});
      // A failing run may create no output directory, in which case `files` stays empty.
      if (std::filesystem::exists(dir + "/out")) seen.files = ReadTree(dir + "/out");
      // Looked up first because operator[] would insert an empty manifest.json and spoil the check
      // for empty files.
      if (seen.files.count("manifest.json"))
        seen.files["manifest.json"] = WithoutTime(seen.files["manifest.json"]);
      std::vector<RecordedRequest> lookups;
      std::vector<RecordedRequest> permissions;
      for (const RecordedRequest& r : server.requests()) {
        seen.targets.push_back(r.target);
        // Search, dashboard and other requests are left out; the two folder phases are measured
        // apart, so overlap in one cannot hide its absence in the other.
        if (!r.target.starts_with("/api/folders/")) continue;
        (r.target.ends_with("/permissions") ? permissions : lookups).push_back(r);
      }
      std::sort(seen.targets.begin(), seen.targets.end());
      seen.lookupsAtOnce = testing_support::MostAtOnce(lookups);
      seen.permissionsAtOnce = testing_support::MostAtOnce(permissions);
      return seen;
    };
    // The reference run, without the concurrency member. One request at a time is the maximum in
    // both phases.
    const Seen plain = run("");
    EXPECT_EQ(plain.result.status, 0) << plain.result.log;
    EXPECT_EQ(plain.lookupsAtOnce, 1u);
    EXPECT_EQ(plain.permissionsAtOnce, 1u);
    // With a folder failure the run must write no file at all, neither dashboards nor manifest;
    // without one it must write some.
    EXPECT_EQ(plain.files.empty(), failing) << plain.result.log;
    // Both lines are expected from the same run: the failed lookup of f2 does not keep the
    // permission reads from being made and reported.
    if (failing) {
      EXPECT_NE(plain.result.log.find("get folder f2 fail, err:<nil>, status:404"),
                std::string::npos)
          << plain.result.log;
      EXPECT_NE(plain.result.log.find("get permissions Team 4 fail, err:<nil>, status:500"),
                std::string::npos)
          << plain.result.log;
    }
    // 3 is below the six folders, so the limit itself is put to use; 8 is above them, so there are
    // fewer requests than places.
    for (const std::size_t width : {3u, 8u}) {
      SCOPED_TRACE(width);
      const Seen wide = run(R"(,"concurrency":)" + std::to_string(width));
      EXPECT_EQ(wide.result.status, plain.result.status);
      // The whole log is compared, so the lines must come in the folders' order although the
      // answers come back in reverse.
      EXPECT_EQ(wide.result.log, plain.result.log);
      EXPECT_EQ(wide.files, plain.files);
      EXPECT_EQ(wide.targets, plain.targets);
      // More than one at once shows that `concurrency` has an effect, and the upper bound that it
      // is kept to. Without the first check a sequential run would pass the equality tests above.
      EXPECT_GT(wide.lookupsAtOnce, 1u) << "the folder lookups never overlapped";
      EXPECT_LE(wide.lookupsAtOnce, width);
      EXPECT_GT(wide.permissionsAtOnce, 1u) << "the permission reads never overlapped";
      EXPECT_LE(wide.permissionsAtOnce, width);
    }
  }
}

}  // namespace
