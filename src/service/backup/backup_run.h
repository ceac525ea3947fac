// What a backup run carries from step to step, shared by the backup through
// the search (backup.cpp) and through the App Platform
// (backup_app_platform.cpp). Defined in backup.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "conf/config.h"
#include "platform/fs.h"
#include "platform/json_document.h"
#include "platform/result.h"
#include "service/api/grafana.h"
#include "service/api/search.h"
#include "service/backup/backup.h"
#include "service/backup/manifest.h"
#include "service/tally.h"

namespace service {

// A file other than a dashboard's, written to a temporary in its folder
// and not yet renamed into place.
struct StagedFile {
  std::string file;  // relative to the export folder
  // the temporary's name in the same folder less fs::kTemporaryPrefix
  std::array<char, 6> temp{};
};

// The name of a temporary of which `temp` is the part after
// fs::kTemporaryPrefix.
std::string temporaryName(const std::array<char, 6>& temp);

// A dashboard to stage: its texts are borrowed for the call. `lasting`:
// uid and title live as long as the run, the title right after the uid
// (as the search hits hold them), and are not copied.
struct DashboardToStage {
  ManifestDashboardItem entry;  // its File is made by the staging
  bool lasting = false;
};

// The dashboards a run staged, in the order they came, each in about forty
// bytes: a backup of a hundred thousand dashboards holds them all until its
// manifest is written. Uid and title are texts of an arena (or of the
// search hits); a folder's uid and directory, and the schema with the
// apiVersion, are held once for all the dashboards that share them; the
// file's name is held only when it is not "<title>__<uid>.json"; and the
// staged temporary's random part is folded in. Defined in backup_record.cpp.
class StagedDashboards {
 public:
  // Records a dashboard staged as `file`, `dir` + "/" + its name, in the
  // temporary `temporary` (its whole name) beside it.
  void add(const DashboardToStage& dashboard, std::string_view dir, std::string_view file,
           std::string_view temporary);
  std::size_t size() const { return entries_.size(); }
  // The relative path of the file of the dashboard `i`.
  std::string fileOf(std::size_t i) const;
  // The name of its temporary, beside its file.
  std::string temporaryOf(std::size_t i) const;
  // The folders that hold a dashboard's file, relative.
  std::vector<std::string_view> dirs() const;
  // True when `file` (relative) is the file of a dashboard; the first call
  // orders the dashboards by file.
  bool holdsFile(std::string_view file);
  // The dashboards, ordered by uid, as the manifest's writer takes them.
  EachManifestDashboard byUid() const;

 private:
  struct Entry {
    const char* text = nullptr;  // the uid, the title after it
    std::int64_t version = 0;
    std::uint32_t uidSize = 0;
    std::uint32_t titleSize = 0;
    std::uint32_t folder = 0;  // in folders_
    std::uint32_t kind = 0;    // in kinds_
    // the temporary's name less fs::kTemporaryPrefix
    std::array<char, 6> temp{};
  };
  struct Folder {
    std::string uid;
    std::string dir;
  };
  struct Kind {
    std::string schema;
    std::string apiVersion;
  };
  std::string_view uidOf(const Entry& e) const { return {e.text, e.uidSize}; }
  std::string_view titleOf(const Entry& e) const { return {e.text + e.uidSize, e.titleSize}; }
  // The file's name of the dashboard `i`, in pieces.
  std::array<std::string_view, 4> nameOf(std::size_t i) const;
  std::uint32_t folderOf(std::string_view uid, std::string_view dir);
  std::uint32_t kindOf(std::string_view schema, std::string_view apiVersion);

