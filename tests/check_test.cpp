// The read-only check (-a check): what it reports, and that it only reads.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/run_binary.h"

namespace {

using testing_support::FakeServer;
using testing_support::RecordedRequest;
using testing_support::Reply;
using testing_support::Router;
using testing_support::RunBinary;
using testing_support::RunResult;

// A Grafana with one folder "ops" holding one dashboard "CPU", a data
// source "influx" and an API key "reader"; and a Chronograf.
Router grafanaRoutes() {
  // A few tests build on this one server state, so a change here shifts their expected logs.
  // Dashboard home carries no folderUid and is reported under General, while cpu is in ops: that
  // is where "2 dashboards", "1 from folder General" and "1 from folder ops" come from.
  Router router;
  router.on("GET", "/api/health", Reply::Json(200, R"({"database":"ok","version":"10.4.1"})"));
  router.on("GET", "/api/user", Reply::Json(200, R"({"id":1,"login":"admin","email":"a@b"})"));
  router.on("GET", "/api/org", Reply::Json(200, R"({"id":1,"name":"Main Org."})"));
  router.on("GET", "/api/search",
            Reply::Json(200, R"([{"uid":"ops","title":"Ops","type":"dash-folder"},)"
                             R"({"uid":"cpu","title":"CPU","folderUid":"ops","type":"dash-db"},)"
                             R"({"uid":"home","title":"Home","type":"dash-db"}])"));
  router.on("GET", "/api/folders", Reply::Json(200, R"([{"id":3,"uid":"ops","title":"Ops"}])"));
  router.on("GET", "/api/datasources",
            Reply::Json(200, R"([{"id":1,"uid":"i1","name":"influx"}])"));
  router.on("GET", "/api/auth/keys",
            Reply::Json(200, R"([{"id":1,"name":"reader","role":"Viewer"}])"));
  return router;
}

// The requests are returned as method and target rather than counted, so that a failed comparison
// with the empty list prints which writing request was made.
std::vector<std::string> nonGets(const FakeServer& server) {
  std::vector<std::string> out;
  for (const RecordedRequest& r : server.requests()) {
    if (r.method != "GET") out.push_back(r.method + " " + r.target);
  }
  return out;
}

TEST(Check, ReportsProblemsAndOnlyReads) {
  // Both fakes share one loopback address. Grafana takes whatever port it gets and hands it to the
  // configuration through hostPort(), but Chronograf has to listen on 8888: the members written
  // below name no address for it, and the expected log has it at Grafana's host with that port.
  const std::string address = testing_support::FreeLoopbackAddress(8888);
  FakeServer grafana(address, 0, grafanaRoutes().handler());
  FakeServer chronograf(address, 8888, [](const RecordedRequest&) {
    return Reply::Json(200, R"({"sources":[{"id":"1","name":"Influx 1"}]})");
  });
  const std::string dir = testing_support::TempDir();
  // Four files for four outcomes: the title CPU is already taken in folder ops, Memory is new,
  // broken.json is valid JSON but an array, and readme.md has the wrong ending. Two of them are
  // left to post, and CPU is counted among those although it is also reported as a conflict.
  testing_support::WriteFile(dir + "/dash/cpu.json", R"({"title":"CPU"})");
  testing_support::WriteFile(dir + "/dash/mem.json", R"({"title":"Memory"})");
  testing_support::WriteFile(dir + "/dash/broken.json", "[1]");
  testing_support::WriteFile(dir + "/dash/readme.md", "x");
  // Each list pairs an entry the server already has with one it lacks: reader and writer, influx
  // and prom, ops and new. The export selection does the same with ops and gone, cpu and nope. As
  // cpu is selected both through its folder and by its own uid, the expected total of 1 also shows
  // that it is counted once. The directory /missing is never created.
  const std::string cfg = testing_support::WriteConfig(
      dir, grafana.hostPort(),
      R"("apiKeys":[{"name":"reader","role":"Viewer"},{"name":"writer","role":"Editor"}],)"
      R"("datasource":[{"name":"influx","password":"hush"},{"name":"prom"}],)"
      R"("folders":[{"uid":"ops","title":"Ops","dashboard_path":")" +
          dir +
          R"(/dash"},)"
          R"({"uid":"new","title":"New","dashboard_path":")" +
          dir +
          R"(/missing","dashbaord_overwrite":true}],)"
          R"("export":{"folder_uids":["x"],"folder_uid":["ops","gone"],"dashboard_uid":["cpu","nope"]})",
      "topsecret");

  RunResult r = RunBinary({.args = {"-c", cfg, "-a", "check"}});
  EXPECT_EQ(r.status, 1);
  // The whole log is compared, so the order of the lines is fixed too, and an extra line fails the
  // test. The misspelt members come before anything about the server. The 10 problems are the two
  // misspelt members, the conflicts of reader, influx, Ops and CPU, broken.json, the missing
  // directory, and the uids gone and nope. The skipped readme.md and the Chronograf source that
  // exists already are not problems.
  EXPECT_EQ(
      r.log,
      "check: unknown member dashbaord_overwrite in folders[1], ignored; did you mean dashboard_overwrite?\n"
      "check: unknown member folder_uids in export, ignored; did you mean folder_uid?\n"
      "check: grafana " +
          grafana.hostPort() +
          " answers, version 10.4.1\n"
          "check: signed in as admin in organisation Main Org.\n"
          "check: api key reader exists already: the import would get a conflict\n"
          "check: api key writer would be added\n"
          "check: data source influx exists already: the import would get a conflict\n"
          "check: data source prom would be added\n"
          "check: folder Ops (uid ops) exists already: the import would get a conflict\n"
          "check: folder Ops: broken.json would be refused: not a JSON object\n"
          "check: folder Ops: readme.md would be skipped: the name does not end in .json\n"
          "check: folder Ops: 2 dashboard files would be posted\n"
          "check: folder Ops: dashboard CPU exists already: the import would get a conflict\n"
          "check: folder New (uid new) would be created\n"
          "check: folder New: dashboard_path " +
          dir +
          "/missing is not a directory\n"
          "check: chronograf http://" +
          address +
          ":8888/chronograf/v1/sources has source 1: nothing would be added\n"
          "check: the export would write 1 dashboards\n"
          "check: export: 1 from folder ops\n"
          "check: export folder_uid gone is not on the server\n"
          "check: export dashboard_uid nope is not on the server\n"
          "check: 10 problems found in 18 checks\n"
          "finished\n");
  // The comparison above covers r.log alone. These two look through r.err for the configured
  // password and the data source's password.
  EXPECT_EQ(r.err.find("topsecret"), std::string::npos);
  EXPECT_EQ(r.err.find("hush"), std::string::npos);
  EXPECT_EQ(nonGets(grafana), std::vector<std::string>{});
  EXPECT_EQ(nonGets(chronograf), std::vector<std::string>{});
}

