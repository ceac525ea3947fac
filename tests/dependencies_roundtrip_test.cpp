// What dashboards stand on, carried from one stand-in Grafana to another by
// the tree backup and the restore: data sources (with a secret from the
// environment), the references to them, library panels and folder
// permissions by login and team name, on a target whose users and teams were
// made in another order, so that their ids differ.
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

// Every {type, uid} data-source reference in `v`, at any depth, as "type/uid";
// Grafana's own built-in source and template variables left aside.
void CollectReferences(const json::Value& v, std::set<std::string>& out) {
  if (v.isObject()) {
    const json::Value* ds = v.find("datasource");
    if (ds && ds->isObject()) {
      const std::string uid = Text(*ds, "uid");
      if (Text(*ds, "type") != "grafana" && !uid.empty() && uid[0] != '$')
        out.insert(Text(*ds, "type") + "/" + uid);
    }
    for (const json::Member& m : v.members()) CollectReferences(m.second, out);
  } else {
    for (const json::Value& item : v.items()) CollectReferences(item, out);
  }
}

// The uids of the server's data sources, as "type/uid".
std::set<std::string> DataSources(StandinApi& api) {
  std::set<std::string> out;
  for (const json::Value list = ParseOrFail(api.get("/api/datasources"));
       const json::Value& ds : list.items())
    out.insert(Text(ds, "type") + "/" + Text(ds, "uid"));
  return out;
}

// The data-source references of every dashboard of the server, by uid.
std::vector<std::pair<std::string, std::set<std::string>>> DashboardReferences(StandinApi& api) {
  std::vector<std::pair<std::string, std::set<std::string>>> out;
  for (const json::Value list = ParseOrFail(api.get("/api/search?type=dash-db"));
       const json::Value& hit : list.items()) {
    const std::string uid = Text(hit, "uid");
    std::set<std::string> refs;
    CollectReferences(ParseOrFail(api.get("/api/dashboards/uid/" + uid)), refs);
    out.emplace_back(uid, refs);
  }
  return out;
}

// The folder's permission entries as "user:<login>=<n>", "team:<name>=<n>"
// or "role:<role>=<n>".
std::set<std::string> Permissions(StandinApi& api, const std::string& folderUid) {
  std::set<std::string> out;
  const std::string text = api.get("/api/folders/" + folderUid + "/permissions");
  for (const json::Value list = ParseOrFail(text); const json::Value& e : list.items()) {
    const std::string level = "=" + Text(e, "permission");
    if (!Text(e, "userLogin").empty() && Text(e, "userLogin") != "admin")
      out.insert("user:" + Text(e, "userLogin") + level);
    else if (!Text(e, "team").empty())
      out.insert("team:" + Text(e, "team") + level);
    else if (!Text(e, "role").empty())
      out.insert("role:" + Text(e, "role") + level);
  }
  return out;
}

// Users and teams in the given order; the ids they get, by login or name.
std::map<std::string, std::string> MakePeople(StandinApi& api,
                                              const std::vector<std::string>& names) {
  std::map<std::string, std::string> ids;
  for (const std::string& name : names) {
    if (name.rfind("team-", 0) == 0) {
      const std::string made =
          api.post("/api/teams", R"({"name":")" + name + R"(","email":")" + name + "@x\"}");
      ids[name] = Text(ParseOrFail(made), "teamId");
    } else {
      const std::string made = api.post(
          "/api/admin/users", R"({"name":")" + name + R"(","login":")" + name + R"(","email":")" +
                                  name + R"(@x","password":"pw-long-1"})");
      ids[name] = Text(ParseOrFail(made), "id");
    }
  }
  return ids;
}

std::string LibraryPanel(StandinApi& api, const std::string& uid) {
  const json::Value el = Member(ParseOrFail(api.get("/api/library-elements/" + uid)), "result");
  return Text(el, "name") + "|" + Text(el, "kind") + "|" + Text(el, "folderUid") + "|" +
         json::Write(Member(el, "model"));
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

constexpr const char* kPromSource =
    R"({"name":"Prometheus main","type":"prometheus","uid":"prom-main","access":"proxy",)"
    R"("url":"http://prom:9090","basicAuth":true,"basicAuthUser":"reader",)"
    R"("secureJsonData":{"basicAuthPassword":"source-secret"}})";

// The tree seed (two library panels, references to prom-main) with its data
// source, and folder permissions naming two users and two teams.
struct Source {
  Standin standin;
  std::string backupDir;
  std::map<std::string, std::set<std::string>> permissions;  // by folder uid
};

void SeedAndBackUp(Source& src) {
  ASSERT_FALSE(src.standin.hostPort().empty());
  StandinApi api(src.standin.hostPort());
  api.post("/api/datasources", kPromSource);
  const auto ids = MakePeople(api, {"alice", "bob", "team-sre", "team-dba"});
  const std::map<std::string, std::string> grants = {
      {"tree-platform", R"({"userId":)" + ids.at("alice") + R"(,"permission":2},)" +
                            R"({"teamId":)" + ids.at("team-sre") + R"(,"permission":1},)" +
                            R"({"role":"Viewer","permission":1})"},
      {"tree-databases", R"({"userId":)" + ids.at("bob") + R"(,"permission":4},)" +
                             R"({"teamId":)" + ids.at("team-dba") + R"(,"permission":2})"},
  };
  for (const auto& [folder, items] : grants) {
    api.post("/api/folders/" + folder + "/permissions", R"({"items":[)" + items + "]}");
    src.permissions[folder] = Permissions(api, folder);
    ASSERT_EQ(src.permissions[folder].size(), folder == "tree-platform" ? 3u : 2u)
        << api.get("/api/folders/" + folder + "/permissions");
  }
  src.backupDir = TempDir() + "/backup";
  const std::string config =
      WriteConfig(TempDir(), src.standin.hostPort(),
                  R"("export":{"layout":"tree","export_path":")" + src.backupDir + "\"}");
  const RunResult backedUp = RunBinary({.args = {"-c", config, "-a", "export"}});
  ASSERT_EQ(backedUp.status, 0) << backedUp.log;
}

