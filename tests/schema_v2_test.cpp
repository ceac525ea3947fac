// Dashboards of the v2 schema (rows, tabs, auto grids, a library panel)
// carried between the stand-in's releases. A backup of 13.x given back to a
// fresh 13.x comes back the same, file for file and spec for spec; 11.3 and
// a 12.x without dynamic dashboards take the classic dashboards and name
// each v2 one as a failure. The flat export of 12.x, whose classic route
// answers 406 for a v2 dashboard, fails each of them and writes the others,
// where 13.x answers its lossy classic rendition; the backup of either holds
// every v2 dashboard whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "json_oracle/json_value.h"
#include "platform/json.h"
#include "support/backup_tree.h"
#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/import_fixtures.h"
#include "support/run_binary.h"
#include "support/standin_process.h"

namespace testing_support {
namespace {

json::Value Read(const std::string& text) {
  json::ParseResult doc = json::Parse(text);
  EXPECT_TRUE(doc.ok()) << text;
  return std::move(doc.value);
}

// `v` written compactly (members sorted), or "<none>".
std::string Written(const json::Value* v) { return v != nullptr ? json::Write(*v) : "<none>"; }

std::string TextOf(const json::Value& object, std::string_view name) {
  const json::Value* v = object.isObject() ? object.find(name) : nullptr;
  return v != nullptr ? v->text() : std::string();
}

bool HasLine(const std::string& log, const std::string& line) {
  const std::vector<std::string> lines = Lines(log);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::size_t CountStarting(const std::string& log, const std::string& start) {
  const std::vector<std::string> lines = Lines(log);
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
}

// What a server holds: its folders, its dashboards (uid: title) and the
// uids of its v2 dashboards, which the seed tags "v2" and the search lists
// as the others.
struct Inventory {
  std::size_t folders = 0;
  std::map<std::string, std::string> dashboards;
  std::vector<std::string> v2;
};

Inventory InventoryOf(const Standin& server) {
  StandinApi api(server.hostPort());
  Inventory inventory;
  const json::Value hits = Read(api.get("/api/search?limit=5000"));
  for (const json::Value& hit : hits.items()) {
    if (TextOf(hit, "type") == "dash-folder") {
      ++inventory.folders;
    } else {
      inventory.dashboards[TextOf(hit, "uid")] = TextOf(hit, "title");
    }
  }
  const json::Value v2 = Read(api.get("/api/search?tag=v2&limit=5000"));
  for (const json::Value& hit : v2.items()) inventory.v2.push_back(TextOf(hit, "uid"));
  return inventory;
}

// The dashboard `uid` read through /apis in `version`.
json::Value V2Object(const Standin& server, const std::string& version, const std::string& uid) {
  StandinApi api(server.hostPort());
  return Read(
      api.get("/apis/dashboard.grafana.app/" + version + "/namespaces/default/dashboards/" + uid));
}

// A v2 dashboard's folder and its spec (layout, elements, variables).
std::string V2State(const json::Value& object) {
  const json::Value* metadata = object.find("metadata");
  const json::Value* annotations = metadata != nullptr ? metadata->find("annotations") : nullptr;
  return "in " +
         Written(annotations != nullptr ? annotations->find("grafana.app/folder") : nullptr) + " " +
         Written(object.find("spec"));
}

// One run of the program in `dir` against `server` with the configuration
// `members`; every failed item ends it with status 3.
RunResult Dashferry(const Standin& server, const std::string& dir, const std::string& members,
                    std::vector<std::string> args) {
  const std::string config =
      WriteConfig(TempDir(), server.hostPort(), R"("failure_exit_status":3,)" + members);
  args.insert(args.begin(), {"-c", config});
  return RunBinary({.args = args, .workDir = dir});
}

RunResult Backup(const Standin& server, const std::string& dir, const std::string& to) {
  return Dashferry(server, dir, R"("export":{"layout":"tree","export_path":")" + to + "\"}",
                   {"-a", "export"});
}

// The manifest's dashboard entries of the backup in `backup`, by uid.
std::map<std::string, json::Value> ManifestDashboards(const std::string& backup) {
  std::map<std::string, json::Value> entries;
  const json::Value manifest = Read(ReadFileOrEmpty(backup + "/manifest.json"));
  const json::Value* dashboards = manifest.find("dashboards");
  if (dashboards == nullptr) return entries;
  for (const json::Value& d : dashboards->items()) entries[TextOf(d, "uid")] = d;
  return entries;
}

// Each v2 dashboard of `server` is in the backup as its manifest says, as
// a whole object whose spec is the one the server holds.
void ExpectV2Whole(const Standin& server, const std::string& version, const std::string& backup,
                   const std::vector<std::string>& v2) {
  const std::map<std::string, json::Value> entries = ManifestDashboards(backup);
  for (const std::string& uid : v2) {
    SCOPED_TRACE(uid);
    ASSERT_EQ(entries.count(uid), 1u);
    const json::Value& entry = entries.at(uid);
    EXPECT_EQ(TextOf(entry, "schema"), "v2");
    EXPECT_EQ(TextOf(entry, "apiVersion"), "dashboard.grafana.app/" + version);
    const json::Value file = Read(ReadFileOrEmpty(backup + "/" + TextOf(entry, "file")));
    EXPECT_EQ(TextOf(file, "apiVersion"), "dashboard.grafana.app/" + version);
    EXPECT_EQ(TextOf(file, "kind"), "Dashboard");
    EXPECT_EQ(Written(file.find("metadata")), R"({"name":")" + uid + R"("})");
    EXPECT_EQ(Written(file.find("spec")), Written(V2Object(server, version, uid).find("spec")));
  }
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const auto& e) { return TextOf(e.second, "schema") == "v2"; }),
            static_cast<std::ptrdiff_t>(v2.size()));
}