// The counterpart of the test above: prom and the folder new are not on the server and Chronograf
// lists no source, so nothing conflicts and the status is 0. Without an export member in these
// settings both dashboards of the server are counted.
TEST(Check, CleanPlanEndsWithStatus0) {
  const std::string address = testing_support::FreeLoopbackAddress(8888);
  FakeServer grafana(address, 0, grafanaRoutes().handler());
  FakeServer chronograf(
      address, 8888, [](const RecordedRequest&) { return Reply::Json(200, R"({"sources":[]})"); });
  const std::string dir = testing_support::TempDir();
  // failure_exit_status does not change what the check ends with.
  const std::string cfg = testing_support::WriteConfig(
      dir, grafana.hostPort(),
      R"("failure_exit_status":7,"datasource":[{"name":"prom"}],"folders":[{"uid":"new","title":"New"}])");
  RunResult r = RunBinary({.args = {"-c", cfg, "-a", "check"}});
  EXPECT_EQ(r.status, 0);
  // Eight lines come before the summary but the total is 6: the two "from folder" lines break down
  // the export line above them and add nothing to the count.
  EXPECT_EQ(
      r.log,
      "check: grafana " + grafana.hostPort() +
          " answers, version 10.4.1\n"
          "check: signed in as admin in organisation Main Org.\n"
          "check: data source prom would be added\n"
          "check: folder New (uid new) would be created\n"
          "check: chronograf http://" +
          address +
          ":8888/chronograf/v1/sources has no source 1: the source and its Kapacitor would be added\n"
          "check: the export would write 2 dashboards\n"
          "check: export: 1 from folder General\n"
          "check: export: 1 from folder ops\n"
          "check: no problem found in 6 checks\n"
          "finished\n");
  EXPECT_EQ(nonGets(grafana), std::vector<std::string>{});
  EXPECT_EQ(nonGets(chronograf), std::vector<std::string>{});
}

