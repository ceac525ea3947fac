// The data sources of a restore: the server's list, read once; the
// recorded sources it lacks, created when asked; and the references of
// each restored item checked (and rewritten) against that list.
#include <algorithm>
#include <map>
#include <string>

#include "platform/json.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/bodies.h"
#include "service/api/endpoints.h"
#include "service/backup/restore_run.h"
#include "service/request.h"

namespace service {
namespace {

// The member pointer lets one loop search by uid or by name. An empty value matches nothing, so a
// recorded source without a uid is not paired with a listed one that lacks it too. The result
// points into list and does not survive a push_back.
const KnownSource* find(const std::vector<KnownSource>& list, std::string KnownSource::*key,
                        const std::string& value) {
  if (value.empty()) return nullptr;
  for (const KnownSource& s : list) {
    if (s.*key == value) return &s;
  }
  return nullptr;
}

// The names of the recorded secrets (secureJsonFields, true entries) for
// which `given` holds no value, joined by ", ".
std::string missingSecrets(const json::View& recorded,
                           const std::map<std::string, std::string>& given) {
  std::string missing;
  const std::optional<json::View> fields = recorded.find("secureJsonFields");
  if (!fields) return missing;
  for (const json::Document::Member& m : fields->sortedMembers()) {
    const json::View set(*recorded.document(), m.value);
    // Only the key is looked up in given, so an empty configured value counts as given. With
    // {"password":true,"token":false} recorded and nothing given, the result is "password".
    if (set.kind() != json::Kind::Bool || !set.boolean() || given.count(std::string(m.name)))
      continue;
    missing += (missing.empty() ? "" : ", ") + text::EscapeControls(m.name);
  }
  return missing;
}

void restoreDatasource(RestoreRun& run, Count& count, const json::View& recorded) {
  const KnownSource source{json::MemberText(recorded, "uid"), json::MemberText(recorded, "name"),
                           json::MemberText(recorded, "type")};
  const std::string name = text::EscapeControls(source.name);
  // Without a readable server list the source is sent unchecked, and a name already in use shows
  // only in the answer, through nameTaken() below.
  if (run.targetSources) {
    const KnownSource* byUid = find(*run.targetSources, &KnownSource::uid, source.uid);
    const KnownSource* there =
        byUid != nullptr ? byUid : find(*run.targetSources, &KnownSource::name, source.name);
    if (there != nullptr) {
      run.tally.existing(count);
      logging::Printf("restore datasource %s exists, left as it is, found by %s", name,
                      byUid != nullptr ? "uid" : "name");
      return;
    }
  }
  // Gives the reference secure something lasting to bind to when the configuration has no secrets
  // for this source. The lookup uses the raw name, not the one escaped for log lines.
  static const std::map<std::string, std::string> kNone;
  const auto given = run.settings.DatasourceSecrets.find(source.name);
  const std::map<std::string, std::string>& secure =
      given == run.settings.DatasourceSecrets.end() ? kNone : given->second;
  const std::string missing = missingSecrets(recorded, secure);
  if (!missing.empty()) {
    logging::Printf(
        "restore datasource %s has no secrets for %s in restore.secrets.datasources, it is "
        "created without them",
        name, missing);
  }
  const std::string body = api::recordedDatasourceBody(recorded, secure);
  run.tally.sending("data source " + name);
  const api::Outcome outcome = run.grafana.send(api::createDatasource(), body);
  // Leaves before the outcome is judged, so an interrupted request is neither counted nor logged
  // as a failure.
  if (run.tally.interrupted()) return;
  const http::Result& result = outcome.result;
  const RespInfo info = getRespInfo(result);
  if (!outcome.ok) {
    // The body carries the configured secrets and the answer may repeat them, so both are masked
    // before they are logged.
    logging::Printf("restore datasource %s failed, params: %s, err:%v, status:%s, message:%s", name,
                    maskDatasourceSecrets(body), logging::ErrorText(result.error), info.status,
                    maskDatasourceSecrets(info.message));
    api::nameTaken(result) ? run.tally.existing(count) : run.tally.failed(count);
    return;
  }
  logging::Printf("restore datasource %s success, resp: %s", name,
                  maskDatasourceSecrets(info.message));
  // A source created without some of its secrets is on the server but incomplete, so it counts as
  // failed. It still joins targetSources, because references can resolve to it.
  missing.empty() ? run.tally.succeeded(count) : run.tally.failed(count);
  // What follows meets it: the references resolve to it by its uid.
  if (run.targetSources) run.targetSources->push_back(source);
}

}  // namespace

// On failure targetSources stays unset, which means "not known" and differs from an empty list:
// checkReferences() then reports nothing, and restoreDatasource() skips its search for an existing
// source.
void readTargetSources(RestoreRun& run) {
  const api::Outcome outcome = run.grafana.send(api::listDatasources());
  const http::Result& result = outcome.result;
  platform::Result<std::vector<KnownSource>> list;
  if (outcome.ok) list = readKnownSources(result.answer->body);
  if (!outcome.ok || !list.ok()) {
    const RespInfo info = getRespInfo(result);
    // The err part is the request's own error if there is one, else the parse error of a
    // successful answer, else "<nil>".
    logging::Printf("get datasources fail, err:%v, status:%s, message:%s",
                    result.error ? *result.error : (outcome.ok ? list.error : std::string("<nil>")),
                    info.status, maskDatasourceSecrets(info.message));
    run.tally.failedStep(run.dashboards);
    return;
  }
  run.targetSources = std::move(list.value);
}

void restoreDatasources(RestoreRun& run, const Manifest& manifest) {
  const json::View recorded(manifest.Datasources);
  if (!run.settings.Datasources || recorded.items().size() == 0) return;
  Count& count =
      run.tally.open("restoring data sources", "restored", "data sources", recorded.items().size());
  // In the order the source server numbered them, so that an empty target
  // numbers them alike (the manifest lists them by uid).
  std::vector<json::View> sources;
  // The views are collected in a vector so that sorting them leaves the manifest's own order
  // untouched.
  for (const json::View& source : recorded.items()) sources.push_back(source);
  // Recorded ids 7, none and 2 are created as 2, 7, none. The sort is stable, so sources without
  // an id keep the manifest's order among themselves.
  std::stable_sort(sources.begin(), sources.end(), [](const json::View& a, const json::View& b) {
    const auto id = [](const json::View& v) {
      const std::optional<json::View> n = v.isObject() ? v.find("id") : std::nullopt;
      // Without an id (a hand-made manifest): after those with one.
      return n && n->kind() == json::Kind::Number ? n->number() : 9e18;
    };
    return id(a) < id(b);
  });
  for (const json::View& source : sources) {
    if (run.tally.stopped()) return;
    if (source.isObject()) restoreDatasource(run, count, source);
  }
}

// Returns the references that lead to no source, or an empty string when all resolve or the
// server's list is unknown. It may replace document, so call it before taking views of it or
// building a body from it.
std::string checkReferences(const RestoreRun& run, json::Document& document) {
  if (!run.targetSources) return {};
  RemappedRefs refs = remapDatasourceRefs(document, run.recordedSources, *run.targetSources,
                                          run.settings.MapDatasources);
  if (!refs.text.empty()) document = std::move(json::Document::Read(std::move(refs.text)).value);
  // Without the rewriting, a reference that only the rewriting resolves
  // names no source of the server either.
  std::vector<UnresolvedRef> missing = refs.unresolved;
  // With the rewriting on, rewrittenRefs have been resolved and are left out of the line.
  if (!run.settings.MapDatasources) {
    missing.insert(missing.end(), refs.rewrittenRefs.begin(), refs.rewrittenRefs.end());
  }
  std::string out;
  // Two missing references come out as "name:Prom type:prometheus uid:a; name:Logs type:loki
  // uid:b". The parts are escaped because they come from the backup and go into a log line.
  for (const UnresolvedRef& ref : missing) {
    out += (out.empty() ? "" : "; ") + ("name:" + text::EscapeControls(ref.name)) +
           " type:" + text::EscapeControls(ref.type) + " uid:" + text::EscapeControls(ref.uid);
  }
  return out;
}

}  // namespace service