// A backup of 13.x with classic and v2 dashboards, restored into a fresh
// server of each release.
TEST(SchemaV2, ABackupOf13RestoredIntoEachRelease) {
  Standin source(FreeLoopbackAddress(0),
                 {"--grafana-version", "13.x", "--seed-tree", "--seed", "20", "--seed-v2", "6"});
  ASSERT_FALSE(source.hostPort().empty());
  // The seeded dashboards use these data sources; the restore creates them
  // on each fresh server, so their references resolve there.
  for (
      const char* datasource :
      {R"({"name":"prom","type":"prometheus","url":"http://p:9090","access":"proxy","uid":"prom-main"})",
       R"({"name":"influx","type":"influxdb","url":"http://i:8086","access":"proxy","uid":"influx-main"})"}) {
    StandinApi(source.hostPort()).post("/api/datasources", datasource);
  }
  const Inventory held = InventoryOf(source);
  ASSERT_EQ(held.v2.size(), 6u);
  const std::string dir = TempDir();
  const RunResult backedUp = Backup(source, dir, "one");
  ASSERT_EQ(backedUp.status, 0) << backedUp.log;
  EXPECT_NE(ReadFileOrEmpty(dir + "/one/manifest.json").find(R"("format":"dashferry-backup/2")"),
            std::string::npos);
  ExpectV2Whole(source, "v2", dir + "/one", held.v2);
  std::map<std::string, std::string> one = ReadTree(dir + "/one");
  one["manifest.json"] = WithoutTime(one["manifest.json"]);
  const std::map<std::string, json::Value> entries = ManifestDashboards(dir + "/one");

  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string refusal;  // the end of each v2 file's line; empty: the release takes them
  } rows[] = {
      {"13.x", {"--grafana-version", "13.x"}, ""},
      {"11.3: no /apis",
       {"--grafana-version", "11.3"},
       R"(status:404 Not Found, message:{"message":"Not found"})"},
      {"12.x without dynamic dashboards: no v2 version",
       {"--grafana-version", "12.x"},
       "status:, message:"},
  };
  const std::string folders = std::to_string(held.folders);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.name);
    Standin fresh(FreeLoopbackAddress(0), row.args);
    ASSERT_FALSE(fresh.hostPort().empty());
    const RunResult restored = Dashferry(
        fresh, dir,
        R"("restore":{"path":"one","overwrite":false,"permissions":true,"datasources":true})",
        {"-m", "restore"});
    const std::size_t failed = row.refusal.empty() ? 0 : held.v2.size();
    EXPECT_EQ(restored.status, failed == 0 ? 0 : 3) << restored.log;
    EXPECT_TRUE(HasLine(restored.log, "restore from one finished, folders: " + folders +
                                          " created, 0 existing, 0 failed; dashboards: " +
                                          std::to_string(held.dashboards.size() - failed) +
                                          " restored, " + std::to_string(failed) +
                                          " failed; permissions: " + folders +
                                          " restored, 0 skipped, 0 failed"))
        << restored.log;
    EXPECT_EQ(CountStarting(restored.log, "restore dashboard "), held.dashboards.size())
        << restored.log;

    if (row.refusal.empty()) {
      const std::string again = "two-" + std::to_string(i);
      ASSERT_EQ(Backup(fresh, dir, again).status, 0);
      std::map<std::string, std::string> two = ReadTree(dir + "/" + again);
      two["manifest.json"] = WithoutTime(two["manifest.json"]);
      for (const auto& [name, text] : one) {
        EXPECT_EQ(two.count(name) ? two.at(name) : "(missing)", text) << name;
      }
      EXPECT_EQ(two.size(), one.size());
      for (const std::string& uid : held.v2)
        EXPECT_EQ(V2State(V2Object(fresh, "v2", uid)), V2State(V2Object(source, "v2", uid))) << uid;
      continue;
    }
    for (const std::string& uid : held.v2) {
      const json::Value& entry = entries.at(uid);
      EXPECT_TRUE(HasLine(restored.log, "restore dashboard " + TextOf(entry, "title") +
                                            " failed, file:" + TextOf(entry, "file") +
                                            ", err:the server serves no version of the v2 "
                                            "dashboard schema, " +
                                            row.refusal))
          << restored.log;
    }
    // The classic dashboards are there, the v2 ones are not.
    StandinApi api(fresh.hostPort());
    for (const auto& [uid, title] : held.dashboards) {
      const bool v2 = std::count(held.v2.begin(), held.v2.end(), uid) != 0;
      api.get("/api/dashboards/uid/" + uid, v2 ? 404 : 200);
    }
  }
}