  // A deque grows without moving its entries: no second copy while it grows.
  std::deque<Entry> entries_;
  TextArena texts_;
  std::vector<Folder> folders_;
  std::map<std::string, std::uint32_t> folderIndex_;  // by the uid's size, ":", uid and dir
  std::vector<Kind> kinds_;
  // The names that are not "<title>__<uid>.json", by the dashboard's index.
  std::vector<std::pair<std::uint32_t, std::string>> names_;
  std::vector<std::uint32_t> byFile_;  // made when first asked for
};

struct BackupRun {
  const Grafana& grafana;
  RunTally& tally;
  Count& count;  // the dashboards
  std::string exportPath;
  bool indent = false;
  int failures = 0;  // of any step; each one also fails the run's tally
  // Relative paths of the files this run wrote other than its dashboards,
  // whose paths are those of `dashboards` (see wroteFile).
  std::set<std::string> written;
  Manifest manifest;  // its Dashboards stay empty: they are `dashboards`
  // The run's files wait in temporaries beside their places until every
  // one and the manifest are written; a failed run removes them and the
  // folders it made, so that the earlier backup stays as it was. The
  // dashboards are put into place first, then `staged` in its order.
  StagedDashboards dashboards;
  // The first ones of `dashboards`, renamed into place or removed.
  std::size_t dashboardsDone = 0;
  std::vector<StagedFile> staged;
  std::vector<std::string> createdDirs;  // relative, parents first
  // The folders of the export tree, each opened once for all the files
  // staged in it and their renames.
  fs::TreeBelow tree;
  bool alerting = false;  // export.alerting: read the alerting objects too
  std::size_t width = 1;  // concurrency: dashboard reads under way at once
};

// A run for the configuration's export section: its folder made, the
// manifest's time set.
BackupRun openBackup(const conf::Config& config, const Grafana& grafana, RunTally& tally,
                     Count& count);

// `compact` indented, or as it is, with a line naming `what`, when its
// nesting would make the indented writing too large (json::IndentFits).
std::string indented(std::string compact, const std::string& what);

// Stages `content` as the file `file` (relative, in the folder `dir`, which
// is made when missing) and records it as written by the run; the error is
// the file system's.
platform::Status stageFile(BackupRun& run, const std::string& dir, const std::string& file,
                           const std::string& content);

// True when the run wrote the file at the relative path `file`: one in
// `written` or a dashboard's.
bool wroteFile(BackupRun& run, const std::string& file);

// Stages the file of a dashboard (`content`, indented when asked) at its
// place in the tree and records it in the run's dashboards; writes the
// dashboard's line, or its failure line and counts the failure.
void stageDashboard(BackupRun& run, const BackupFolders& folders, const DashboardToStage& dashboard,
                    std::string content);

// Backs up the folders the selection wants and those that hold a backed-up
// dashboard (`holding`), with their ancestors and permission lists.
void backUpFolders(BackupRun& run, BackupFolders& folders, const conf::Export& selection,
                   const std::set<std::string>& holding);

// `compact` indented, or as it is, with a line naming `what`, when its
// nesting would make the indented writing too large (json::IndentFits).
std::string indented(std::string compact, const std::string& what);

// Stages `content` as the file `file` (relative) in the folder `dir`
// (relative, made when missing) and records it as written by the run; the
// error says why it could not.
platform::Status stageFile(BackupRun& run, const std::string& dir, const std::string& file,
                           const std::string& content);

// alerting_backup.cpp: reads the organisation's alerting objects through
// the provisioning API and stages a file for each, recorded in the
// manifest's "alerting"; a read that fails writes its line and counts as a
// failure of the run, so that no manifest is written.
void backUpAlerting(BackupRun& run);

// backup_datasources.cpp: the manifest's data sources, those of `list`
// (the server's list answer), each completed from its own answer with what
// a restore needs to create it; each failed answer writes its line and
// fails the run, but a 404 (deleted since the list was read) keeps it as
// listed without a line.
void recordDatasources(BackupRun& run, const json::Document& list);

// backup_library_panels.cpp: every library panel of the server, page by
// page, each staged as a file in the folder tree beside the dashboards of
// its folder and recorded in the manifest. A server without library panels
// (Grafana 7 and older answer 404) has none, without a line; any other
// failure writes its line and fails the run.
void backUpLibraryPanels(BackupRun& run, const BackupFolders& folders);

// Ends the run: the alerting objects when asked for, the data sources and
// the server's version, then the files
// and the manifest put into place when nothing failed (removed when
// something did or the run was interrupted), and the line that counts the
// files the run did not write.
void closeBackup(BackupRun& run);

}  // namespace service
