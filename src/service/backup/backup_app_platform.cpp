// The backup through the App Platform API: folders and dashboards listed a
// page at a time, each page's dashboards written before the one after it is
// taken, so that the run holds about one page of objects. A dashboard
// stored in the v2 schema is taken from the same list at the newest v2
// version, walked beside the first a page at a time (both lists are in the
// order of the names), and read again on its own only when that list could
// not give it.
#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/http_client.h"
#include "platform/interrupt.h"
#include "platform/json_document.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/app_platform.h"
#include "service/api/endpoints.h"
#include "service/api/read_in_order.h"
#include "service/backup/backup.h"
#include "service/backup/backup_run.h"
#include "service/export/selection.h"
#include "service/request.h"

namespace service {
namespace {

// The dashboards listed at the v2 version, read only as far as a v2
// dashboard of the classic list needs: the pages a classic page's
// dashboards are taken from stay until those are written.
struct V2List {
  bool usable = false;              // a v2 version apart from the classic one, and no page failed
  bool ended = false;               // the last page is read
  std::string token;                // of the page after the last one read
  std::deque<api::ListPage> pages;  // a deque: a page's views stay valid as others come
  std::optional<json::View::Items::iterator> at;  // the next object of the last page
};

struct AppPlatformRun {
  const conf::Config& config;
  BackupRun& run;
  std::string space;           // the organisation's namespace
  std::string classicVersion;  // of the dashboard and folder lists
  std::string folderVersion;
  std::string v2Version;  // the newest v2 version served; empty when none is
  BackupFolders folders;
  std::set<std::string> holding;  // the folders of the dashboards backed up
  // The folders and dashboards met, the first of each dashboard's uid, for
  // the check of the selection.
  SearchHits listed;
  V2List v2;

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

// The dashboard of a read's `outcome`, into `document`; false after its
// failure line.
bool takeAnswer(const std::string& title, api::Outcome outcome, json::Document& document) {
  http::Result& result = outcome.result;
  if (!outcome.ok) {
    const RespInfo resp = getRespInfo(result);
    logging::Printf("get dashboard %s fail, err:%v, status:%s, message:%s",
                    text::EscapeControls(title), logging::ErrorText(result.error), resp.status,
                    resp.message);
    return false;
  }
  platform::Result<json::Document> read = json::Document::Read(std::move(result.answer->body));
  result = {};
  if (!read.ok() || !json::View(read.value).isObject()) {
    logging::Printf("unmarshal dashboard %s fail, err:%v", text::EscapeControls(title),
                    read.ok() ? std::string("the answer holds no dashboard object") : read.error);
    return false;
  }
  document = std::move(read.value);
  return true;
}

void failDashboard(AppPlatformRun& a) {
  ++a.run.failures;
  a.run.tally.failed(a.run.count);
}

// The object of the v2 list named `name`, reading its pages as far as the
// name's place; nullopt when the list does not hold it, cannot give it or
// was interrupted.
std::optional<json::View> fromV2List(AppPlatformRun& a, const std::string& name) {
  V2List& list = a.v2;
  while (list.usable) {
    if (list.at && !(*list.at == list.pages.back().items().end())) {
      const json::View object = **list.at;
      const std::string listed = api::objectName(object);
      if (listed > name) return std::nullopt;
      ++*list.at;
      if (listed == name) return object;
      continue;
    }
    if (list.ended) return std::nullopt;
    const api::Endpoint endpoint =
        api::listResources(a.dashboards(a.v2Version), api::kListPageSize, list.token);
    api::Outcome outcome = a.run.grafana.send(endpoint);
    api::PagedList failure;
    std::optional<api::ListPage> page =
        interrupt::Received() != 0
            ? std::nullopt
            : api::readListPage(std::move(outcome), endpoint, list.token, failure);
    // The dashboards are read one by one instead, as they would be without
    // this list: a failure of theirs has its line there.
    if (!page) {
      list.usable = false;
      return std::nullopt;
    }
    list.token = page->next;
    list.ended = list.token.empty();
    list.pages.push_back(std::move(*page));
    list.at = list.pages.back().items().begin();
  }
  return std::nullopt;
}

// Stages the file of the dashboard `object` (as listed or read again), or
// writes why it cannot.
void stageObject(AppPlatformRun& a, const DashboardInfo& info, const json::View& object) {
  // A spec that the server could not give in its own stored version is no
  // dashboard: the backup would keep something that restores as nothing.
  if (const api::Conversion c = api::conversionOf(object); c.failed) {
    logging::Printf("unmarshal dashboard %s fail, err:%v", text::EscapeControls(info.Title),
                    "the server could not convert it: " + c.error);
    failDashboard(a);
    return;
  }
  const std::string apiVersion = json::MemberText(object, "apiVersion");
  const bool v2 = api::isV2(api::versionOf(apiVersion));
  std::string content = v2 ? api::v2DashboardFile(object) : api::classicDashboardFile(object);
  const std::string title = api::specTitle(object);
  const ManifestDashboardItem entry{info.Uid,
                                    title.empty() ? info.Title : title,
                                    info.FolderUid,
                                    api::dashboardVersion(object),
                                    {},
                                    v2 ? "v2" : "v1",
                                    apiVersion};
  stageDashboard(a.run, a.folders, {entry, false}, std::move(content));
}

// A dashboard of a page to back up, and where its file comes from.
struct PageDashboard {
  DashboardInfo info;
  json::View object;      // as listed, or as the v2 list gives it
  std::string readAgain;  // else the version to read it again in: the v2 list could not give it
};

// What a page of the classic list backs up, in its order: each dashboard
// as listed when it keeps the classic schema, else as the v2 list gives it,
// else to be read again in the v2 schema.
std::vector<PageDashboard> planPage(AppPlatformRun& a, const api::ListPage& page) {
  std::vector<PageDashboard> plan;
  std::vector<DashboardInfo> met;  // the page's dashboards, for `listed`
  const auto metBefore = [&](const std::string& uid) {
    return a.listed.holds(uid, "dash-db") ||
           std::any_of(met.begin(), met.end(),
                       [&](const DashboardInfo& d) { return d.Uid == uid; });
  };
  for (const json::View& object : page.items()) {
    DashboardInfo info{0, api::objectName(object), api::specTitle(object),
                       0, api::folderOf(object),   "dash-db"};
    // A dashboard met on an earlier page (one added meanwhile moved it) is
    // one file.
    if (info.Uid.empty() || metBefore(info.Uid)) continue;
    met.push_back(info);
    if (filterDashboard(a.config.Export, {info}).empty()) continue;
    PageDashboard d{std::move(info), object, {}};
    if (api::storedAsV2(object)) {
      const std::string stored = api::conversionOf(object).storedVersion;
      const std::string version = !a.v2Version.empty() ? a.v2Version : stored;
      if (!version.empty() && version != a.classicVersion) {
        const std::optional<json::View> v2 =
            version == a.v2Version ? fromV2List(a, d.info.Uid) : std::nullopt;
        // One whose conversion failed in the list is read on its own,
        // which may still give it.
        if (v2 && !api::conversionOf(*v2).failed) {
          d.object = *v2;
        } else {
          d.readAgain = version;
        }
      }
    }
    plan.push_back(std::move(d));
  }
  a.listed.add(met);
  return plan;
}

// Backs up a dashboard read again from the answer to its read in the v2
// schema (and, when even that fails to convert, read in the version it is
// stored in).
void backUpReadAgain(AppPlatformRun& a, const PageDashboard& d, api::Outcome outcome) {
  ++a.run.count.total;
  a.holding.insert(d.info.FolderUid);
  json::Document again;
  if (!takeAnswer(d.info.Title, std::move(outcome), again)) {
    failDashboard(a);
    return;
  }
  const api::Conversion c = api::conversionOf(json::View(again));
  if (c.failed && !c.storedVersion.empty() && c.storedVersion != d.readAgain) {
    const api::Endpoint stored = api::getResource(a.dashboards(c.storedVersion), d.info.Uid);
    if (!takeAnswer(d.info.Title, a.run.grafana.send(stored), again)) {
      failDashboard(a);
      return;
    }
  }
  stageObject(a, d.info, json::View(again));
}

// Backs up the dashboards of a page in its order, those read again through
// readInOrder (several under way when the run's width allows; `ahead`, the
// next page asked for, takes one of its places). `ahead` is kept moving
// between the files. False when the run stopped.
bool backUpPage(AppPlatformRun& a, const api::ListPage& page, http::Window* ahead) {
  const std::vector<PageDashboard> plan = planPage(a, page);
  std::vector<api::Endpoint> reads;
  std::vector<std::size_t> readOf;  // the plan's index of each read
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].readAgain.empty()) continue;
    reads.push_back(api::getResource(a.dashboards(plan[i].readAgain), plan[i].info.Uid));
    readOf.push_back(i);
  }
  std::size_t next = 0;  // the plan's first dashboard not backed up yet
  // Backs up those that need no read, up to `end`; false when the run stopped.
  const auto listedUpTo = [&](std::size_t end) {
    for (; next < end; ++next) {
      if (a.run.tally.stopped()) return false;
      ++a.run.count.total;
      a.holding.insert(plan[next].info.FolderUid);
      stageObject(a, plan[next].info, plan[next].object);
      if (ahead != nullptr) ahead->advance();
    }
    return !a.run.tally.stopped();
  };
  bool going = reads.empty() || listedUpTo(readOf.front());
  if (going && !reads.empty()) {
    const std::size_t width = ahead != nullptr ? a.run.width - 1 : a.run.width;
    readInOrder(a.run.grafana, width, reads, [&](std::size_t r, api::Outcome outcome) {
      backUpReadAgain(a, plan[readOf[r]], std::move(outcome));
      next = readOf[r] + 1;
      if (ahead != nullptr) ahead->advance();
      // Then those up to the next read, before it is taken (or sent).
      return going = listedUpTo(r + 1 < readOf.size() ? readOf[r + 1] : next);
    });
  }
  if (a.run.tally.interrupted()) return false;
  going = going && listedUpTo(plan.size());
  // The v2 pages this page's dashboards came from are done with; the last
  // one holds the names after them.
  while (a.v2.pages.size() > 1) a.v2.pages.pop_front();
  return going;
}

