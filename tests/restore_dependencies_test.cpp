// What dashboards stand on, backed up and restored with them: data sources
// (created again with secrets from the configuration), the references to
// them, library panels and permissions by login and team name.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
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

// The members are pasted in as raw JSON text behind the fixed head, so a caller passes them
// separated by commas, without a comma at either end.
std::string Manifest(const std::string& members) {
  return R"({"format":"dashferry-backup/1","time":"2026-01-01T00:00:00Z","serverVersion":"11.3.0",)" +
         members + "}";
}

// Runs the restore module alone against the server. The settings are raw JSON members placed after
// "path" inside the "restore" object; the comma before them is written only when there are some,
// as an empty string would otherwise leave a trailing comma and break the configuration.
RunResult Restore(const FakeServer& server, const std::string& backup, const std::string& settings,
                  const std::map<std::string, std::string>& env = {}) {
  const std::string cfg = testing_support::WriteConfig(
      testing_support::TempDir(), server.hostPort(),
      R"("restore":{"path":")" + backup + "\"" + (settings.empty() ? "" : ",") + settings + "}",
      // Lines mask the Grafana password wherever it stands: not a word of them.
      "gf-pass-x");
  return RunBinary({.args = {"-c", cfg, "-m", "restore"}, .env = env});
}

// Flattens the recorded requests to "METHOD target body" in the order they arrived, so that one
// comparison covers what was sent, how often and in which order. The body and the space before it
// are left out when empty, so a GET reads "GET /api/datasources".
std::vector<std::string> Sent(const FakeServer& server) {
  std::vector<std::string> out;
  for (const auto& r : server.requests()) {
    out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
  }
  return out;
}

// A server that lists `datasources` and takes every creation, echoing the
// body as Grafana 8 echoes a data source's secrets.
FakeServer::Handler DatasourceServer(const std::string& datasources) {
  // The list is captured by value because the handler is called long after this function has
  // returned, when the reference parameter may no longer be valid.
  return [datasources](const RecordedRequest& req) {
    if (req.method == "GET" && req.target == "/api/datasources")
      return Reply::Json(200, datasources);
    // The request body comes back inside the answer, secrets included. The program logs that
    // answer, so this is what makes the masking in the log testable.
    if (req.method == "POST" && req.target == "/api/datasources")
      return Reply::Json(200, R"({"datasource":)" + req.body + R"(,"message":"Datasource added"})");
    return Reply::Json(404, R"({"message":"Not found"})");
  };
}

