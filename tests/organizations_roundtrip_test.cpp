// Two organisations of a stand-in Grafana 12, each with folders, a dashboard,
// a data source and alerting (a rule group on that source, a contact point
// with a secret, a template, a mute timing and a policy tree), carried by the
// backup of every organisation and its restore into an empty server.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "json_oracle/json_value.h"
#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/json_read.h"
#include "support/run_binary.h"
#include "support/standin_process.h"

namespace testing_support {
namespace {

constexpr const char* kAlerting = "/api/v1/provisioning";

// `v` without the bookkeeping a server keeps itself (ids, organisation,
// times, versions, provenance), at any depth.
json::Value WithoutServerMembers(const json::Value& v) {
  // Names are dropped wherever they occur, so the "id" of a dashboard panel goes as well as the id
  // of the dashboard itself. "uid" is not in the set: uids have to survive the round trip.
  static const std::set<std::string> kDropped = {"id",      "folderId", "orgID",   "orgId",
                                                 "created", "updated",  "version", "provenance"};
  if (v.isObject()) {
    json::Value out = json::Value::EmptyObject();
    for (const json::Member& m : v.members()) {
      if (!kDropped.count(m.first)) out.set(m.first, WithoutServerMembers(m.second));
    }
    return out;
  }
  // Arrays and scalars share this path: the value is copied and then its items, if it has them,
  // are cleaned in place. Array order is kept, so lists must come back in the same order to
  // compare equal.
  json::Value out = v;
  for (json::Value& item : out.items()) item = WithoutServerMembers(item);
  return out;
}

std::string Comparable(const std::string& answer) {
  return json::Write(WithoutServerMembers(ParseOrFail(answer)));
}

// What a round trip must keep of one organisation, each read as the API gives it.
std::map<std::string, std::string> ReadBack(StandinApi& api, const std::string& n) {
  // The test calls this on the source before the backup and on the target after the restore, so
  // both sides pass through the same filter. `api` decides which organisation is read and `n`
  // which seeded objects are asked for; the keys serve as labels in failure messages.
  return {
      {"search", Comparable(api.get("/api/search"))},
      {"datasource", Comparable(api.get("/api/datasources/uid/prom-" + n))},
      {"dashboard", Comparable(api.get("/api/dashboards/uid/board-" + n))},
      {"rule group", Comparable(api.get(std::string(kAlerting) + "/folder/alerts-" + n +
                                        "/rule-groups/group-" + n))},
      {"contact points", Comparable(api.get(std::string(kAlerting) + "/contact-points"))},
      {"templates", Comparable(api.get(std::string(kAlerting) + "/templates"))},
      {"mute timings", Comparable(api.get(std::string(kAlerting) + "/mute-timings"))},
      {"policies", Comparable(api.get(std::string(kAlerting) + "/policies"))},
  };
}

// Organisation `n`'s content, made through the API.
void Seed(StandinApi& api, const std::string& n) {
  // Objects are made before the ones that refer to them: the data source and the folders before
  // the dashboard and the rule, the contact point and the mute timing before the policy tree that
  // names both.
  const std::string a = kAlerting;
  api.post("/api/datasources", R"({"name":"Prom )" + n + R"(","type":"prometheus","uid":"prom-)" +
                                   n + R"(","access":"proxy","url":"http://prom-)" + n +
                                   ":9090\"}");
  api.post("/api/folders", R"({"uid":"alerts-)" + n + R"(","title":"Alerts )" + n + "\"}");
  api.post("/api/folders", R"({"uid":"other-)" + n + R"(","title":"Other )" + n + "\"}");
  api.post("/api/dashboards/db",
           R"({"folderUid":"alerts-)" + n + R"(","dashboard":{"uid":"board-)" + n +
               R"(","title":"Board )" + n +
               R"(","panels":[{"id":1,"datasource":{"type":"prometheus","uid":"prom-)" + n +
               R"("},"targets":[{"expr":"up","refId":"A"}]}]}})");
  // Query A reads the organisation's own data source, while B is a threshold over A and uses
  // "__expr__", which stands for a server-side expression and not for a stored data source. The
  // condition is B, so a restore has to carry both queries.
  api.put(a + "/folder/alerts-" + n + "/rule-groups/group-" + n,
          R"({"title":"group-)" + n + R"(","interval":120,"rules":[{"uid":"rule-)" + n +
              R"(","title":"Down )" + n + R"(","folderUID":"alerts-)" + n +
              R"(","ruleGroup":"group-)" + n +
              R"(","condition":"B","for":"5m","data":[{"refId":"A","datasourceUid":"prom-)" + n +
              R"(","model":{"expr":"up == 0"}},{"refId":"B","datasourceUid":"__expr__",)"
              R"("model":{"type":"threshold","expression":"A"}}]}]})");
  api.post(a + "/contact-points",
           R"({"uid":"cp-)" + n + R"(","name":"ops-)" + n +
               R"(","type":"slack","settings":{"recipient":"#ops","url":"https://hooks/)" + n +
               R"("}})",
           202);
  // The raw string keeps its backslashes, so they act as JSON escapes: for n = 1 the stored
  // template is {{ define "tpl-1" }}firing{{ end }}.
  api.put(a + "/templates/tpl-" + n,
          R"({"template":"{{ define \"tpl-)" + n + R"(\" }}firing{{ end }}"})", 202);
  api.post(
      a + "/mute-timings",
      R"({"name":"weekends-)" + n + R"(","time_intervals":[{"weekdays":["saturday","sunday"]}]})",
      201);
  // An organisation has one policy tree, so this PUT replaces the tree as a whole instead of
  // adding to it. The nested route refers to the mute timing by name.
  api.put(a + "/policies",
          R"({"receiver":"ops-)" + n + R"(","group_by":["alertname"],"routes":[{"receiver":"ops-)" +
              n + R"(","object_matchers":[["team","=","db"]],"mute_time_intervals":["weekends-)" +
              n + R"("]}]})",
          202);
}

