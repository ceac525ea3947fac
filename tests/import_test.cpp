// The import as a whole and its first two modules, API keys and data
// sources, run as the real program against fake servers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"

namespace testing_support {
namespace {

// Compared as an exact string, so the lower-case charset and the missing space after the semicolon
// both count.
constexpr char kContentType[] = "application/json;charset=utf-8";

// Lists the requests from index from onwards as "METHOD target", without bodies. The fake server's
// request list keeps growing over several runs of the program, so a caller notes its size before a
// run and passes that size here to see only the new requests. If nothing was added, the result is
// empty.
std::vector<std::string> Targets(const FakeServer& server, std::size_t from) {
  std::vector<std::string> out;
  // One copy of the list serves both the loop bound and the elements.
  const std::vector<RecordedRequest> all = server.requests();
  for (std::size_t i = from; i < all.size(); ++i)
    out.push_back(all[i].method + " " + all[i].target);
  return out;
}

// One config with an API key, a data source and a folder is imported thirteen times, with a
// different -m text each time. The requests that arrive at the two fake servers show which modules
// ran.
TEST(ImportModules, SelectionByTheMText) {
  // Both fake servers share this address. Grafana may sit on any port because the config names it,
  // but Chronograf has to be on 8888, so that port must be free here.
  const std::string address = FreeLoopbackAddress(8888);
  Router grafanaRoutes;
  grafanaRoutes
      .on("POST", "/api/auth/keys", Reply::Json(200, R"({"id":1,"name":"k","key":"eyJr"})"))
      .on("POST", "/api/datasources", Reply::Json(200, R"({"id":1,"message":"Datasource added"})"))
      .on("POST", "/api/folders", Reply::Json(200, R"({"id":1,"uid":"f"})"))
      .on("POST", "/api/folders/f/permissions",
          Reply::Json(200, R"({"message":"Folder permissions updated"})"));
  // Port 0 lets the system pick a free port; hostPort() then gives the config the address that was
  // really taken.
  FakeServer grafana(address, 0, grafanaRoutes.handler());
  Router chronografRoutes;
  // The answer lists one source already, and the table expects a GET and no POST to Chronograf.
  // When the GET fails, as in the server-down test below, a POST follows it.
  chronografRoutes.on("GET", "/chronograf/v1/sources",
                      Reply::Json(200, "{\"sources\":[{\"id\":\"1\"}]}\n"));
  FakeServer chronograf(address, 8888, chronografRoutes.handler());

  // The text starts with a comma because it is added as further members inside the JSON object
  // that ImportConfig builds.
  const std::string config =
      ImportConfig(grafana.hostPort(), R"(,"apiKeys":[{"name":"k","role":"Viewer"}],)"
                                       R"("datasource":[{"name":"d"}],)"
                                       R"("folders":[{"uid":"f","title":"F"}])");
  const std::string keys = "POST /api/auth/keys";
  const std::string datasources = "POST /api/datasources";
  const std::string folders = "POST /api/folders";
  const std::string permissions = "POST /api/folders/f/permissions";
  const std::string sources = "GET /chronograf/v1/sources";

  // Each row holds the -m text, or nullopt for no option at all, and the requests expected at each
  // server in order. No option and an empty text both run everything. Singular and plural forms
  // such as "connection" and "connections" select the same module, and a space after the comma is
  // accepted. Case matters: "apikeys" and "Dashboard" select nothing. Folders and their
  // permissions come with the dashboard module.
  static const struct {
    std::optional<std::string> modules;
    std::vector<std::string> grafana;
    std::vector<std::string> chronograf;
  } cases[] = {
      {std::nullopt, {keys, datasources, folders, permissions}, {sources}},
      {"", {keys, datasources, folders, permissions}, {sources}},
      {"apiKeys", {keys}, {}},
      {"apikeys", {}, {}},
      {"dashboard", {folders, permissions}, {}},
      {"dashboards", {folders, permissions}, {}},
      {"datasources", {datasources}, {}},
      {"apiKeys, dashboard", {keys, folders, permissions}, {}},
      {"apiKeys,datasource", {keys, datasources}, {}},
      {"connections", {}, {sources}},
      {"connection", {}, {sources}},
      {"Dashboard", {}, {}},
      {"xyz", {}, {}},
  };
  for (const auto& c : cases) {
    // Keeps a missing option and an empty one apart in a failure message, since both rows expect
    // the same requests.
    SCOPED_TRACE(c.modules ? "-m \"" + *c.modules + "\"" : "no -m");
    // Both servers live through the whole loop, so these counts mark where the requests of this
    // run begin.
    const std::size_t grafanaBefore = grafana.requests().size();
    const std::size_t chronografBefore = chronograf.requests().size();
    const RunResult run = RunImport(config, c.modules);
    // A text that selects no module still ends with status 0.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Targets(grafana, grafanaBefore), c.grafana);
    EXPECT_EQ(Targets(chronograf, chronografBefore), c.chronograf);
    // With no module selected the log must hold the closing line and nothing else, so an unknown
    // name is not reported there. The logs of the other rows are not compared in this test.
    if (c.grafana.empty() && c.chronograf.empty()) {
      EXPECT_EQ(run.log, "finished\n");
    }
  }
}

// Sends four entries through one run and has the fake server give a success, a refusal and a 201,
// to pin down the request body, the log line and the headers for each.
TEST(ApiKeys, BodiesAndLines) {
  const std::string address = FreeLoopbackAddress(8888);
  Router routes;
  routes.on("POST", "/api/auth/keys", [](const RecordedRequest& r) {
    // Two entries share the name "reader", so the role is what tells them apart. The Admin one
    // plays the duplicate that the server refuses with 409.
    if (r.body.find("Admin") != std::string::npos) {
      return Reply::Json(409, R"({"message":"API key, organization ID and name must be unique"})");
    }
    // A 201 is a success in HTTP terms, but the program counts only 200 as a created key. The
    // expected log therefore reports svc as failed with "status:201 Created".
    if (r.body.find("svc") != std::string::npos) {
      return Reply::Json(201, R"({"id":3,"name":"svc"})");
    }
    return Reply::Json(
        200,
        R"({"id":1,"name":"reader","key":"eyJrIjoiT0tTcG1pUlY2RnVKZTFVaDFsNFZXdE9ZWmNrMkZYbk"})");
  });
  FakeServer grafana(address, 0, routes.handler());

  // A null entry holds no key: nothing is posted for it and the others go on.
  const RunResult run = RunImport(
      ImportConfig(grafana.hostPort(),
                   R"(,"apiKeys":[null,{"name":"reader","role":"Viewer"},)"
                   R"({"name":"reader","role":"Admin"},{"Name":"svc","ROLE":"Viewer","x":1}])"),
      "apiKeys");

  // Two of the three posted keys fail, and the exit status is still 0: failures show in the log,
  // not in the status.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      run.log,
      LogOf({
          // The new key reaches the operator through this line.
          R"(add apikey reader success, resp: {"id":1,"name":"reader","key":"eyJrIjoiT0tTcG1pUlY2RnVKZTFVaDFsNFZXdE9ZWmNrMkZYbk"})",
          R"(add apikey reader failed, params: {"name":"reader","role":"Admin"}, err:<nil>, status:409 Conflict, message:{"message":"API key, organization ID and name must be unique"})",
          R"(add apikey svc failed, params: {"name":"svc","role":"Viewer"}, err:<nil>, status:201 Created, message:{"id":3,"name":"svc"})",
      }));
  // The third body shows how entries are read: "Name" and "ROLE" are matched without regard to
  // case and sent in lower case, and the unknown member "x" is dropped. It also shows that the
  // refusal of the second key does not stop the third.
  EXPECT_EQ(Exchanges(grafana), (std::vector<std::string>{
                                    R"(POST /api/auth/keys {"name":"reader","role":"Viewer"})",
                                    R"(POST /api/auth/keys {"name":"reader","role":"Admin"})",
                                    R"(POST /api/auth/keys {"name":"svc","role":"Viewer"})",
                                }));
  // Each request must carry the credentials itself, not just the first one of the run.
  for (const RecordedRequest& r : grafana.requests()) {
    EXPECT_EQ(r.header("Authorization"), kAuthorization);
    EXPECT_EQ(r.header("Content-Type"), kContentType);
  }
}

// Checks the exact body built from a config entry. A missing type, url, database or access is sent
// as an empty string and a missing flag as false, while user, password and jsonData are left out
// when the entry does not give them.
TEST(Datasources, BodiesKeepTheThreeStatesOfUserPasswordAndJsonData) {
  const std::string address = FreeLoopbackAddress(8888);
  Router routes;
  routes.on("POST", "/api/datasources",
            Reply::Json(200, R"({"id":1,"message":"Datasource added"})"));
  FakeServer grafana(address, 0, routes.handler());

  // The entry is the text put into the config, the body the exact text expected in the request.
  // Member order counts too: user and password stand between database and access, and
  // secureJsonData comes after jsonData, wherever the entry had them.
  static const struct {
    const char* entry;
    const char* body;
  } cases[] = {
      {R"({"name":"influx","type":"influxdb","url":"http://influx:8086","database":"telegraf","access":"proxy","isDefault":true,"jsonData":{"defaultDatabase":"telegraf"}})",
       R"({"name":"influx","type":"influxdb","url":"http://influx:8086","database":"telegraf","access":"proxy","basicAuth":false,"basicAuthUser":"","basicAuthPassword":"","isDefault":true,"jsonData":{"defaultDatabase":"telegraf"}})"},
      // No user, password or jsonData: nine members.
      {R"({"name":"bare"})",
       R"({"name":"bare","type":"","url":"","database":"","access":"","basicAuth":false,"basicAuthUser":"","basicAuthPassword":"","isDefault":false})"},
      // An empty user is sent, a null password is not; jsonData with only
      // other settings gets an empty defaultDatabase first, then those
      // settings in name order.
      {R"({"name":"other","user":"","password":null,"jsonData":{"timeInterval":"10s","httpMode":"POST"}})",
       R"({"name":"other","type":"","url":"","database":"","user":"","access":"","basicAuth":false,"basicAuthUser":"","basicAuthPassword":"","isDefault":false,"jsonData":{"defaultDatabase":"","httpMode":"POST","timeInterval":"10s"}})"},
      {R"({"NAME":"full","user":"grafana","password":"pw","basicAuth":true,"basicAuthUser":"ba","basicAuthPassword":"bpw","secureJsonData":{"password":"x"},"jsonData":{"defaultDatabase":"db","tlsAuth":true}})",
       R"({"name":"full","type":"","url":"","database":"","user":"grafana","password":"pw","access":"","basicAuth":true,"basicAuthUser":"ba","basicAuthPassword":"bpw","isDefault":false,"jsonData":{"defaultDatabase":"db","tlsAuth":true},"secureJsonData":{"password":"x"}})"},
  };
  // A null entry holds no data source: nothing is posted for it.
  std::string entries = "null";
  std::vector<std::string> want;
  // Joins the entries into one array for a single run. The list starts with "null", so each entry
  // can be put after a comma without a special case for the first, giving null,{...},{...} and so
  // on. The wanted requests are collected in the same order.
  for (const auto& c : cases) {
    entries += "," + std::string(c.entry);
    want.push_back(std::string("POST /api/datasources ") + c.body);
  }
  const RunResult run = RunImport(
      ImportConfig(grafana.hostPort(), ",\"datasource\":[" + entries + "]"), "datasource");

  // Four requests for five array elements: an extra one for the null entry would make the lists
  // differ.
  EXPECT_EQ(Exchanges(grafana), want);
  EXPECT_EQ(run.log,
            LogOf({
                R"(add datasource influx success, resp: {"id":1,"message":"Datasource added"})",
                R"(add datasource bare success, resp: {"id":1,"message":"Datasource added"})",
                R"(add datasource other success, resp: {"id":1,"message":"Datasource added"})",
                R"(add datasource full success, resp: {"id":1,"message":"Datasource added"})",
            }));
}

// A failure line repeats the request body, so passwords in it must be replaced by "***" whatever
// the server answered. The three entries cover a filled password, an empty one and one that is not
// given.
TEST(Datasources, FailureLinesMaskThePasswords) {
  const std::string address = FreeLoopbackAddress(8888);
  Router routes;
  routes.on("POST", "/api/datasources", [](const RecordedRequest& r) {
    // The quotes around the name make this match the whole JSON string and not a part of some
    // longer text.
    if (r.body.find("\"proxied\"") != std::string::npos) {
      Reply reply = Reply::Json(502, "<html>\n<body>Bad Gateway</body>\n</html>");
      // Assigning the list replaces the headers that Reply::Json had set, so the page is announced
      // as HTML.
      reply.headers = {{"Content-Type", "text/html"}};
      return reply;
    }
    return Reply::Json(409, R"({"message":"data source with the same name already exists"})");
  });
  FakeServer grafana(address, 0, routes.handler());

  const RunResult run = RunImport(
      ImportConfig(
          grafana.hostPort(),
          R"(,"datasource":[{"name":"influx","user":"u","password":"pw","basicAuthPassword":"bpw"},)"
          R"({"name":"empty","password":""},{"name":"proxied"}])"),
      "datasource");

  // Masking changes values but adds no members: "proxied" has no password in its line because none
  // was sent. Its basicAuthPassword does appear as "***", since that member is part of the body
  // even when it is empty.
  EXPECT_EQ(
      run.log,
      LogOf({
          R"(add datasource influx failed, params: {"name":"influx","type":"","url":"","database":"","user":"u","password":"***","access":"","basicAuth":false,"basicAuthUser":"","basicAuthPassword":"***","isDefault":false}, err:<nil>, status:409 Conflict, message:{"message":"data source with the same name already exists"})",
          // Empty passwords are masked too: the line does not tell them apart.
          R"(add datasource empty failed, params: {"name":"empty","type":"","url":"","database":"","password":"***","access":"","basicAuth":false,"basicAuthUser":"","basicAuthPassword":"***","isDefault":false}, err:<nil>, status:409 Conflict, message:{"message":"data source with the same name already exists"})",
          // An answer that is not JSON is shown as it came, line feeds included.
          "add datasource proxied failed, params: "
          R"({"name":"proxied","type":"","url":"","database":"","access":"","basicAuth":false,"basicAuthUser":"","basicAuthPassword":"***","isDefault":false})"
          ", err:<nil>, status:502 Bad Gateway, message:<html>\n<body>Bad Gateway</body>\n</html>",
      }));
  // The request itself carries the real values.
  const std::vector<RecordedRequest> requests = grafana.requests();
  // Stops the test here if the count is wrong, because requests[0] below would otherwise read past
  // the end of an empty list.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(
      requests[0].body,
      R"({"name":"influx","type":"","url":"","database":"","user":"u","password":"pw","access":"","basicAuth":false,"basicAuthUser":"","basicAuthPassword":"bpw","isDefault":false})");
}

// The success line quotes the server's answer, which may repeat the passwords. They have to be
// masked inside the nested datasource object as well, while the rest of the answer stays as it
// came, for example 1.50 and not 1.5.
TEST(Datasources, EchoedPasswordsAreMaskedInTheSuccessLine) {
  const std::string address = FreeLoopbackAddress(8888);
  // How Grafana 8 answers: the new data source with its passwords in clear.
  const std::string answer =
      R"({"datasource":{"id":1,"orgId":1,"name":"influx","type":"influxdb","typeLogoUrl":"","access":"proxy",)"
      R"("url":"http://influx:8086","password":"pw","user":"u","database":"","basicAuth":true,)"
      R"("basicAuthUser":"ba","basicAuthPassword":"bpw","withCredentials":false,"isDefault":false,)"
      R"("jsonData":{"timeInterval":1.50},"secureJsonFields":{},"version":1,"readOnly":false},)"
      R"("id":1,"message":"Datasource added","name":"influx"})";
  Router routes;
  routes.on("POST", "/api/datasources", Reply::Json(200, answer));
  FakeServer grafana(address, 0, routes.handler());

  const RunResult run = RunImport(
      ImportConfig(grafana.hostPort(),
                   R"(,"datasource":[{"name":"influx","user":"u","password":"pw","basicAuth":true,)"
                   R"("basicAuthUser":"ba","basicAuthPassword":"bpw"}])"),
      "datasource");

  // Everything but the two secrets as received: member order, number forms.
  EXPECT_EQ(
      run.log,
      LogOf({
          R"(add datasource influx success, resp: {"datasource":{"id":1,"orgId":1,"name":"influx","type":"influxdb","typeLogoUrl":"","access":"proxy",)"
          R"("url":"http://influx:8086","password":"***","user":"u","database":"","basicAuth":true,)"
          R"("basicAuthUser":"ba","basicAuthPassword":"***","withCredentials":false,"isDefault":false,)"
          R"("jsonData":{"timeInterval":1.50},"secureJsonFields":{},"version":1,"readOnly":false},)"
          R"("id":1,"message":"Datasource added","name":"influx"})",
      }));
}

// Nothing listens for Grafana nor for Chronograf: every item gets its own
// failure line with the transport error, and each module still runs.
TEST(ImportModules, ServerDownGivesOneLinePerItemAndTheRunGoesOn) {
  const std::string address = FreeLoopbackAddress(8888);
  // The config gets a port on which nothing listens, so each request to Grafana ends in a
  // transport error and not in an HTTP status.
  const std::string grafanaAddr = address + ":" + std::to_string(ClosedPort(address));
  // Two dashboard files, so that the log can show one line per file, a.json before b.json.
  const std::string dir = TempDir();
  WriteFile(dir + "/a.json", R"({"title":"A"})");
  WriteFile(dir + "/b.json", R"({"title":"B"})");

  const RunResult run = RunImport(
      ImportConfig(grafanaAddr, R"(,"apiKeys":[{"name":"k","role":"Viewer"}],)"
                                R"("datasource":[{"name":"d","password":"pw"}],)"
                                R"("folders":[{"uid":"f","title":"F","dashboard_path":")" +
                                    dir + R"("}])"),
      std::nullopt);

  // Even a run in which every request failed ends with status 0.
  EXPECT_EQ(run.status, 0);
  // The user name stays readable in the logged URL and the password is masked. The opening quote
  // belongs to the error text; the closing one follows the path in each expectation.
  const std::string grafanaUrl = "\"http://admin:***@" + grafanaAddr;
  const std::string chronografUrl = "\"http://" + address + ":8888/chronograf/v1/sources\": ";
  // Without a response there is no status and no message, so both fields end the line empty.
  const std::string noAnswer = ", status:, message:";
  const std::vector<std::string> lines = Lines(run.log);
  // Nine lines: one key, one data source, one folder, its permissions, two dashboards, the failed
  // GET and POST of the connections, and "finished". The check is an ASSERT because the indexes
  // below rely on it.
  ASSERT_EQ(lines.size(), 9u) << run.log;
  // Only the start and the end of the line are given. The transport error between them depends on
  // the system and is left open.
  EXPECT_TRUE(Framed(lines[0],
                     R"(add apikey k failed, params: {"name":"k","role":"Viewer"}, err:Post )" +
                         grafanaUrl + "/api/auth/keys\": ",
                     noAnswer));
  EXPECT_TRUE(Framed(
      lines[1],
      R"(add datasource d failed, params: {"name":"d","type":"","url":"","database":"","password":"***","access":"","basicAuth":false,"basicAuthUser":"","basicAuthPassword":"***","isDefault":false}, err:Post )" +
          grafanaUrl + "/api/datasources\": ",
      noAnswer));
  EXPECT_TRUE(Framed(lines[2],
                     R"(add folder F failed, params: {"uid":"f","title":"F","dashboard_path":")" +
                         dir + R"(","dashboard_overwrite":false}, err:Post )" + grafanaUrl +
                         "/api/folders\": ",
                     noAnswer));
  // The permissions are posted although creating the folder failed; the uid in the path is the one
  // from the config. The folder entry names no permissions, yet the body holds one item for the
  // Viewer role.
  EXPECT_TRUE(Framed(
      lines[3],
      R"(add permissions F failed, params: {"items":[{"userId":0,"teamId":0,"role":"Viewer","permission":1}]}, err:Post )" +
          grafanaUrl + "/api/folders/f/permissions\": ",
      noAnswer));
  // The dashboards are tried as well after their folder failed. Their lines give the file name
  // without the directory and show no params.
  EXPECT_TRUE(Framed(lines[4],
                     "import dashboard failed, filename: a.json, err:Post " + grafanaUrl +
                         "/api/dashboards/db\": ",
                     noAnswer));
  EXPECT_TRUE(Framed(lines[5],
                     "import dashboard failed, filename: b.json, err:Post " + grafanaUrl +
                         "/api/dashboards/db\": ",
                     noAnswer));
  EXPECT_TRUE(Framed(lines[6], "get connection failed, err:Get " + chronografUrl, noAnswer));
  // A failed GET of the sources does not end the module: the connection is still posted to the
  // same URL.
  EXPECT_TRUE(Framed(
      lines[7],
      R"(add connection Influx failed, params: {"url":"http://127.0.0.1:8086","name":"Influx","username":"","password":"","default":true,"telegraf":"telegraf","insecureSkipVerify":false,"metaUrl":"http://127.0.0.1:8091"}, err:Post )" +
          chronografUrl,
      noAnswer));
  EXPECT_EQ(lines[8], "finished");
  // The log lines above show the password masked; this makes sure the error output does not give
  // it away either.
  EXPECT_EQ(run.err.find(kGrafanaPass), std::string::npos);
}

}  // namespace
}  // namespace testing_support