// Four recorded sources meet a server that holds two. "prom" and "pg" match nothing and are
// created. "kept" has another uid than the server's (l1 against other) but the same name, and
// "moved" has another name but the same uid k2; either match is enough to leave the server's
// source alone.
TEST(RestoreDependencies, CreatesTheDataSourcesTheServerLacksWithTheirSecretsMasked) {
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0,
                    DatasourceServer(R"([{"id":1,"uid":"other","name":"kept","type":"loki"},)"
                                     R"({"id":2,"uid":"k2","name":"elsewhere","type":"tempo"}])"));
  const std::string backup = testing_support::TempDir() + "/b";
  testing_support::WriteFile(
      backup + "/manifest.json",
      Manifest(
          R"("folders":[],"dashboards":[],"datasources":[)"
          R"({"access":"proxy","basicAuth":true,"basicAuthUser":"u","id":7,"isDefault":true,"jsonData":{"a":1},)"
          R"("name":"prom","readOnly":false,"secureJsonFields":{"basicAuthPassword":true},"type":"prometheus",)"
          R"("uid":"p1","url":"http://p:9090","withCredentials":false},)"
          R"({"name":"pg","secureJsonFields":{"password":true,"tlsClientKey":true},"type":"postgres","uid":"g1"},)"
          R"({"name":"kept","type":"loki","uid":"l1"},{"name":"moved","type":"tempo","uid":"k2"}])"));
  // One secret reaches the program through an environment variable named in the configuration, the
  // other stands in the configuration itself. Both must arrive in the request and stay out of the
  // log.
  const std::string envSecret = "env-s3cret";
  const std::string fileSecret = "pg-pass-word";
  const RunResult r = Restore(
      server, backup,
      R"("datasources":true,"secrets":{"datasources":{"prom":{"basicAuthPassword":"$__env{PROM_PASS}"},)"
      R"("pg":{"password":")" +
          fileSecret + R"("}}})",
      {{"PROM_PASS", envSecret}});
  // Searching the whole log, before any line is compared, also covers the lines that the list
  // below does not mention.
  EXPECT_EQ(r.log.find(envSecret), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find(fileSecret), std::string::npos) << r.log;
  const std::vector<std::string> lines = testing_support::Lines(r.log);
  // The echoed answer is expected with the members as they were sent and "***" in place of each
  // secret. For "pg" the backup names two secret fields and the configuration gives only the
  // password, so the line about tlsClientKey comes first and the creation still follows.
  const std::vector<std::string> want = {
      R"(restore datasource prom success, resp: {"datasource":{"uid":"p1","name":"prom","type":"prometheus",)"
      R"("url":"http://p:9090","access":"proxy","basicAuth":true,"basicAuthUser":"u","isDefault":true,)"
      R"("jsonData":{"a":1},"withCredentials":false,"secureJsonData":{"basicAuthPassword":"***"}},)"
      R"("message":"Datasource added"})",
      "restore datasource pg has no secrets for tlsClientKey in restore.secrets.datasources, it "
      "is created without them",
      R"(restore datasource pg success, resp: {"datasource":{"uid":"g1","name":"pg","type":"postgres",)"
      R"("secureJsonData":{"password":"***"}},"message":"Datasource added"})",
      "restore datasource kept exists, left as it is, found by name",
      "restore datasource moved exists, left as it is, found by uid",
  };
  // Only the start of the log is compared; the closing lines may follow. ASSERT_LT ends the test
  // when the log is too short, before lines[i] would read past its end.
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_LT(i, lines.size()) << r.log;
    EXPECT_EQ(lines[i], want[i]);
  }
  // One listing and two creations, nothing for the sources that exist. The recorded id, readOnly
  // and secureJsonFields are not sent: the last only names which secrets were set, and their
  // values go out as secureJsonData. Here the real values are expected, not the stars.
  EXPECT_EQ(
      Sent(server),
      (std::vector<std::string>{
          "GET /api/datasources",
          R"(POST /api/datasources {"uid":"p1","name":"prom","type":"prometheus","url":"http://p:9090",)"
          R"("access":"proxy","basicAuth":true,"basicAuthUser":"u","isDefault":true,"jsonData":{"a":1},)"
          R"("withCredentials":false,"secureJsonData":{"basicAuthPassword":")" +
              envSecret + R"("}})",
          R"(POST /api/datasources {"uid":"g1","name":"pg","type":"postgres",)"
          R"("secureJsonData":{"password":")" +
              fileSecret + R"("}})",
      }));

  // The missing secret is a failure of the run.
  const std::string cfg = testing_support::WriteConfig(
      testing_support::TempDir(), server.hostPort(),
      R"("failure_exit_status":3,"restore":{"path":")" + backup +
          R"(","datasources":true,"secrets":{"datasources":{"prom":{"basicAuthPassword":"x"}}}})");
  // The handler keeps no state and lists the same two sources again, so "prom" and "pg" are
  // created a second time. "pg" now has no secrets at all, and the run ends with the 3 configured
  // as failure_exit_status.
  EXPECT_EQ(RunBinary({.args = {"-c", cfg, "-m", "restore"}}).status, 3);
}

// The manifest records a source, but "datasources" is not set in the restore settings. The request
// list must be empty: with no dashboards or library panels either, the server is not even asked
// for its sources.
TEST(RestoreDependencies, WithoutTheMemberNoDataSourceIsCreated) {
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, DatasourceServer("[]"));
  const std::string backup = testing_support::TempDir() + "/b";
  testing_support::WriteFile(
      backup + "/manifest.json",
      Manifest(
          R"("folders":[],"dashboards":[],"datasources":[{"name":"prom","type":"prometheus","uid":"p1"}])"));
  const RunResult r = Restore(server, backup, "");
  EXPECT_TRUE(Sent(server).empty()) << r.log;
  // The closing summary has no count for data sources, so a backup with nothing but an unrestored
  // source reads as zeros throughout.
  EXPECT_EQ(r.log,
            "restore from " + backup +
                " finished, folders: 0 created, 0 existing, 0 failed; dashboards: 0 restored, 0 "
                "failed; permissions: 0 restored, 0 skipped, 0 failed\nfinished\n");
}

