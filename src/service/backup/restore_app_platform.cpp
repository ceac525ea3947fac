// The restore of a v2 file: the object created through the App Platform
// API, which alone takes the v2 schema, in the dashboard's folder.
#include <algorithm>
#include <string>

#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/app_platform.h"
#include "service/api/endpoints.h"
#include "service/api/post_outcome.h"
#include "service/backup/restore_run.h"
#include "service/item_window.h"
#include "service/request.h"

namespace service {
namespace {

// Asks the server once a run where v2 files go.
const AppPlatformTarget& appPlatformTarget(RestoreRun& run) {
  // The target is stored before it is filled, so a failed question is remembered too and later v2
  // files do not ask again. An early return leaves served or space empty, which targetFailure()
  // reads as having no place to create the dashboard.
  if (run.appPlatform) return *run.appPlatform;
  AppPlatformTarget& t = run.appPlatform.emplace();
  t.discovery = run.grafana.send(api::apiGroups());
  if (!t.discovery.ok) return t;
  t.served = api::readApiGroups(t.discovery.result.answer->body).dashboard;
  if (api::newestV2(t.served).empty()) return t;
  std::int64_t org = run.orgId;
  // Only a run without an organisation id asks for it; the outcome stays in t.organisation so that
  // targetFailure() can quote it.
  if (org == 0) org = api::currentOrgId(run.grafana, t.organisation);
  if (org != 0) t.space = api::namespaceOf(org);
  return t;
}

// The version to create the dashboard in: the one it was read in when the
// server serves it, else the newest v2 version served.
std::string targetVersion(const AppPlatformTarget& t, const ManifestDashboard& d) {
  // A dashboard recorded in v2alpha1 stays in v2alpha1 while the server lists that version; if the
  // server lists only v2beta1, it is created in v2beta1.
  const std::string recorded = api::versionOf(d.ApiVersion);
  if (api::isV2(recorded) &&
      std::find(t.served.begin(), t.served.end(), recorded) != t.served.end())
    return recorded;
  // Empty when no v2 version is served, which targetFailure() turns into its error line.
  return api::newestV2(t.served);
}

}  // namespace

// Prepares everything that depends on the file alone; version, apiVersion and request are set
// later by targetFailure(). The result points at run and d, so both must outlive it.
V2Save planV2Dashboard(RestoreRun& run, const ManifestDashboard& d) {
  V2Save s;
  s.run = &run;
  s.dashboard = &d;
  s.title = text::EscapeControls(d.Title);
  s.file = text::EscapeControls(d.File);
  s.label = "dashboard " + s.title;
  s.slug = TitleSlug(d.Title);
  platform::Result<json::Document> read = readBackedUpDashboard(run, d);
  if (!read.ok()) {
    s.readError = std::move(read.error);
    return s;
  }
  s.content = std::move(read.value);
  // May replace s.content with a rewritten document, so it has to come before any request body is
  // built from the content.
  s.unresolved = checkReferences(run, s.content);
  return s;
}

void V2Save::reportBefore() const {
  if (!readError.empty()) return;
  if (!unresolved.empty()) {
    logging::Printf(
        "restore dashboard %s references data sources the server does not have, file:%s, refs: %s",
        title, file, unresolved);
  }
}

// Valid only after appPlatformTarget() has filled run->appPlatform and targetFailure() has chosen
// the version.
api::ResourcePath V2Save::path() const {
  return {api::kDashboardGroup, version, run->appPlatform->space, "dashboards"};
}

// Returns an empty string once version, apiVersion and the first request are set, otherwise the
// finished log line for report(). Needs run->appPlatform to be present.
std::string V2Save::targetFailure() {
  const AppPlatformTarget& target = *run->appPlatform;
  version = targetVersion(target, *dashboard);
  if (!version.empty() && !target.space.empty()) {
    apiVersion = std::string(api::kDashboardGroup) + "/" + version;
    request = {api::createResource(path()),
               api::v2DashboardBody(json::View(content), apiVersion, dashboard->Uid,
                                    dashboard->FolderUid, "")};
    return {};
  }
  // Grafana 11 and older, and 12 without dynamic dashboards, keep no
  // dashboard of this schema. A failed exchange shows what it answered.
  const api::Outcome* asked = !target.discovery.ok ? &target.discovery
                              : version.empty()    ? nullptr
                                                   : &target.organisation;
  // asked is null when discovery worked but listed no v2 version: no exchange failed, so status
  // and message stay empty and the reason is the fixed text below.
  const RespInfo info = asked ? getRespInfo(asked->result) : RespInfo{};
  std::string why = asked && asked->result.error ? *asked->result.error : std::string();
  if (why.empty()) {
    why = version.empty() ? "the server serves no version of the v2 dashboard schema"
                          : "the organisation's namespace is not known";
  }
  return logging::Sprintf("restore dashboard %s failed, file:%s, err:%v, status:%s, message:%s",
                          title, file, why, info.status, info.message);
}

// The dashboard exists and overwrite is on: replaced in the resourceVersion
// the server has now. A replacement refused as stale (someone saved it in
// between) is tried once more.
bool V2Save::answered(api::Outcome answer) {
  // The method of the request just answered is the state: POST, then GET, then PUT. True means
  // request holds the next one to send, false that outcome holds the final answer.
  const bool put = request.endpoint.method == std::string_view("PUT");
  const bool got = request.endpoint.method == std::string_view("GET");
  if (!put && !got) {
    exists = succeeded(answer.result, 409);
    if (exists && run->settings.Overwrite) {
      request = {api::getResource(path(), dashboard->Uid), {}};
      return true;
    }
  } else if (got && answer.ok) {
    const platform::Result<json::Document> read = json::Document::Read(answer.result.answer->body);
    const std::string current = read.ok() ? api::resourceVersion(json::View(read.value)) : "";
    request = {api::replaceResource(path(), dashboard->Uid),
               api::v2DashboardBody(json::View(content), apiVersion, dashboard->Uid,
                                    dashboard->FolderUid, current)};
    // Counting from 0, the first 409 to a PUT makes replaced 1 and fetches a fresh
    // resourceVersion; the second makes it 2 and ends as a failure. Other errors are not counted.
    return true;
  } else if (put && !answer.ok && succeeded(answer.result, 409) && ++replaced < 2) {
    request = {api::getResource(path(), dashboard->Uid), {}};
    return true;
  }
  outcome = std::move(answer);
  return false;
}

// readError and noTarget come first because in those cases nothing was sent and outcome holds no
// answer.
void V2Save::report() {
  if (!readError.empty()) {
    ++run->counts.dashboardsFailed;
    run->tally.failed(run->dashboards);
    logging::Printf("restore dashboard %s file %s error, err:%s", title, file, readError);
    return;
  }
  if (!noTarget.empty()) {
    ++run->counts.dashboardsFailed;
    run->tally.failed(run->dashboards);
    logging::Printf("%s", noTarget);
    return;
  }
  const http::Result& result = outcome.result;
  const RespInfo info = getRespInfo(result);
  if (!outcome.ok) {
    ++run->counts.dashboardsFailed;
    // With overwrite on, exists is also true after the 409 to the POST, so a later failed GET or
    // PUT must still be tallied as failed.
    exists && !run->settings.Overwrite ? run->tally.existing(run->dashboards)
                                       : run->tally.failed(run->dashboards);
    logging::Printf("restore dashboard %s failed, file:%s, err:%v, status:%s, message:%s", title,
                    file, logging::ErrorText(result.error), info.status, info.message);
    return;
  }
  logging::Printf("restore dashboard %s success, file:%s, resp: %s", title, file, info.message);
  countRestored(*run, unresolved.empty());
}

// True as soon as the question was asked, even if it failed.
bool knowsAppPlatformTarget(const RestoreRun& run) { return run.appPlatform.has_value(); }

void restoreV2Dashboard(RestoreRun& run, const ManifestDashboard& d) {
  V2Save s = planV2Dashboard(run, d);
  if (!s.readError.empty()) {
    s.report();
    return;
  }
  s.reportBefore();
  // Announced before the target is asked for, since that may itself send requests.
  run.tally.sending(s.label);
  appPlatformTarget(run);
  s.noTarget = s.targetFailure();
  if (!s.noTarget.empty()) {
    // An interrupted question looks like a missing target, so it must leave without a line or a
    // count.
    if (run.tally.interrupted()) return;
    s.report();
    return;
  }
  sendAlone(run.grafana, run.tally, s);
}

}  // namespace service
