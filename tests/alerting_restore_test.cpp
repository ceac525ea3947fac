// The restore of alerting objects (restore.alerting): their order and the
// statuses the provisioning API answers, the header that keeps them
// editable, what exists with and without overwrite, the policy tree only
// when asked for, and contact points whose secrets the backup does not hold.
#include <gtest/gtest.h>

#include <map>
#include <set>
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

const std::string kApi = "/api/v1/provisioning";

// The provisioning API of one organisation: the names (uids for contact
// points, "folder/group" for rule groups) it holds, each write answered
// with the status real servers give.
struct FakeAlerting {
  std::set<std::string> templates, contactPoints, muteTimings, ruleGroups;

  static std::string List(const std::set<std::string>& names, const std::string& key) {
    std::string out = "[";
    for (const std::string& n : names) {
      out += (out.size() > 1 ? "," : "") + std::string("{\"") + key + "\":\"" + n + "\"}";
    }
    return out + "]";
  }

  FakeServer::Handler handler() {
    return [this](const RecordedRequest& req) {
      const std::string route = req.method + " " + req.target;
      if (route == "GET " + kApi + "/templates") return Reply::Json(200, List(templates, "name"));
      if (route == "GET " + kApi + "/contact-points")
        return Reply::Json(200, List(contactPoints, "uid"));
      if (route == "GET " + kApi + "/mute-timings")
        return Reply::Json(200, List(muteTimings, "name"));
      if (route == "GET " + kApi + "/alert-rules") {
        std::string out = "[";
        for (const std::string& g : ruleGroups) {
          const std::size_t slash = g.find('/');
          out += (out.size() > 1 ? "," : "") + std::string(R"({"uid":"x","folderUID":")") +
                 g.substr(0, slash) + R"(","ruleGroup":")" + g.substr(slash + 1) + "\"}";
        }
        return Reply::Json(200, out + "]");
      }
      if (req.method == "PUT" && req.target.starts_with(kApi + "/templates/"))
        return Reply::Json(202, R"({"name":"tpl"})");
      if (route == "POST " + kApi + "/contact-points") return Reply::Json(202, R"({"uid":"new"})");
      if (req.method == "PUT" && req.target.starts_with(kApi + "/contact-points/"))
        return Reply::Json(202, R"({"message":"contactpoint updated"})");
      if (route == "POST " + kApi + "/mute-timings") return Reply::Json(201, R"({"name":"n"})");
      if (req.method == "PUT" && req.target.starts_with(kApi + "/mute-timings/"))
        return Reply::Json(200, R"({"name":"n"})");
      if (route == "PUT " + kApi + "/policies")
        return Reply::Json(202, R"({"message":"policies updated"})");
      if (req.method == "PUT" && req.target.starts_with(kApi + "/folder/"))
        return Reply::Json(200, R"({"title":"g1"})");
      return Reply::Json(404, R"({"message":"Not found"})");
    };
  }
};

// A backup of alerting objects alone.
std::string MakeBackup() {
  const std::string dir = testing_support::TempDir() + "/backup";
  auto write = [&](const std::string& file, const std::string& text) {
    testing_support::WriteFile(dir + "/" + file, text);
  };
  write(
      "manifest.json",
      R"({"format":"dashferry-backup/1","time":"2026-01-01T00:00:00Z","serverVersion":"11.3.0",)"
      R"("folders":[],"dashboards":[],"datasources":[],"alerting":{)"
      R"("contactPoints":[{"file":"alerting/contact-points/ops__cp1.json","name":"ops","uid":"cp1"},)"
      R"({"file":"alerting/contact-points/mail__cp2.json","name":"mail","uid":"cp2"}],)"
      R"("muteTimings":[{"file":"alerting/mute-timings/nights.json","name":"nights"}],)"
      R"("policies":"alerting/policies.json",)"
      R"("ruleGroups":[{"file":"alerting/rules/f1/g1.json","folderUid":"f1","name":"g1"}],)"
      R"("templates":[{"file":"alerting/templates/tpl.json","name":"tpl"}]}})");
  write("alerting/contact-points/ops__cp1.json",
        R"({"uid":"cp1","name":"ops","type":"slack","settings":{"recipient":"#ops",)"
        R"("token":"[REDACTED]","url":"[REDACTED]"},"provenance":""})");
  write("alerting/contact-points/mail__cp2.json",
        R"({"uid":"cp2","name":"mail","type":"email","settings":{"addresses":"a@b.c"}})");
  write("alerting/mute-timings/nights.json",
        R"({"name":"nights","time_intervals":[],"version":"abc","provenance":"api"})");
  write("alerting/policies.json", R"({"receiver":"mail","provenance":"api"})");
  write(
      "alerting/rules/f1/g1.json",
      R"({"folderUid":"f1","interval":60,"rules":[{"id":7,"uid":"r1","orgID":1,"folderUID":"f1",)"
      R"("ruleGroup":"g1","title":"High","data":[{"refId":"A","datasourceUid":"prom1"},)"
      R"({"refId":"B","datasourceUid":"__expr__"}],"updated":"2026-01-01T00:00:00Z"}],"title":"g1"})");
  write("alerting/templates/tpl.json", R"({"name":"tpl","template":"x","provenance":""})");
  return dir;
}