// Two ways for the check to end early. Once Grafana cannot be reached or refuses the credentials,
// no line about folders or the export may follow, only the summary and "finished".
TEST(Check, UnreachableOrRefused) {
  const std::string address = testing_support::FreeLoopbackAddress(0);
  // Health answers without regard to credentials, so the version is still reported and the refusal
  // shows up at the sign-in, as the second check. That gives 1 problem in 2 checks.
  FakeServer refusing(address, 0, [](const RecordedRequest& req) {
    return req.target == "/api/health"
               ? Reply::Json(200, R"({"version":"9.5.2"})")
               : Reply::Json(401, R"({"message":"Invalid username or password"})");
  });
  const std::string dir = testing_support::TempDir();
  std::string cfg = testing_support::WriteConfig(dir, refusing.hostPort());
  RunResult r = RunBinary({.args = {"-c", cfg, "-a", "check", "-m", "dashboard"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.log,
            "check: grafana " + refusing.hostPort() +
                " answers, version 9.5.2\n"
                "check: grafana refused the credentials of user admin, status:401 Unauthorized\n"
                "check: 1 problems found in 2 checks\n"
                "finished\n");

  // Nothing is expected to listen on port 1 of this address, so the very first request fails and
  // the summary is 1 problem in 1 check.
  cfg = testing_support::WriteConfig(dir, address + ":1");
  r = RunBinary({.args = {"-c", cfg, "-a", "check", "-m", "dashboard"}});
  EXPECT_EQ(r.status, 1);
  // Only the beginning and the end are compared, because the text between them is the connection
  // error, which depends on the system. The beginning also pins that the password in the quoted
  // URL is masked as ***.
  EXPECT_TRUE(r.log.starts_with("check: grafana " + address +
                                ":1 is not reachable: Get \"http://admin:***@" + address +
                                ":1/api/health\": "))
      << r.log;
  EXPECT_TRUE(r.log.ends_with("check: 1 problems found in 1 checks\nfinished\n")) << r.log;
}

// Every member the loader reads is known to the check, those added with the
// backup, the restore and the newer servers included; a misspelt one is
// reported where it stands with the name known there. jsonData keeps every
// member, so none of its members is unknown.
TEST(Check, KnowsEveryMemberTheLoaderReads) {
  const std::string address = testing_support::FreeLoopbackAddress(0);
  FakeServer grafana(address, 0, grafanaRoutes().handler());
  const std::string dir = testing_support::TempDir();
  // The folder ops and the dashboard cpu are both on the fake server already. With overwrite false
  // that makes 1 existing folder and 1 failed dashboard in the forecast. The file ops/cpu.json is
  // not written here, and the expected log has no complaint about it.
  testing_support::WriteFile(
      dir + "/backup/manifest.json",
      R"({"format":"dashferry-backup/1","folders":[{"uid":"ops","title":"Ops"}],)"
      R"("dashboards":[{"uid":"cpu","title":"CPU","folderUid":"ops","file":"ops/cpu.json"}]})");
  // Five members are misspelt, one at the top level and one each in datasource, folders, export
  // and restore, each next to the correctly spelt member that the check should suggest. The
  // leading null in datasource keeps its place in the numbering, so the entry for prom is reported
  // as datasource[1], and the null itself draws no line.
  const std::string cfg = testing_support::WriteConfig(
      dir, grafana.hostPort(),
      R"("restor":{},"failure_exit_status":0,"tls":{"insecure_skip_verify":false},)"
      R"("datasource":[null,{"name":"prom","uid":"p1","secureJsonData":{"token":"t"},)"
      R"("jsonData":{"httpMethod":"POST","anything":{"x":1}},"secureJsonDta":{}}],)"
      R"("folders":[{"uid":"new","title":"New","parent_uid":"ops","dashboard_keep_all":true,)"
      R"("permission_keep_existing":true,"parent_uuid":"x"}],)"
      R"("apiKeys":[{"name":"k","role":"Viewer"}],)"
      R"("export":{"export_path":"x","layout":"tree","indent":true,"indnt":true},)"
      R"("restore":{"path":")" +
          dir + R"(/backup","overwrite":false,"permissions":true,"overwrit":true})");

  // Only the restore is selected, yet the misspelt members of datasource, folders and export are
  // still expected: the names are checked over the whole configuration, while no line says what
  // would become of prom, the folder new or the key k.
  RunResult r = RunBinary({.args = {"-c", cfg, "-a", "check", "-m", "restore"}});
  EXPECT_EQ(r.status, 1);
  // The 5 problems are the misspelt members alone. The restore's line counts as a check but not as
  // a problem, even though it foresees a failed dashboard. Eleven lines less the two "from folder"
  // ones give the 9 checks.
  EXPECT_EQ(
      r.log,
      "check: unknown member restor in the configuration stops every run but a check; did you mean "
      "restore?\n"
      "check: unknown member secureJsonDta in datasource[1] stops every run but a check; did you mean "
      "secureJsonData?\n"
      "check: unknown member parent_uuid in folders[0] stops every run but a check; did you mean "
      "parent_uid?\n"
      "check: unknown member indnt in export stops every run but a check; did you mean indent?\n"
      "check: unknown member overwrit in restore stops every run but a check; did you mean "
      "overwrite?\n"
      "check: grafana " +
          grafana.hostPort() +
          " answers, version 10.4.1\n"
          "check: signed in as admin in organisation Main Org.\n"
          "check: restore from " +
          dir +
          "/backup would end with folders: 0 created, 1 existing, 0 failed; dashboards: 0 restored, 1 "
          "failed (1 of them exist already and overwrite is off)\n"
          "check: the export would write 2 dashboards\n"
          "check: export: 1 from folder General\n"
          "check: export: 1 from folder ops\n"
          "check: 5 problems found in 9 checks\n"
          "finished\n");
  EXPECT_EQ(nonGets(grafana), std::vector<std::string>{});
}

