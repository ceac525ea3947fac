#include "service/backup/backup.h"

#include "service/backup/backup_run.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>
#include <vector>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/json_document.h"
#include "platform/json_view.h"
#include "platform/log.h"
#include "platform/text.h"
#include "service/api/endpoints.h"
#include "service/api/read_in_order.h"
#include "service/content/dashboard_body.h"
#include "service/export/file_names.h"

namespace service {
namespace {

std::int64_t versionOf(const json::Document& answer, json::DocumentRef dashboard) {
  const std::optional<json::DocumentRef> v = answer.find(dashboard, "version");
  if (!v || answer.kind(*v) != json::Kind::Number || !std::isfinite(answer.number(*v))) return 0;
  return static_cast<std::int64_t>(answer.number(*v));
}

// Reads one dashboard's fetch outcome; on success `dashboard` is its member
// "dashboard", an object.
bool readDashboardAnswer(std::string_view title, api::Outcome outcome, json::Document& answer,
                         json::DocumentRef& dashboard) {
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
  const json::Document& document = read.value;
  const std::optional<json::DocumentRef> found =
      read.ok() ? document.find(document.root(), "dashboard") : std::nullopt;
  if (!found || document.kind(*found) != json::Kind::Object) {
    logging::Printf("unmarshal dashboard %s fail, err:%v", text::EscapeControls(title),
                    read.ok() ? std::string("the answer holds no dashboard object") : read.error);
    return false;
  }
  answer = std::move(read.value);
  dashboard = *found;
  return true;
}

// One dashboard's fetch outcome turned into its staged file and its line,
// or its failure line. Called in listing order, however it was fetched;
// the hit lives as long as the run.
void backUpDashboard(BackupRun& run, const BackupFolders& folders, const SearchHits::Hit& hit,
                     api::Outcome outcome) {
  json::Document answer;
  json::DocumentRef dashboard;
  if (!readDashboardAnswer(hit.title, std::move(outcome), answer, dashboard)) {
    ++run.failures;
    run.tally.failed(run.count);
    return;
  }
  const std::int64_t version = versionOf(answer, dashboard);
  std::string content = backupDashboardFile(answer, dashboard);
  answer = {};
  stageDashboard(run, folders, {{hit.uid, hit.title, hit.folderUid, version, {}, {}, {}}, true},
                 std::move(content));
}

void readServerFacts(BackupRun& run) {
  api::Outcome outcome = run.grafana.send(api::listDatasources());
  const http::Result* result = &outcome.result;
  // The body stays for the failure's line.
  platform::Result<json::Document> list;
  if (outcome.ok) list = json::Document::Read(result->answer->body);
  if (!outcome.ok || !list.ok() || json::View(list.value).kind() != json::Kind::Array) {
    const RespInfo info = getRespInfo(*result);
    logging::Printf(
        "get datasources fail, err:%v, status:%s, message:%s",
        result->error ? *result->error : (list.ok() ? std::string("<nil>") : list.error),
        info.status, info.message);
    ++run.failures;
    run.tally.failedStep(run.count);
  } else {
    recordDatasources(run, list.value);
  }

  // The version is for the reader of the manifest; a backup without it is
  // still whole, so its failure is reported but not counted.
  outcome = run.grafana.send(api::health());
  platform::Result<json::Document> health;
  if (outcome.ok) health = json::Document::Read(result->answer->body);
  const std::optional<json::View> version =
      health.ok() ? json::View(health.value).find("version") : std::nullopt;
  if (!outcome.ok || !version || version->kind() != json::Kind::String) {
    const RespInfo info = getRespInfo(*result);
    logging::Printf("get server version fail, err:%v, status:%s, message:%s",
                    logging::ErrorText(result->error), info.status, info.message);
    return;
  }
  run.manifest.ServerVersion = version->text();
}

// What the closing walk found below the export folder.
struct Leftovers {
  std::size_t files = 0;        // .json files this run did not write
  std::size_t temporaries = 0;  // temporaries of an earlier run, removed
};

// Counts the .json files below `dir` (hidden entries and the manifest left
// aside) that this run did not write, and removes the temporaries that a
// killed run left there. Links to folders are not followed.
void walkLeftovers(BackupRun& run, const std::string& root, const std::string& rel,
                   Leftovers& found) {
  const platform::Result<std::vector<fs::DirEntry>> list =
      fs::ListDir(rel.empty() ? root : root + "/" + rel);
  for (const fs::DirEntry& entry : list.value) {
    const std::string path = rel.empty() ? entry.name : rel + "/" + entry.name;
    if (!entry.isDir && fs::IsTemporaryName(entry.name)) {
      if (fs::RemoveBelow(root, path).ok()) ++found.temporaries;
      continue;
    }
    if (entry.name.starts_with(".")) continue;
    if (entry.isDir) {
      walkLeftovers(run, root, path, found);
    } else if (entry.name.ends_with(".json") && path != kManifestName && !wroteFile(run, path)) {
      ++found.files;
    }
  }
}

// The relative path of `name` in the folder of the relative path `file`.
std::string beside(const std::string& file, const std::string& name) {
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? name : file.substr(0, slash + 1) + name;
}

// The temporary `name` made for `file` as a staged file.
StagedFile stagedAs(std::string file, const std::string& name) {
  StagedFile staged{std::move(file), {}};
  // The name is kTemporaryPrefix and six characters (fs::IsTemporaryName).
  name.copy(staged.temp.data(), staged.temp.size(), fs::kTemporaryPrefix.size());
  return staged;
}

// Removes the run's temporaries and the folders it made (each one that is
// empty again), so that a failed run leaves the export folder as it was.
// What cannot be removed stays for the next run's walk.
void discardStaged(BackupRun& run) {
  for (std::size_t i = run.dashboardsDone; i < run.dashboards.size(); ++i) {
    (void)fs::RemoveBelow(run.tree,
                          beside(run.dashboards.fileOf(i), run.dashboards.temporaryOf(i)));
  }
  run.dashboardsDone = run.dashboards.size();
  for (const StagedFile& staged : run.staged) {
    (void)fs::RemoveBelow(run.tree, beside(staged.file, temporaryName(staged.temp)));
  }
  // Children first; a folder that holds anything else fails and stays.
  for (auto dir = run.createdDirs.rbegin(); dir != run.createdDirs.rend(); ++dir) {
    (void)fs::RemoveBelow(run.tree, *dir, true);
  }
  run.staged.clear();
  run.createdDirs.clear();
}

// Every folder that holds a renamed file or a folder this run made: the
// folders of the staged files and all their parents.
std::set<std::string> touchedDirs(const BackupRun& run) {
  std::set<std::string> dirs;
  const auto withParents = [&](std::string_view dir) {
    for (std::size_t slash = dir.find('/'); slash != std::string_view::npos;
         slash = dir.find('/', slash + 1)) {
      dirs.emplace(dir.substr(0, slash));
    }
    dirs.emplace(dir);
  };
  if (run.dashboardsDone < run.dashboards.size()) {
    for (const std::string_view dir : run.dashboards.dirs()) withParents(dir);
  }
  for (const StagedFile& staged : run.staged) {
    const std::size_t slash = staged.file.rfind('/');
    if (slash != std::string::npos) withParents(std::string_view(staged.file).substr(0, slash));
  }
  return dirs;
}

// Flushes the staged files to the disk in one go, then renames them into
// place, the manifest (staged last) after the others, and flushes each
// folder after its renames. A flush or rename that fails writes its line
// and the temporaries not yet renamed are removed; the files renamed before
// it stay (a rename in a folder whose file was written fails only with the
// disk).
bool commitStaged(BackupRun& run) {
  const std::set<std::string> dirs = touchedDirs(run);
  // The files were written unflushed: one flush of their file systems
  // costs one wait for the disk, where a flush per file cost one each.
  const platform::Status flushed =
      fs::SyncFileSystemsBelow(run.tree, std::vector<std::string>(dirs.begin(), dirs.end()));
  for (; run.dashboardsDone < run.dashboards.size(); ++run.dashboardsDone) {
    const std::size_t i = run.dashboardsDone;
    platform::Status done = flushed;
    if (done.ok()) {
      done = fs::CommitFileBelow(run.tree, run.dashboards.fileOf(i), run.dashboards.temporaryOf(i));
    }
    if (!done.ok()) {
      logging::Printf("write dashboard content to file fail, err:%s", done.error);
      run.tally.failedStep(run.count);
      discardStaged(run);
      return false;
    }
  }
  for (std::size_t i = 0; i < run.staged.size(); ++i) {
    const StagedFile& staged = run.staged[i];
    const std::string& file = staged.file;
    const bool manifest = file == kManifestName;
    platform::Status done = flushed;
    if (manifest) {
      for (const std::string& dir : dirs) {
        if (done.ok()) done = fs::SyncDirBelow(run.tree, dir);
      }
    }
    if (done.ok()) done = fs::CommitFileBelow(run.tree, file, temporaryName(staged.temp));
    if (done.ok() && manifest) done = fs::SyncDirBelow(run.tree, "");
    if (!done.ok()) {
      if (manifest) {
        logging::Printf("write manifest fail, err:%s", done.error);
      } else {
        logging::Printf("write dashboard content to file fail, err:%s", done.error);
      }
      run.tally.failedStep(run.count);
      run.staged.erase(run.staged.begin(), run.staged.begin() + static_cast<std::ptrdiff_t>(i));
      discardStaged(run);
      return false;
    }
  }
  run.staged.clear();
  run.createdDirs.clear();
  return true;
}

// Puts the run's files and its manifest into place when nothing failed;
// otherwise removes them, and the earlier backup stays as it was.
void finishBackup(BackupRun& run) {
  const std::string path = run.exportPath + "/" + std::string(kManifestName);
  if (run.failures != 0) {
    logging::Printf(
        "backup manifest %s not written, %v failures; an earlier manifest stays as it was", path,
        std::to_string(run.failures));
  } else {
    // Compact, the manifest goes to its file as it is written; indented,
    // it is indented whole.
    platform::Result<std::string> staged;
    const EachManifestDashboard dashboards = run.dashboards.byUid();
    if (run.indent) {
      const std::string text =
          indented(writeManifest(run.manifest, dashboards), "manifest " + path);
      staged = fs::StageFileBelow(run.tree, std::string(kManifestName), text, false);
    } else {
      staged = fs::StageFileBelow(
          run.tree, std::string(kManifestName),
          [&](const auto& put) { writeManifest(run.manifest, dashboards, put); }, false);
    }
    if (staged.ok()) {
      run.staged.push_back(stagedAs(std::string(kManifestName), staged.value));
      if (commitStaged(run)) {
        logging::Printf("backup manifest %s success, folders: %v, dashboards: %v, datasources: %v",
                        path, std::to_string(run.manifest.Folders.size()),
                        std::to_string(run.dashboards.size()),
                        std::to_string(json::View(run.manifest.Datasources).items().size()));
      }
      return;
    }
    logging::Printf("write manifest fail, err:%s", staged.error);
    run.tally.failedStep(run.count);
  }
  const std::size_t dashboards = run.dashboards.size() - run.dashboardsDone + run.staged.size();
  discardStaged(run);
  if (dashboards != 0) {
    logging::Printf(
        "backup files not put in place, %v written by this run removed; the files in %s stay as "
        "they were",
        std::to_string(dashboards), run.exportPath);
  }
}

}  // namespace

std::string indented(std::string compact, const std::string& what) {
  if (json::IndentFits(compact)) return json::Indent(compact);
  logging::Printf("backup %s written compact, indented it would take %v bytes for %v", what,
                  std::to_string(json::IndentedSize(compact)), std::to_string(compact.size()));
  return compact;
}

namespace {

// Writes `content` to a temporary for `file` in the folder `dir` (made
// when missing); returns the temporary's name.
platform::Result<std::string> writeTemporary(BackupRun& run, const std::string& dir,
                                             const std::string& file, const std::string& content) {
  platform::Result<std::string> staged;
  staged.error = fs::MakeDirsBelow(run.tree, dir, run.createdDirs).error;
  if (staged.ok()) staged = fs::StageFileBelow(run.tree, file, content, false);
  return staged;
}

}  // namespace

platform::Status stageFile(BackupRun& run, const std::string& dir, const std::string& file,
                           const std::string& content) {
  const platform::Result<std::string> staged = writeTemporary(run, dir, file, content);
  if (!staged.ok()) return {staged.error};
  run.staged.push_back(stagedAs(file, staged.value));
  run.written.insert(file);
  return {};
}

bool wroteFile(BackupRun& run, const std::string& file) {
  return run.written.count(file) != 0 || run.dashboards.holdsFile(file);
}

BackupRun openBackup(const conf::Config& config, const Grafana& grafana, RunTally& tally,
                     Count& count) {
  const conf::Export& selection = *config.Export;
  BackupRun run{grafana, tally, count, selection.ExportPath, selection.Indent, 0, {}, {}};
  run.alerting = selection.Alerting;
  run.width = static_cast<std::size_t>(std::max<std::int64_t>(config.Concurrency, 1));
  if (run.exportPath.empty()) run.exportPath = fs::WorkingDirectory();
  run.tree = fs::TreeBelow(run.exportPath);
  // A failure shows in the writes that follow, each with its own line.
  if (const platform::Status made = fs::MakeDirs(run.exportPath); !made.ok()) {
  }
  run.manifest.Time = logging::UtcTimestamp(std::time(nullptr));
  return run;
}

void stageDashboard(BackupRun& run, const BackupFolders& folders, const DashboardToStage& dashboard,
                    std::string content) {
  const ManifestDashboardItem& entry = dashboard.entry;
  const std::string title = text::EscapeControls(entry.Title);
  if (run.indent) content = indented(std::move(content), "dashboard " + title);

  const std::string dir = folderPath(folders, std::string(entry.FolderUid));
  const std::string file =
      dir + "/" + safeFileName(entry.Title, "__" + safeFileName(entry.Uid, "") + ".json");
  const platform::Result<std::string> staged = writeTemporary(run, dir, file, content);
  if (!staged.ok()) {
    logging::Printf("write dashboard content to file fail, err:%s", staged.error);
    ++run.failures;
    run.tally.failed(run.count);
    return;
  }
  run.dashboards.add(dashboard, dir, file, staged.value);
  run.tally.succeeded(run.count, content.size());
  logging::Printf("backup dashboard %s content to %s success", title, run.exportPath + "/" + file);
}

void backUpFolders(BackupRun& run, BackupFolders& folders, const conf::Export& selection,
                   const std::set<std::string>& holding) {
  std::set<std::string> wanted;
  const bool selecting = !selection.FolderUid.empty() || !selection.DashboardUid.empty();
  for (const auto& [uid, folder] : folders) {
    // Without a selection every folder is kept, empty ones too; with one,
    // the listed folders and those that hold a selected dashboard.
    if (!selecting || arrayContains(selection.FolderUid, uid)) wanted.insert(uid);
  }
  wanted.insert(holding.begin(), holding.end());
  const int failedBefore = run.failures;
  const std::set<std::string> complete =
      completeFolders(run.grafana, folders, wanted, run.failures, run.width);
  for (int i = failedBefore; i < run.failures; ++i) run.tally.failedStep(run.count);
  std::vector<const std::string*> listed;  // a failed lookup was counted above
  std::vector<api::Endpoint> endpoints;
  for (const std::string& uid : complete) {
    if (!folders.count(uid)) continue;
    listed.push_back(&uid);
    endpoints.push_back(api::getFolderPermissions(uid));
  }
  readInOrder(run.grafana, run.width, endpoints, [&](std::size_t i, api::Outcome outcome) {
    const BackupFolder& folder = folders.at(*listed[i]);
    ManifestFolder entry{*listed[i], folder.Title, folder.ParentUid, {}};
    if (!takePermissions(outcome, folder, entry.Permissions)) {
      ++run.failures;
      run.tally.failedStep(run.count);
    } else {
      run.manifest.Folders.push_back(std::move(entry));
    }
    return true;
  });
}

void closeBackup(BackupRun& run) {
  if (run.alerting && !run.tally.stopped()) backUpAlerting(run);
  if (!run.tally.stopped()) readServerFacts(run);
  if (run.tally.interrupted()) {
    discardStaged(run);
    return;
  }
  finishBackup(run);
  Leftovers left;
  walkLeftovers(run, run.exportPath, "", left);
  if (left.temporaries == 0) {
    logging::Printf("backup left %v files in %s that this backup did not write",
                    std::to_string(left.files), run.exportPath);
  } else {
    logging::Printf(
        "backup left %v files in %s that this backup did not write, and removed %v temporary files "
        "that an earlier run left",
        std::to_string(left.files), run.exportPath, std::to_string(left.temporaries));
  }
}

namespace {

// The folder hits of the search, as records of their own.
std::vector<DashboardInfo> folderHits(const SearchHits& hits) {
  std::vector<DashboardInfo> folders;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (hits[i].type == "dash-folder") folders.push_back(hits[i].info());
  }
  return folders;
}

}  // namespace

