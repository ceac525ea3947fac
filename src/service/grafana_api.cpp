/*
 * Carries out one run against Grafana and turns its outcome into log lines and an exit status.
 * ImportGrafanaData sets up the hiding of secrets, lets runAction choose a single action, then
 * reports what refused credentials left unsent. The actions record their results in a shared
 * RunTally, which FinishRun reads afterwards, so it has to be called last. TalksToGrafana answers
 * from the configuration and arguments alone and sends nothing.
 */
#include "service/grafana_api.h"

#include "platform/interrupt.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/check.h"
#include "service/export.h"
#include "service/import.h"
#include "service/request.h"

namespace service {

namespace {

// The order of the tests sets the precedence: a uid wins over the action, so "export" with uid
// "abc" deletes abc and exports nothing. An action that is neither "export" nor "check" reaches
// the import modules.
void runAction(const conf::Config& config, http::Client& client, const std::string& action,
               const std::string& modules, const std::string& uid, RunTally& tally) {
  if (!uid.empty()) {
    DeleteGrafanaDashboard(config, client, uid, tally);
    return;
  }
  if (action == "export") {
    exportDashboard(config, client, tally);
    return;
  }
  // A check must never fall through to the import.
  if (action == "check") {
    CheckGrafanaData(config, client, modules, tally);
    return;
  }
  using Module = void (*)(const conf::Config&, http::Client&, const std::string&, RunTally&);
  for (Module module : {&addApiKeys, &addDatasource, &addFolder, &addRestore, &addConnections}) {
    // Modules return early on an interrupt without telling the caller, so the tally is asked again
    // before the next one starts.
    if (tally.interrupted()) return;
    module(config, client, modules, tally);
  }
}

}  // namespace

void ImportGrafanaData(const conf::Config& config, http::Client& client, const std::string& action,
                       const std::string& modules, const std::string& uid, RunTally& tally) {
  // Has to precede runAction, whose actions write log lines.
  hideSecretsInLines(config);
  runAction(config, client, action, modules, uid, tally);
  // The check says so in its own words when the credentials are refused.
  if (action == "check" && uid.empty()) return;
  if (grafanaRefusedCredentials() && !tally.interrupted()) {
    const std::size_t unsent = tally.failUnsent();
    logging::Printf(
        "grafana refused the credentials (401): no further request was sent to it, %v items left unsent",
        withThousands(unsent));
  }
}

// The uid is tested before the action, so "check" with a uid still gives true. The Chronograf
// module is not counted: modules "connection" gives false, while empty modules select everything
// and one configured folder is enough for true.
bool TalksToGrafana(const conf::Config& config, const std::string& action,
                    const std::string& modules, const std::string& uid) {
  if (!uid.empty() || action == "export") return true;
  if (action == "check") return false;
  return (moduleSelected(modules, "apiKeys") && !config.ApiKeys.empty()) ||
         (moduleSelected(modules, "datasource") && !config.Datasource.empty()) ||
         (moduleSelected(modules, "dashboard") && !config.Folders.empty()) ||
         (moduleSelected(modules, "restore") && config.Restore);
}

int FinishRun(const RunTally& tally, const conf::Config& config) {
  logging::ClearStatus();
  // A signal outranks recorded failures: the status comes from the signal, and neither the
  // summaries nor "finished" are written.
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

void DeleteGrafanaDashboard(const conf::Config& config, http::Client& client,
                            const std::string& uid, RunTally& tally) {
  constexpr logging::Format<std::string, std::string, std::string> kFailed =
      "delete dashboard %s failed, response %v, err:%v";
  Count& count = tally.open("deleting", "deleted", "dashboards", 1);
  Grafana grafana(config, client);
  std::string url = grafana.url("/api/dashboards/uid/" + escapeSegment(uid));

  // A control character cannot travel in a request line; refuse before
  // sending, naming the URL without its password.
  if (text::HasControlCharacter(uid)) {
    const std::string shown = grafana.shownUrl("/api/dashboards/uid/" + uid);
    logging::Printf(kFailed, uid, std::string(),
                    "parse " + text::Quote(shown) + ": invalid control character in URL");
    tally.failed(count);
    return;
  }

  tally.sending("the deletion of dashboard " + uid);
  http::Result result = grafana.del(url);
  if (tally.interrupted()) return;
  // Must come before the code is read, because the answer is dereferenced below.
  if (result.error) {
    logging::Printf(kFailed, uid, std::string(), *result.error);
    tally.failed(count);
    return;
  }
  RespInfo info = getRespInfo(result);
  // Only 200 counts as deleted. A 404 did get an answer, so the line shows its message and "<nil>"
  // as the error.
  if (result.answer->code != 200) {
    logging::Printf(kFailed, uid, info.message, std::string("<nil>"));
    tally.failed(count);
    return;
  }
  logging::Printf("delete dashboard %s success %s", uid, info.message);
  tally.succeeded(count);
}

}  // namespace service
