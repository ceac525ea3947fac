#include "service/export/selection.h"

#include <set>

#include "platform/log.h"
#include "service/request.h"

namespace service {
namespace {

void logSearchFailure(const http::Result& result) {
  RespInfo info = getRespInfo(result);
  logging::Printf("get dashbaord info fail, err:%v, status:%s, message:%s",
                  logging::ErrorText(result.error), info.status, info.message);
}
}  // namespace

void logSearchCut(std::size_t hits) {
  logging::Printf(
      "get dashboard list stopped after %v search hits, the most a run takes; later pages are left out",
      std::to_string(hits));
}

bool arrayContains(const std::vector<std::string>& strArray, const std::string& str) {
  for (const std::string& s : strArray) {
    if (s == str) return true;
  }
  return false;
}

std::vector<const DashboardInfo*> filterDashboard(
    const std::optional<conf::Export>& exportConf,
    const std::vector<DashboardInfo>& dashboardInfos) {
  static const std::vector<std::string> kNone;
  const std::vector<std::string>& folders = exportConf ? exportConf->FolderUid : kNone;
  const std::vector<std::string>& dashboards = exportConf ? exportConf->DashboardUid : kNone;
  std::vector<const DashboardInfo*> result;
  for (const DashboardInfo& info : dashboardInfos) {
    if (info.Type != "dash-db") continue;
    bool canAdd = true;
    // A dashboard outside any folder passes the folder test.
    if (!folders.empty() && !info.FolderUid.empty())
      canAdd = arrayContains(folders, info.FolderUid);
    if (canAdd && !dashboards.empty()) canAdd = arrayContains(dashboards, info.Uid);
    if (canAdd) result.push_back(&info);
  }
  return result;
}

std::vector<MissingSelection> missingSelections(const conf::Export& selection,
                                                const std::vector<DashboardInfo>& searchHits) {
  std::set<std::string> folderUids;
  std::set<std::string> dashboardUids;
  for (const DashboardInfo& d : searchHits) {
    (d.Type == "dash-folder" ? folderUids : dashboardUids).insert(d.Uid);
    if (!d.FolderUid.empty()) folderUids.insert(d.FolderUid);
  }
  std::vector<MissingSelection> missing;
  for (const std::string& uid : selection.FolderUid) {
    if (folderUids.count(uid) == 0) missing.push_back({"folder_uid", uid});
  }
  for (const std::string& uid : selection.DashboardUid) {
    if (dashboardUids.count(uid) == 0) missing.push_back({"dashboard_uid", uid});
  }
  return missing;
}

std::optional<std::vector<DashboardInfo>> searchForExport(const Grafana& grafana, RunTally& tally,
                                                          Count& count) {
  api::SearchListing listing = api::listDashboards(grafana);
  if (listing.interrupted) return std::nullopt;
  if (listing.failedPage != 0) {
    if (listing.decodeError.empty()) {
      logSearchFailure(listing.failure);
    } else {
      logging::Printf("json unmarshal error, err:%v", listing.decodeError);
    }
    tally.failedStep(count);
    // What the pages before a failed one listed is exported.
    if (listing.failedPage == 1) return std::nullopt;
  }
  if (listing.cut) {
    // The listing is cut short, as when a page fails: what came is exported.
    logSearchCut(listing.entries);
    tally.failedStep(count);
  }
  return std::move(listing.hits);
}

void countMissingSelections(const conf::Config& config,
                            const std::vector<DashboardInfo>& searchHits, RunTally& tally) {
  if (!config.Export) return;
  const std::vector<MissingSelection> missing = missingSelections(*config.Export, searchHits);
  if (missing.empty()) return;
  Count& selected =
      tally.open("selecting", "found", "selected uids",
                 config.Export->FolderUid.size() + config.Export->DashboardUid.size());
  selected.succeeded = selected.total - missing.size();
  for (std::size_t i = 0; i < missing.size(); ++i) tally.failed(selected);
}
}  // namespace service