// Lists the dashboards at the classic version page by page, backing up each
// page's dashboards before the next page is taken. With a width above one
// the next page is asked for before this one's files are written, so that
// the server builds it meanwhile.
api::PagedList backUpDashboards(AppPlatformRun& a) {
  const Grafana& grafana = a.run.grafana;
  const api::ResourcePath path = a.dashboards(a.classicVersion);
  std::optional<http::Window> ahead;
  if (a.run.width > 1) ahead.emplace(grafana.client(), 1);
  api::PagedList list;
  std::string token;
  api::Endpoint endpoint = api::listResources(path, api::kListPageSize, token);
  api::Outcome outcome = grafana.send(endpoint);
  for (;;) {
    if (interrupt::Received() != 0) {
      list.interrupted = true;
      return list;
    }
    std::optional<api::ListPage> page =
        api::readListPage(std::move(outcome), endpoint, token, list);
    if (!page) return list;
    token = page->next;
    const api::Endpoint after = api::listResources(path, api::kListPageSize, token);
    if (ahead && !token.empty()) ahead->start(grafana.request(after));
    if (!backUpPage(a, *page, ahead ? &*ahead : nullptr)) {
      list.stopped = true;
      return list;
    }
    page.reset();
    if (token.empty()) return list;
    endpoint = after;
    outcome = ahead ? grafana.received(endpoint, ahead->next()) : grafana.send(endpoint);
  }
}

