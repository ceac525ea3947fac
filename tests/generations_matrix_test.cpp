// One bootstrap configuration run twice against the stand-in playing each
// Grafana release, then an export; the server's end state is read back
// through its API: the key or token works, the data source holds its
// secrets where the release stores them, no dashboard is doubled, the
// dashboards keep their annotations and links, and the Editor entry set up
// before the run is still there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_oracle/json_value.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"
#include "support/standin_process.h"

namespace testing_support {
namespace {

constexpr char kAnnotations[] =
    R"({"list":[{"builtIn":1,"enable":true,"name":"Annotations \u0026 Alerts","type":"dashboard"},)"
    R"({"enable":true,"expr":"changes(deploy_timestamp[1m]) \u003e 0","iconColor":"red","name":"Deploys"}]})";
constexpr char kLinks[] =
    R"([{"asDropdown":true,"tags":["team"],"title":"Related","type":"dashboards"},)"
    R"({"targetBlank":true,"title":"Runbook","type":"link","url":"https://runbooks.example/cpu?a=1\u0026b=2"}])";

using Api = StandinApi;

json::Value Read(const std::string& text) {
  json::ParseResult doc = json::Parse(text);
  EXPECT_TRUE(doc.ok()) << text;
  return std::move(doc.value);
}

// The member `name` of `object` written compactly (sorted), or "<none>".
std::string Written(const json::Value& object, std::string_view name) {
  const json::Value* v = object.isObject() ? object.find(name) : nullptr;
  return v ? json::Write(*v) : "<none>";
}

std::vector<std::string> LinesStarting(const std::string& log, const std::string& start) {
  std::vector<std::string> out;
  for (const std::string& line : Lines(log)) {
    if (line.rfind(start, 0) == 0) out.push_back(line);
  }
  return out;
}

std::string DashboardFile(const std::string& uid, const std::string& title) {
  return R"({"id":42,"version":7,"uid":")" + uid + R"(","title":")" + title +
         R"(","description":"Bootstrap board","graphTooltip":1,"annotations":)" + kAnnotations +
         R"(,"links":)" + kLinks +
         R"(,"panels":[{"id":1,"type":"timeseries","title":"Load","datasource":{"type":"prometheus","uid":"prom-main"}}],)"
         R"("schemaVersion":39,"tags":["team"],"time":{"from":"now-6h","to":"now"}})";
}

