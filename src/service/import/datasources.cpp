/*
 * Plans one create request per configured data source, then sends them in config order and tallies
 * each outcome. planDatasources sends nothing: it pairs each entry with its body and with the name
 * or uid clash it would meet among the known data sources and the earlier entries. addDatasource
 * walks that plan with nothing known in advance and posts even the entries marked as taken, so the
 * server's answer decides how each one counts.
 */
#include "service/import/datasources.h"

#include "platform/log.h"
#include "service/api/bodies.h"
#include "service/api/endpoints.h"
#include "service/modules.h"
#include "service/request.h"

namespace service {
namespace {

// An empty uid is no uid: Grafana makes one.
bool hasUid(const conf::Datasource& source) { return source.Uid && !source.Uid->empty(); }

}  // namespace

std::vector<DatasourcePlan> planDatasources(const conf::Config& config, KnownDatasources known) {
  std::vector<DatasourcePlan> plans;
  for (const conf::Datasource& source : config.Datasource) {
    DatasourcePlan plan;
    // Points into config, so the plans must not outlive it.
    plan.source = &source;
    plan.body = api::datasourceBody(source);
    // The name is tested before the uid, and a refused entry adds neither to known. With A/u1,
    // A/u2 and B/u2 in that order, the second is taken by A and the third still finds u2 free.
    if (known.names.count(source.Name) > 0) {
      plan.takenBy = source.Name;
    } else if (const auto holder = hasUid(source) ? known.uids.find(*source.Uid) : known.uids.end();
               holder != known.uids.end()) {
      plan.takenBy = holder->second;
      plan.uidTaken = true;
    } else {
      // Created: what follows in the same run meets it.
      known.names.insert(source.Name);
      if (hasUid(source)) known.uids.emplace(*source.Uid, source.Name);
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

void addDatasource(const conf::Config& config, const Grafana& grafana, const std::string& modules,
                   RunTally& tally) {
  if (!moduleSelected(modules, "datasource") || config.Datasource.empty()) return;
  Count& count =
      tally.open("adding data sources", "added", "data sources", config.Datasource.size());
  for (const DatasourcePlan& plan : planDatasources(config, {})) {
    if (tally.stopped()) return;
    const conf::Datasource& datasource = *plan.source;
    const std::string& body = plan.body;
    tally.sending("data source " + datasource.Name);
    const api::Outcome outcome = grafana.send(api::createDatasource(), body);
    const http::Result& result = outcome.result;
    if (tally.interrupted()) return;
    const RespInfo info = getRespInfo(result);
    if (!outcome.ok) {
      logging::Printf("add datasource %s failed, params: %s, err:%v, status:%s, message:%s",
                      datasource.Name, maskDatasourceSecrets(body),
                      logging::ErrorText(result.error), info.status,
                      maskDatasourceSecrets(info.message));
      // A taken name counts as existing rather than failed; either way the next data source is
      // tried.
      api::nameTaken(result) ? tally.existing(count) : tally.failed(count);
      continue;
    }
    logging::Printf("add datasource %s success, resp: %s", datasource.Name,
                    maskDatasourceSecrets(info.message));
    tally.succeeded(count);
  }
}

}  // namespace service