RunResult Restore(const std::string& hostPort, const std::string& backupDir,
                  const std::string& members) {
  const std::string config =
      WriteConfig(TempDir(), hostPort,
                  R"("restore":{"path":")" + backupDir + R"(","permissions":true)" + members + "}");
  return RunBinary(
      {.args = {"-c", config, "-m", "restore"}, .env = {{"PROM_PASSWORD", "target-secret"}}});
}

struct TargetCase {
  const char* version;
  // A data source of the recorded name and type that the target already has
  // under another uid: references are rewritten to it. Empty: none.
  const char* existingUid;
};

TEST(DependenciesRoundTrip, ReferencesLibraryPanelsAndPermissionsArriveOnANewerServer) {
  Source src{Standin(FreeLoopbackAddress(0), {"--grafana-version", "10.4", "--seed-tree"}), {}, {}};
  SeedAndBackUp(src);
  ASSERT_FALSE(HasFailure());
  StandinApi source(src.standin.hostPort());

  for (const TargetCase& c : {TargetCase{"12.x", ""}, TargetCase{"13.x", "prom-elsewhere"}}) {
    SCOPED_TRACE(c.version);
    Standin target(FreeLoopbackAddress(0), {"--grafana-version", c.version});
    ASSERT_FALSE(target.hostPort().empty());
    StandinApi api(target.hostPort());
    // Other people first, and the rest in another order: every id differs.
    MakePeople(api, {"zed", "team-other", "bob", "alice", "team-dba", "team-sre"});
    const std::string wantUid = *c.existingUid ? c.existingUid : "prom-main";
    if (*c.existingUid)
      api.post("/api/datasources", Replace(kPromSource, "\"prom-main\"", '"' + wantUid + '"'));

    const RunResult restored =
        Restore(target.hostPort(), src.backupDir,
                R"(,"datasources":true,"secrets":{"datasources":{"Prometheus main":)"
                R"({"basicAuthPassword":"$__env{PROM_PASSWORD}"}}})");
    EXPECT_EQ(restored.status, 0) << restored.log;
    EXPECT_EQ(restored.log.find("target-secret"), std::string::npos) << restored.log;

    const json::Value ds = ParseOrFail(api.get("/api/datasources/name/Prometheus%20main"));
    EXPECT_EQ(Text(ds, "uid"), wantUid);
    EXPECT_EQ(Text(ds, "basicAuthUser"), "reader");
    EXPECT_EQ(json::Write(Member(ds, "secureJsonFields")), R"({"basicAuthPassword":true})");

    const std::set<std::string> sources = DataSources(api);
    const auto boards = DashboardReferences(api);
    EXPECT_EQ(boards.size(), DashboardReferences(source).size());
    for (const auto& [uid, refs] : boards) {
      EXPECT_FALSE(refs.empty()) << uid;
      for (const std::string& ref : refs)
        EXPECT_TRUE(sources.count(ref)) << uid << " refers to " << ref << ", not on the target";
    }

    for (const char* lib : {"tree-lib-requests", "tree-lib-status"}) {
      EXPECT_EQ(LibraryPanel(api, lib),
                Replace(LibraryPanel(source, lib), "\"prom-main\"", '"' + wantUid + '"'));
    }
    for (const auto& [folder, entries] : src.permissions)
      EXPECT_EQ(Permissions(api, folder), entries) << folder;
  }
}

TEST(DependenciesRoundTrip, ADataSourceTheTargetLacksIsNamedNotGuessed) {
  Source src{Standin(FreeLoopbackAddress(0), {"--grafana-version", "9.5", "--seed-tree"}), {}, {}};
  SeedAndBackUp(src);
  ASSERT_FALSE(HasFailure());
  Standin target(FreeLoopbackAddress(0), {"--grafana-version", "12.x"});
  ASSERT_FALSE(target.hostPort().empty());
  StandinApi api(target.hostPort());
  // Of the same type, under another name: not the recorded source.
  api.post(
      "/api/datasources",
      R"({"name":"Another prometheus","type":"prometheus","uid":"prom-other","access":"proxy"})");
  MakePeople(api, {"bob", "alice", "team-sre", "team-dba"});

  const RunResult restored = Restore(target.hostPort(), src.backupDir, "");
  const std::string unresolved =
      "references data sources the server does not have, file:Platform/Overview__"
      "tree-overview-platform.json, refs: name:Prometheus main type:prometheus uid:prom-main";
  EXPECT_NE(restored.log.find(unresolved), std::string::npos) << restored.log;
  for (const auto& [uid, refs] : DashboardReferences(api)) {
    EXPECT_EQ(refs, std::set<std::string>{"prometheus/prom-main"}) << uid;
  }
  EXPECT_EQ(DataSources(api), std::set<std::string>{"prometheus/prom-other"});
}

}  // namespace
}  // namespace testing_support
