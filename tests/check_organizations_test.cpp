// The check of a backup and a restore of every organisation: which
// organisations the backup would take, and for the restore, organisation by
// organisation, what it would meet, asked of that organisation alone (an
// organisation the restore would create is asked nothing); GET requests
// only.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/config_file.h"
#include "support/fake_server.h"
#include "support/organizations_backup.h"
#include "support/run_binary.h"

namespace testing_support {
namespace {

// The check's lines from the first that begins with `first` to the one
// before the first that begins with `end`.
std::string LinesBetween(const std::string& log, const std::string& first, const std::string& end) {
  const std::size_t from = log.find("\n" + first);
  if (from == std::string::npos) return "";
  const std::size_t to = log.find("\n" + end, from + 1);
  return log.substr(from + 1, to == std::string::npos ? std::string::npos : to - from);
}

// A target whose organisation "Main Org." (id 4) holds dashboard uMain; the
// organisation the credentials act in (no header) holds nothing.
Reply MainOrgHoldsItsDashboard(const RecordedRequest& req) {
  const std::string route = req.method + " " + req.target;
  const bool inMain = req.header("X-Grafana-Org-Id") == "4";
  if (route == "GET /api/health") return Reply::Json(200, R"({"version":"11.3.0"})");
  if (route == "GET /api/user") return Reply::Json(200, R"({"login":"admin"})");
  if (route == "GET /api/org") return Reply::Json(200, R"({"id":1,"name":"Home"})");
  if (route == "GET /api/orgs")
    return Reply::Json(200, R"([{"id":1,"name":"Home"},{"id":4,"name":"Main Org."}])");
  if (route.starts_with("GET /api/search"))
    return Reply::Json(200, inMain ? R"([{"uid":"uMain","title":"x","type":"dash-db"}])" : "[]");
  if (route == "GET /api/datasources") return Reply::Json(200, "[]");
  return Reply::Json(404, R"({"message":"Not found"})");
}

TEST(CheckOrganizations, EachOrganisationOfTheBackupIsMatchedAndForeseenInItself) {
  struct Row {
    bool create;
    std::string lines;  // from the first organisation's line on
    int status;
  };
  const std::string backup = MakeOrganizationsBackup();
  const std::string main =
      "check: organization Main Org. (id 4 on the target) would be restored from " + backup +
      "/Main:\n"
      "check: restore from " +
      backup +
      "/Main would end with folders: 0 created, 0 existing, 0 failed; dashboards: 0 restored, 1 "
      "failed (1 of them exist already and overwrite is off)\n";
  const Row rows[] = {
      {false,
       main + "check: organization Other is not on the target and would be skipped: "
              "restore.create_organizations is off\n",
       1},
      {true,
       main +
           "check: organization Other is not on the target and would be created, then restored "
           "from " +
           backup + "/Other:\ncheck: restore from " + backup +
           "/Other: 0 folders and 1 dashboards would be restored\n",
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.create ? "creating" : "not creating");
    FakeServer server(FreeLoopbackAddress(0), 0, MainOrgHoldsItsDashboard);
    const std::string cfg =
        WriteConfig(TempDir(), server.hostPort(),
                    R"("chronograf":false,"restore":{"path":")" + backup +
                        R"(","create_organizations":)" + (row.create ? "true" : "false") + "}");
    const RunResult r = RunBinary({.args = {"-c", cfg, "-a", "check", "-m", "restore"}});
    EXPECT_EQ(LinesBetween(r.log, "check: organization ", "check: the export"), row.lines) << r.log;
    EXPECT_EQ(r.status, row.status) << r.log;
    // Nothing is written; organisation 4 is asked of its own dashboards and
    // data sources, and no other organisation is asked anything.
    std::set<std::string> inMain;
    for (const RecordedRequest& req : server.requests()) {
      EXPECT_EQ(req.method, "GET") << req.target;
      const std::string org = req.header("X-Grafana-Org-Id");
      EXPECT_TRUE(org.empty() || org == "4") << req.target << " in " << org;
      if (org == "4") inMain.insert(req.target.substr(0, req.target.find('?')));
    }
    EXPECT_EQ(inMain, (std::set<std::string>{"/api/search", "/api/datasources"}));
  }
}

// Two organisations on the server; /api/orgs answers `orgsCode`.
FakeServer::Handler TwoOrganisations(int orgsCode) {
  return [orgsCode](const RecordedRequest& req) {
    const std::string route = req.method + " " + req.target;
    if (route == "GET /api/health") return Reply::Json(200, R"({"version":"11.3.0"})");
    if (route == "GET /api/user") return Reply::Json(200, R"({"login":"admin"})");
    if (route == "GET /api/org") return Reply::Json(200, R"({"id":1,"name":"Main Org."})");
    if (route == "GET /api/orgs") {
      if (orgsCode != 200) return Reply::Json(orgsCode, R"({"message":"Permission denied"})");
      return Reply::Json(200, R"([{"id":1,"name":"Main Org."},{"id":2,"name":"Team/B"}])");
    }
    if (route.starts_with("GET /api/search")) return Reply::Json(200, "[]");
    return Reply::Json(404, R"({"message":"Not found"})");
  };
}

TEST(CheckOrganizations, TheBackupOfEveryOrganisationNamesThemOrSaysWhyNot) {
  struct Row {
    std::string name;
    std::string credentials;  // members of the configuration
    int orgsCode;
    std::string lines;  // the check's lines on the organisations
    int status;
  };
  const Row rows[] = {
      {"a server administrator", R"("grafana_user":"admin","grafana_pass":"secret")", 200,
       "check: organization Main Org. (id 1) would be backed up\n"
       "check: organization Team/B (id 2) would be backed up\n",
       0},
      {"a user who is not one", R"("grafana_user":"viewer","grafana_pass":"secret")", 403,
       "check: the organizations cannot be listed (GET /api/orgs, status:403 Forbidden): every "
       "organization needs the Basic credentials of a server administrator\n",
       1},
      {"a token", R"("grafana_token":"tok")", 200,
       "check: backup of every organization needs the Basic credentials of a server "
       "administrator; grafana_token acts in its own organization alone, which is backed up\n",
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeServer server(FreeLoopbackAddress(0), 0, TwoOrganisations(row.orgsCode));
    const std::string dir = TempDir();
    const std::string cfg =
        WriteFile(dir + "/config.json", R"({"grafana_addr":")" + server.hostPort() + R"(",)" +
                                            row.credentials +
                                            R"(,"chronograf":false,"export":{"layout":"tree",)"
                                            R"("export_path":"out","organizations":"all"}})");
    const RunResult r = RunBinary({.args = {"-c", cfg, "-a", "check"}, .workDir = dir});
    EXPECT_EQ(LinesBetween(r.log, "check: signed in ", "check: the export"),
              "check: signed in as admin in organisation Main Org.\n" + row.lines)
        << r.log;
    EXPECT_EQ(r.status, row.status) << r.log;
    bool listed = false;
    for (const RecordedRequest& req : server.requests()) {
      EXPECT_EQ(req.method, "GET") << req.target;
      listed |= req.target == "/api/orgs";
    }
    EXPECT_EQ(listed, row.credentials.find("token") == std::string::npos);
  }
}

}  // namespace
}  // namespace testing_support