// A classic dashboard and a v2 one, each with a reference the server
// resolves by uid, one that the recorded name and type resolve, and one
// that nothing resolves.
struct RefsCase {
  const char* name;
  // Extra members of the "restore" object. Empty leaves map_datasources at its default, which the
  // first case shows to be on.
  std::string settings;
  std::string wantClassic;  // the dashboard as posted
  // The one log line that must name the unresolved references, compared whole but accepted at any
  // position.
  std::string wantLine;
};

// The server holds prom/prometheus as tgt-p and a source with uid t1. The recorded src-p is
// prom/prometheus, so it becomes tgt-p; t1 exists and stays; "lost" is loki/loki, which the server
// lacks, so it stays and is reported. The "-- Grafana --" reference is neither changed nor
// reported. With mapping off, src-p stays as well and joins the report.
TEST(RestoreDependencies, ReferencesAreRewrittenByNameAndTypeOrNamedAsUnresolved) {
  const std::string backup = testing_support::TempDir() + "/b";
  testing_support::WriteFile(
      backup + "/manifest.json",
      Manifest(
          R"("folders":[],"dashboards":[{"uid":"d1","title":"One","folderUid":"","version":1,"file":"General/One__d1.json"}],)"
          R"("datasources":[{"name":"prom","type":"prometheus","uid":"src-p"},{"name":"loki","type":"loki","uid":"lost"}])"));
  // The file holds no uid of its own; the "uid":"d1" at the end of the posted dashboard comes from
  // the manifest entry.
  testing_support::WriteFile(
      backup + "/General/One__d1.json",
      R"({"panels":[{"datasource":{"type":"prometheus","uid":"src-p"}},{"datasource":{"type":"tempo","uid":"t1"}},)"
      R"({"datasource":{"type":"loki","uid":"lost"}},{"datasource":{"type":"datasource","uid":"-- Grafana --"}}],"title":"One"})");
  const RefsCase cases[] = {
      {"rewritten", "",
       R"({"panels":[{"datasource":{"type":"prometheus","uid":"tgt-p"}},{"datasource":{"type":"tempo","uid":"t1"}},)"
       R"({"datasource":{"type":"loki","uid":"lost"}},{"datasource":{"type":"datasource","uid":"-- Grafana --"}}],"title":"One","uid":"d1"})",
       "restore dashboard One references data sources the server does not have, "
       "file:General/One__d1.json, refs: name:loki type:loki uid:lost"},
      {"not rewritten", R"("map_datasources":false)",
       R"({"panels":[{"datasource":{"type":"prometheus","uid":"src-p"}},{"datasource":{"type":"tempo","uid":"t1"}},)"
       R"({"datasource":{"type":"loki","uid":"lost"}},{"datasource":{"type":"datasource","uid":"-- Grafana --"}}],"title":"One","uid":"d1"})",
       "restore dashboard One references data sources the server does not have, "
       "file:General/One__d1.json, refs: name:loki type:loki uid:lost; name:prom "
       "type:prometheus uid:src-p"},
  };
  for (const RefsCase& c : cases) {
    std::mutex mu;
    // Declared ahead of the server, whose handler refers to it, so that it outlives the server. A
    // new one for each case means that a case which posts nothing is compared with an empty text.
    std::string posted;
    FakeServer server(testing_support::FreeLoopbackAddress(0), 0, [&](const RecordedRequest& req) {
      if (req.target == "/api/datasources")
        return Reply::Json(
            200,
            R"([{"id":1,"uid":"tgt-p","name":"prom","type":"prometheus"},{"id":2,"uid":"t1","name":"tempo","type":"tempo"}])");
      if (req.target == "/api/dashboards/db") {
        std::lock_guard<std::mutex> lock(mu);
        posted = req.body;
        return Reply::Json(200, R"({"status":"success"})");
      }
      return Reply::Json(404, R"({"message":"Not found"})");
    });
    const RunResult r = Restore(server, backup, c.settings);
    // The whole body is compared, so the wrapper counts too: the empty folderUid of the root
    // folder, the fixed message, and overwrite off when the settings do not mention it.
    EXPECT_EQ(posted, R"({"dashboard":)" + c.wantClassic +
                          R"(,"folderUid":"","message":"restore from backup","overwrite":false})")
        << c.name;
    const std::vector<std::string> lines = testing_support::Lines(r.log);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.wantLine), lines.end()) << c.name << "\n"
                                                                              << r.log;
    // Restored all the same, and counted as a failure.
    EXPECT_NE(r.log.find("dashboards: 0 restored, 1 failed"), std::string::npos) << r.log;
  }
}

