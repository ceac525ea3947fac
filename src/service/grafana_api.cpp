#include "service/grafana_api.h"

#include "platform/log.h"
#include "platform/text.h"
#include "service/export.h"
#include "service/import.h"
#include "service/request.h"

namespace service {

void ImportGrafanaData(const conf::Config& config, http::Client& client, const std::string& action,
                       const std::string& modules, const std::string& uid) {
  if (!uid.empty()) {
    DeleteGrafanaDashboard(config, client, uid);
    return;
  }
  if (action == "export") {
    exportDashboard(config, client);
    return;
  }
  // Whatever else comes here must never fall through to the import.
  if (action == "check") return;
  addApiKeys(config, client, modules);
  addDatasource(config, client, modules);
  addFolder(config, client, modules);
  addConnections(config, client, modules);
}

void DeleteGrafanaDashboard(const conf::Config& config, http::Client& client, const std::string& uid) {
  constexpr logging::Format<std::string, std::string, std::string> kFailed =
      "delete dashboard %s failed, response %v, err:%v";
  Grafana grafana(config, client);
  std::string url = grafana.url("/api/dashboards/uid/" + escapeSegment(uid));

  // A control character cannot travel in a request line; refuse before
  // sending, naming the URL without its password.
  if (hasControlCharacter(uid)) {
    const std::string shown = grafana.shownUrl("/api/dashboards/uid/" + uid);
    logging::Printf(kFailed, uid, std::string(),
                    "parse " + text::Quote(shown) + ": invalid control character in URL");
    return;
  }

  http::Result result = grafana.del(url);
  if (result.error) {
    logging::Printf(kFailed, uid, std::string(), *result.error);
    return;
  }
  RespInfo info = getRespInfo(result);
  if (result.answer->code != 200) {
    logging::Printf(kFailed, uid, info.message, std::string("<nil>"));
    return;
  }
  logging::Printf("delete dashboard %s success %s", uid, info.message);
}

}  // namespace service
