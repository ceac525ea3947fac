// The restore module: a tree backup back onto the server, as it was. Each
// folder, dashboard and permission list gets one line; a failing item never
// stops the others.
#include "service/backup/restore.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/json_document.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/bodies.h"
#include "service/api/endpoints.h"
#include "service/api/post_outcome.h"
#include "service/backup/manifest.h"
#include "service/backup/manifest_stream.h"
#include "service/backup/organizations.h"
#include "service/backup/restore_run.h"
#include "service/content/dashboard_body.h"
#include "service/item_window.h"
#include "service/modules.h"
#include "service/request.h"

namespace service {
namespace {

// What the server holds under a folder's uid after its creation failed.
enum class Existing { None, Own, Other };

// What the answer to the GET of the folder's uid says the server holds
// there: a failed creation says nothing for sure. Servers before Grafana 11
// answer 409 for a title taken by another folder, and older ones 400 for a
// taken uid. The folder is the backup's own when its title and parent are
// those the manifest records.
Existing folderExists(const api::Outcome& outcome, const ManifestFolder& folder) {
  if (!outcome.ok) return Existing::None;
  const platform::Result<json::Document> read = json::Document::Read(outcome.result.answer->body);
  const json::View answer(read.value);
  if (!read.ok() || !answer.isObject()) return Existing::Other;
  auto text = [&](std::string_view name) { return json::MemberText(answer, name); };
  const bool own = text("uid") == folder.Uid && text("title") == folder.Title &&
                   text("parentUid") == folder.ParentUid;
  return own ? Existing::Own : Existing::Other;
}

// A folder on its way, also an item of an ItemWindow (service/item_window.h):
// POST; when that fails, GET of its uid for what the server holds there.
struct FolderItem {
  RestoreRun* run = nullptr;
  const ManifestFolder* folder = nullptr;
  std::string title;  // escaped, for lines
  std::string label;  // "folder <title>"
  std::string slug;   // of its title: older servers take two of one slug under one parent as one
  ItemRequest create;
  ItemRequest lookUp;
  bool askedExisting = false;  // the POST failed and the GET is on its way
  api::Outcome outcome;        // of the POST
  Existing existing = Existing::None;