// The organisation ids of a server, by name.
std::map<std::string, std::string> Organizations(StandinApi& api) {
  std::map<std::string, std::string> ids;
  // The parsed list is declared in the loop's own initialiser so that it outlives the iteration;
  // calling items() on a temporary in the range part could leave the loop reading a destroyed
  // value.
  for (const json::Value list = ParseOrFail(api.get("/api/orgs"));
       const json::Value& org : list.items())
    ids[Text(org, "name")] = Text(org, "id");
  return ids;
}

TEST(OrganizationsRoundTrip, EveryOrganizationsDashboardsAndAlertingArriveOnAnEmptyServer) {
  Standin source(FreeLoopbackAddress(0), {"--grafana-version", "12.x"});
  ASSERT_FALSE(source.hostPort().empty());
  StandinApi(source.hostPort()).post("/api/orgs", R"({"name":"Second org"})");
  // Organisation name -> its number in the seeded objects.
  const std::map<std::string, std::string> orgs = {{"Main Org.", "1"}, {"Second org", "2"}};
  // Kept by organisation name and not by id, because the ids differ between the two servers.
  std::map<std::string, std::map<std::string, std::string>> expected;
  for (const auto& [name, n] : orgs) {
    StandinApi api(source.hostPort(), n);  // the ids a fresh server gives
    Seed(api, n);
    expected[name] = ReadBack(api, n);
  }
  // Failures inside the seeding helpers may not end the test by themselves; stopping here avoids a
  // backup of a half-filled source.
  ASSERT_FALSE(HasFailure());

  const std::string backup = TempDir() + "/backup";
  const std::string backupConfig =
      WriteConfig(TempDir(), source.hostPort(),
                  R"("export":{"layout":"tree","organizations":"all","alerting":true,)"
                  R"("export_path":")" +
                      backup + "\"}");
  const RunResult backedUp = RunBinary({.args = {"-c", backupConfig, "-a", "export"}});
  ASSERT_EQ(backedUp.status, 0) << backedUp.log;

  Standin target(FreeLoopbackAddress(0), {"--grafana-version", "12.x"});
  ASSERT_FALSE(target.hostPort().empty());
  StandinApi admin(target.hostPort());
  // So that the second organisation gets another id there.
  admin.post("/api/orgs", R"({"name":"Unrelated"})");
  const std::string restoreConfig =
      WriteConfig(TempDir(), target.hostPort(),
                  R"("failure_exit_status":3,"restore":{"path":")" + backup +
                      R"(","create_organizations":true,"datasources":true,"alerting":true,)"
                      R"("alerting_policies":true,"secrets":{"contact_points":{)"
                      R"("ops-1":{"url":"$__env{HOOK_1}"},"ops-2":{"url":"$__env{HOOK_2}"}}}})");
  const RunResult restored =
      RunBinary({.args = {"-c", restoreConfig, "-m", "restore"},
                 .env = {{"HOOK_1", "https://hooks/1"}, {"HOOK_2", "https://hooks/2"}}});
  EXPECT_EQ(restored.status, 0) << restored.log;
  // The resolved secrets must not appear in the log, even though the run needs them.
  EXPECT_EQ(restored.log.find("https://hooks/"), std::string::npos) << restored.log;

  const std::map<std::string, std::string> targetOrgs = Organizations(admin);
  // Three are the default organisation, "Unrelated" and the one created by the restore; a
  // duplicate "Main Org." would raise the number.
  EXPECT_EQ(targetOrgs.size(), 3u);
  for (const auto& [name, n] : orgs) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(targetOrgs.count(name));
    // The organisation is addressed by the id it has on the target, while `n` still names the
    // objects as they were seeded.
    StandinApi api(target.hostPort(), targetOrgs.at(name));
    const auto got = ReadBack(api, n);
    for (const auto& [what, text] : expected[name]) EXPECT_EQ(got.at(what), text) << what;

    // The rules' data sources are the organisation's own on the target.
    std::set<std::string> sources;
    for (const json::Value list = ParseOrFail(api.get("/api/datasources"));
         const json::Value& ds : list.items())
      sources.insert(Text(ds, "uid"));
    for (const json::Value list = ParseOrFail(api.get(std::string(kAlerting) + "/alert-rules"));
         const json::Value& rule : list.items()) {
      for (const json::Value& query : Member(rule, "data").items()) {
        // "__expr__" is let through since it never appears among the data sources. Any other uid
        // must belong to this organisation, so a rule still pointing at a source of the other one
        // fails.
        const std::string uid = Text(query, "datasourceUid");
        EXPECT_TRUE(uid == "__expr__" || sources.count(uid)) << uid;
      }
    }
    const std::string stored = api.get("/standin/contact-points/secrets");
    EXPECT_EQ(stored.find("[REDACTED]"), std::string::npos) << stored;
    EXPECT_NE(stored.find("https://hooks/" + n), std::string::npos) << stored;
  }
}

}  // namespace
}  // namespace testing_support