bool takeFolder(AppPlatformRun& a, std::vector<DashboardInfo>& listed, const json::View& object) {
  const std::string uid = api::objectName(object);
  if (uid.empty()) return true;
  const std::string parent = api::folderOf(object);
  a.folders[uid] = {api::specTitle(object), parent, true};
  listed.push_back({0, uid, api::specTitle(object), 0, parent, "dash-folder"});
  return !a.run.tally.stopped();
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

  a.v2.usable = !a.v2Version.empty() && a.v2Version != a.classicVersion;
  bool listedWhole = false;
  std::vector<DashboardInfo> listedFolders;
  const api::PagedList folders =
      api::listAll(grafana, {api::kFolderGroup, a.folderVersion, a.space, "folders"},
                   [&](const json::View& object) { return takeFolder(a, listedFolders, object); });
  if (!listFailed(a, folders) && !folders.interrupted && !folders.stopped) {
    markSharedNames(a.folders);
    const api::PagedList dashboards = backUpDashboards(a);
    listedWhole = !listFailed(a, dashboards) && !dashboards.interrupted;
  }
  // The folders go in after the dashboards, whose pages come in the order
  // of their uids and so follow each other without a merge.
  a.listed.add(listedFolders);
  if (!tally.stopped()) backUpFolders(run, a.folders, *config.Export, a.holding);
  if (!tally.stopped()) backUpLibraryPanels(run, a.folders);
  closeBackup(run);
  if (!listedWhole) return {true, std::nullopt};
  return {true, std::move(a.listed)};
}

}  // namespace service
