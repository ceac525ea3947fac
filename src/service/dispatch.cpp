/*
 * Chooses the one action of a run, carries it out and turns the counted outcomes into an exit
 * status. ImportGrafanaData leads to a deletion, an export, a check or the import modules, all of
 * which report through the same RunTally. FinishRun reads that tally, so it belongs after the
 * action. Interrupts are tested between steps, because an interrupted step returns normally and
 * leaves it to its caller to stop.
 */
#include "service/dispatch.h"

#include "platform/interrupt.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/chronograf.h"
#include "service/api/endpoints.h"
#include "service/backup/backup.h"
#include "service/backup/organizations.h"
#include "service/backup/restore.h"
#include "service/check/check.h"
#include "service/export/export.h"
#include "service/export/selection.h"
#include "service/import/api_keys.h"
#include "service/import/connections.h"
#include "service/import/datasources.h"
#include "service/import/folders.h"
#include "service/modules.h"
#include "service/request.h"

namespace service {

namespace {

// The backup for the tree layout, through the App Platform API when the
// server serves it; else the export's search, then the backup or the flat
// export for any other layout.
void exportWith(const conf::Config& config, const Grafana& grafana, RunTally& tally, Count& count) {
  if (config.Export && config.Export->Layout == "tree") {
    const AppPlatformBackup apis = backupThroughAppPlatform(config, grafana, tally, count);
    if (apis.ran) {
      // The path can run without producing a listing, and then there is nothing to compare the
      // selected uids with.
      if (apis.listed && !tally.interrupted()) countMissingSelections(config, *apis.listed, tally);
      return;
    }
  }
  const std::optional<SearchHits> hits = searchForExport(grafana, tally, count);
  if (!hits || tally.interrupted()) return;
  // The tree layout gets here only when the App Platform path did not run, so the layout has to be
  // tested a second time.
  if (config.Export && config.Export->Layout == "tree") {
    backupDashboards(config, grafana, *hits, tally, count);
  } else {
    exportDashboard(config, grafana, *hits, tally, count);
  }
  // Counted last, so that an interrupt still names the dashboards.
  if (!tally.interrupted()) countMissingSelections(config, *hits, tally);
}

void runExport(const conf::Config& config, const Grafana& grafana, RunTally& tally) {
  // The total starts at 0 because the number of dashboards is not known before the listing;
  // exportDashboard, for one, sets it after filtering.
  Count& count = tally.open("exporting", "exported", "dashboards", 0);
  if (config.Export && config.Export->Layout == "tree" && config.Export->Organizations == "all") {
    // The callback must use the configuration, request object and count it is handed. With the
    // outer ones, each organisation's export would go through the outer request object and its
    // count. Only the tally is shared.
    backupEveryOrganisation(config, grafana, tally, count,
                            [&](const conf::Config& one, const Grafana& inOrg, Count& orgCount) {
                              exportWith(one, inOrg, tally, orgCount);
                            });
    return;
  }
  exportWith(config, grafana, tally, count);
}

void runAction(const conf::Config& config, http::Client& client, const std::string& action,
               const std::string& modules, const std::string& uid, RunTally& tally) {
  // The one request object of the run: every operation sends through it.
  const Grafana grafana(config, client);
  // Tested before the action, so a uid together with "check" or "import" still deletes and does
  // nothing else.
  if (!uid.empty()) {
    DeleteGrafanaDashboard(grafana, uid, tally);
    return;
  }
  if (action == "export") {
    runExport(config, grafana, tally);
    return;
  }
  const api::Chronograf chronograf(config, client);
  // A check must never fall through to the import.
  if (action == "check") {
    CheckGrafanaData(config, grafana, chronograf, modules, tally);
    return;
  }
  // The import modules in their fixed order; an interrupted run stops
  // before the next one.
  addApiKeys(config, grafana, modules, tally);
  if (tally.interrupted()) return;
  addDatasource(config, grafana, modules, tally);
  if (tally.interrupted()) return;
  addFolder(config, grafana, modules, tally);
  if (tally.interrupted()) return;
  addRestore(config, grafana, modules, tally);
  if (tally.interrupted()) return;
  addConnections(config, chronograf, modules, tally);
}

}  // namespace

void ImportGrafanaData(const conf::Config& config, http::Client& client, const std::string& action,
                       const std::string& modules, const std::string& uid, RunTally& tally) {
  // Must come before the action, which already writes log lines while it runs.
  hideSecretsInLines(config);
  runAction(config, client, action, modules, uid, tally);
  // The check says so in its own words when the credentials are refused.
  if (action == "check" && uid.empty()) return;
  // An interrupted run is left out: its unsent items were cut off by the signal, and FinishRun
  // reports that with its own line.
  if (grafanaRefusedCredentials() && !tally.interrupted()) {
    // This changes the tally as well as returning the number, so the unsent items also count in
    // the exit status that FinishRun works out later.
    const std::size_t unsent = tally.failUnsent();
    logging::Printf(
        "grafana refused the credentials (401): no further request was sent to it, %v items left unsent",
        withThousands(unsent));
  }
}

bool TalksToGrafana(const conf::Config& config, const std::string& action,
                    const std::string& modules, const std::string& uid) {
  // Follows the order of runAction: a uid wins over "check", so a deletion is reported as talking
  // to Grafana whatever the action says. Keep the two in step.
  if (!uid.empty() || action == "export") return true;
  if (action == "check") return false;
  // A module counts when it is both selected and configured: selecting "restore" without a Restore
  // section gives false.
  return (moduleSelected(modules, "apiKeys") && !config.ApiKeys.empty()) ||
         (moduleSelected(modules, "datasource") && !config.Datasource.empty()) ||
         (moduleSelected(modules, "dashboard") && !config.Folders.empty()) ||
         (moduleSelected(modules, "restore") && config.Restore);
}

int FinishRun(const RunTally& tally, const conf::Config& config) {
  logging::ClearStatus();
  // An interrupt takes precedence over failed items and leaves out the summaries and "finished".
  // SIGINT, signal 2, gives status 130.
  if (const int signal = interrupt::Received(); signal != 0) {
    logging::Line(tally.interruptedLine());
    return interrupt::ExitStatus(signal);
  }
  if (tally.terminal()) {
    for (const std::string& line : tally.summaries()) logging::Line(line);
  }
  logging::Line("finished\n");
  return tally.anyFailed() ? tally.failureStatus(static_cast<int>(config.FailureExitStatus)) : 0;
}

void DeleteGrafanaDashboard(const Grafana& grafana, const std::string& uid, RunTally& tally) {
  // Shared by the three failure paths below. The slots are the uid, the server's message and the
  // error: without an answer the message is empty, and with an unsuccessful answer the error reads
  // "<nil>".
  constexpr logging::Format<std::string, std::string, std::string> kFailed =
      "delete dashboard %s failed, response %v, err:%v";
  Count& count = tally.open("deleting", "deleted", "dashboards", 1);

  // A control character cannot travel in a request line; refuse before
  // sending, naming the URL without its password.
  if (text::HasControlCharacter(uid)) {
    const std::string shown = grafana.shownUrl(api::dashboardPathUnescaped(uid));
    logging::Printf(kFailed, uid, std::string(),
                    "parse " + text::Quote(shown) + ": invalid control character in URL");
    tally.failed(count);
    return;
  }

  tally.sending("the deletion of dashboard " + uid);
  const api::Outcome outcome = grafana.send(api::deleteDashboard(uid));
  const http::Result& result = outcome.result;
  // Has to precede the error test, or a request abandoned by the interrupt would be logged and
  // counted as a failed deletion.
  if (tally.interrupted()) return;
  if (result.error) {
    logging::Printf(kFailed, uid, std::string(), *result.error);
    tally.failed(count);
    return;
  }
  RespInfo info = getRespInfo(result);
  // Reached with an answer in hand: the request itself went through, but its outcome does not mean
  // success, so the server's message is logged in place of an error.
  if (!outcome.ok) {
    logging::Printf(kFailed, uid, info.message, std::string("<nil>"));
    tally.failed(count);
    return;
  }
  logging::Printf("delete dashboard %s success %s", uid, info.message);
  tally.succeeded(count);
}

}  // namespace service