void CheckRelease(const std::string& version) {
  Standin standin(FreeLoopbackAddress(0), {"--grafana-version", version});
  ASSERT_FALSE(standin.hostPort().empty());
  Api api(standin.hostPort());
  const bool nested = version != "8.5" && version != "9.5" && version != "10.4";
  const bool keys = version == "8.5" || version == "9.5" || version == "10.4";

  // Before the run: a team folder whose Editors and team 3 have access.
  api.post("/api/folders", R"({"uid":"team","title":"Team"})");
  api.post("/api/folders/team/permissions",
           R"({"items":[{"role":"Editor","permission":2},{"teamId":3,"permission":1}]})");

  const std::string dir = TempDir();
  WriteFile(dir + "/dashboards/cpu.json", DashboardFile("cpu-board", "CPU"));
  WriteFile(dir + "/dashboards/memory.json", DashboardFile("mem-board", "Memory"));
  const std::string config = WriteConfig(
      dir, standin.hostPort(),
      R"("apiKeys":[{"name":"ci-reader","role":"Viewer"}],)"
      R"("datasource":[{"name":"prom","type":"prometheus","url":"http://prom:9090","access":"proxy","basicAuth":true,)"
      R"("basicAuthUser":"prom","uid":"prom-main","jsonData":{"httpMethod":"POST","timeInterval":"15s"},)"
      R"("secureJsonData":{"basicAuthPassword":"ba-s3cret","httpHeaderValue1":"Bearer hv-s3cret"}}],)"
      R"("folders":[{"uid":"team","title":"Team","permission_keep_existing":true},)"
      R"({"uid":"team-db","title":"Databases","parent_uid":"team","permission_keep_existing":true,)"
      R"("dashboard_path":")" +
          dir +
          R"(/dashboards","dashboard_overwrite":true,"dashboard_keep_all":true}],)"
          R"("export":{"folder_uid":["team-db"],"export_path":")" +
          dir + R"(/export"})",
      "secret");

  std::vector<RunResult> runs;
  for (int i = 0; i < 2; ++i) {
    runs.push_back(
        RunBinary({.args = {"-c", config, "-a", "import", "-m", "apiKeys,datasource,dashboard"}}));
    ASSERT_EQ(runs.back().status, 0) << runs.back().err;
    EXPECT_EQ(runs.back().err.find("s3cret"), std::string::npos) << runs.back().err;
    EXPECT_EQ(LinesStarting(runs.back().log, "add dashboard success, filename:").size(), 2u)
        << runs.back().log;
    EXPECT_EQ(LinesStarting(runs.back().log, "add permissions ").size(), 2u);
    EXPECT_TRUE(LinesStarting(runs.back().log, "add permissions Databases success").size() == 1)
        << runs.back().log;
  }

  // The key, or the service account's token, from the first run's line signs in.
  const std::vector<std::string> keyLines =
      LinesStarting(runs[0].log, "add apikey ci-reader success, resp: ");
  ASSERT_EQ(keyLines.size(), 1u) << runs[0].log;
  const json::Value issued = Read(keyLines[0].substr(keyLines[0].find("resp: ") + 6));
  const std::string key = issued.find("key") ? issued.find("key")->text() : "";
  EXPECT_EQ(key.rfind("glsa_", 0) == 0, !keys) << key;
  EXPECT_EQ(api.statusWithToken("/api/search", key), 200);
  if (keys) {
    EXPECT_NE(api.get("/api/auth/keys").find(R"("name":"ci-reader")"), std::string::npos);
  } else {
    EXPECT_EQ(Written(Read(api.get("/api/serviceaccounts/search?query=ci-reader")), "totalCount"),
              "1");
  }

  // The data source under its own uid, with every jsonData member and its secrets.
  const json::Value source = Read(api.get("/api/datasources/uid/prom-main"));
  EXPECT_EQ(Written(source, "jsonData"),
            R"({"defaultDatabase":"","httpMethod":"POST","timeInterval":"15s"})");
  EXPECT_EQ(Written(source, "secureJsonFields"),
            R"({"basicAuthPassword":true,"httpHeaderValue1":true})");

  // The nested folder where the release has them, and each dashboard once,
  // whole, in it.
  const json::Value folder = Read(api.get("/api/folders/team-db"));
  EXPECT_EQ(Written(folder, "parentUid"), nested ? R"("team")" : "<none>");
  const json::Value hits = Read(api.get("/api/search?type=dash-db"));
  ASSERT_EQ(hits.items().size(), 2u) << json::Write(hits);
  for (const json::Value& hit : hits.items()) EXPECT_EQ(Written(hit, "folderUid"), R"("team-db")");
  for (const char* uid : {"cpu-board", "mem-board"}) {
    const json::Value answer = Read(api.get(std::string("/api/dashboards/uid/") + uid));
    const json::Value* dashboard = answer.find("dashboard");
    ASSERT_NE(dashboard, nullptr);
    EXPECT_EQ(Written(*dashboard, "annotations"), json::Write(Read(kAnnotations)));
    EXPECT_EQ(Written(*dashboard, "links"), json::Write(Read(kLinks)));
    EXPECT_EQ(Written(*dashboard, "description"), R"("Bootstrap board")");
    EXPECT_EQ(Written(*dashboard, "version"), "2");  // saved twice, never copied
  }

  // The Editors and the team kept their access, the Viewer item was added.
  const std::string permissions = api.get("/api/folders/team/permissions");
  EXPECT_NE(permissions.find(R"("role":"Editor","permission":2,)"), std::string::npos)
      << permissions;
  EXPECT_NE(permissions.find(R"("teamId":3,)"), std::string::npos) << permissions;
  EXPECT_NE(permissions.find(R"("role":"Viewer","permission":1,)"), std::string::npos)
      << permissions;

  // The export takes both dashboards of the nested folder, links included.
  const RunResult exported = RunBinary({.args = {"-c", config, "-a", "export"}});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(LinesStarting(exported.log, "export dashboard ").size(), 2u) << exported.log;
  for (const std::string& name : ListDir(dir + "/export")) {
    const json::Value file = Read(ReadFileOrEmpty(dir + "/export/" + name));
    EXPECT_EQ(Written(file, "links"), json::Write(Read(kLinks))) << name;
  }
  EXPECT_EQ(ListDir(dir + "/export").size(), 2u);
}

TEST(GenerationsMatrix, BootstrapTwiceThenExport) {
  for (const char* version : {"8.5", "9.5", "10.4", "11.3", "12.x", "13.x"}) {
    SCOPED_TRACE(std::string("Grafana ") + version);
    CheckRelease(version);
  }
}

}  // namespace
}  // namespace testing_support
