// The Chronograf module: registers a default InfluxDB source and a Kapacitor
// in the Chronograf at chronograf_addr, or else the one that runs on the
// Grafana host, unless it lists a source with the id "1" already. Chronograf
// is reached without Grafana's credentials, token or organisation.
#include "service/import/connections.h"

#include "platform/log.h"
#include "service/modules.h"
#include "service/request.h"

namespace service {

// Ids are compared as text, so "01" does not match. An empty list gives false, which lets the
// caller go on to add the source.
bool hasDefaultSource(const api::Connections& listed) {
  for (const api::Connection2& source : listed.Sources) {
    if (source.Id == "1") return true;
  }
  return false;
}

// Works in three steps: list the sources, add the default one, add its Kapacitor. Problems before
// the first add are logged and marked with failedStep but do not end the module; a refused add
// does end it.
void addConnections(const conf::Config& config, const api::Chronograf& chronograf,
                    const std::string& modules, RunTally& tally) {
  if (!config.Chronograf || !moduleSelected(modules, "connection")) return;
  // The default source and its Kapacitor.
  Count& count = tally.open("adding Chronograf entries", "added", "Chronograf entries", 2);

  // The split error is reported once and the listing is still attempted.
  if (const std::string& splitError = chronograf.splitError(); !splitError.empty()) {
    logging::Printf("grafana_addr %s split error: %v", config.GrafanaAddr, splitError);
    tally.failedStep(count);
  }

  // Starts without sources, so after a failed listing hasDefaultSource finds nothing and the add
  // is still tried.
  api::Connections connectionList;
  const api::Outcome listing = chronograf.listSources();
  const http::Result& listed = listing.result;
  // Tested before the result is looked at, so an interrupted request is not logged as a failure.
  // The same test follows both adds.
  if (tally.interrupted()) return;
  const RespInfo listInfo = getRespInfo(listed);
  if (!listing.ok) {
    logging::Printf("get connection failed, err:%v, status:%s, message:%s",
                    logging::ErrorText(listed.error), listInfo.status, listInfo.message);
    tally.failedStep(count);
  } else {
    // The answer is dereferenced only in this branch, where the listing succeeded. A parse error
    // does not return: the search below uses whatever was read into connectionList.
    const std::string error = api::readConnections(listed.answer->body, connectionList);
    if (!error.empty()) {
      logging::Printf("Unmarshal connections failed, err: %v", error);
      tally.failedStep(count);
    }
  }

  if (hasDefaultSource(connectionList)) {
    logging::Printf("default connection id = 1 is exist, no need to add, now exit.");
    // The count was opened with a total of 2; with nothing to add it drops to 0, and the note
    // gives the reason.
    count.total = 0;
    count.note = "source 1 exists already";
    return;
  }

  const api::Connection connection = api::defaultConnection();
  const std::string body = api::writeConnection(connection);
  tally.sending("the Chronograf source " + connection.Name);
  const api::Outcome adding = chronograf.addSource(body);
  const http::Result& added = adding.result;
  if (tally.interrupted()) return;
  const RespInfo addInfo = getRespInfo(added);
  if (!adding.ok) {
    logging::Printf("add connection %s failed, params: %s, err:%v, status:%s, message:%s",
                    connection.Name, body, logging::ErrorText(added.error), addInfo.status,
                    addInfo.message);
    tally.failed(count);
    // The Kapacitor is registered under the source, so it is not tried once the source is refused.
    // The tally then holds one failure, and the second entry has no result.
    return;
  }
  logging::Printf("add connection %s success", connection.Name);
  tally.succeeded(count);

  // The Kapacitor always goes under source 1, whatever id Chronograf gave the
  // source just created.
  const api::Kapacitors kapacitor = api::defaultKapacitor();
  const std::string kapacitorBody = api::writeKapacitor(kapacitor);
  tally.sending("the Chronograf Kapacitor " + kapacitor.Name);
  const api::Outcome addingKapacitor = chronograf.addKapacitor(kapacitorBody);
  const http::Result& kapacitorAdded = addingKapacitor.result;
  // An interrupt here leaves the source counted as added and the Kapacitor without a result.
  if (tally.interrupted()) return;
  const RespInfo kapacitorInfo = getRespInfo(kapacitorAdded);
  if (!addingKapacitor.ok) {
    logging::Printf("add kapacitor %s failed, params: %s, err:%v, status:%s, message:%s",
                    kapacitor.Name, kapacitorBody, logging::ErrorText(kapacitorAdded.error),
                    kapacitorInfo.status, kapacitorInfo.message);
    // Only the Kapacitor is counted as failed. The source added above stays in Chronograf and
    // keeps its success, so the two entries end as one added and one failed.
    tally.failed(count);
    return;
  }
  logging::Printf("add kapacitor %s success", kapacitor.Name);
  tally.succeeded(count);
}

}  // namespace service
