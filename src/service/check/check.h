// The read-only check (-a check): what a run with this configuration would
// meet, found with GET requests only. Nothing is created, changed or
// deleted, on Grafana or Chronograf or on disk.
//
// Every finding is one log line beginning with "check: ". A problem is
// anything that would make a real run fail or do other than the
// configuration says (an unknown member, a missing directory, a file the
// import would refuse, an unreachable server, refused credentials, a
// conflict the import would meet, an unknown uid in the export selection);
// each is counted as a failure in the tally, which then ends the run with
// status 1. What a run would simply create or replace is no problem.
// Passwords, tokens and keys never appear.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "conf/config.h"
#include "platform/http_client.h"
#include "platform/json_document.h"
#include "platform/json_view.h"
#include "service/api/app_platform.h"
#include "service/api/chronograf.h"
#include "service/api/grafana.h"
#include "service/api/post_outcome.h"
#include "service/api/search.h"
#include "service/backup/manifest.h"
#include "service/import/folders.h"
#include "service/request.h"
#include "service/tally.h"

namespace service {

// `modules` selects the import modules as for the import, the restore
// included.
void CheckGrafanaData(const conf::Config& config, const Grafana& grafana,
                      const api::Chronograf& chronograf, const std::string& modules,
                      RunTally& tally);

// check_app_platform.cpp: the generation of the API the server speaks (a
// line), and on a server with the App Platform API how many dashboards it
// keeps in the v2 schema and what the export would make of them. Returns
// the versions it serves (none on a classic server).
api::ServedApis checkAppPlatform(const conf::Config& config, const Grafana& grafana,
                                 const std::string& version, RunTally& tally, Count& checks);

// check_restore.cpp: what the restore of `manifest` (read from `dir`)
// would do with the recorded data sources, the references of its
// dashboards and library panels, the library panels and the alerting
// objects, a line each. `empty`: the organisation does not exist yet and
// the restore would create it, so it holds nothing but the default contact
// point the server makes in each organisation, which `grafana` (the
// organisation of the credentials) shows; nothing else is asked. Returns the uids of the dashboards
// the restore would count failed even when the server takes them: their references stay unresolved.
[[nodiscard]] std::set<std::string> checkRestoreContent(const conf::Config& config,
                                                        const Grafana& grafana, bool empty,
                                                        const Manifest& manifest,
                                                        const std::string& dir, RunTally& tally,
                                                        Count& checks);

// check_organizations.cpp: a backup of several organisations, matched by
// name with the server's organisations as the restore matches them. A line
// for each: the target's id, would be created, or would be skipped (a
// problem, as the restore counts it); the line of one the restore would go
// into ends with ":" and its own lines follow it, from `checkOne` with that
// organisation's request object, whether the restore would create it, and
// its folder. An organisation to be created is sent nothing.
using OrganisationCheck =
    std::function<void(const Grafana& inOrg, bool created, const std::string& dir)>;
void checkRestoreOrganisations(const conf::Restore& settings, const Grafana& grafana,
                               const std::string& dir, const Manifest& manifest, RunTally& tally,
                               Count& checks, const OrganisationCheck& checkOne);
// export.organizations "all": the organisations the backup would take, a
// line each; with a token, the line the backup writes about it.
void checkBackupOrganisations(const conf::Config& config, const Grafana& grafana, RunTally& tally,
                              Count& checks);

// One finding: a check passed, or a problem. `checks` counts both.
void passed(RunTally& tally, Count& checks);
void problem(RunTally& tally, Count& checks);
// How many of the per-item GETs (folders, folder permissions, library
// panels) may be under way at once: the top-level `concurrency`.
std::size_t requestWidth(const conf::Config& config);

// Members of the configuration file that no record knows, as the loader
// passed over them, each with the closest name known there when one is close.
void checkConfigFile(const conf::Config& config, RunTally& tally, Count& checks);
// A folder's dashboard directory: the files that would be skipped or
// refused are named. Returns the import's plan of each file it would post
// (without its body), or nothing when the directory cannot be read.
[[nodiscard]] std::optional<std::vector<PlannedFile>> checkDashboardDir(
    const conf::Folder& folder, std::int64_t sizeLimitMb, const DatasourceMapping* mapping,
    RunTally& tally, Count& checks);

// Shared by the check's files.
//
// The document a GET of `endpoint` answers; a failure is logged as a
// problem ("cannot read <what>", with the endpoint's path) and gives nothing.
[[nodiscard]] std::optional<json::Document> getJson(const Grafana& grafana,
                                                    const api::Endpoint& endpoint,
                                                    std::string_view what, RunTally& tally,
                                                    Count& checks);
// The same for the answer `outcome` to a GET of `path`, sent another way.
[[nodiscard]] std::optional<json::Document> answerJson(const api::Outcome& outcome,
                                                       const std::string& path,
                                                       std::string_view what, RunTally& tally,
                                                       Count& checks);
// The texts of member `name` of each element of an array answer.
[[nodiscard]] std::set<std::string> listed(const json::View& answer, std::string_view name);
// Grafana reachable (its version, into `version`: empty when unknown), and
// the user and organisation of the credentials; false when the server
// checks cannot go on.
[[nodiscard]] bool checkGrafana(const conf::Config& config, const Grafana& grafana,
                                std::string& version, RunTally& tally, Count& checks);
// The API keys: a conflict by name, or, when the server has no API keys
// (the key list answers 410 or 404, or the version is 11.3 or later), the
// service accounts the import would make instead.
void checkApiKeys(const conf::Config& config, const Grafana& grafana, const std::string& version,
                  RunTally& tally, Count& checks);
void checkDatasources(const conf::Config& config, const Grafana& grafana, RunTally& tally,
                      Count& checks);
// Every dashboard of every search page; nothing (a problem logged) when
// the search fails.
[[nodiscard]] std::optional<std::vector<DashboardInfo>> searchAll(const Grafana& grafana,
                                                                  RunTally& tally, Count& checks);

}  // namespace service