// A backup of a server with three library panels on two pages, whose data
// source's own answer adds what a creation needs.
TEST(RestoreDependencies, LibraryPanelsAreBackedUpPageByPageAndDataSourcesWhole) {
  // A library element as the server lists it, with capital words as placeholders. NAME stands
  // twice, for the element's name and for the title in its model.
  const std::string element =
      R"({"id":N,"orgId":1,"folderId":0,"folderUid":"FOLDER","uid":"UID","name":"NAME","kind":1,)"
      R"("type":"graph","model":{"datasource":{"type":"prometheus","uid":"p"},"title":"NAME"},"version":3,)"
      R"("meta":{"folderName":"x","connectedDashboards":1}})";
  auto elementOf = [&](const std::string& uid, const std::string& name, const std::string& folder) {
    std::string e = element;
    // Each pair replaces one occurrence, the first one left, so NAME is listed twice. The search
    // is case-sensitive: "UID" does not hit "folderUid" or "uid". "N" hits the id, which stands
    // before any other capital N in the text.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"UID", uid},
                                   {"NAME", name},
                                   {"FOLDER", folder},
                                   {"NAME", name},
                                   {"N", "5"}}) {
      e.replace(e.find(from), from.size(), to);
    }
    return e;
  };
  // Page 1 holds two elements although perPage is 100, while totalCount says 3. A client that took
  // a short page for the last one would miss "Disk"; the total has to decide. The data source list
  // likewise leaves out basicAuthUser and secureJsonFields, which the answer for uid p supplies.
  testing_support::Router router;
  router
      .on("GET", "/api/search",
          Reply::Json(200, R"([{"uid":"f1","title":"Ops","type":"dash-folder"}])"))
      .on("GET", "/api/folders/f1", Reply::Json(200, R"({"uid":"f1","title":"Ops"})"))
      .on("GET", "/api/folders/f1/permissions", Reply::Json(200, "[]"))
      .on("GET", "/api/library-elements?perPage=100&page=1",
          Reply::Json(200, R"({"result":{"totalCount":3,"page":1,"perPage":100,"elements":[)" +
                               elementOf("lp1", "CPU", "f1") + "," + elementOf("lp2", "Mem", "") +
                               "]}}"))
      .on("GET", "/api/library-elements?perPage=100&page=2",
          Reply::Json(200, R"({"result":{"totalCount":3,"page":2,"perPage":100,"elements":[)" +
                               elementOf("lp3", "Disk", "f1") + "]}}"))
      .on("GET", "/api/datasources",
          Reply::Json(200,
                      R"([{"id":1,"uid":"p","name":"prom","type":"prometheus","basicAuth":true}])"))
      .on("GET", "/api/datasources/uid/p",
          Reply::Json(
              200,
              R"({"id":1,"uid":"p","name":"prom","type":"prometheus","basicAuth":true,)"
              R"("basicAuthUser":"u","withCredentials":false,"secureJsonFields":{"basicAuthPassword":true},)"
              R"("version":4,"readOnly":false})"))
      .on("GET", "/api/health", Reply::Json(200, R"({"version":"11.3.0"})"));
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, router.handler());
  // The output goes into the same temporary folder as the configuration, given as a full path, so
  // the log lines below can be put together from it.
  const std::string dir = testing_support::TempDir();
  const std::string cfg = testing_support::WriteConfig(
      dir, server.hostPort(), R"("export":{"layout":"tree","export_path":")" + dir + "/out\"}");
  const RunResult r = RunBinary({.args = {"-c", cfg, "-a", "export"}});
  ASSERT_EQ(r.status, 0) << r.log;
  // The panels appear in page order, not grouped by folder. The directory is the title of the
  // folder whose uid the element carries, f1 giving "Ops", and "General" where the uid is empty.
  // File names join name and uid, which keeps panels of one name apart.
  EXPECT_EQ(r.log, "backup library panel CPU content to " + dir +
                       "/out/Ops/CPU__lp1.library-panel.json success\n"
                       "backup library panel Mem content to " +
                       dir +
                       "/out/General/Mem__lp2.library-panel.json success\n"
                       "backup library panel Disk content to " +
                       dir +
                       "/out/Ops/Disk__lp3.library-panel.json success\n"
                       "backup manifest " +
                       dir +
                       "/out/manifest.json success, folders: 1, dashboards: 0, datasources: 1\n"
                       "backup left 0 files in " +
                       dir + "/out that this backup did not write\nfinished\n");
  // What the server assigns or derives is dropped: id, orgId, folderId, type, version and meta.
  // What remains is what a creation needs, with the members in alphabetical order. The model keeps
  // its data source reference as it was; rewriting happens at restore time.
  EXPECT_EQ(
      testing_support::ReadFileOrEmpty(dir + "/out/Ops/CPU__lp1.library-panel.json"),
      R"({"folderUid":"f1","kind":1,"model":{"datasource":{"type":"prometheus","uid":"p"},"title":"CPU"},)"
      R"("name":"CPU","uid":"lp1"})");
  const std::string manifest = testing_support::ReadFileOrEmpty(dir + "/out/manifest.json");
  // basicAuthUser and secureJsonFields prove that the entry was built from the answer for the
  // single source and not from the list. The version is left out, and of the secrets only the
  // names of the fields are recorded, since the server does not give the values.
  EXPECT_NE(
      manifest.find(
          R"("datasources":[{"basicAuth":true,"basicAuthUser":"u","id":1,"name":"prom",)"
          R"("readOnly":false,"secureJsonFields":{"basicAuthPassword":true},"type":"prometheus",)"
          R"("uid":"p","withCredentials":false}])"),
      std::string::npos)
      << manifest;
  // The entries keep the page order and name their files relative to the backup folder, so that
  // the backup can be moved.
  EXPECT_NE(
      manifest.find(
          R"("libraryPanels":[{"file":"Ops/CPU__lp1.library-panel.json","folderUid":"f1","kind":1,"name":"CPU","uid":"lp1"},)"
          R"({"file":"General/Mem__lp2.library-panel.json","folderUid":"","kind":1,"name":"Mem","uid":"lp2"},)"
          R"({"file":"Ops/Disk__lp3.library-panel.json","folderUid":"f1","kind":1,"name":"Disk","uid":"lp3"}],)"),
      std::string::npos)
      << manifest;
}