// The flat export reads every dashboard through the classic route; the
// backup reads the v2 ones through /apis.
TEST(SchemaV2, FlatExportAndBackupOfTheReleasesThatHoldThem) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string version;  // the newest v2 version the release serves
    bool classicRefuses;  // the classic route answers 406 for a v2 dashboard
  } rows[] = {
      {"12.x with dynamic dashboards",
       {"--grafana-version", "12.x", "--dynamic-dashboards"},
       "v2beta1",
       true},
      {"13.x", {"--grafana-version", "13.x"}, "v2", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--seed", "10", "--seed-v2", "4"});
    Standin server(FreeLoopbackAddress(0), args);
    ASSERT_FALSE(server.hostPort().empty());
    const Inventory held = InventoryOf(server);
    ASSERT_EQ(held.v2.size(), 4u);
    const std::string dir = TempDir();

    const RunResult flat =
        Dashferry(server, dir, R"("export":{"export_path":"flat"})", {"-a", "export"});
    const std::size_t refused = row.classicRefuses ? held.v2.size() : 0;
    EXPECT_EQ(flat.status, refused == 0 ? 0 : 3) << flat.log;
    EXPECT_EQ(CountStarting(flat.log, "export dashboard "), held.dashboards.size() - refused)
        << flat.log;
    EXPECT_EQ(ListDir(dir + "/flat").size(), held.dashboards.size() - refused);
    EXPECT_EQ(CountStarting(flat.log, "get dashboard "), refused) << flat.log;
    StandinApi api(server.hostPort());
    for (const std::string& uid : row.classicRefuses ? held.v2 : std::vector<std::string>{}) {
      EXPECT_TRUE(HasLine(flat.log, "get dashboard " + held.dashboards.at(uid) +
                                        " fail, err:<nil>, status:406 Not Acceptable, message:" +
                                        api.get("/api/dashboards/uid/" + uid, 406)))
          << flat.log;
    }

    const RunResult tree = Backup(server, dir, "tree");
    EXPECT_EQ(tree.status, 0) << tree.log;
    EXPECT_EQ(ManifestDashboards(dir + "/tree").size(), held.dashboards.size());
    ExpectV2Whole(server, row.version, dir + "/tree", held.v2);
  }
}

}  // namespace
}  // namespace testing_support
