// The check's plan: what the import would do with the folders, their
// dashboards and Chronograf, what the export would take; and the order of
// the whole check.
#include <algorithm>
#include <map>

#include "platform/fs.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/endpoints.h"
#include "service/api/permissions.h"
#include "service/api/read_in_order.h"
#include "service/backup/manifest.h"
#include "service/backup/restore.h"
#include "service/check/check.h"
#include "service/export/selection.h"
#include "service/import/connections.h"
#include "service/modules.h"

namespace service {
namespace {

// The server as the import and the restore would meet it: every folder and
// dashboard the search listed. Folder hits name their parent from 12.0 on;
// 11.0 to 11.2, which compare a new folder's title with its siblings', are
// asked for each folder's parent, `width` at most under way at once.
ServerView serverView(const Grafana& grafana, const std::vector<DashboardInfo>& hits,
                      const std::string& version, std::size_t width, RunTally& tally) {
  ServerView view;
  view.release = ReadRelease(version);
  for (const DashboardInfo& hit : hits) {
    (hit.Type == "dash-folder" ? view.folders : view.dashboards)
        .push_back({hit.Uid, hit.Title, hit.FolderUid});
  }
  if (!view.release.nestedFolders() || !view.release.uniqueTitles() || view.release.since(12, 0))
    return view;
  std::vector<api::Endpoint> asked;
  for (const ServerItem& folder : view.folders) asked.push_back(api::getFolder(folder.uid));
  readInOrder(grafana, width, asked, [&](std::size_t i, api::Outcome found) {
    if (tally.interrupted()) return false;
    if (!found.ok) return true;
    const platform::Result<json::Document> parsed = json::Document::Read(found.result.answer->body);
    const std::optional<json::View> parent =
        parsed.ok() ? json::View(parsed.value).find("parentUid") : std::nullopt;
    if (parent && parent->kind() == json::Kind::String) view.folders[i].folderUid = parent->text();
    return true;
  });
  return view;
}

// One dashboard post of the folder as the server would take it: a line for
// each but a plain creation.
void checkDashboardPost(ServerView& view, const conf::Folder& folder, const ServerItem& post,
                        RunTally& tally, Count& checks) {
  const Foreseen foreseen = ForeseeDashboard(view, post, folder.DashboardOverwrite);
  const std::string title = text::EscapeControls(post.title);
  switch (foreseen.fate) {
    case PostFate::kCreated:
      return;
    case PostFate::kAddedAgain:
      logging::Printf(
          "check: folder %s: dashboard %s exists already and would be added again as another copy",
          folder.Title, title);
      passed(tally, checks);
      return;
    case PostFate::kReplaced:
      logging::Printf("check: folder %s: dashboard %s exists already and would be replaced",
                      folder.Title, title);
      passed(tally, checks);
      return;
    case PostFate::kMoved:
      logging::Printf(
          "check: folder %s: dashboard %s exists already in folder %s and would be replaced and "
          "moved here",
          folder.Title, title,
          foreseen.met.folderUid.empty() ? std::string("General")
                                         : text::EscapeControls(foreseen.met.folderUid));
      passed(tally, checks);
      return;
    case PostFate::kConflict:
    case PostFate::kExisting:
      logging::Printf(
          "check: folder %s: dashboard %s exists already: the import would get a conflict",
          folder.Title, title);
      break;
    case PostFate::kTitleTaken:
      logging::Printf(
          "check: folder %s: dashboard %s has the title of a folder: the import would fail",
          folder.Title, title);
      break;
    case PostFate::kNoFolder:
      logging::Printf("check: folder %s: dashboard %s would fail: the folder would not exist",
                      folder.Title, title);
      break;
  }
  problem(tally, checks);
}

// Up to ten names, then "...".
std::string someNames(const std::set<std::string>& names) {
  std::string out;
  std::size_t shown = 0;
  for (const std::string& name : names) {
    if (shown++ == 10) return out + ", ...";
    out += (out.empty() ? "" : ", ") + text::EscapeControls(name);
  }
  return out;
}

void checkFolderDashboards(const conf::Folder& folder, std::int64_t sizeLimitMb,
                           const DatasourceMapping* mapping, ServerView* view, RunTally& tally,
                           Count& checks) {
  const std::optional<std::vector<PlannedFile>> posts =
      checkDashboardDir(folder, sizeLimitMb, mapping, tally, checks);
  if (!posts) return;
  logging::Printf("check: folder %s: %v dashboard files would be posted", folder.Title,
                  std::to_string(posts->size()));
  passed(tally, checks);
  std::set<std::string> leftOut;
  std::size_t losing = 0;
  for (const PlannedFile& post : *posts) {
    losing += post.leftOut.empty() ? 0 : 1;
    leftOut.insert(post.leftOut.begin(), post.leftOut.end());
  }
  if (losing > 0) {
    logging::Printf(
        "check: warning: folder %s: %v of %v dashboard files would lose what the import leaves "
        "out (%v); dashboard_keep_all keeps it",
        folder.Title, std::to_string(losing), std::to_string(posts->size()), someNames(leftOut));
  }
  if (view == nullptr) return;
  if (!folder.DashboardKeepAll && !posts->empty() && view->release.since(11, 3)) {
    logging::Printf(
        "check: warning: folder %s: from Grafana 11.3 on, each of its %v dashboard files is added "
        "as a new dashboard on every run, since the import sends no uid; dashboard_keep_all sends "
        "the files' uids",
        folder.Title, std::to_string(posts->size()));
  }
  for (const PlannedFile& post : *posts)
    checkDashboardPost(*view, folder, {post.uid, post.title, folder.Uid}, tally, checks);
}

// The entries of an existing folder that the import's Viewer-only list
// would take away: the folder's own entries for users, teams and roles but
// the Viewer's View itself and the Admin role, which keeps its access.
// `listed`: the answer to the GET of the folder's permissions.
void checkPermissionsKept(const api::Outcome& listed, const conf::Folder& folder, RunTally& tally) {
  if (tally.interrupted() || !listed.ok) return;
  const platform::Result<api::PermissionList> list =
      api::readPermissionList(listed.result.answer->body);
  if (!list.ok()) return;
  std::size_t removed = 0;
  for (const api::FolderPermission& p : list.value.entries) {
    if (p.Inherited) continue;
    const bool role = p.UserId <= 0 && p.TeamId <= 0;
    if (role && (p.Role.empty() || p.Role == "Admin" || (p.Role == "Viewer" && p.Permission == 1)))
      continue;
    ++removed;
  }
  if (removed == 0) return;
  logging::Printf(
      "check: warning: folder %s: the Viewer permission the import sets would remove %v of its "
      "%v permission entries; permission_keep_existing keeps them",
      folder.Title, std::to_string(removed), std::to_string(list.value.entries.size()));
}

// The folders from `from` on whose permissions the check asks for (those
// on the server already, when the import would set theirs), as far as that
// is known before any of them is foreseen: `end` stops at a folder of the
// uid of one before it in the run that is not on the server, since it
// exists only if that one would be created.
struct PermissionReads {
  std::vector<std::size_t> asked;
  std::size_t end = 0;
};

PermissionReads permissionReads(const std::vector<conf::Folder>& folders, const ServerView& view,
                                std::size_t from) {
  PermissionReads reads{{}, from};
  std::set<std::string> ahead;
  for (; reads.end < folders.size(); ++reads.end) {
    const conf::Folder& folder = folders[reads.end];
    if (folder.Uid.empty()) continue;
    const bool there = std::any_of(view.folders.begin(), view.folders.end(),
                                   [&](const ServerItem& f) { return f.uid == folder.Uid; });
    if (there && !folder.PermissionKeepExisting) reads.asked.push_back(reads.end);
    if (!there && !ahead.insert(folder.Uid).second && !folder.PermissionKeepExisting) break;
  }
  return reads;
}

PostFate checkFolderPost(ServerView& view, const conf::Folder& folder, RunTally& tally,
                         Count& checks) {
  const Foreseen foreseen =
      ForeseeFolder(view, {folder.Uid, folder.Title, folder.ParentUid.value_or("")});
  switch (foreseen.fate) {
    case PostFate::kCreated:
      logging::Printf("check: folder %s (uid %s) would be created", folder.Title, folder.Uid);
      passed(tally, checks);
      return foreseen.fate;
    case PostFate::kExisting:
      logging::Printf("check: folder %s (uid %s) exists already: the import would get a conflict",
                      folder.Title, folder.Uid);
      break;
    case PostFate::kTitleTaken:
      logging::Printf("check: folder %s (uid %s) would fail: another folder has that title there",
                      folder.Title, folder.Uid);
      break;
    case PostFate::kNoFolder:
      logging::Printf("check: folder %s (uid %s) would fail: its parent folder %s does not exist",
                      folder.Title, folder.Uid, folder.ParentUid.value_or(""));
      break;
    default:
      logging::Printf("check: folder %s (uid %s) would fail: a dashboard has that uid",
                      folder.Title, folder.Uid);
      break;
  }
  problem(tally, checks);
  return foreseen.fate;
}

void checkFolders(const conf::Config& config, const Grafana* grafana, ServerView* view,
                  RunTally& tally, Count& checks) {
  // Without the search, only the folder list tells what exists.
  std::optional<json::Document> folders;
  if (grafana != nullptr && view == nullptr)
    folders = getJson(*grafana, api::listFolders(), "the folders", tally, checks);
  const std::set<std::string> uids =
      folders ? listed(json::View(*folders), "uid") : std::set<std::string>();
  // datasource_map: the files are planned against this Grafana's data
  // sources, as the import plans them.
  std::optional<DatasourceMapping> mapping;
  if (config.DatasourceMap && grafana != nullptr) {
    if (const auto sources =
            getJson(*grafana, api::listDatasources(), "the data sources", tally, checks)) {
      mapping.emplace();
      mapping->map = &*config.DatasourceMap;
      mapping->target = readKnownSources(json::View(*sources).write()).value;
    }
  }
  // The next folder's lines, with the answer about its permissions when
  // they were asked for; false once the run is interrupted.
  std::size_t next = 0;
  const auto checkNext = [&](const api::Outcome* permissions) {
    if (tally.interrupted()) return false;
    const conf::Folder& folder = config.Folders[next++];
    if (view != nullptr) {
      const PostFate fate = checkFolderPost(*view, folder, tally, checks);
      if (fate == PostFate::kExisting && permissions != nullptr)
        checkPermissionsKept(*permissions, folder, tally);
    } else if (!folders) {
      // Without the server only the directory can be looked at.
    } else if (uids.count(folder.Uid) > 0) {
      logging::Printf("check: folder %s (uid %s) exists already: the import would get a conflict",
                      folder.Title, folder.Uid);
      problem(tally, checks);
    } else {
      logging::Printf("check: folder %s (uid %s) would be created", folder.Title, folder.Uid);
      passed(tally, checks);
    }
    if (!folder.DashboardPath.empty())
      checkFolderDashboards(folder, config.SizeLimitMb, mapping ? &*mapping : nullptr, view, tally,
                            checks);
    return true;
  };
  // The permissions of the folders that exist already are asked for ahead
  // of their lines, several at once under `concurrency`, each taken when
  // its folder's turn comes.
  while (next < config.Folders.size()) {
    PermissionReads reads{{}, config.Folders.size()};
    if (view != nullptr && grafana != nullptr) reads = permissionReads(config.Folders, *view, next);
    std::vector<api::Endpoint> endpoints;
    for (std::size_t i : reads.asked)
      endpoints.push_back(api::getFolderPermissions(config.Folders[i].Uid));
    if (!endpoints.empty()) {
      readInOrder(*grafana, requestWidth(config), endpoints,
                  [&](std::size_t n, api::Outcome listed) {
                    while (next < reads.asked[n]) {
                      if (!checkNext(nullptr)) return false;
                    }
                    return checkNext(&listed);
                  });
    }
    while (next < reads.end) {
      if (!checkNext(nullptr)) return;
    }
    if (tally.interrupted()) return;
  }
}

void checkExport(const conf::Config& config, const std::vector<DashboardInfo>& hits,
                 RunTally& tally, Count& checks) {
  const std::vector<const DashboardInfo*> selected = filterDashboard(config.Export, hits);
  std::map<std::string, std::size_t> perFolder;
  for (const DashboardInfo* d : selected) ++perFolder[d->FolderUid];
  // Found as the export would meet it, without creating the folder.
  const std::string path = config.Export && !config.Export->ExportPath.empty()
                               ? config.Export->ExportPath
                               : fs::WorkingDirectory();
  if (const platform::Status writable = fs::CanCreateIn(path); !writable.ok()) {
    logging::Printf(
        "check: the export would write 0 of %v dashboards: %s cannot be written, err:%v",
        std::to_string(selected.size()), path, writable.error);
    problem(tally, checks);
  } else {
    logging::Printf("check: the export would write %v dashboards", std::to_string(selected.size()));
    passed(tally, checks);
  }
  for (const auto& [folderUid, n] : perFolder) {
    logging::Printf("check: export: %v from folder %s", std::to_string(n),
                    folderUid.empty() ? std::string("General") : text::EscapeControls(folderUid));
  }
  if (!config.Export) return;
  for (const MissingSelection& missing : missingSelections(*config.Export, hits)) {
    logging::Printf("check: export %s %s is not on the server", missing.member, missing.uid);
    problem(tally, checks);
  }
}

void checkChronograf(const conf::Config& config, const api::Chronograf& chronograf, RunTally& tally,
                     Count& checks) {
  const std::string& splitError = chronograf.splitError();
  const std::string& url = chronograf.sourcesUrl();
  if (!splitError.empty()) {
    logging::Printf("check: grafana_addr %s cannot be split for Chronograf: %v", config.GrafanaAddr,
                    splitError);
    problem(tally, checks);
  }
  const api::Outcome outcome = chronograf.listSources();
  const http::Result& result = outcome.result;
  if (tally.interrupted()) return;
  if (!outcome.ok) {
    const RespInfo info = getRespInfo(result);
    logging::Printf("check: chronograf %s cannot be read, err:%v, status:%s", url,
                    logging::ErrorText(result.error), info.status);
    problem(tally, checks);
    return;
  }
  // Read as the step reads it: what it could not read, it counts as a
  // failure and goes on with what it read.
  api::Connections sources;
  if (const std::string error = api::readConnections(result.answer->body, sources);
      !error.empty()) {
    logging::Printf("check: chronograf %s list cannot be read whole, err:%v", url, error);
    problem(tally, checks);
  }
  if (hasDefaultSource(sources)) {
    logging::Printf("check: chronograf %s has source 1: nothing would be added", url);
  } else {
    logging::Printf(
        "check: chronograf %s has no source 1: the source and its Kapacitor would be added", url);
  }
  passed(tally, checks);
}

// The restore's folder and dashboard posts as the server would take them,
// counted as the restore's closing line counts them. A dashboard refused
// for its own uid (overwrite off) exists and is no problem; any other
// failure is.
// The v2 files of a backup go through the App Platform API, in a v2
// version the target serves.
void checkRestoreV2(const Manifest& manifest, const api::ServedApis& served, const std::string& dir,
                    RunTally& tally, Count& checks) {
  std::size_t v2 = 0;
  for (const ManifestDashboard& d : manifest.Dashboards) v2 += d.Schema == "v2" ? 1 : 0;
  if (v2 == 0) return;
  const std::string version = api::newestV2(served.dashboard);
  if (version.empty()) {
    logging::Printf(
        "check: restore from %s: its %v dashboards of the v2 schema cannot be restored: grafana "
        "serves no version of the v2 dashboard schema",
        dir, std::to_string(v2));
    problem(tally, checks);
    return;
  }
  logging::Printf(
      "check: restore from %s: its %v dashboards of the v2 schema would go through the App "
      "Platform API",
      dir, std::to_string(v2));
  passed(tally, checks);
}

// `failing`: the dashboards the restore would count failed though the
// server took them (unresolved references, an unreadable file).
void checkRestorePosts(ServerView& view, const Manifest& manifest, bool overwrite, bool takesV2,
                       const std::set<std::string>& failing, const std::string& dir,
                       RunTally& tally, Count& checks) {
  std::size_t created = 0, existing = 0, foldersFailed = 0;
  for (const ManifestFolder* f : parentsFirst(manifest)) {
    const PostFate fate = ForeseeFolder(view, {f->Uid, f->Title, f->ParentUid}).fate;
    ++(fate == PostFate::kCreated    ? created
       : fate == PostFate::kExisting ? existing
                                     : foldersFailed);
  }
  std::size_t restored = 0, refused = 0, failed = 0;
  for (const ManifestDashboard& d : manifest.Dashboards) {
    // A v2 file on a server without the v2 schema fails alone.
    if (d.Schema == "v2" && !takesV2) {
      ++failed;
      continue;
    }
    const Foreseen foreseen = ForeseeDashboard(view, {d.Uid, d.Title, d.FolderUid}, overwrite);
    if (!Refused(foreseen.fate)) {
      ++(failing.count(d.Uid) != 0 ? failed : restored);
    } else {
      ++(foreseen.fate == PostFate::kConflict && foreseen.met.uid == d.Uid ? refused : failed);
    }
  }
  if (created == manifest.Folders.size() && restored == manifest.Dashboards.size()) {
    logging::Printf("check: restore from %s: %v folders and %v dashboards would be restored", dir,
                    std::to_string(created), std::to_string(restored));
    passed(tally, checks);
    return;
  }
  logging::Printf(
      "check: restore from %s would end with folders: %v created, %v existing, %v failed; "
      "dashboards: %v restored, %v failed (%v of them exist already and overwrite is off)",
      dir, std::to_string(created), std::to_string(existing), std::to_string(foldersFailed),
      std::to_string(restored), std::to_string(refused + failed), std::to_string(refused));
  foldersFailed + failed == 0 ? passed(tally, checks) : problem(tally, checks);
}

// The backup manifest of `dir`, read as the restore reads it; nothing after
// the problem line.
std::optional<Manifest> readRestoreManifest(const conf::Config& config, const std::string& dir,
                                            RunTally& tally, Count& checks) {
  const std::string manifestPath = dir + "/" + std::string(kManifestName);
  // Read as the restore reads it: no link followed, nothing above the limit.
  const platform::Result<std::string> text =
      fs::ReadFileBelow(dir, std::string(kManifestName), config.SizeLimitMb);
  if (!text.ok()) {
    logging::Printf("check: restore manifest %s cannot be read, err:%s", manifestPath, text.error);
    problem(tally, checks);
    return std::nullopt;
  }
  platform::Result<Manifest> manifest = readManifest(text.value);
  if (!manifest.ok()) {
    logging::Printf("check: restore manifest %s is not a backup manifest, err:%v", manifestPath,
                    manifest.error);
    problem(tally, checks);
    return std::nullopt;
  }
  if (const std::string twice = duplicateUids(manifest.value); !twice.empty()) {
    logging::Printf("check: restore manifest %s is not a backup manifest, err:%v", manifestPath,
                    twice);
    problem(tally, checks);
    return std::nullopt;
  }
  return std::move(manifest.value);
}

// What the restore of one backup folder would do, against `view` (nullptr:
// not known, then only the manifest's counts); `empty`: the organisation of
// `grafana` would be created by the restore.
void checkRestoreOf(const conf::Config& config, const Grafana* grafana, bool empty,
                    ServerView* view, const api::ServedApis* served, const Manifest& manifest,
                    const std::string& dir, RunTally& tally, Count& checks) {
  if (view != nullptr) {
    const std::set<std::string> failing =
        grafana != nullptr
            ? checkRestoreContent(config, *grafana, empty, manifest, dir, tally, checks)
            : std::set<std::string>();
    checkRestorePosts(*view, manifest, config.Restore->Overwrite,
                      served != nullptr && !api::newestV2(served->dashboard).empty(), failing, dir,
                      tally, checks);
    if (served != nullptr) checkRestoreV2(manifest, *served, dir, tally, checks);
    return;
  }
  logging::Printf("check: restore from %s: %v folders and %v dashboards would be restored", dir,
                  std::to_string(manifest.Folders.size()),
                  std::to_string(manifest.Dashboards.size()));
  passed(tally, checks);
  if (served != nullptr) checkRestoreV2(manifest, *served, dir, tally, checks);
}

// The restore of one organisation's folder into it: its own manifest, and
// the server as its own search shows it (nothing, when the restore would
// create it).
void checkOrganisationRestore(const conf::Config& config, const Grafana& inOrg, bool created,
                              const std::string& version, const api::ServedApis* served,
                              const std::string& dir, RunTally& tally, Count& checks) {
  const std::optional<Manifest> manifest = readRestoreManifest(config, dir, tally, checks);
  if (!manifest) return;
  std::optional<ServerView> view;
  if (created) {
    view.emplace().release = ReadRelease(version);
  } else if (const auto hits = searchAll(inOrg, tally, checks)) {
    view = serverView(inOrg, *hits, version, requestWidth(config), tally);
  }
  if (tally.interrupted()) return;
  checkRestoreOf(config, &inOrg, created, view ? &*view : nullptr, served, *manifest, dir, tally,
                 checks);
}

// The backup manifest, read as the restore reads it. Asking for the restore
// (-m) without a "restore" member is a problem too: that run would restore
// nothing. A backup of every organisation is checked organisation by
// organisation, each against the organisation of its name.
void checkRestore(const conf::Config& config, const Grafana* grafana, const std::string& version,
                  ServerView* view, const api::ServedApis* served, RunTally& tally, Count& checks) {
  if (!config.Restore) {
    logging::Printf(
        "check: the restore is selected but the configuration has no restore member: nothing would "
        "be restored");
    problem(tally, checks);
    return;
  }
  const std::string dir =
      config.Restore->Path.empty() ? fs::WorkingDirectory() : config.Restore->Path;
  const std::optional<Manifest> manifest = readRestoreManifest(config, dir, tally, checks);
  if (!manifest) return;
  if (!manifest->Organizations.empty() && grafana == nullptr) {
    logging::Printf(
        "check: restore from %s: a backup of %v organizations, matched by name with those of a "
        "server that cannot be asked",
        dir, std::to_string(manifest->Organizations.size()));
    passed(tally, checks);
    return;
  }
  if (!manifest->Organizations.empty()) {
    checkRestoreOrganisations(*config.Restore, *grafana, dir, *manifest, tally, checks,
                              [&](const Grafana& inOrg, bool created, const std::string& orgDir) {
                                checkOrganisationRestore(config, inOrg, created, version, served,
                                                         orgDir, tally, checks);
                              });
    return;
  }
  checkRestoreOf(config, grafana, false, view, served, *manifest, dir, tally, checks);
}

}  // namespace

void CheckGrafanaData(const conf::Config& config, const Grafana& grafana,
                      const api::Chronograf& chronograf, const std::string& modules,
                      RunTally& tally) {
  tally.failWith(1);
  Count& checks = tally.open("checking", "passed", "checks", 0);
  checkConfigFile(config, tally, checks);
  if (!anyModuleSelected(modules)) {
    // The import runs no module for such a text and says only "finished".
    std::string keys;
    for (const char* key : kModuleKeys) keys += (keys.empty() ? "" : ", ") + std::string(key);
    logging::Printf("check: -m %s names no module (%s); an import with it sends nothing", modules,
                    keys);
    problem(tally, checks);
  }

  std::string version;
  const bool reachable = checkGrafana(config, grafana, version, tally, checks);
  std::optional<api::ServedApis> served;
  if (reachable) served = checkAppPlatform(config, grafana, version, tally, checks);
  std::optional<std::vector<DashboardInfo>> hits;
  if (reachable) hits = searchAll(grafana, tally, checks);
  std::optional<ServerView> view;
  if (hits) view = serverView(grafana, *hits, version, requestWidth(config), tally);
  if (reachable && moduleSelected(modules, "apiKeys") && !config.ApiKeys.empty()) {
    checkApiKeys(config, grafana, version, tally, checks);
  }
  if (reachable && moduleSelected(modules, "datasource") && !config.Datasource.empty()) {
    checkDatasources(config, grafana, tally, checks);
  }
  if (moduleSelected(modules, "dashboard") && !config.Folders.empty()) {
    checkFolders(config, reachable ? &grafana : nullptr, view ? &*view : nullptr, tally, checks);
  }
  if (config.Chronograf && moduleSelected(modules, "connection") && !tally.interrupted())
    checkChronograf(config, chronograf, tally, checks);
  if (moduleSelected(modules, "restore") && (config.Restore || !modules.empty()))
    checkRestore(config, reachable ? &grafana : nullptr, version, view ? &*view : nullptr,
                 served ? &*served : nullptr, tally, checks);
  if (reachable && config.Export && config.Export->Layout == "tree" &&
      config.Export->Organizations == "all" && !tally.interrupted())
    checkBackupOrganisations(config, grafana, tally, checks);
  if (hits) checkExport(config, *hits, tally, checks);
  if (tally.interrupted()) return;

  if (checks.failed == 0) {
    logging::Printf("check: no problem found in %v checks", std::to_string(checks.total));
  } else {
    logging::Printf("check: %v problems found in %v checks", std::to_string(checks.failed),
                    std::to_string(checks.total));
  }
}

}  // namespace service