RunResult Restore(const FakeServer& server, const std::string& backup, const std::string& members,
                  const std::map<std::string, std::string>& env = {}) {
  const std::string cfg = testing_support::WriteConfig(
      testing_support::TempDir(), server.hostPort(),
      R"("restore":{"path":")" + backup + R"(","alerting":true)" + members + "}", "pw-7q");
  return RunBinary({.args = {"-c", cfg, "-m", "restore"}, .env = env});
}

TEST(AlertingRestore, PostsEachKindInOrderWithTheHeaderThatKeepsItEditable) {
  FakeAlerting fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string backup = MakeBackup();
  const RunResult r = Restore(server, backup, "");
  EXPECT_EQ(
      r.log,
      "restore from " + backup +
          " finished, folders: 0 created, 0 existing, 0 failed; dashboards: 0 restored, 0 failed; "
          "permissions: 0 restored, 0 skipped, 0 failed\n"
          "restore alerting template tpl success, resp: {\"name\":\"tpl\"}\n"
          "restore alerting contact point ops not posted, restore.secrets.contact_points gives no "
          "value for its [REDACTED] settings \"token\", \"url\"\n"
          "restore alerting contact point mail success, resp: {\"uid\":\"new\"}\n"
          "restore alerting mute timing nights success, resp: {\"name\":\"n\"}\n"
          "restore alerting policies skipped, they would replace the server's whole tree and "
          "restore.alerting_policies is off\n"
          "restore alerting rule group f1/g1 success, resp: {\"title\":\"g1\"}\n"
          "restore alerting from " +
          backup + " finished, 4 restored, 0 existing, 1 skipped, 1 failed\nfinished\n");
  EXPECT_EQ(
      testing_support::Exchanges(server),
      (std::vector<std::string>{
          "GET " + kApi + "/templates",
          "PUT " + kApi + R"(/templates/tpl {"name":"tpl","template":"x"})",
          "GET " + kApi + "/contact-points",
          "POST " + kApi +
              R"(/contact-points {"uid":"cp2","name":"mail","type":"email","settings":{"addresses":"a@b.c"}})",
          "GET " + kApi + "/mute-timings",
          "POST " + kApi + R"(/mute-timings {"name":"nights","time_intervals":[]})",
          "GET " + kApi + "/alert-rules",
          "PUT " + kApi +
              R"(/folder/f1/rule-groups/g1 {"folderUid":"f1","interval":60,"rules":[{"uid":"r1",)"
              R"("folderUID":"f1","ruleGroup":"g1","title":"High","data":[{"refId":"A","datasourceUid":"prom1"},)"
              R"({"refId":"B","datasourceUid":"__expr__"}]}],"title":"g1"})",
      }));
  for (const RecordedRequest& req : server.requests()) {
    EXPECT_EQ(req.header("X-Disable-Provenance"), req.method == "GET" ? "" : "true")
        << req.method << " " << req.target;
    EXPECT_EQ(req.body.find("[REDACTED]"), std::string::npos) << req.body;
  }
}

TEST(AlertingRestore, WhatExistsIsLeftWithoutOverwriteAndReplacedWithIt) {
  struct Case {
    bool overwrite;
    std::vector<std::string> writes;
    std::string counts;
  };
  const std::vector<Case> cases = {
      {false, {}, "0 restored, 4 existing, 1 skipped, 1 failed"},
      {true,
       {"PUT " + kApi + "/templates/tpl", "PUT " + kApi + "/contact-points/cp2",
        "PUT " + kApi + "/mute-timings/nights", "PUT " + kApi + "/folder/f1/rule-groups/g1"},
       "4 restored, 0 existing, 1 skipped, 1 failed"},
  };
  for (const Case& c : cases) {
    FakeAlerting fake{{"tpl"}, {"cp2"}, {"nights"}, {"f1/g1"}};
    FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
    const std::string backup = MakeBackup();
    const RunResult r =
        Restore(server, backup, std::string(R"(,"overwrite":)") + (c.overwrite ? "true" : "false"));
    std::vector<std::string> writes;
    for (const RecordedRequest& req : server.requests()) {
      if (req.method != "GET") writes.push_back(req.method + " " + req.target);
    }
    EXPECT_EQ(writes, c.writes) << c.overwrite;
    EXPECT_NE(r.log.find("restore alerting from " + backup + " finished, " + c.counts),
              std::string::npos)
        << r.log;
    EXPECT_EQ(r.log.find("restore alerting template tpl exists, left as it is, overwrite is off") !=
                  std::string::npos,
              !c.overwrite)
        << r.log;
  }
}