  const ItemRequest& toSend() const { return askedExisting ? lookUp : create; }
  // One uid, a folder and its parent, or titles of one slug under one parent.
  bool meets(const FolderItem& other) const {
    const ManifestFolder& a = *folder;
    const ManifestFolder& b = *other.folder;
    return a.Uid == b.Uid || a.ParentUid == b.Uid || b.ParentUid == a.Uid ||
           (a.ParentUid == b.ParentUid && slug == other.slug);
  }
  bool answered(api::Outcome answer) {
    if (askedExisting) {
      existing = folderExists(answer, *folder);
      return false;
    }
    outcome = std::move(answer);
    askedExisting = !outcome.ok;
    return askedExisting;
  }
  void reportBefore() const {}
  void report();
};

FolderItem planFolder(RestoreRun& run, const ManifestFolder& folder) {
  FolderItem item{&run, &folder, text::EscapeControls(folder.Title)};
  item.label = "folder " + item.title;
  item.slug = TitleSlug(folder.Title);
  item.create = {api::createFolder(),
                 api::folderWithUidBody(folder.Uid, folder.Title, folder.ParentUid)};
  item.lookUp = {api::getFolder(folder.Uid), {}};
  return item;
}

void FolderItem::report() {
  const http::Result& result = outcome.result;
  const RespInfo info = getRespInfo(result);
  if (outcome.ok) {
    ++run->counts.foldersCreated;
    run->tally.succeeded(run->folders);
    logging::Printf("restore folder %s success, resp: %s", title, info.message);
  } else if (existing != Existing::None) {
    ++run->counts.foldersExisting;
    run->tally.existing(run->folders);
    if (existing == Existing::Other) run->othersExisting.insert(folder->Uid);
    logging::Printf("restore folder %s exists, used as it is, status:%s, message:%s", title,
                    info.status, info.message);
  } else {
    ++run->counts.foldersFailed;
    run->tally.failed(run->folders);
    logging::Printf("restore folder %s failed, params: %s, err:%v, status:%s, message:%s", title,
                    text::EscapeControls(create.body), logging::ErrorText(result.error),
                    info.status, info.message);
  }
}

// The folders, parents first. With `width` above 1, that many requests at
// once: a folder waits for its parent and for one of its slug under the
// same parent, and the lines come in the order of one at a time. False
// when the run stopped.
bool restoreFolders(RestoreRun& run, const std::vector<const ManifestFolder*>& folders,
                    std::size_t width) {
  if (width <= 1) {
    for (const ManifestFolder* folder : folders) {
      if (run.tally.stopped()) return false;
      // As one at a time always did: its line even when an interrupt came
      // meanwhile.
      FolderItem item = planFolder(run, *folder);
      run.tally.sending(item.label);
      while (item.answered(run.grafana.send(item.toSend().endpoint, item.toSend().body))) {
      }
      item.report();
    }
    return true;
  }
  ItemWindow<FolderItem> window(run.grafana, run.tally, width);
  for (const ManifestFolder* folder : folders) {
    if (run.tally.stopped()) return false;
    if (!window.add(planFolder(run, *folder))) return false;
  }
  return window.drain();
}

// A manifest path must stay inside the backup folder.
bool insideBackup(const std::string& file) {
  if (file.empty() || file.front() == '/' || file.find('\0') != std::string::npos) return false;
  for (std::size_t start = 0; start <= file.size();) {
    const std::size_t end = std::min(file.find('/', start), file.size());
    const std::string_view part(file.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

void countRestored(RestoreRun& run, bool resolved) {
  ++(resolved ? run.counts.dashboardsRestored : run.counts.dashboardsFailed);
  resolved ? run.tally.succeeded(run.dashboards) : run.tally.failed(run.dashboards);
}

platform::Result<json::Document> readBackedUpFile(const RestoreRun& run, const std::string& file) {
  if (!insideBackup(file)) return {{}, "the path is not inside the backup folder"};
  // Read below the backup folder without following a link: a backup from
  // git may hold one that points at any file the run may read.
  platform::Result<std::string> content = fs::ReadFileBelow(run.dir, file, run.sizeLimitMb);
  if (!content.ok()) return {{}, content.error};
  return json::Document::Read(std::move(content.value));
}

platform::Result<json::Document> readBackedUpDashboard(const RestoreRun& run,
                                                       const ManifestDashboard& d) {
  platform::Result<json::Document> read = readBackedUpFile(run, d.File);
  if (read.ok() && read.value.kind(read.value.root()) != json::Kind::Object) {
    return {{}, "the file holds no dashboard object"};
  }
  return read;
}

namespace {

// A classic dashboard of the backup, read and made into its POST body.
struct PlannedDashboard {
  std::string title;  // escaped, for lines
  std::string file;   // escaped, for lines
  std::string uid;
  std::string folderUid;
  std::string slug;       // of its title: the server takes two titles of one slug as one
  std::string readError;  // the file could not be read: nothing is posted
  std::string unresolved;
  std::string body;
};

PlannedDashboard planDashboard(const RestoreRun& run, const ManifestDashboard& d) {
  PlannedDashboard p{text::EscapeControls(d.Title), text::EscapeControls(d.File), d.Uid,
                     d.FolderUid, TitleSlug(d.Title)};
  platform::Result<json::Document> dashboard = readBackedUpDashboard(run, d);
  if (!dashboard.ok()) {
    p.readError = std::move(dashboard.error);
    return p;
  }
  p.unresolved = checkReferences(run, dashboard.value);
  p.body = restoreDashboardParams(dashboard.value, d.Uid, d.FolderUid, run.settings.Overwrite);
  return p;
}

void reportUnreadable(RestoreRun& run, const PlannedDashboard& p) {
  ++run.counts.dashboardsFailed;
  run.tally.failed(run.dashboards);
  logging::Printf("restore dashboard %s file %s error, err:%s", p.title, p.file, p.readError);
}

void reportUnresolved(const PlannedDashboard& p) {
  if (p.unresolved.empty()) return;
  logging::Printf(
      "restore dashboard %s references data sources the server does not have, file:%s, "
      "refs: %s",
      p.title, p.file, p.unresolved);
}

void reportSave(RestoreRun& run, const PlannedDashboard& p, const api::Outcome& outcome) {
  const http::Result& result = outcome.result;
  const RespInfo info = getRespInfo(result);
  if (!outcome.ok) {
    ++run.counts.dashboardsFailed;
    api::dashboardExists(result) ? run.tally.existing(run.dashboards)
                                 : run.tally.failed(run.dashboards);
    logging::Printf("restore dashboard %s failed, file:%s, err:%v, status:%s, message:%s", p.title,
                    p.file, logging::ErrorText(result.error), info.status, info.message);
    return;
  }
  logging::Printf("restore dashboard %s success, file:%s, resp: %s", p.title, p.file, info.message);
  countRestored(run, p.unresolved.empty());
}

void restoreDashboard(RestoreRun& run, const ManifestDashboard& d) {
  if (d.Schema == "v2") {
    restoreV2Dashboard(run, d);
    return;
  }
  const PlannedDashboard p = planDashboard(run, d);
  if (!p.readError.empty()) {
    reportUnreadable(run, p);
    return;
  }
  reportUnresolved(p);
  run.tally.sending("dashboard " + p.title);
  reportSave(run, p, run.grafana.send(api::saveDashboard(), p.body));
}

// A dashboard of the restore under `concurrency`: a classic one posted
// once, or a v2 one through the App Platform API.
struct DashboardItem {
  RestoreRun* run = nullptr;
  // Its manifest entry, which a v2 one points into: the walk of the
  // manifest holds no other.
  std::unique_ptr<const ManifestDashboard> entry;
  std::string label;
  PlannedDashboard classic;
  ItemRequest save;  // the classic one's POST
  api::Outcome outcome;
  std::optional<V2Save> v2;

  const ItemRequest& toSend() const { return v2 ? v2->toSend() : save; }
  // One uid, or one folder and titles of one slug: the server takes them
  // for one dashboard.
  bool meets(const DashboardItem& other) const {
    const auto key = [](const DashboardItem& i) {
      return i.v2 ? std::tie(i.v2->dashboard->Uid, i.v2->dashboard->FolderUid, i.v2->slug)
                  : std::tie(i.classic.uid, i.classic.folderUid, i.classic.slug);
    };
    const auto [uid, folder, slug] = key(*this);
    const auto [otherUid, otherFolder, otherSlug] = key(other);
    return uid == otherUid || (folder == otherFolder && slug == otherSlug);
  }
  bool answered(api::Outcome answer) {
    if (v2) return v2->answered(std::move(answer));
    outcome = std::move(answer);
    return false;
  }
  void reportBefore() const { v2 ? v2->reportBefore() : reportUnresolved(classic); }
  void report() { v2 ? v2->report() : reportSave(*run, classic, outcome); }
};

// Adds the dashboard to the window of a restore with up to `width`
// requests at once; false when the run stopped. Lines come in the
// manifest's order, as one dashboard at a time writes them, and two
// dashboards that could meet on the server are never under way together. A
// dashboard that sends nothing (a file that cannot be read, a v2 one the
// server keeps no place for) waits for those before it; so does the first
// v2 one, which asks where v2 files go.
bool addToWindow(RestoreRun& run, ItemWindow<DashboardItem>& window, ManifestDashboard entry) {
  if (run.tally.stopped()) return false;
  DashboardItem next{&run, std::make_unique<const ManifestDashboard>(std::move(entry))};
  const ManifestDashboard& d = *next.entry;
  if (d.Schema == "v2") {
    if (!knowsAppPlatformTarget(run)) {
      if (!window.drain()) return false;
      restoreV2Dashboard(run, d);
      return true;
    }
    V2Save v2 = planV2Dashboard(run, d);
    if (v2.readError.empty()) v2.noTarget = v2.targetFailure();
    if (!v2.readError.empty() || !v2.noTarget.empty()) {
      if (!window.drain()) return false;
      v2.reportBefore();
      v2.report();
      return true;
    }
    next.label = v2.label;
    next.v2 = std::move(v2);
  } else {
    next.classic = planDashboard(run, d);
    if (!next.classic.readError.empty()) {
      if (!window.drain()) return false;
      reportUnreadable(run, next.classic);
      return true;
    }
    next.label = "dashboard " + next.classic.title;
    next.save = {api::saveDashboard(), std::move(next.classic.body)};
  }
  return window.add(std::move(next));
}

// The manifest's dashboards, each given in turn to a function (false: stop).
using DashboardWalk = std::function<WalkEnd(const std::function<bool(ManifestDashboard)>&)>;

// Restores the dashboards `walk` gives, one at a time or, with `width`
// above 1, that many requests at once; false when the run stopped.
bool restoreDashboards(RestoreRun& run, const DashboardWalk& walk, std::size_t width,
                       const std::string& manifestPath) {
  WalkEnd end = WalkEnd::Done;
  if (width > 1) {
    ItemWindow<DashboardItem> window(run.grafana, run.tally, width);
    end = walk([&](ManifestDashboard d) { return addToWindow(run, window, std::move(d)); });
    if (end == WalkEnd::Stopped || !window.drain()) return false;
  } else {
    end = walk([&](ManifestDashboard d) {
      if (run.tally.stopped()) return false;
      restoreDashboard(run, d);
      return true;
    });
    if (end == WalkEnd::Stopped) return false;
  }
  if (end == WalkEnd::Changed) {
    run.tally.failedStep(run.dashboards);
    logging::Printf(
        "restore manifest %s changed while the restore read it, its dashboards are not all "
        "restored",
        manifestPath);
  }
  return true;
}

// A folder's permission list on its way, also an item of an ItemWindow:
// one POST, or nothing when the folder is not the backup's own.
struct PermissionsItem {
  RestoreRun* run = nullptr;
  const ManifestFolder* folder = nullptr;
  std::string title;               // escaped, for lines
  std::string label;               // "the permissions of folder <title>"
  bool skipped = false;            // permissionsStay
  bool whole = true;               // every entry mapped
  std::vector<std::string> lines;  // of the mapping, written before the POST's
  ItemRequest request;
  api::Outcome outcome;

  const ItemRequest& toSend() const { return request; }
  // Each folder's list is its own; one uid is never given twice.
  bool meets(const PermissionsItem& other) const { return folder->Uid == other.folder->Uid; }
  bool answered(api::Outcome answer) {
    outcome = std::move(answer);
    return false;
  }
  void reportBefore() const {
    for (const std::string& line : lines) logging::Line(line);
  }
  void report();
};

// A folder of the same uid but another title or parent is not the one the
// backup recorded: its permissions stay, and the restore is not whole.
bool permissionsStay(const RestoreRun& run, const ManifestFolder& folder) {
  return !run.settings.Overwrite && run.othersExisting.count(folder.Uid) != 0;
}

PermissionsItem planPermissions(RestoreRun& run, const ManifestFolder& folder) {
  PermissionsItem item{&run, &folder, text::EscapeControls(folder.Title)};
  item.label = "the permissions of folder " + item.title;
  item.skipped = permissionsStay(run, folder);
  if (item.skipped) return item;
  item.request = {api::setFolderPermissions(folder.Uid),
                  api::entriesBody(mappedPermissions(run, folder, item.whole, item.lines))};
  return item;
}

void PermissionsItem::report() {
  if (skipped) {
    ++run->counts.permissionsFailed;
    run->tally.failed(run->permissions);
    logging::Printf("restore permissions %s skipped, the folder existed and overwrite is off",
                    title);
    return;
  }
  const http::Result& result = outcome.result;
  const RespInfo info = getRespInfo(result);
  if (!outcome.ok) {
    ++run->counts.permissionsFailed;
    run->tally.failed(run->permissions);
    logging::Printf("restore permissions %s failed, params: %s, err:%v, status:%s, message:%s",
                    title, request.body, logging::ErrorText(result.error), info.status,
                    info.message);
    return;
  }
  // A list posted without some of its entries is not the recorded one.
  ++(whole ? run->counts.permissionsRestored : run->counts.permissionsFailed);
  whole ? run->tally.succeeded(run->permissions) : run->tally.failed(run->permissions);
  logging::Printf("restore permissions %s success, resp: %s", title, info.message);
}

// The folders' permission lists, in the folders' order; false when the run
// stopped. With `width` above 1, the users and teams they name are asked
// for first, one at a time and once each, then that many lists are posted
// at once, their lines in the order of one at a time.
bool restorePermissions(RestoreRun& run, const std::vector<const ManifestFolder*>& folders,
                        std::size_t width) {
  if (width <= 1) {
    for (const ManifestFolder* folder : folders) {
      if (run.tally.stopped()) return false;
      PermissionsItem item = planPermissions(run, *folder);
      item.reportBefore();
      if (!item.skipped) {
        // As one at a time always did: its line even when an interrupt came
        // meanwhile.
        run.tally.sending(item.label);
        item.answered(run.grafana.send(item.request.endpoint, item.request.body));
      }
      item.report();
    }
    return true;
  }
  for (const ManifestFolder* folder : folders) {
    if (run.tally.stopped()) return false;
    if (!permissionsStay(run, *folder)) lookUpPeople(run, *folder);
  }
  ItemWindow<PermissionsItem> window(run.grafana, run.tally, width);
  for (const ManifestFolder* folder : folders) {
    if (run.tally.stopped()) return false;
    PermissionsItem item = planPermissions(run, *folder);
    if (item.skipped) {
      if (!window.drain()) return false;
      item.report();
    } else if (!window.add(std::move(item))) {
      return false;
    }
  }
  return window.drain();
}

std::string count(int n) { return std::to_string(n); }

// The uids given to more than one entry of `entries`. The entries are
// sorted as pointers, not their uids copied.
template <typename Entry>
std::set<std::string> entryUidsGivenTwice(const std::vector<Entry>& entries) {
  std::vector<const std::string*> uids;
  uids.reserve(entries.size());
  for (const Entry& e : entries) uids.push_back(&e.Uid);
  return uidsGivenTwice(std::move(uids));
}

// The uids quoted, in byte order, for a line.
std::string quotedUids(const std::set<std::string>& uids) {
  std::string out;
  for (const std::string& uid : uids) out += (out.empty() ? "" : ", ") + text::Quote(uid);
  return out;
}

std::string describeUidsGivenTwice(const std::set<std::string>& folderUids,
                                   const std::set<std::string>& dashboardUids) {
  const std::string folders = quotedUids(folderUids);
  const std::string dashboards = quotedUids(dashboardUids);
  std::string out;
  if (!folders.empty()) out = "folder uids given twice: " + folders;
  if (!dashboards.empty())
    out += (out.empty() ? "" : "; ") + std::string("dashboard uids given twice: ") + dashboards;
  return out;
}

}  // namespace

// Parents before their children: by the number of ancestors the manifest
// knows, then by uid. A chain longer than any server allows is a cycle.
std::vector<const ManifestFolder*> parentsFirst(const Manifest& manifest) {
  std::map<std::string, const ManifestFolder*> byUid;
  for (const ManifestFolder& f : manifest.Folders) byUid[f.Uid] = &f;
  std::vector<std::pair<int, const ManifestFolder*>> order;
  for (const ManifestFolder& f : manifest.Folders) {
    int depth = 0;
    for (auto it = byUid.find(f.ParentUid); it != byUid.end() && depth < 64;
         it = byUid.find(it->second->ParentUid)) {
      ++depth;
    }
    order.emplace_back(depth, &f);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->Uid < b.second->Uid;
  });
  std::vector<const ManifestFolder*> result;
  for (const auto& entry : order) result.push_back(entry.second);
  return result;
}

std::string duplicateUids(const Manifest& manifest) {
  return describeUidsGivenTwice(entryUidsGivenTwice(manifest.Folders),
                                entryUidsGivenTwice(manifest.Dashboards));
}

namespace {

// The restore of the backup folder `dir` into the organisation of
// `grafana` (`orgId`, 0: the one the credentials act in). The folder of one
// organisation (`ofOrganisation`) is never read as a backup of several.
void restoreBackupFolder(const conf::Config& config, const Grafana& grafana, std::string dir,
                         std::int64_t orgId, RunTally& tally, bool ofOrganisation = false) {
  Count& folderCount = tally.open("restoring folders", "restored", "folders", 0);

  const std::string manifestPath = dir + "/" + std::string(kManifestName);
  // The dashboards are walked from the file one at a time; a manifest the
  // walk does not take is read whole, which words what is wrong with it.
  std::optional<ManifestScan> scan = scanManifest(dir, config.SizeLimitMb);
  Manifest manifest;
  std::size_t dashboardTotal = 0;
  std::set<std::string> dashboardUidsTwice;
  if (scan) {
    manifest = std::move(scan->rest);
    dashboardTotal = scan->dashboards;
    dashboardUidsTwice = std::move(scan->uidsGivenTwice);
  } else {
    platform::Result<std::string> text =
        fs::ReadFileBelow(dir, std::string(kManifestName), config.SizeLimitMb);
    if (!text.ok()) {
      tally.failedStep(folderCount);
      logging::Printf("restore manifest %s read fail, err:%s", manifestPath, text.error);
      return;
    }
    // The text is the reader's, and goes with it.
    platform::Result<Manifest> read = readManifest(std::move(text.value));
    if (!read.ok()) {
      tally.failedStep(folderCount);
      logging::Printf("restore manifest %s is not a backup manifest, err:%v", manifestPath,
                      read.error);
      return;
    }
    manifest = std::move(read.value);
    dashboardTotal = manifest.Dashboards.size();
    dashboardUidsTwice = entryUidsGivenTwice(manifest.Dashboards);
  }
  // Two entries of one uid would have the second replace the first on the
  // server: such a manifest is refused before any request.
  if (const std::string twice =
          describeUidsGivenTwice(entryUidsGivenTwice(manifest.Folders), dashboardUidsTwice);
      !twice.empty()) {
    tally.failedStep(folderCount);
    logging::Printf("restore manifest %s is not a backup manifest, err:%v", manifestPath, twice);
    return;
  }

  // A backup of every organisation: each one's folder into the
  // organisation of its name.
  if (!manifest.Organizations.empty() && !ofOrganisation) {
    restoreEveryOrganisation(*config.Restore, grafana, dir, manifest, tally, folderCount,
                             [&](const std::string& orgDir, const Grafana& inOrg, std::int64_t id) {
                               restoreBackupFolder(config, inOrg, orgDir, id, tally, true);
                             });
    return;
  }

  const std::vector<const ManifestFolder*> folders = parentsFirst(manifest);
  folderCount.total = folders.size();
  Count& dashboardCount =
      tally.open("restoring dashboards", "restored", "dashboards", dashboardTotal);
  Count& permissionCount = tally.open("restoring permissions", "restored", "folder permissions",
                                      config.Restore->Permissions ? folders.size() : 0);
  // The alerting objects, when asked for and the backup holds them.
  const ManifestAlerting* alerting =
      config.Restore->Alerting && manifest.Alerting ? &*manifest.Alerting : nullptr;
  Count* alertingCount =
      alerting ? &tally.open("restoring alerting", "restored", "alerting objects",
                             alerting->RuleGroups.size() + alerting->ContactPoints.size() +
                                 alerting->Templates.size() + alerting->MuteTimings.size() +
                                 (alerting->Policies.empty() ? 0 : 1))
               : nullptr;
  RestoreRun run{grafana,     *config.Restore, std::move(dir), {}, {}, tally,
                 folderCount, dashboardCount,  permissionCount};
  run.sizeLimitMb = config.SizeLimitMb;
  run.orgId = orgId;
  run.recordedSources = knownSourcesOf(manifest.Datasources);
  // Rule groups name their data sources by uid, remapped by the recorded
  // source's name and type: the server's list is needed for them too.
  const bool remapsRules = alerting && !alerting->RuleGroups.empty() &&
                           run.settings.MapDatasources && !run.recordedSources.empty();
  if (dashboardTotal != 0 || !manifest.LibraryPanels.empty() || run.settings.Datasources ||
      remapsRules) {
    readTargetSources(run);
  }
  restoreDatasources(run, manifest);
  const auto width = static_cast<std::size_t>(config.Concurrency);
  if (!restoreFolders(run, folders, width)) return;
  if (!restoreLibraryPanels(run, manifest, width)) return;
  const DashboardWalk walk = [&](const std::function<bool(ManifestDashboard)>& each) {
    if (scan) return walkManifestDashboards(run.dir, run.sizeLimitMb, dashboardTotal, each);
    for (const ManifestDashboard& d : manifest.Dashboards) {
      if (!each(d)) return WalkEnd::Stopped;
    }
    return WalkEnd::Done;
  };
  if (!restoreDashboards(run, walk, width, manifestPath)) return;
  if (run.settings.Permissions && !restorePermissions(run, folders, width)) return;
  const RestoreCounts& t = run.counts;
  logging::Printf(
      "restore from %s finished, folders: %v created, %v existing, %v failed; dashboards: %v restored, %v failed; "
      "permissions: %v restored, %v skipped, %v failed",
      run.dir, count(t.foldersCreated), count(t.foldersExisting), count(t.foldersFailed),
      count(t.dashboardsRestored), count(t.dashboardsFailed), count(t.permissionsRestored),
      count(t.permissionsSkipped), count(t.permissionsFailed));
  if (alerting) restoreAlerting(run, *alerting, *alertingCount, width);
}

}  // namespace

void addRestore(const conf::Config& config, const Grafana& grafana, const std::string& modules,
                RunTally& tally) {
  if (!moduleSelected(modules, "restore") || !config.Restore) return;
  restoreBackupFolder(config, grafana,
                      config.Restore->Path.empty() ? fs::WorkingDirectory() : config.Restore->Path,
                      config.GrafanaOrgId, tally);
}

}  // namespace service
