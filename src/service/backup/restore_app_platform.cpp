// The restore of a v2 file: the object created through the App Platform
// API, which alone takes the v2 schema, in the dashboard's folder.
#include <algorithm>
#include <string>

#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/app_platform.h"
#include "service/api/endpoints.h"
#include "service/backup/restore_run.h"
#include "service/request.h"

namespace service {
namespace {

// Asks the server once a run where v2 files go.
const AppPlatformTarget& appPlatformTarget(RestoreRun& run) {
  if (run.appPlatform) return *run.appPlatform;
  AppPlatformTarget& t = run.appPlatform.emplace();
  t.discovery = run.grafana.send(api::apiGroups());
  if (!t.discovery.ok) return t;
  t.served = api::readApiGroups(t.discovery.result.answer->body).dashboard;
  if (api::newestV2(t.served).empty()) return t;
  std::int64_t org = run.orgId;
  if (org == 0) org = api::currentOrgId(run.grafana, t.organisation);
  if (org != 0) t.space = api::namespaceOf(org);
  return t;
}

// The version to create the dashboard in: the one it was read in when the
// server serves it, else the newest v2 version served.
std::string targetVersion(const AppPlatformTarget& t, const ManifestDashboard& d) {
  const std::string recorded = api::versionOf(d.ApiVersion);
  if (api::isV2(recorded) &&
      std::find(t.served.begin(), t.served.end(), recorded) != t.served.end())
    return recorded;
  return api::newestV2(t.served);
}

// The dashboard exists and overwrite is on: replaced in the resourceVersion
// the server has now. A replacement refused as stale (someone saved it in
// between) is tried once more.
api::Outcome replaceExisting(RestoreRun& run, const api::ResourcePath& path, const json::View& file,
                             const std::string& apiVersion, const ManifestDashboard& d) {
  api::Outcome outcome;
  for (int attempt = 0; attempt < 2; ++attempt) {
    outcome = run.grafana.send(api::getResource(path, d.Uid));
    if (!outcome.ok) return outcome;
    const platform::Result<json::Document> read = json::Document::Read(outcome.result.answer->body);
    const std::string current = read.ok() ? api::resourceVersion(json::View(read.value)) : "";
    const std::string body = api::v2DashboardBody(file, apiVersion, d.Uid, d.FolderUid, current);
    outcome = run.grafana.send(api::replaceResource(path, d.Uid), body);
    if (outcome.ok || !succeeded(outcome.result, 409)) return outcome;
  }
  return outcome;
}

}  // namespace

void restoreV2Dashboard(RestoreRun& run, const ManifestDashboard& d) {
  const std::string title = text::EscapeControls(d.Title);
  const std::string file = text::EscapeControls(d.File);
  platform::Result<json::Document> dashboard = readBackedUpDashboard(run, d);
  if (!dashboard.ok()) {
    ++run.counts.dashboardsFailed;
    run.tally.failed(run.dashboards);
    logging::Printf("restore dashboard %s file %s error, err:%s", title, file, dashboard.error);
    return;
  }
  const std::string unresolved = checkReferences(run, dashboard.value);
  if (!unresolved.empty()) {
    logging::Printf(
        "restore dashboard %s references data sources the server does not have, file:%s, refs: %s",
        title, file, unresolved);
  }
  run.tally.sending("dashboard " + title);
  const AppPlatformTarget& target = appPlatformTarget(run);
  const std::string version = targetVersion(target, d);
  if (version.empty() || target.space.empty()) {
    if (run.tally.interrupted()) return;
    // Grafana 11 and older, and 12 without dynamic dashboards, keep no
    // dashboard of this schema. A failed exchange shows what it answered.
    const api::Outcome* asked = !target.discovery.ok ? &target.discovery
                                : version.empty()    ? nullptr
                                                     : &target.organisation;
    const RespInfo info = asked ? getRespInfo(asked->result) : RespInfo{};
    std::string why = asked && asked->result.error ? *asked->result.error : std::string();
    if (why.empty()) {
      why = version.empty() ? "the server serves no version of the v2 dashboard schema"
                            : "the organisation's namespace is not known";
    }
    ++run.counts.dashboardsFailed;
    run.tally.failed(run.dashboards);
    logging::Printf("restore dashboard %s failed, file:%s, err:%v, status:%s, message:%s", title,
                    file, why, info.status, info.message);
    return;
  }

  const api::ResourcePath path{api::kDashboardGroup, version, target.space, "dashboards"};
  const std::string apiVersion = std::string(api::kDashboardGroup) + "/" + version;
  const json::View object(dashboard.value);
  api::Outcome outcome = run.grafana.send(
      api::createResource(path), api::v2DashboardBody(object, apiVersion, d.Uid, d.FolderUid, ""));
  const bool exists = succeeded(outcome.result, 409);
  if (exists && run.settings.Overwrite) outcome = replaceExisting(run, path, object, apiVersion, d);
  if (run.tally.interrupted()) return;
  const http::Result& result = outcome.result;
  const RespInfo info = getRespInfo(result);
  if (!outcome.ok) {
    ++run.counts.dashboardsFailed;
    exists && !run.settings.Overwrite ? run.tally.existing(run.dashboards)
                                      : run.tally.failed(run.dashboards);
    logging::Printf("restore dashboard %s failed, file:%s, err:%v, status:%s, message:%s", title,
                    file, logging::ErrorText(result.error), info.status, info.message);
    return;
  }
  logging::Printf("restore dashboard %s success, file:%s, resp: %s", title, file, info.message);
  countRestored(run, unresolved.empty());
}

}  // namespace service
