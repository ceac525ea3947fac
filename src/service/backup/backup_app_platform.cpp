// The backup through the App Platform API: folders and dashboards listed a
// page at a time, each page's dashboards written before the next page is
// asked for, so that the run holds one page of objects at most (and one
// dashboard read again in the v2 schema beside it).
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/json_document.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/app_platform.h"
#include "service/api/endpoints.h"
#include "service/backup/backup.h"
#include "service/backup/backup_run.h"
#include "service/export/selection.h"
#include "service/request.h"

namespace service {
namespace {

struct AppPlatformRun {
  const conf::Config& config;
  BackupRun& run;
  std::string space;           // the organisation's namespace
  std::string classicVersion;  // of the dashboard and folder lists
  std::string folderVersion;
  std::string v2Version;  // the newest v2 version served; empty when none is
  BackupFolders folders;
  std::set<std::string> holding;  // the folders of the dashboards backed up
  std::set<std::string> seen;     // the dashboards met, by uid
  std::vector<DashboardInfo> listed;

  api::ResourcePath dashboards(std::string_view version) const {
    return {api::kDashboardGroup, version, space, "dashboards"};
  }
};

// The line of a failed list, in the words of the search's: the listing of
// the server's dashboards failed either way.
void logListFailure(const http::Result& result) {
  const RespInfo info = getRespInfo(result);
  logging::Printf("get dashbaord info fail, err:%v, status:%s, message:%s",
                  logging::ErrorText(result.error), info.status, info.message);
}

bool listFailed(AppPlatformRun& a, const api::PagedList& list) {
  if (!list.failed) return false;
  if (list.decodeError.empty()) {
    logListFailure(list.failure);
  } else {
    logging::Printf("json unmarshal error, err:%v", list.decodeError);
  }
  ++a.run.failures;
  a.run.tally.failedStep(a.run.count);
  return true;
}

// The organisation's namespace: of grafana_org_id when set, else of the
// organisation the credentials act in. Empty after the failure's line.
std::string organisationNamespace(const conf::Config& config, const Grafana& grafana) {
  if (config.GrafanaOrgId != 0) return api::namespaceOf(config.GrafanaOrgId);
  api::Outcome outcome;
  const std::int64_t id = api::currentOrgId(grafana, outcome);
  if (id != 0) return api::namespaceOf(id);
  const RespInfo info = getRespInfo(outcome.result);
  logging::Printf("get current org fail, err:%v, status:%s, message:%s",
                  logging::ErrorText(outcome.result.error), info.status, info.message);
  return {};
}

// The dashboard `uid` read in `version`, into `document`; false after its
// failure line.
bool readAgain(AppPlatformRun& a, const std::string& uid, const std::string& title,
               const std::string& version, json::Document& document) {
  api::Outcome outcome = a.run.grafana.send(api::getResource(a.dashboards(version), uid));
  http::Result& result = outcome.result;
  if (!outcome.ok) {
    const RespInfo resp = getRespInfo(result);
    logging::Printf("get dashboard %s fail, err:%v, status:%s, message:%s",
                    text::EscapeControls(title), logging::ErrorText(result.error), resp.status,
                    resp.message);
    return false;
  }
  platform::Result<json::Document> read = json::Document::Read(std::move(result.answer->body));
  if (!read.ok() || !json::View(read.value).isObject()) {
    logging::Printf("unmarshal dashboard %s fail, err:%v", text::EscapeControls(title),
                    read.ok() ? std::string("the answer holds no dashboard object") : read.error);
    return false;
  }
  document = std::move(read.value);
  return true;
}

// Writes the dashboard of a listed object: as it is when it keeps the
// classic schema, else read again in the v2 schema (and, when even that
// fails to convert, in the version it is stored in).
void backUpObject(AppPlatformRun& a, const json::View& listed, const DashboardInfo& info) {
  json::View object = listed;
  json::Document again;
  if (api::storedAsV2(listed)) {
    const std::string stored = api::conversionOf(listed).storedVersion;
    const std::string version = !a.v2Version.empty() ? a.v2Version : stored;
    if (!version.empty() && version != a.classicVersion) {
      if (!readAgain(a, info.Uid, info.Title, version, again)) {
        ++a.run.failures;
        a.run.tally.failed(a.run.count);
        return;
      }
      object = json::View(again);
      const api::Conversion c = api::conversionOf(object);
      if (c.failed && !c.storedVersion.empty() && c.storedVersion != version) {
        if (!readAgain(a, info.Uid, info.Title, c.storedVersion, again)) {
          ++a.run.failures;
          a.run.tally.failed(a.run.count);
          return;
        }
        object = json::View(again);
      }
    }
  }
  // A spec that the server could not give in its own stored version is no
  // dashboard: the backup would keep something that restores as nothing.
  if (const api::Conversion c = api::conversionOf(object); c.failed) {
    logging::Printf("unmarshal dashboard %s fail, err:%v", text::EscapeControls(info.Title),
                    "the server could not convert it: " + c.error);
    ++a.run.failures;
    a.run.tally.failed(a.run.count);
    return;
  }
  const std::string apiVersion = json::MemberText(object, "apiVersion");
  const bool v2 = api::isV2(api::versionOf(apiVersion));
  std::string content = v2 ? api::v2DashboardFile(object) : api::classicDashboardFile(object);
  const std::string title = api::specTitle(object);
  ManifestDashboard entry{info.Uid,
                          title.empty() ? info.Title : title,
                          info.FolderUid,
                          api::dashboardVersion(object),
                          {},
                          v2 ? "v2" : "v1",
                          apiVersion};
  again = {};
  stageDashboard(a.run, a.folders, std::move(entry), std::move(content));
}

bool takeFolder(AppPlatformRun& a, const json::View& object) {
  const std::string uid = api::objectName(object);
  if (uid.empty()) return true;
  const std::string parent = api::folderOf(object);
  a.folders[uid] = {api::specTitle(object), parent, true};
  a.listed.push_back({0, uid, api::specTitle(object), 0, parent, "dash-folder"});
  return !a.run.tally.stopped();
}

bool takeDashboard(AppPlatformRun& a, const json::View& object) {
  if (a.run.tally.stopped()) return false;
  DashboardInfo info{0, api::objectName(object), api::specTitle(object),
                     0, api::folderOf(object),   "dash-db"};
  // A dashboard met on an earlier page (one added meanwhile moved it) is
  // one file.
  if (info.Uid.empty() || !a.seen.insert(info.Uid).second) return true;
  a.listed.push_back(info);
  if (filterDashboard(a.config.Export, {info}).empty()) return true;
  ++a.run.count.total;
  a.holding.insert(info.FolderUid);
  backUpObject(a, object, info);
  return true;
}

}  // namespace

AppPlatformBackup backupThroughAppPlatform(const conf::Config& config, const Grafana& grafana,
                                           RunTally& tally, Count& count) {
  const api::Discovery discovery = api::discover(grafana);
  if (tally.interrupted()) return {true, std::nullopt};
  const http::Result& asked = discovery.outcome.result;
  // Refused credentials stop the run here as they would stop the search.
  if (asked.answer && asked.answer->code == 401) {
    logListFailure(asked);
    tally.failedStep(count);
    return {true, std::nullopt};
  }
  if (!discovery.readable()) return {};

  const std::string space = organisationNamespace(config, grafana);
  if (space.empty()) {
    tally.failedStep(count);
    return {true, std::nullopt};
  }
  BackupRun run = openBackup(config, grafana, tally, count);
  AppPlatformRun a{config,
                   run,
                   space,
                   api::stableVersion(discovery.served.dashboard),
                   api::stableVersion(discovery.served.folder),
                   api::newestV2(discovery.served.dashboard),
                   {},
                   {},
                   {},
                   {}};

  bool listedWhole = false;
  const api::PagedList folders =
      api::listAll(grafana, {api::kFolderGroup, a.folderVersion, a.space, "folders"},
                   [&](const json::View& object) { return takeFolder(a, object); });
  if (!listFailed(a, folders) && !folders.interrupted && !folders.stopped) {
    markSharedNames(a.folders);
    const api::PagedList dashboards =
        api::listAll(grafana, a.dashboards(a.classicVersion),
                     [&](const json::View& object) { return takeDashboard(a, object); });
    listedWhole = !listFailed(a, dashboards) && !dashboards.interrupted;
  }
  if (!tally.stopped()) backUpFolders(run, a.folders, *config.Export, a.holding);
  if (!tally.stopped()) backUpLibraryPanels(run, a.folders);
  closeBackup(run);
  if (!listedWhole) return {true, std::nullopt};
  return {true, std::move(a.listed)};
}

}  // namespace service