TEST(AlertingRestore, PoliciesAndSecretsWhenTheConfigurationGivesThem) {
  FakeAlerting fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, fake.handler());
  const std::string backup = MakeBackup();
  const RunResult r = Restore(
      server, backup,
      R"(,"alerting_policies":true,"secrets":{"contact_points":{"ops":{"token":"$__env{SLACK_TOKEN}","url":"https://hooks/x"}}})",
      {{"SLACK_TOKEN", "xoxb-very-secret"}});
  EXPECT_EQ(r.status, 0) << r.log;
  std::vector<std::string> posted;
  for (const RecordedRequest& req : server.requests()) {
    if (req.target == kApi + "/contact-points" && req.method == "POST") posted.push_back(req.body);
    if (req.target == kApi + "/policies") posted.push_back(req.method + " " + req.body);
    EXPECT_EQ(req.body.find("[REDACTED]"), std::string::npos) << req.body;
  }
  EXPECT_EQ(
      posted,
      (std::vector<std::string>{
          R"({"uid":"cp1","name":"ops","type":"slack","settings":{"recipient":"#ops","token":"xoxb-very-secret","url":"https://hooks/x"}})",
          R"({"uid":"cp2","name":"mail","type":"email","settings":{"addresses":"a@b.c"}})",
          R"(PUT {"receiver":"mail"})",
      }));
  EXPECT_NE(r.log.find("restore alerting policies tree success, resp: "), std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find("finished, 6 restored, 0 existing, 0 skipped, 0 failed"), std::string::npos)
      << r.log;
  EXPECT_EQ(r.log.find("xoxb-very-secret"), std::string::npos) << r.log;
}

TEST(AlertingRestore, ASecretEchoedByTheServerIsMaskedInItsLine) {
  FakeAlerting fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, [&](const RecordedRequest& req) {
    if (req.method == "POST" && req.target == kApi + "/contact-points")
      return Reply::Json(400, R"({"message":"bad token xoxb-very-secret"})");
    return fake.handler()(req);
  });
  const RunResult r =
      Restore(server, MakeBackup(),
              R"(,"secrets":{"contact_points":{"ops":{"token":"$__env{SLACK_TOKEN}","url":"u"}}})",
              {{"SLACK_TOKEN", "xoxb-very-secret"}});
  EXPECT_NE(r.log.find("restore alerting contact point ops failed, err:<nil>, status:400 Bad "
                       "Request, message:{\"message\":\"bad token ***\"}"),
            std::string::npos)
      << r.log;
  EXPECT_EQ(r.log.find("xoxb-very-secret"), std::string::npos) << r.log;
}

}  // namespace

namespace {

// A backup of alerting alone whose rule names a data source that the
// target knows by the same name and type under another uid: the rule goes
// to the target's uid, as a dashboard's reference would.
TEST(AlertingRestore, RulesOfAnAlertingOnlyBackupNameTheTargetsDataSources) {
  const std::string backup = MakeBackup();
  const std::string manifest = backup + "/manifest.json";
  std::string text = testing_support::ReadFileOrEmpty(manifest);
  const std::string none = R"("datasources":[])";
  ASSERT_NE(text.find(none), std::string::npos);
  text.replace(text.find(none), none.size(),
               R"("datasources":[{"uid":"prom1","name":"Prom","type":"prometheus"}])");
  testing_support::WriteFile(manifest, text);

  FakeAlerting fake;
  FakeServer server(testing_support::FreeLoopbackAddress(0), 0, [&](const RecordedRequest& req) {
    if (req.method == "GET" && req.target == "/api/datasources")
      return Reply::Json(200,
                         R"([{"id":4,"uid":"prom-target","name":"Prom","type":"prometheus"}])");
    return fake.handler()(req);
  });
  const RunResult r = Restore(server, backup, "");
  std::string put;
  for (const RecordedRequest& req : server.requests()) {
    if (req.method == "PUT" && req.target == kApi + "/folder/f1/rule-groups/g1") put = req.body;
  }
  EXPECT_NE(put.find(R"({"refId":"A","datasourceUid":"prom-target"})"), std::string::npos)
      << put << "\n"
      << r.log;
  EXPECT_NE(put.find(R"({"refId":"B","datasourceUid":"__expr__"})"), std::string::npos) << put;
  EXPECT_NE(r.log.find("restore alerting rule group f1/g1 success"), std::string::npos) << r.log;
}

}  // namespace