// The library panels of a backup: one new, one that exists.
TEST(RestoreDependencies, LibraryPanelsAreCreatedOrChangedOnlyWithOverwrite) {
  // The reference in "New" uses the recorded uid src. The server knows the same name and type as
  // tgt, so the rewriting of references is tested for library panels too, not just for dashboards.
  const std::string backup = testing_support::TempDir() + "/b";
  testing_support::WriteFile(
      backup + "/manifest.json",
      Manifest(
          R"("folders":[],"dashboards":[],"datasources":[{"name":"prom","type":"prometheus","uid":"src"}],)"
          R"("libraryPanels":[{"file":"General/New__n1.library-panel.json","folderUid":"","kind":1,"name":"New","uid":"n1"},)"
          R"({"file":"General/Old__o1.library-panel.json","folderUid":"","kind":1,"name":"Old","uid":"o1"}])"));
  testing_support::WriteFile(
      backup + "/General/New__n1.library-panel.json",
      R"({"folderUid":"","kind":1,"model":{"datasource":{"type":"prometheus","uid":"src"}},"name":"New","uid":"n1"})");
  testing_support::WriteFile(
      backup + "/General/Old__o1.library-panel.json",
      R"({"folderUid":"","kind":1,"model":{"x":1},"name":"Old","uid":"o1"})");
  // Used both as the body of the 400 answer and in the expected line, because the program logs the
  // server's message unchanged.
  const std::string exists =
      R"({"message":"library element with that name or UID already exists"})";
  struct Case {
    bool overwrite;
    // The exact requests in order. A creation is tried first in both cases; what differs is the
    // step after the server refuses "Old". With overwrite its current version is read, 6 here, and
    // sent back in the PATCH, so the change applies to the state just read. Without overwrite
    // neither of the two requests may appear.
    std::vector<std::string> wantSent;
    // Lines that must appear somewhere in the log; others may stand between them.
    std::vector<std::string> wantLines;
  } cases[] = {
      {true,
       {"GET /api/datasources",
        R"(POST /api/library-elements {"uid":"n1","folderUid":"","name":"New","model":{"datasource":{"type":"prometheus","uid":"tgt"}},"kind":1})",
        R"(POST /api/library-elements {"uid":"o1","folderUid":"","name":"Old","model":{"x":1},"kind":1})",
        "GET /api/library-elements/o1",
        R"(PATCH /api/library-elements/o1 {"name":"Old","kind":1,"version":6,"model":{"x":1},"folderUid":""})"},
       {R"(restore library panel New success, file:General/New__n1.library-panel.json, resp: {"result":{}})",
        R"(restore library panel Old success, file:General/Old__o1.library-panel.json, resp: {"result":{"version":7}})"}},
      {false,
       {"GET /api/datasources",
        R"(POST /api/library-elements {"uid":"n1","folderUid":"","name":"New","model":{"datasource":{"type":"prometheus","uid":"tgt"}},"kind":1})",
        R"(POST /api/library-elements {"uid":"o1","folderUid":"","name":"Old","model":{"x":1},"kind":1})"},
       {R"(restore library panel New success, file:General/New__n1.library-panel.json, resp: {"result":{}})",
        "restore library panel Old exists, left as it is, status:400 Bad Request, message:" +
            exists}},
  };
  for (const Case& c : cases) {
    testing_support::Router router;
    router.on("GET", "/api/datasources",
              Reply::Json(200, R"([{"id":1,"uid":"tgt","name":"prom","type":"prometheus"}])"));
    // Decides by the uid in the body, since both panels are posted to the same path: o1 is taken,
    // and whatever else comes is accepted.
    router.on("POST", "/api/library-elements", [&](const RecordedRequest& req) {
      return req.body.find(R"("uid":"o1")") != std::string::npos
                 ? Reply::Json(400, exists)
                 : Reply::Json(200, R"({"result":{}})");
    });
    router.on("GET", "/api/library-elements/o1",
              Reply::Json(200, R"({"result":{"uid":"o1","version":6}})"));
    router.on("PATCH", "/api/library-elements/o1", Reply::Json(200, R"({"result":{"version":7}})"));
    FakeServer server(testing_support::FreeLoopbackAddress(0), 0, router.handler());
    const RunResult r =
        Restore(server, backup, std::string(R"("overwrite":)") + (c.overwrite ? "true" : "false"));
    // A new server per case, so the list starts empty and can be compared as a whole.
    EXPECT_EQ(Sent(server), c.wantSent) << r.log;
    const std::vector<std::string> lines = testing_support::Lines(r.log);
    for (const std::string& want : c.wantLines) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << r.log;
    }
  }
}

