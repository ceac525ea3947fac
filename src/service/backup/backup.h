// The backup (export layout "tree"): every selected dashboard in a folder
// tree below the export folder, <folder titles>/<title>__<uid>.json, and
// manifest.json beside the tree, written last. The pieces are defined in
// backup.cpp (the run and the dashboards) and backup_folders.cpp (folders,
// their parents and permissions, and the paths made of their titles).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "conf/config.h"
#include "platform/http_client.h"
#include "service/api/grafana.h"
#include "service/api/permissions.h"
#include "service/backup/manifest.h"
#include "service/export/selection.h"
#include "service/request.h"
#include "service/tally.h"

namespace service {

// backup.cpp: backs up the dashboards of `searchHits` (the whole search
// answer, folders included) that the export selection takes. Every step
// writes its line; the manifest is written only when no folder, permission
// list, dashboard or the data source list failed, so that an incomplete
// backup never replaces the manifest of a complete one. The run ends with a
// line that counts the files below the export folder that it did not write.
// Each dashboard is recorded in `count` of `tally`; an interrupted backup
// stops before the next dashboard and writes no manifest.
void backupDashboards(const conf::Config& config, const Grafana& grafana,
                      const SearchHits& searchHits, RunTally& tally, Count& count);

// backup_app_platform.cpp: the backup through the App Platform API, when
// the server serves its dashboards and folders in a version that keeps
// the classic schema (Grafana 12 and later): asks GET /apis, then lists the
// folders and the dashboards page by page in place of the search and the
// one request per dashboard. A dashboard stored in the v2 schema is read
// again in the newest served v2 version and kept whole.
struct AppPlatformBackup {
  // The server serves them and the backup ran (or failed) through them;
  // false: nothing was written and the classic backup is to run, the
  // discovery's answer (a 404 from Grafana 11 and older) having no line.
  bool ran = false;
  // The folders and dashboards listed, as search hits without content,
  // for the check of the selection; nothing when the listing failed.
  std::optional<SearchHits> listed;
};
AppPlatformBackup backupThroughAppPlatform(const conf::Config& config, const Grafana& grafana,
                                           RunTally& tally, Count& count);

// backup_folders.cpp

struct BackupFolder {
  std::string Title;
  std::string ParentUid;     // empty: at the root, or not known yet
  bool ParentKnown = false;  // the parent (or its absence) came from the server
  // Another folder of the same parent has a title that makes the same
  // directory name (or, at the root, the title makes "General"): the
  // directory gets "__<uid>" after the title, so the two stay apart.
  bool SharedName = false;
};
using BackupFolders = std::map<std::string, BackupFolder>;  // by uid

// The "dash-folder" hits; a hit that names a folder is nested in it.
BackupFolders foldersFromSearch(const std::vector<DashboardInfo>& searchHits);

// Completes `folders` for the uids in `wanted` and their ancestors: a folder
// the search did not list, or whose parent it did not say, is asked for with
// GET /api/folders/<uid>, whose "parents" give the whole chain. Returns the
// uids of `wanted` and all their ancestors; each failed lookup writes its
// line and adds one to `failures`. With `width` above 1 the lookups waiting
// are read up to that many at once, their lines those of one at a time.
std::set<std::string> completeFolders(const Grafana& grafana, BackupFolders& folders,
                                      std::set<std::string> wanted, int& failures,
                                      std::size_t width = 1);

// Marks the folders whose directory name another folder of the same parent
// would also get (see BackupFolder::SharedName).
void markSharedNames(BackupFolders& folders);

// The folder's direct permission entries from the outcome of
// GET /api/folders/<uid>/permissions, inherited entries left out; false
// after its failure line.
bool takePermissions(const api::Outcome& outcome, const BackupFolder& folder,
                     std::vector<api::FolderPermission>& out);

// A title or name as one safe name in a backup folder, `suffix` appended:
// safeFileName, "" becoming "_" and each leading dot "_"; at the root
// (`atRoot`) "manifest.json" becomes "_manifest.json".
std::string dirName(const std::string& title, bool atRoot, std::string_view suffix = {});

// The relative folder path of a dashboard in the folder `uid`: the titles
// from the root down, each a safe file name ("" becomes "_", each leading
// dot "_": "." "_", ".." "__", ".git" "_git"; "manifest.json" at the root
// "_manifest.json"), joined by "/"; "General" for no folder. A folder that
// is not known stands as its uid; one whose name is shared gets "__<uid>".
std::string folderPath(const BackupFolders& folders, const std::string& uid);

}  // namespace service