// Without API keys on the server the import makes a service account and a
// token of each key's name: the check says so, and a service account of
// that name is the conflict.
TEST(Check, ApiKeysOnServersWithoutThem) {
  struct Case {
    std::string name;
    std::string version;
    std::optional<Reply> keys;  // nothing: no such route, 404
    std::string firstLine;
  };
  // Three ways to learn that API keys cannot be used: the list answers 410, the list answers 404,
  // or the list still works and the version decides. The lines about the keys reader and writer
  // have to come out the same in all three.
  const std::vector<Case> cases = {
      {"gone", "12.0.0", Reply::Json(410, R"({"message":"this endpoint has been removed"})"),
       "check: grafana has no API keys (GET /api/auth/keys, status:410 Gone): the import would use "
       "service accounts\n"},
      {"removed", "12.1.0", std::nullopt,
       "check: grafana has no API keys (GET /api/auth/keys, status:404 Not Found): the import "
       "would use service "
       "accounts\n"},
      // 11.3 still lists the old keys but answers 410 to a new one.
      {"listed but no new ones", "11.3.0",
       Reply::Json(200, R"([{"id":1,"name":"writer","role":"Viewer"}])"),
       "check: grafana 11.3.0 makes no new API keys: the import would use service accounts\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address = testing_support::FreeLoopbackAddress(0);
    Router router = grafanaRoutes();
    // The shared routes already answer this path with version 10.4.1; the expected log relies on
    // the route registered last taking its place.
    router.on("GET", "/api/health", Reply::Json(200, R"({"version":")" + c.version + R"("})"));
    // A case without a reply needs its own 404 here, because the shared routes would otherwise
    // answer with a list of keys and the server would seem to support them.
    router.on("GET", "/api/auth/keys",
              c.keys ? *c.keys : Reply::Json(404, R"({"message":"Not found"})"));
    // Conflicts are now looked for among the service accounts. Only reader is one, so writer can
    // be added, even in the 11.3.0 case, where an old API key named writer is still listed.
    router.on(
        "GET", "/api/serviceaccounts/search?perpage=1000",
        Reply::Json(
            200, R"({"totalCount":1,"serviceAccounts":[{"id":2,"name":"reader","role":"Viewer"}],)"
                 R"("page":1,"perPage":1000})"));
    FakeServer grafana(address, 0, router.handler());
    const std::string dir = testing_support::TempDir();
    const std::string cfg = testing_support::WriteConfig(
        dir, grafana.hostPort(),
        R"("apiKeys":[{"name":"reader","role":"Viewer"},{"name":"writer","role":"Editor"}])");
    RunResult r = RunBinary({.args = {"-c", cfg, "-a", "check", "-m", "apiKeys"}});
    EXPECT_EQ(r.status, 1);
    // The total stays at 5 whether or not the line on the classic API appears: neither that line
    // nor firstLine is counted. What counts is the answer, the sign-in, the two keys and the
    // export total, with reader as the one problem.
    EXPECT_EQ(
        r.log,
        "check: grafana " + grafana.hostPort() + " answers, version " + c.version +
            "\n"
            "check: signed in as admin in organisation Main Org.\n" +
            // From 12 on the check asks which API generation
            // the server speaks; this fake has no /apis.
            (c.version.rfind("12.", 0) == 0 ? "check: grafana speaks the classic API only\n" : "") +
            c.firstLine +
            "check: api key reader: service account reader exists already: the import "
            "would get a conflict\n"
            "check: api key writer would be added as a service account with a token\n"
            "check: the export would write 2 dashboards\n"
            "check: export: 1 from folder General\n"
            "check: export: 1 from folder ops\n"
            "check: 1 problems found in 5 checks\n"
            "finished\n");
    EXPECT_EQ(nonGets(grafana), std::vector<std::string>{});
  }
}

// The restore's manifest read as the restore reads it: a missing or broken
// one is a problem, and so is asking for the restore without saying where.
TEST(Check, RestoreManifest) {
  // A case varies the manifest and the restore member and expects one line of its own; the lines
  // before and after it are the same for all of them. An empty restoreMember leaves the member out
  // of the configuration.
  struct Case {
    std::string name;
    std::string manifest;  // empty: no manifest file
    std::string restoreMember;
    std::string line;
  };
  // The directory is made before the cases because their texts contain its path. It is shared by
  // them, so each manifest goes into a subdirectory of its own, and /missing must never be
  // written.
  const std::string dir = testing_support::TempDir();
  // The two broken manifests fail at different stages: "{" ends before the JSON is complete, while
  // {"folders":[]} parses but lacks the format member that marks a backup.
  const std::vector<Case> cases = {
      {"missing", "", R"("restore":{"path":")" + dir + R"(/missing"})",
       "check: restore manifest " + dir + "/missing/manifest.json cannot be read, err:open " + dir +
           "/missing/manifest.json: No such file or directory\n"},
      {"not JSON", "{", R"("restore":{"path":")" + dir + R"(/notjson"})",
       "check: restore manifest " + dir +
           "/notjson/manifest.json is not a backup manifest, err:unexpected end of "
           "JSON input\n"},
      {"no format", R"({"folders":[]})", R"("restore":{"path":")" + dir + R"(/noformat"})",
       "check: restore manifest " + dir +
           "/noformat/manifest.json is not a backup manifest, err:no "
           "\"format\":\"dashferry-backup/1\" member\n"},
      {"no restore member", "", "",
       "check: the restore is selected but the configuration has no restore member: nothing would "
       "be restored\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address = testing_support::FreeLoopbackAddress(0);
    FakeServer grafana(address, 0, grafanaRoutes().handler());
    if (!c.manifest.empty()) {
      // The directory has to match the path in the case's restoreMember. Every manifest other than
      // that of "not JSON" goes to /noformat, so a further case with a manifest needs its own
      // choice here.
      const std::string sub = c.name == "not JSON" ? "/notjson" : "/noformat";
      testing_support::WriteFile(dir + sub + "/manifest.json", c.manifest);
    }
    const std::string cfg = testing_support::WriteConfig(dir, grafana.hostPort(), c.restoreMember);
    RunResult r = RunBinary({.args = {"-c", cfg, "-a", "check", "-m", "restore"}});
    EXPECT_EQ(r.status, 1);
    // The sign-in lines before and the export lines after the case's own line show that a bad
    // manifest does not end the check, unlike a refused sign-in. The 4 checks are the answer, the
    // sign-in, the manifest and the export total.
    const std::string head = "check: grafana " + grafana.hostPort() +
                             " answers, version 10.4.1\n"
                             "check: signed in as admin in organisation Main Org.\n";
    const std::string tail =
        "check: the export would write 2 dashboards\n"
        "check: export: 1 from folder General\n"
        "check: export: 1 from folder ops\n"
        "check: 1 problems found in 4 checks\n"
        "finished\n";
    EXPECT_EQ(r.log, head + c.line + tail);
    EXPECT_EQ(nonGets(grafana), std::vector<std::string>{});
  }
}

}  // namespace

namespace {

// The check reads files as the import and the restore read them: a link
// leading out of a dashboard directory, and a manifest that is a link, are
// problems, not files it reads.
TEST(Check, ReadsFilesAsTheImportAndTheRestoreDo) {
  const std::string address = testing_support::FreeLoopbackAddress(0);
  FakeServer grafana(address, 0, grafanaRoutes().handler());
  const std::string dir = testing_support::TempDir();
  // The file is placed beside the dashboard directory, not in it, and is a valid dashboard object,
  // so the only ground for refusing b.json is where the link leads.
  testing_support::WriteFile(dir + "/secret.json", R"({"title":"secret"})");
  testing_support::WriteFile(dir + "/dash/a.json", R"({"title":"A"})");
  ASSERT_EQ(::symlink((dir + "/secret.json").c_str(), (dir + "/dash/b.json").c_str()), 0);
  testing_support::WriteFile(dir + "/real/manifest.json",
                             R"({"format":"dashferry-backup/1","folders":[],"dashboards":[]})");
  // No regular file is written into /backup, so the directory must be made by hand before a link
  // can be put there.
  ASSERT_EQ(::mkdir((dir + "/backup").c_str(), 0755), 0);
  // The link's target is a complete manifest that would be accepted if read directly; what the
  // check has to object to is the link itself. The setup steps are asserted because the
  // expectations below mean nothing without the links.
  ASSERT_EQ(
      ::symlink((dir + "/real/manifest.json").c_str(), (dir + "/backup/manifest.json").c_str()), 0);
  const std::string cfg = testing_support::WriteConfig(
      dir, grafana.hostPort(),
      R"("folders":[{"uid":"new","title":"New","dashboard_path":")" + dir +
          R"(/dash"}],"restore":{"path":")" + dir + R"(/backup"})");
  const RunResult r = RunBinary({.args = {"-c", cfg, "-a", "check", "-m", "dashboard,restore"}});
  EXPECT_EQ(r.status, 1);
  // This test looks for single lines instead of comparing the whole log, as only the treatment of
  // links matters here.
  EXPECT_NE(r.log.find("check: folder New: b.json would be refused: the link leads outside " + dir +
                       "/dash\n"),
            std::string::npos)
      << r.log;
  // Of the two names in the directory only a.json is left to post; a count of 2 would mean that
  // the link had been followed.
  EXPECT_NE(r.log.find("check: folder New: 1 dashboard files would be posted"), std::string::npos)
      << r.log;
  EXPECT_NE(
      r.log.find("check: restore manifest " + dir + "/backup/manifest.json cannot be read, err:"),
      std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find("is a symbolic link, not followed"), std::string::npos) << r.log;
}

}  // namespace