// Permission entries by login and team name, as the target knows them.
TEST(RestoreDependencies, PermissionsNameTheSamePeopleOnTheTarget) {
  // Three folders for three situations. "Ops" mixes a role, a user who exists, a user who does not
  // and a team. "Dev" names alice a second time. "Old" has a user and a team entry with ids and no
  // names, which cannot be matched to anyone on the target.
  const std::string backup = testing_support::TempDir() + "/b";
  testing_support::WriteFile(
      backup + "/manifest.json",
      Manifest(
          R"("dashboards":[],"datasources":[],"folders":[)"
          R"({"uid":"f1","title":"Ops","parentUid":"","permissions":[{"permission":1,"role":"Viewer"},)"
          R"({"permission":4,"userId":3,"userLogin":"alice"},{"permission":2,"userId":4,"userLogin":"bob"},)"
          R"({"permission":2,"team":"sre","teamId":2,"teamUid":"t-src"}]},)"
          R"({"uid":"f2","title":"Dev","parentUid":"","permissions":[{"permission":1,"userId":3,"userLogin":"alice"}]},)"
          R"({"uid":"f3","title":"Old","parentUid":"","permissions":[{"permission":2,"role":"Editor"},)"
          R"({"permission":4,"userId":3},{"permission":1,"teamId":2}]}])"));
  testing_support::Router router;
  router.on("POST", "/api/folders", Reply::Json(200, "{}"));
  // The lookup also returns logins that merely begin with the query, and alice2 comes first on
  // purpose. Taking the first hit would give user 12 the permission; the login has to match
  // exactly, which gives 11.
  router.on("GET", "/api/org/users/lookup?query=alice",
            Reply::Json(200, R"([{"userId":12,"login":"alice2"},{"userId":11,"login":"alice"}])"));
  router.on("GET", "/api/org/users/lookup?query=bob", Reply::Json(200, "[]"));
  // The team is found by name. Its id becomes 21 in place of the recorded 2, and the different uid
  // (t-tgt against t-src) does not prevent the match.
  router.on(
      "GET", "/api/teams/search?name=sre",
      Reply::Json(
          200,
          R"({"totalCount":1,"teams":[{"id":21,"uid":"t-tgt","name":"sre"}],"page":1,"perPage":1000})"));
  for (const char* uid : {"f1", "f2", "f3"}) {
    router.on("POST", std::string("/api/folders/") + uid + "/permissions",
              Reply::Json(200, R"({"message":"Folder permissions updated"})"));
  }
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, router.handler());
  const RunResult r = Restore(server, backup, R"("permissions":true)");
  std::vector<std::string> sent;
  for (const std::string& s : Sent(server)) {
    // Leaves out the folder creations, which are not the subject here. The space and brace after
    // "folders" mark the start of a body, so the permission posts, whose path goes on with a
    // slash, are kept.
    if (s.find("POST /api/folders {") == std::string::npos) sent.push_back(s);
  }
  // Alice is looked up once, though two folders name her, so the answer is reused. In "Ops" user 3
  // becomes 11, team 2 becomes 21 and bob's entry is missing, while the rest is still posted. In
  // "Old" just the role entry is left.
  EXPECT_EQ(
      sent,
      (std::vector<std::string>{
          "GET /api/org/users/lookup?query=alice",
          "GET /api/org/users/lookup?query=bob",
          "GET /api/teams/search?name=sre",
          R"(POST /api/folders/f1/permissions {"items":[{"permission":1,"role":"Viewer"},{"permission":4,"userId":11},{"permission":2,"teamId":21}]})",
          R"(POST /api/folders/f2/permissions {"items":[{"permission":1,"userId":11}]})",
          R"(POST /api/folders/f3/permissions {"items":[{"permission":2,"role":"Editor"}]})",
      }));
  const std::vector<std::string> lines = testing_support::Lines(r.log);
  // The server accepted all three posts, yet the summary counts one as restored: a folder that
  // lost an entry, "Ops" or "Old", is a failure, and "Dev" alone is complete.
  for (
      const std::string& want : {
          std::string(
              "restore permissions Ops: user bob left out, the server has no user of that login"),
          std::string(
              "restore permissions Old: 2 user and team entries left out, the backup records "
              "their ids only, which name other people on another server; the role entries "
              "are restored"),
          "restore from " + backup +
              " finished, folders: 3 created, 0 existing, 0 failed; dashboards: 0 restored, 0 failed; "
              "permissions: 1 restored, 0 skipped, 2 failed",
      }) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << r.log;
  }
}

}  // namespace