void backupDashboards(const conf::Config& config, const Grafana& grafana,
                      const SearchHits& searchHits, RunTally& tally, Count& count) {
  BackupRun run = openBackup(config, grafana, tally, count);

  // The same dashboard twice in the answer (pages that overlap) is one file.
  const std::vector<std::uint32_t> dashboards =
      searchHits.firstOfEachUid(filterDashboard(config.Export, searchHits));
  count.total = dashboards.size();
  BackupFolders folders = foldersFromSearch(folderHits(searchHits));
  std::set<std::string> holding;
  for (const std::uint32_t d : dashboards) holding.emplace(searchHits[d].folderUid);
  backUpFolders(run, folders, *config.Export, holding);
  markSharedNames(folders);
  // With `concurrency`, several fetches are under way while each answer is
  // still taken in listing order, so the lines, files and manifest are
  // those of one fetch at a time.
  if (!tally.stopped()) {
    readInOrder(
        grafana, run.width, dashboards.size(),
        [&](std::size_t i) { return api::getDashboard(searchHits[dashboards[i]].uid); },
        [&](std::size_t i, api::Outcome outcome) {
          backUpDashboard(run, folders, searchHits[dashboards[i]], std::move(outcome));
          return !tally.stopped();
        });
  }
  if (!tally.stopped()) backUpLibraryPanels(run, folders);
  closeBackup(run);
}

}  // namespace service
