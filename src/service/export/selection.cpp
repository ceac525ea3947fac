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

bool arrayContains(const std::vector<std::string>& strArray, std::string_view str) {
  for (const std::string& s : strArray) {
    if (s == str) return true;
  }
  return false;
}

namespace {

// The export's test of one hit: of type "dash-db", in a listed folder (or
// no folder list, or no folder) and listed itself (or no dashboard list).
bool exportTakes(const std::optional<conf::Export>& exportConf, std::string_view type,
                 std::string_view folderUid, std::string_view uid) {
  if (type != "dash-db") return false;
  if (!exportConf) return true;
  // A dashboard outside any folder passes the folder test.
  if (!exportConf->FolderUid.empty() && !folderUid.empty() &&
      !arrayContains(exportConf->FolderUid, folderUid)) {
    return false;
  }
  return exportConf->DashboardUid.empty() || arrayContains(exportConf->DashboardUid, uid);
}

// The uids of `selection` that no hit names, in the selection's order. A
// folder is named by a folder hit or as the folder of any hit; a dashboard
// by any other hit. `eachHit(see)` calls see(type, uid, folderUid) for
// every hit. Only the selection's uids are held, never those of every hit.
template <typename EachHit>
std::vector<MissingSelection> missingOf(const conf::Export& selection, const EachHit& eachHit) {
  std::set<std::string_view> folderUids;
  std::set<std::string_view> dashboardUids;
  if (selection.FolderUid.empty() && selection.DashboardUid.empty()) return {};
  eachHit([&](std::string_view type, std::string_view uid, std::string_view folderUid) {
    if (type == "dash-folder") {
      if (arrayContains(selection.FolderUid, uid)) folderUids.insert(uid);
    } else if (arrayContains(selection.DashboardUid, uid)) {
      dashboardUids.insert(uid);
    }
    if (!folderUid.empty() && arrayContains(selection.FolderUid, folderUid))
      folderUids.insert(folderUid);
  });
  std::vector<MissingSelection> missing;
  for (const std::string& uid : selection.FolderUid) {
    if (folderUids.count(uid) == 0) missing.push_back({"folder_uid", uid});
  }
  for (const std::string& uid : selection.DashboardUid) {
    if (dashboardUids.count(uid) == 0) missing.push_back({"dashboard_uid", uid});
  }
  return missing;
}

}  // namespace

std::vector<const DashboardInfo*> filterDashboard(
    const std::optional<conf::Export>& exportConf,
    const std::vector<DashboardInfo>& dashboardInfos) {
  std::vector<const DashboardInfo*> result;
  for (const DashboardInfo& info : dashboardInfos) {
    if (exportTakes(exportConf, info.Type, info.FolderUid, info.Uid)) result.push_back(&info);
  }
  return result;
}

std::vector<std::uint32_t> filterDashboard(const std::optional<conf::Export>& exportConf,
                                           const SearchHits& hits) {
  std::vector<std::uint32_t> result;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const SearchHits::Hit hit = hits[i];
    if (exportTakes(exportConf, hit.type, hit.folderUid, hit.uid))
      result.push_back(static_cast<std::uint32_t>(i));
  }
  return result;
}

std::vector<MissingSelection> missingSelections(const conf::Export& selection,
                                                const std::vector<DashboardInfo>& searchHits) {
  return missingOf(selection, [&](const auto& see) {
    for (const DashboardInfo& d : searchHits) see(d.Type, d.Uid, d.FolderUid);
  });
}

std::vector<MissingSelection> missingSelections(const conf::Export& selection,
                                                const SearchHits& searchHits) {
  return missingOf(selection, [&](const auto& see) {
    for (std::size_t i = 0; i < searchHits.size(); ++i) {
      const SearchHits::Hit hit = searchHits[i];
      see(hit.type, hit.uid, hit.folderUid);
    }
  });
}

std::optional<SearchHits> searchForExport(const Grafana& grafana, RunTally& tally, Count& count) {
  api::CompactSearchListing listing = api::listSearchHits(grafana);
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

namespace {

void countMissing(const conf::Config& config, const std::vector<MissingSelection>& missing,
                  RunTally& tally) {
  if (missing.empty()) return;
  Count& selected =
      tally.open("selecting", "found", "selected uids",
                 config.Export->FolderUid.size() + config.Export->DashboardUid.size());
  selected.succeeded = selected.total - missing.size();
  for (std::size_t i = 0; i < missing.size(); ++i) tally.failed(selected);
}

}  // namespace

void countMissingSelections(const conf::Config& config, const SearchHits& searchHits,
                            RunTally& tally) {
  if (config.Export) countMissing(config, missingSelections(*config.Export, searchHits), tally);
}

}  // namespace service
