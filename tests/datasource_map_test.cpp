// The folder import under datasource_map against the stand-in: files
// exported for sharing (with "__inputs") and files from another server get
// references to this Grafana's data sources, or are named and not posted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/config_file.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"
#include "support/standin_process.h"

namespace testing_support {
namespace {

// Three data sources are created, four dashboard files written, and the binary run three times: a
// check, an import and a second import. The log shows which files were posted or skipped, and
// reading the objects back through the API shows which uid each reference ended up with. Two
// Prometheus sources make DS_PROM ambiguous without the map, while the single Loki source resolves
// DS_LOKI by itself.
TEST(DatasourceMap, ResolvesInputsAndReferencesOrNamesTheFile) {
  Standin standin(FreeLoopbackAddress(0), {"--grafana-version", "11.3"});
  ASSERT_FALSE(standin.hostPort().empty());
  StandinApi api(standin.hostPort());
  for (const char* source : {R"({"name":"Prom One","type":"prometheus","uid":"p-1"})",
                             R"({"name":"Prom Two","type":"prometheus","uid":"p-2"})",
                             R"({"name":"Loki","type":"loki","uid":"l-1"})"}) {
    api.post("/api/datasources",
             std::string(source).insert(1, R"("url":"http://x","access":"proxy",)"));
  }
  const std::string dir = TempDir();
  // Exported for sharing: DS_LOKI has one choice, DS_PROM two and the map
  // names one.
  WriteFile(
      dir + "/boards/a-shared.json",
      R"({"__inputs":[{"name":"DS_PROM","type":"datasource","pluginId":"prometheus"},)"
      R"({"name":"DS_LOKI","type":"datasource","pluginId":"loki"}],"__requires":[],)"
      R"("uid":"shared","title":"Shared","panels":[{"datasource":{"type":"prometheus","uid":"${DS_PROM}"}},)"
      R"({"datasource":{"type":"loki","uid":"${DS_LOKI}"}}]})");
  // From another server: its Prometheus had uid old-prom.
  WriteFile(
      dir + "/boards/b-foreign.json",
      R"({"uid":"foreign","title":"Foreign","panels":[{"datasource":{"type":"prometheus","uid":"old-prom"}}]})");
  // An input of a plugin this Grafana has none of.
  WriteFile(
      dir + "/boards/c-tempo.json",
      R"({"__inputs":[{"name":"DS_TEMPO","type":"datasource","pluginId":"tempo"}],"uid":"tempo",)"
      R"("title":"Tempo","panels":[{"datasource":{"type":"tempo","uid":"${DS_TEMPO}"}}]})");
  // Its library panel travels in __elements, its data source an input.
  WriteFile(dir + "/boards/d-lib.json",
            R"({"__inputs":[{"name":"DS_LOKI","type":"datasource","pluginId":"loki"}],)"
            R"("__elements":{"lib-x":{"name":"Errors","uid":"lib-x","kind":1,)"
            R"("model":{"type":"logs","datasource":{"type":"loki","uid":"${DS_LOKI}"}}}},)"
            R"("uid":"with-lib","title":"With library",)"
            R"("panels":[{"id":1,"libraryPanel":{"uid":"lib-x","name":"Errors"}}]})");
  // The map's keys may be an input name or a foreign uid, and its values are data source names.
  // DS_PROM leads to Prom Two and so to p-2, old-prom to Prom One and so to p-1.
  const std::string config = WriteConfig(
      dir, standin.hostPort(),
      R"("chronograf":false,"datasource_map":{"DS_PROM":"Prom Two","old-prom":"Prom One"},)"
      R"("folders":[{"uid":"f","title":"F","dashboard_keep_all":true,"dashboard_path":")" +
          dir + R"(/boards"}])");

  const RunResult check = RunBinary({.args = {"-c", config, "-a", "check"}});
  const std::string refused =
      "c-tempo.json would be refused: input DS_TEMPO (tempo) resolves to no data source of this "
      "Grafana; datasource_map names one for DS_TEMPO";
  EXPECT_NE(check.log.find("check: folder F: " + refused), std::string::npos) << check.log;
  // Three of the four files: the check predicts the same refusal that the import makes below.
  EXPECT_NE(check.log.find("check: folder F: 3 dashboard files would be posted"), std::string::npos)
      << check.log;

  const RunResult run = RunBinary({.args = {"-c", config, "-m", "dashboard"}});
  const std::vector<std::string> lines = Lines(run.log);
  ASSERT_EQ(lines.size(), 8u) << run.log;
  // The library panel is logged before the dashboard that refers to it.
  EXPECT_EQ(lines[5].rfind("add library panel Errors success, filename:d-lib.json, resp: ", 0), 0u)
      << run.log;
  EXPECT_EQ(lines[6].rfind("add dashboard success, filename:d-lib.json", 0), 0u) << run.log;
  // The input inside the panel's model has to be resolved too, and the panel lands in the folder
  // of its dashboard.
  const std::string library = api.get("/api/library-elements/lib-x");
  EXPECT_NE(library.find(R"("datasource":{"type":"loki","uid":"l-1"})"), std::string::npos)
      << library;
  EXPECT_NE(library.find(R"("folderUid":"f")"), std::string::npos) << library;
  // The elements travel only in the file and must not be stored with the dashboard.
  EXPECT_EQ(api.get("/api/dashboards/uid/with-lib").find("__elements"), std::string::npos);
  // A second run finds the library panel there and leaves it.
  const RunResult again = RunBinary({.args = {"-c", config, "-m", "dashboard"}});
  // The line feed in the searched text pins the end of the line, so nothing may follow the file
  // name.
  EXPECT_NE(again.log.find("add library panel Errors exists, left as it is, filename:d-lib.json\n"),
            std::string::npos)
      << again.log;
  // Back to the first import: lines was taken from run, not from again.
  EXPECT_EQ(lines[2].rfind("add dashboard success, filename:a-shared.json", 0), 0u) << run.log;
  EXPECT_EQ(lines[3].rfind("add dashboard success, filename:b-foreign.json", 0), 0u) << run.log;
  EXPECT_EQ(lines[4],
            "skip dashboard file c-tempo.json, input DS_TEMPO (tempo) resolves to no data source "
            "of this Grafana; datasource_map names one for DS_TEMPO");

  const std::string shared = api.get("/api/dashboards/uid/shared");
  // p-2 and not p-1 shows that the map made the choice between the two Prometheus sources.
  EXPECT_NE(shared.find(R"({"datasource":{"type":"prometheus","uid":"p-2"}})"), std::string::npos)
      << shared;
  EXPECT_NE(shared.find(R"({"datasource":{"type":"loki","uid":"l-1"}})"), std::string::npos)
      << shared;
  // Both members describe the shared file only and are dropped before posting.
  EXPECT_EQ(shared.find("__inputs"), std::string::npos) << shared;
  EXPECT_EQ(shared.find("__requires"), std::string::npos) << shared;
  const std::string foreign = api.get("/api/dashboards/uid/foreign");
  EXPECT_NE(foreign.find(R"("uid":"p-1")"), std::string::npos) << foreign;
  // The second argument is the status to expect: the skipped file must have left no dashboard
  // behind.
  api.get("/api/dashboards/uid/tempo", 404);
}

}  // namespace
}  // namespace testing_support
