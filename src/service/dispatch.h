// The action dispatcher and the dashboard deletion, defined in
// dispatch.cpp.
#pragma once

#include <string>

#include "conf/config.h"
#include "platform/http_client.h"
#include "service/api/grafana.h"
#include "service/tally.h"

namespace service {

// Runs exactly one action with the one request object of the run (made
// here): the deletion of `uid` when it is not empty, else the export when
// `action` is exactly "export" (the backup for the tree layout), the
// read-only check when it is "check", else (empty or "import") the import
// modules in their fixed order (API keys, data sources, folders with their dashboards,
// Chronograf), each of which tests `modules` for itself. Every outcome is
// reported as log lines and counted in `tally`. An interrupted run stops
// before the next module. When Grafana refused the credentials (see
// grafanaRefusedCredentials), a run other than the check ends with one line
// saying so and how many items were left unsent, which count as failed.
void ImportGrafanaData(const conf::Config& config, http::Client& client, const std::string& action,
                       const std::string& modules, const std::string& uid, RunTally& tally);

// True when the action that ImportGrafanaData would run sends requests to
// Grafana: a deletion, an export, or an import module that has something to
// send. The check and the Chronograf module (which falls back to the local
// host) are not counted.
[[nodiscard]] bool TalksToGrafana(const conf::Config& config, const std::string& action,
                                  const std::string& modules, const std::string& uid);

// Deletes one dashboard by uid and writes exactly one line (none when the
// run is interrupted while the request is under way).
void DeleteGrafanaDashboard(const Grafana& grafana, const std::string& uid, RunTally& tally);

// Ends the run and returns its exit status. Interrupted: one line
// "interrupted after N of M <items>", then 128 + the signal's number.
// Otherwise, on a terminal, one summary line per count, then "finished";
// the status is the configuration's failure_exit_status when it is not 0
// and any item failed, else 0.
[[nodiscard]] int FinishRun(const RunTally& tally, const conf::Config& config);

}  // namespace service
